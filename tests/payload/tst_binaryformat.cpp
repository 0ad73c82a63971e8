/*
 * Tests the byte layout and failure handling of the payload's binary values, the Resource device
 * that exposes a segment of a file, and the manager that writes and reads blocks of resource
 * collections. Most tests write a file into a temporary directory, then compare its raw bytes with
 * hand-built ones or read it back, and check the text of raised errors. Functions ending in _data
 * supply the rows for the function named without that suffix. The later tests build on the layout
 * fixed by the earlier ones: integers and counts take 8 little-endian bytes, and a range is its
 * start followed by its length.
 */
#include <QtCore/QTemporaryDir>
#include <QtCore/private/qfsfileengine_p.h>
#include <QtTest/QtTest>

#include "binaryformat.h"
#include "errors.h"
#include "payloadtestutils.h"

using namespace Tessel;
using namespace PayloadTest;

using Range64 = Range<qint64>;
Q_DECLARE_METATYPE(Range64)

namespace {

// Sends every name below one directory to a file that does not exist, as the
// privileged helper's handler takes over file names once remote mode is on.
class DivertingHandler : public QAbstractFileEngineHandler
{
public:
    // The trailing slash limits the match to names below the directory; a sibling whose name
    // merely begins with the same characters is left alone.
    explicit DivertingHandler(const QString &dir)
        : m_dir(dir + QLatin1Char('/'))
    {}

    // Turns "<dir>/data.bin" into "<dir>/missing/data.bin". The engine is constructed directly, so
    // the rewritten name does not pass through the handlers again. The caller takes ownership of
    // the returned engine.
    QAbstractFileEngine *create(const QString &fileName) const override
    {
        // A null result tells Qt that this handler does not take the name, so its normal engine
        // lookup goes on.
        if (!fileName.startsWith(m_dir))
            return nullptr;
        // No QFileInfo here: it would ask this handler again.
        return new QFSFileEngine(m_dir + QLatin1String("missing/") + fileName.mid(m_dir.size()));
    }

private:
    // Ends with a slash, so mid(m_dir.size()) yields the part of the name relative to the
    // directory.
    QString m_dir;
};

} // namespace

// Builds the expected form of a byte array: an 8-byte count, then the bytes. A one-letter name
// therefore takes 9 bytes, which the offsets in the manager tests rely on.
static QByteArray byteArrayBytes(const QByteArray &data)
{
    return int64Bytes(data.size()) + data;
}

// Qt Test runs the private slots as tests, apart from init() and the _data functions, which it
// calls at their own points.
class tst_BinaryFormat : public QObject
{
    Q_OBJECT

private:
    // Replaced by init(); dropping the old object also deletes its directory with the files a test
    // left there.
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    // Qt Test calls this before each test function and again for each data row, so fixed file
    // names such as "out" or "block" never meet leftovers. If the check fails, the test itself is
    // not run.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    }

    void encoding_data()
    {
        // Selects the pair of functions under test: 0 for a string, 1 for a byte array, 2 for an
        // integer whose decimal form is in the text column.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("string abc") << 0 << QStringLiteral("abc")
            << QByteArray::fromHex("0300000000000000616263");
        QTest::newRow("empty string") << 0 << QString() << QByteArray(8, '\0');
        // Counted in UTF-8 bytes, not characters: two characters, five bytes.
        QTest::newRow("non-ASCII string") << 0 << QString::fromUtf8("\xc3\xa4\xe2\x82\xac")
            << QByteArray::fromHex("0500000000000000c3a4e282ac");
        QTest::newRow("empty byte array") << 1 << QString() << QByteArray(8, '\0');
        // Two's complement with the lowest byte first: -2 is fe followed by seven ff bytes.
        QTest::newRow("integer -2") << 2 << QStringLiteral("-2")
            << QByteArray::fromHex("feffffffffffffff");
        // Four different low bytes make the byte order visible: 0x12023233 is stored as 33 32 02
        // 12 and four zero bytes.
        QTest::newRow("integer 0x12023233") << 2 << QString::number(0x12023233)
            << QByteArray::fromHex("3332021200000000");
    }

    // Checks both directions separately: the written bytes against the expected ones, then the
    // value read back. A mistake made alike in writing and reading would survive a plain round
    // trip but not the byte comparison.
    void encoding()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);

        const QString path = m_dir->filePath("values");
        {
            // The inner scope destroys the file object, which flushes and closes it, before
            // readAll() looks at the path.
            QFile out(path);
            openForWrite(&out);
            if (kind == 0)
                appendString(&out, text);
            else if (kind == 1)
                appendByteArray(&out, text.toUtf8());
            else
                appendInt64(&out, text.toLongLong());
        }
        QCOMPARE(readAll(path), expected);

        QFile in(path);
        openForRead(&in);
        if (kind == 0)
            QCOMPARE(retrieveString(&in), text);
        else if (kind == 1)
            QCOMPARE(retrieveByteArray(&in), text.toUtf8());
        else
            QCOMPARE(retrieveInt64(&in), text.toLongLong());
        // Reading must consume exactly what was written; a leftover byte would shift whatever
        // follows in a real block.
        QVERIFY(in.atEnd());
    }

    // The second number stored is the length, not the end: 16 to 48 is written as 16 and 32.
    // Reading has to add the start again to arrive at the same range.
    void rangeIsStartAndLength()
    {
        const QString path = m_dir->filePath("range");
        {
            QFile out(path);
            openForWrite(&out);
            appendInt64Range(&out, Range64::fromStartAndEnd(16, 48));
        }
        QCOMPARE(readAll(path), int64Bytes(16) + int64Bytes(32));

        QFile in(path);
        openForRead(&in);
        QCOMPARE(retrieveInt64Range(&in), Range64::fromStartAndEnd(16, 48));
    }

    // With no bytes left at all, an integer reads as 0, and so a count of 0 gives an empty string
    // or array. This differs from an integer cut off partway, which damagedValues() expects to
    // raise an error.
    void valuesAtEndReadAsZero()
    {
        QFile in(writeFile(*m_dir, "empty", QByteArray()));
        openForRead(&in);
        QCOMPARE(retrieveInt64(&in), qint64(0));
        QCOMPARE(retrieveInt64Range(&in), Range64());
        QVERIFY(retrieveByteArray(&in).isEmpty());
        QVERIFY(retrieveString(&in).isEmpty());
    }

    // Values read from a damaged file: no count is trusted beyond what the
    // rest of the file can hold, so nothing huge is allocated.
    void damagedValues_data()
    {
        QTest::addColumn<QByteArray>("data");
        // The numbering differs from encoding_data(): here 0 reads a byte array, 1 an integer and
        // 2 a range.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");

        const QString tooBig = QStringLiteral("Invalid count");
        QTest::newRow("negative count") << int64Bytes(-1) + "abc" << 0 << tooBig;
        QTest::newRow("huge count") << int64Bytes(std::numeric_limits<qint64>::max()) << 0 << tooBig;
        // The two rows with counts beyond the end expect different errors. 100000 is rejected as a
        // count, while 4 with three bytes left passes that check and fails in the read itself.
        QTest::newRow("large count beyond end") << int64Bytes(100000) + "abc" << 0 << tooBig;
        QTest::newRow("small count beyond end") << int64Bytes(4) + "abc" << 0
            << QStringLiteral("Read failed after 3 bytes: unexpected end of the file");
        QTest::newRow("truncated integer") << QByteArray("abc") << 1
            << QStringLiteral("Read failed after 3 bytes: unexpected end of the file");
        QTest::newRow("negative range length") << int64Bytes(5) + int64Bytes(-1) << 2
            << QStringLiteral("Invalid range with start 5 and length -1");
        // Start and length are both valid alone, but their sum, the end of the range, would not
        // fit into a qint64.
        QTest::newRow("range overflow") << int64Bytes(std::numeric_limits<qint64>::max())
            + int64Bytes(1) << 2 << QStringLiteral("Invalid range");
    }

    void damagedValues()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, kind);
        QFETCH(QString, message);

        QFile in(writeFile(*m_dir, "damaged", data));
        openForRead(&in);
        try {
            if (kind == 0)
                retrieveByteArray(&in);
            else if (kind == 1)
                retrieveInt64(&in);
            else
                retrieveInt64Range(&in);
            QFAIL("no error raised");
        } catch (const Error &error) {
            // Compares just the beginning, as some rows give only the fixed first part of the
            // message.
            QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
        }
    }

    // Starts behind a 4-byte prefix, so the copy must begin at the input's current position and
    // not at the start of the file.
    void copyMovesExactBytes()
    {
        QByteArray data(10000, Qt::Uninitialized);
        // The conversion to char keeps the low 8 bits. Neighbouring bytes differ and the pattern
        // repeats after 256 bytes, so small shifts or lost bytes show up in the comparison.
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i * 7);
        QFile in(writeFile(*m_dir, "in", "head" + data));
        openForRead(&in);
        QVERIFY(in.seek(4));
        const QString outPath = m_dir->filePath("out");
        {
            QFile out(outPath);
            openForWrite(&out);
            // The result is 0 although 10000 bytes are moved, so it must not be taken for a byte
            // count; the output position on the next line shows the amount.
            QCOMPARE(blockingCopy(&in, &out, 10000), qint64(0));
            QCOMPARE(out.pos(), qint64(10000));
        }
        QCOMPARE(readAll(outPath), data);
        QVERIFY(in.atEnd());
    }

    // Covers both sides of a copy. Errors from either side carry the prefix "Copy failed: " in
    // front of the read or write error and the number of bytes done before it.
    void copyFailures()
    {
        // Linux offers this device, on which writes fail for lack of space. Opening it unbuffered
        // makes the failure appear in the write call instead of at a later flush.
        QFile full(QStringLiteral("/dev/full"));
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("/dev/full is not available");
        QFile in(writeFile(*m_dir, "in", QByteArray(100, 'x')));
        openForRead(&in);
        try {
            appendData(&full, &in, 100);
            QFAIL("writing to a full device succeeded");
        } catch (const Error &error) {
            // The system's own error text follows this prefix and can vary, so it is not compared.
            QVERIFY2(error.message().startsWith("Copy failed: Write failed after 0 bytes: "),
                qPrintable(error.message()));
        }

        // An input that ends before the size asked for is a failure too.
        QVERIFY(in.seek(0));
        QFile out(m_dir->filePath("out"));
        openForWrite(&out);
        try {
            blockingCopy(&in, &out, 5000);
            QFAIL("a short input was copied as complete");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Copy failed: Read failed after 100 bytes: "
                "unexpected end of the file"));
        }
    }

    // Tries the three open functions on one QFile. Appending is reported as "writing", and the
    // file must stay closed after a failure, which also lets the next round use the same object.
    void openFailures()
    {
        const QString missing = m_dir->filePath("no/such/file");
        QFile file(missing);
        for (int i = 0; i < 3; ++i) {
            try {
                if (i == 0)
                    openForRead(&file);
                else if (i == 1)
                    openForWrite(&file);
                else
                    openForAppend(&file);
                QFAIL("opened a file in a missing directory");
            } catch (const Error &error) {
                const QString expected = QString::fromLatin1("Cannot open file \"%1\" for %2: ")
                    .arg(QDir::toNativeSeparators(missing), i == 0 ? "reading" : "writing");
                QVERIFY2(error.message().startsWith(expected), qPrintable(error.message()));
            }
            QVERIFY(!file.isOpen());
        }
    }

    // Positions are relative to the segment: with the segment 100 to 150, position 10 is byte 110
    // of the file. Reading at the segment's end gives 0 bytes, even though the file goes on to
    // 200.
    void resourceOverRange()
    {
        QByteArray data(200, Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(i);
        const QString path = writeFile(*m_dir, "data.bin", data);

        Resource resource(path, Range64::fromStartAndEnd(100, 150));
        QCOMPARE(resource.name(), QByteArray("data.bin"));
        QCOMPARE(resource.size(), qint64(50));
        QVERIFY(resource.open());
        QCOMPARE(resource.readAll(), data.mid(100, 50));
        char byte;
        QCOMPARE(resource.read(&byte, 1), qint64(0));

        QVERIFY(resource.seek(10));
        QCOMPARE(resource.read(4), data.mid(110, 4));
        // Seeking past the segment's 50 bytes succeeds; it is the read from there that returns
        // nothing.
        QVERIFY(resource.seek(60));
        QCOMPARE(resource.read(&byte, 1), qint64(0));

        // The refused second open must leave the first one intact, as the next line checks.
        QVERIFY2(!resource.open(), "an open resource was opened again");
        QVERIFY(resource.isOpen());
        QCOMPARE(resource.write("x", 1), qint64(-1));
    }

    // Without a range the segment covers the whole file, and without a name the file name is used.
    // A missing file shows up as size 0 on construction and as an error only when it is opened.
    void wholeFileResource()
    {
        const QString path = writeFile(*m_dir, "archive.7z", "0123456789");
        Resource resource(path);
        QCOMPARE(resource.name(), QByteArray("archive.7z"));
        QCOMPARE(resource.segment(), Range64::fromStartAndEnd(0, 10));
        Resource named(path, QByteArray("other"));
        QCOMPARE(named.name(), QByteArray("other"));
        QCOMPARE(named.size(), qint64(10));

        Resource missing(m_dir->filePath("missing"));
        QCOMPARE(missing.size(), qint64(0));
        QVERIFY(!missing.open());
        QVERIFY(!missing.errorString().isEmpty());

        // The device's own open does not open the backing file: reads fail.
        QVERIFY(resource.open(QIODevice::ReadOnly));
        char byte;
        QCOMPARE(resource.read(&byte, 1), qint64(-1));
    }

    // The payload stays read by this process when a handler that takes over file
    // names is installed after the resources were indexed.
    void resourceKeepsItsEngine()
    {
        // The order matters: the file and the resource must exist before the handler does, because
        // constructing the handler registers it for file names opened from then on.
        const QString path = writeFile(*m_dir, "data.bin", "0123456789");
        Resource resource(path, Range64::fromStartAndEnd(2, 6));
        const DivertingHandler handler(m_dir->path());
        // Proves that the handler works; otherwise the checks below would pass without testing
        // anything.
        QVERIFY2(!QFile(path).open(QIODevice::ReadOnly), "the handler does not divert the name");
        QVERIFY2(resource.open(), qPrintable(resource.errorString()));
        QCOMPARE(resource.readAll(), QByteArray("2345"));
        // Opening again after a close must not look the name up anew, or it would be diverted.
        resource.close();
        QVERIFY2(resource.open(), qPrintable(resource.errorString()));
        QCOMPARE(resource.readAll(), QByteArray("2345"));
    }

    // Copies from the current position to the end of the segment. Position 1 in the segment 2 to 8
    // is byte 3 of the file, so bytes 3 to 7 arrive in the output.
    void copyDataFromPosition()
    {
        const QString path = writeFile(*m_dir, "data", "0123456789");
        Resource resource(path, Range64::fromStartAndEnd(2, 8));
        QVERIFY(resource.open());
        QVERIFY(resource.seek(1));
        QFile out(m_dir->filePath("out"));
        openForWrite(&out);
        Resource::copyData(&resource, &out);
        out.close();
        QCOMPARE(readAll(out.fileName()), QByteArray("34567"));

        // A segment beyond the end of its file is a read failure, not a short copy.
        Resource beyond(path, Range64::fromStartAndEnd(5, 20));
        // Opening succeeds although the segment ends at 20 and the file at 10; the shortfall is
        // noticed only while copying.
        QVERIFY(beyond.open());
        QFile out2(m_dir->filePath("out2"));
        openForWrite(&out2);
        QVERIFY_THROWS_EXCEPTION(Error, Resource::copyData(&beyond, &out2));
    }

    void collections()
    {
        const QString path = writeFile(*m_dir, "a", "a");
        ResourceCollection collection("c");
        QObject parent;
        auto first = QSharedPointer<Resource>::create(path);
        // Adding a resource must clear its parent. Otherwise both the QObject parent and the
        // shared pointer would delete it.
        first->setParent(&parent);
        collection.appendResource(first);
        QVERIFY2(!first->parent(), "a collection must be the only owner of its resources");
        auto second = QSharedPointer<Resource>::create(path);
        collection.appendResources({ second });
        // Two resources may share the name "a"; the lookup returns the one added first and is
        // case-sensitive.
        QCOMPARE(collection.resourceByName("a"), first);
        QVERIFY(!collection.resourceByName("A"));
        QCOMPARE(collection.resources().size(), 2);
        // Names changed after adding are still looked up correctly.
        first->setName("gone");
        QCOMPARE(collection.resourceByName("a"), second);
        QCOMPARE(collection.resourceByName("gone"), first);
        first->setName("a");

        ResourceCollectionManager manager;
        manager.insertCollection(collection);
        QCOMPARE(manager.collectionByName("c").resources(), collection.resources());
        // Looking up an unknown name yields an empty collection with a made-up name in braces,
        // different on each call. The lookup inserts nothing: the count is 0 at the end, after "c"
        // is removed.
        const QByteArray unknown1 = manager.collectionByName("u").name();
        const QByteArray unknown2 = manager.collectionByName("u").name();
        QCOMPARE(unknown1.size(), 38);
        QVERIFY(unknown1.startsWith('{') && unknown1.endsWith('}'));
        QVERIFY(unknown1 != unknown2);
        QVERIFY(manager.collectionByName("u").resources().isEmpty());
        manager.removeCollection("c");
        QCOMPARE(manager.collectionCount(), 0);
    }

    // Without collections the block is just its three counts: one before the tables, one at the
    // start of the index and one after it. The returned range, 16 to 32, covers the last two and
    // starts after the 7 and the first count.
    void emptyManagerWritesThreeZeros()
    {
        QFile out(m_dir->filePath("block"));
        openForWrite(&out);
        appendInt64(&out, 7);
        const Range64 index = ResourceCollectionManager().write(&out, -8);
        QCOMPARE(index, Range64::fromStartAndEnd(16, 32));
        out.close();
        QCOMPARE(readAll(out.fileName()), int64Bytes(7) + QByteArray(24, '\0'));
    }

    // Pins the whole block byte by byte. From P on: the collection count at 0, the table of "c" at
    // 8, "hello" at 41, and the index at 46 to 87. The table's range is 8 with length 38, as it
    // includes the data and ends at 46.
    void managerWorkedExample()
    {
        const QString dataPath = writeFile(*m_dir, "a", "hello");
        ResourceCollection collection("c");
        collection.appendResource(QSharedPointer<Resource>::create(dataPath));
        ResourceCollectionManager manager;
        manager.insertCollection(collection);

        const qint64 P = 13;
        const QString blockPath = m_dir->filePath("block");
        {
            QFile out(blockPath);
            openForWrite(&out);
            blockingWrite(&out, QByteArray(P, 'p'));
            // The second argument is added to the positions stored in the block, so -P makes them
            // relative to the block's start. The returned range is not shifted and gives real file
            // positions.
            QCOMPARE(manager.write(&out, -P), Range64::fromStartAndEnd(P + 46, P + 87));
        }
        const QByteArray expected = QByteArray(P, 'p') + int64Bytes(1)
            + int64Bytes(1) + byteArrayBytes("a") + int64Bytes(41) + int64Bytes(5) + "hello"
            + int64Bytes(1) + byteArrayBytes("c") + int64Bytes(8) + int64Bytes(38) + int64Bytes(1);
        QCOMPARE(readAll(blockPath), expected);

        // The resources stay open, so a second write of the same manager fails.
        QFile again(m_dir->filePath("again"));
        openForWrite(&again);
        try {
            manager.write(&again, 0);
            QFAIL("the second write succeeded");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot open resource a: Resource a is already open."));
        }

        QFile in(blockPath);
        openForRead(&in);
        QVERIFY(in.seek(P + 46));
        ResourceCollectionManager read;
        // Expects the file at the start of the index, and P undoes the shift made when writing:
        // the stored 41 becomes P + 41.
        read.read(&in, P);
        QCOMPARE(read.collectionCount(), 1);
        const QList<QSharedPointer<Resource>> resources = read.collectionByName("c").resources();
        QCOMPARE(resources.size(), 1);
        QCOMPARE(resources.first()->name(), QByteArray("a"));
        QCOMPARE(resources.first()->segment(), Range64::fromStartAndEnd(P + 41, P + 46));
        QCOMPARE(resources.first()->fileName(), blockPath);
        QVERIFY(resources.first()->open());
        QCOMPARE(resources.first()->readAll(), QByteArray("hello"));
        // Reading jumps to the resource tables but ends behind the last index entry: count 8, name
        // 9 and range 16 bytes. The closing count is left unread.
        QCOMPARE(in.pos(), P + 46 + 8 + 9 + 16);
    }

    // Collections are inserted unsorted and must appear in the index in byte order, where the
    // capital Q comes before the lowercase letters. Collection n gets n + 1 resources of n * 1000
    // + i bytes, so the first resource is empty.
    void writeIsSortedAndRoundTrips()
    {
        const QStringList names = { "zeta", "alpha", "mid", "QResources", "b\xc3\xa4r" };
        ResourceCollectionManager manager;
        int n = 0;
        for (const QString &name : names) {
            ResourceCollection collection(name.toUtf8());
            for (int i = 0; i <= n; ++i) {
                const QString file = writeFile(*m_dir, QString::fromLatin1("f%1_%2").arg(n).arg(i),
                    QByteArray(n * 1000 + i, char('a' + i)));
                collection.appendResource(QSharedPointer<Resource>::create(file,
                    QString::fromLatin1("r%1").arg(i).toUtf8()));
            }
            manager.insertCollection(collection);
            ++n;
        }

        QFile out(m_dir->filePath("block"));
        openForWrite(&out);
        const Range64 index = manager.write(&out, 0);
        out.close();

        QFile in(out.fileName());
        openForRead(&in);
        QVERIFY(in.seek(index.start()));
        QCOMPARE(retrieveInt64(&in), qint64(names.size()));
        QList<QByteArray> order;
        for (int i = 0; i < names.size(); ++i) {
            order.append(retrieveByteArray(&in));
            // Read only to move past the table's range to the next name.
            retrieveInt64Range(&in);
        }
        QList<QByteArray> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(order, sorted);

        QVERIFY(in.seek(index.start()));
        ResourceCollectionManager read;
        read.read(&in, 0);
        QCOMPARE(read.collectionCount(), names.size());
        for (const ResourceCollection &original : manager.collections()) {
            const ResourceCollection copy = read.collectionByName(original.name());
            QCOMPARE(copy.name(), original.name());
            QCOMPARE(copy.resources().size(), original.resources().size());
            for (int i = 0; i < copy.resources().size(); ++i) {
                const QSharedPointer<Resource> a = original.resources().at(i);
                const QSharedPointer<Resource> b = copy.resources().at(i);
                QCOMPARE(b->name(), a->name());
                // The originals were left open by write(), so they are rewound instead of opened;
                // the copies are new and need open().
                QVERIFY(a->seek(0));
                QVERIFY(b->open());
                QCOMPARE(b->readAll(), a->readAll());
            }
        }
    }

    // Two index entries are named "c": the first points to an empty table at 0, the second to a
    // table at 8 with one resource. The later entry wins, and the collection already in the
    // manager stays.
    void duplicateIndexEntryKeepsSecond()
    {
        const QByteArray table1 = int64Bytes(0);
        const QByteArray table2 = int64Bytes(1) + byteArrayBytes("r") + int64Bytes(41)
            + int64Bytes(2) + "xy";
        const QByteArray block = table1 + table2 + int64Bytes(2)
            + byteArrayBytes("c") + int64Bytes(0) + int64Bytes(8)
            + byteArrayBytes("c") + int64Bytes(8) + int64Bytes(35) + int64Bytes(2);
        QFile in(writeFile(*m_dir, "block", block));
        openForRead(&in);
        // The index starts behind both tables: 8 bytes for the first and 8 + 9 + 16 + 2 = 35 for
        // the second.
        QVERIFY(in.seek(43));
        ResourceCollectionManager manager;
        manager.insertCollection(ResourceCollection("kept"));
        manager.read(&in, 0);
        QCOMPARE(manager.collectionCount(), 2);
        QCOMPARE(manager.collectionByName("c").resources().size(), 1);
    }

    // Hostile collection indexes: each raises a clear error and allocates
    // nothing beyond what the file holds.
    void damagedIndex_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("indexAt");
        QTest::addColumn<QString>("message");

        // A valid index with one collection whose table lies at 0 with length 8. Rows put a
        // damaged table in front of it and start reading behind that table: at 8 after a bare
        // count, at 33 after a count, a name and a range.
        const QByteArray entry = int64Bytes(1) + byteArrayBytes("c") + int64Bytes(0)
            + int64Bytes(8) + int64Bytes(1);
        const QByteArray resourceTable = int64Bytes(1) + byteArrayBytes("r");
        QTest::newRow("negative collection count") << int64Bytes(-5) << 0
            << QStringLiteral("Invalid count -5 of resource collections");
        QTest::newRow("huge collection count") << int64Bytes(Q_INT64_C(1) << 60) << 0
            << QStringLiteral("Invalid count");
        QTest::newRow("table before file start") << int64Bytes(1) + byteArrayBytes("c")
            + int64Bytes(-100) + int64Bytes(8) + int64Bytes(1) << 0
            << QStringLiteral("Cannot seek to -100 to read the table of resource collection c.");
        QTest::newRow("huge resource count") << int64Bytes(Q_INT64_C(1) << 40) + entry << 8
            << QStringLiteral("Invalid count 1099511627776 of resources");
        // The file is 74 bytes long, so a resource of 1000 bytes from 0 cannot fit.
        QTest::newRow("resource beyond file end") << resourceTable + int64Bytes(0)
            + int64Bytes(1000) + entry << 33
            << QStringLiteral("The data of resource r in collection c lies outside the file");
        QTest::newRow("resource before file start") << resourceTable + int64Bytes(-8)
            + int64Bytes(1) + entry << 33
            << QStringLiteral("The data of resource r in collection c lies outside the file");
    }

    // Positions are used unshifted here, with an offset of 0, so the numbers in the rows are the
    // file positions named in the messages.
    void damagedIndex()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, indexAt);
        QFETCH(QString, message);

        QFile in(writeFile(*m_dir, "block", block));
        openForRead(&in);
        QVERIFY(in.seek(indexAt));
        ResourceCollectionManager manager;
        try {
            manager.read(&in, 0);
            QFAIL("a damaged index was read");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
        }
    }
};

// Runs the tests with a QCoreApplication, without a GUI. As the class with Q_OBJECT is defined in
// a source file, its generated moc code has to be included below.
QTEST_GUILESS_MAIN(tst_BinaryFormat)
#include "tst_binaryformat.moc"
