/*
 * Writes installer contents to temporary files and checks how BinaryContent finds, reads and
 * rejects them. writeContent() and makeCollection() build the input, and writeSample() combines
 * them into the fixed content that the damage tests work on. Reading starts at the end: the cookie
 * is searched first, the trailer that it closes gives the segments, and those lead to operations
 * and resources. Stored offsets count from the content start, whereas the layout reports file
 * positions. init() supplies a fresh directory before each test function and data row.
 */
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "binarycontent.h"
#include "errors.h"
#include "payloadtestutils.h"

using namespace Tessel;
using namespace PayloadTest;

using Range64 = Range<qint64>;

class tst_BinaryContent : public QObject
{
    Q_OBJECT

private:
    // Writes a content behind a prefix of the given size and returns the path.
    QString writeContent(const QString &name, int prefix, const QList<OperationBlob> &operations,
        const ResourceCollectionManager &manager, qint64 marker = InstallerMarker,
        quint64 cookie = BinaryCookie)
    {
        const QString path = m_dir->filePath(name);
        // Closes when the function returns, so the bytes are flushed before a caller reopens the
        // path.
        QFile out(path);
        openForWrite(&out);
        // Plays the executable in front of a content; its size must not influence a stored offset.
        blockingWrite(&out, QByteArray(prefix, 'x'));
        BinaryContent::writeBinaryContent(&out, operations, manager, marker, cookie);
        return path;
    }

    // Creates one file per resource, filled with bytes that depend on position and index, so
    // swapped or shifted resources differ: byte 1 is 31 in the first file and 32 in the second.
    // The files have to exist as long as the resources are read, which m_dir ensures within one
    // test.
    ResourceCollection makeCollection(const QByteArray &name, const QList<int> &sizes)
    {
        ResourceCollection collection(name);
        for (int i = 0; i < sizes.size(); ++i) {
            QByteArray data(sizes.at(i), Qt::Uninitialized);
            for (int j = 0; j < data.size(); ++j)
                data[j] = char(j * 31 + i);
            // The collection name goes in as hex, because it may hold bytes outside ASCII; A with
            // index 0 becomes 41-0.bin. Two collections of the same name would share their files.
            const QString file = writeFile(*m_dir, QString::fromLatin1("%1-%2.bin")
                .arg(QString::fromUtf8(name.toHex())).arg(i), data);
            collection.appendResource(QSharedPointer<Resource>::create(file,
                QByteArray("res") + QByteArray::number(i) + ".7z"));
        }
        return collection;
    }

    // Opens a closed resource and leaves it closed in the end. A failure to open comes back as
    // text, since QVERIFY cannot be used in a function that returns a value.
    static QByteArray resourceBytes(const QSharedPointer<Resource> &resource)
    {
        if (!resource->isOpen() && !resource->open())
            return QByteArray("<cannot open>");
        // A resource that was already open may stand anywhere.
        resource->seek(0);
        const QByteArray data = resource->readAll();
        resource->close();
        return data;
    }

    // The content of one small installer: two meta resources, three
    // operations and two collections.
    QString writeSample(const QString &name)
    {
        ResourceCollectionManager manager;
        manager.insertCollection(makeCollection("QResources", { 10, 20 }));
        manager.insertCollection(makeCollection("A", { 5, 0, 300 }));
        manager.insertCollection(makeCollection("B", { 4100 }));
        const QList<OperationBlob> operations = { { "Mkdir", "<operation/>" },
            { "Copy", QString::fromUtf8("<x>\xc3\xa4</x>") }, { "Extract", QString() } };
        // The prefix of 333 bytes is repeated in randomDamage() and is part of an expected message
        // in damagedContent_data(): 1099511627776 + 333 = 1099511628109. Change them together.
        return writeContent(name, 333, operations, manager);
    }

    // Replaced by init(), which thereby removes the files of the previous test or row.
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    }

    void emptyContent_data()
    {
        QTest::addColumn<int>("prefix");
        QTest::newRow("at start") << 0;
        QTest::newRow("behind an executable") << 1000;
    }

    void emptyContent()
    {
        QFETCH(int, prefix);
        const QString path = writeContent("empty", prefix, {}, ResourceCollectionManager());

        // Thirteen 64-bit fields, 13 * 8 = 104 bytes, spelled out by hand so that a change of the
        // format shows. The first 40 bytes are the two blocks, the other 64 the trailer: index
        // range 24 and 16, operations range 0 and 16, meta count 0, content size 104, kind marker
        // and cookie.
        const QByteArray expected = int64Bytes(0) + int64Bytes(0)   // operations at 0
            + int64Bytes(0) + int64Bytes(0) + int64Bytes(0)         // collections at 16
            + int64Bytes(24) + int64Bytes(16) + int64Bytes(0) + int64Bytes(16)
            + int64Bytes(0) + int64Bytes(104) + int64Bytes(InstallerMarker)
            + QByteArray::fromHex("f868d6991c0a63c2");
        QCOMPARE(expected.size(), 104);
        QCOMPARE(readAll(path), QByteArray(prefix, 'x') + expected);

        QFile file(path);
        openForRead(&file);
        const BinaryLayout layout = BinaryContent::binaryLayout(&file, BinaryCookie);
        QCOMPARE(layout.contentStart, qint64(prefix));
        QCOMPARE(layout.contentEnd, qint64(prefix + 104));
        QCOMPARE(layout.contentSize, qint64(104));
        // Behind a prefix of 1000 the operations lie at 1000 and the index at 1024, while the
        // stored offsets stay 0 and 24.
        QCOMPARE(layout.operationsSegment, Range64::fromStartAndLength(prefix, 16));
        QCOMPARE(layout.resourceCollectionsSegment, Range64::fromStartAndLength(prefix + 24, 16));
        QVERIFY(layout.metaResourceSegments.isEmpty());
        QCOMPARE(layout.magicCookie, BinaryCookie);

        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, BinaryCookie);
        QVERIFY(operations.isEmpty());
        QCOMPARE(marker, qint64(InstallerMarker));
        // The reader supplies the meta collection even when no meta resource is stored.
        QCOMPARE(manager.collectionCount(), 1);
        QCOMPARE(manager.collections().first().name(), QByteArray("QResources"));
        QVERIFY(manager.collections().first().resources().isEmpty());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QList<int>>("metaSizes");
        QTest::addColumn<int>("operationCount");
        QTest::addColumn<QList<int>>("collectionSizes"); // resources per collection
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<quint64>("cookie");

        QTest::newRow("meta only") << QList<int> { 1234 } << 0 << QList<int> {}
            << qint64(InstallerMarker) << BinaryCookie;
        QTest::newRow("operations only") << QList<int> {} << 3 << QList<int> {}
            << qint64(UninstallerMarker) << DataFileCookie;
        QTest::newRow("collections only") << QList<int> {} << 0 << QList<int> { 1, 3 }
            << qint64(InstallerMarker) << BinaryCookie;
        QTest::newRow("everything") << QList<int> { 0, 10, 5000 } << 5 << QList<int> { 2, 0, 4 }
            << qint64(PackageManagerMarker) << BinaryCookie;
    }

    void roundTrip()
    {
        QFETCH(QList<int>, metaSizes);
        QFETCH(int, operationCount);
        QFETCH(QList<int>, collectionSizes);
        QFETCH(qint64, marker);
        QFETCH(quint64, cookie);

        ResourceCollectionManager manager;
        // Inserted even when empty, as the reader delivers this collection in any case and the
        // counts are compared below.
        manager.insertCollection(makeCollection("QResources", metaSizes));
        for (int i = 0; i < collectionSizes.size(); ++i) {
            QList<int> sizes;
            // Gives the sizes 0, 4097, 8194 and 3291 for j from 0 to 3, so an empty resource and
            // some larger than 4096 bytes take part.
            for (int j = 0; j < collectionSizes.at(i); ++j)
                sizes.append(j * 4097 % 9000);
            manager.insertCollection(makeCollection("collection\xc3\xa4" + QByteArray::number(i),
                sizes));
        }
        QList<OperationBlob> operations;
        for (int i = 0; i < operationCount; ++i) {
            // The text holds a character of three UTF-8 bytes, so a length counted in characters
            // instead of bytes would show.
            operations.append({ QString::fromLatin1("Operation%1").arg(i),
                QString::fromUtf8("<operation name=\"\xe2\x82\xac%1\"/>").arg(i) });
        }
        const QString path = writeContent("content", 77, operations, manager, marker, cookie);

        QFile file(path);
        openForRead(&file);
        // An entry that is already there must survive, because reading appends to the list.
        QList<OperationBlob> readOperations = { { "existing", "<x/>" } };
        ResourceCollectionManager readManager;
        qint64 readMarker = 0;
        BinaryContent::readBinaryContent(&file, &readOperations, &readManager, &readMarker, cookie);
        file.close(); // the resources open the file on their own

        QCOMPARE(readMarker, marker);
        QCOMPARE(readOperations.size(), operations.size() + 1);
        QCOMPARE(readOperations.first().name, QStringLiteral("existing"));
        QCOMPARE(readOperations.mid(1), operations);

        QCOMPARE(readManager.collectionCount(), manager.collectionCount());
        for (const ResourceCollection &original : manager.collections()) {
            // Looked up by name, so the order of the collections is not checked.
            const ResourceCollection copy = readManager.collectionByName(original.name());
            QCOMPARE(copy.name(), original.name());
            QCOMPARE(copy.resources().size(), original.resources().size());
            for (int i = 0; i < copy.resources().size(); ++i) {
                if (original.name() != "QResources") // meta resources are named after the file
                    QCOMPARE(copy.resources().at(i)->name(), original.resources().at(i)->name());
                else
                    QCOMPARE(copy.resources().at(i)->name(), QByteArray("content"));
                QCOMPARE(resourceBytes(copy.resources().at(i)),
                    resourceBytes(original.resources().at(i)));
            }
        }

        // Only what is asked for is read.
        openForRead(&file);
        qint64 onlyMarker = 0;
        BinaryContent::readBinaryContent(&file, nullptr, nullptr, &onlyMarker, cookie);
        QCOMPARE(onlyMarker, marker);
    }

    void sameInputSameBytes()
    {
        // The two files have different names, so equality also shows that the content does not
        // depend on the name it is written to.
        const QByteArray first = readAll(writeSample("one"));
        QCOMPARE(readAll(writeSample("two")), first);
    }

    void openMetaResourceStaysOpen()
    {
        ResourceCollection meta = makeCollection("QResources", { 50 });
        const QSharedPointer<Resource> resource = meta.resources().first();
        QVERIFY(resource->open());
        // A position inside the data: the writer must still store all 50 bytes from the start, and
        // must not close a resource that it found open.
        QVERIFY(resource->seek(20));
        ResourceCollectionManager manager;
        manager.insertCollection(meta);
        const QString path = writeContent("content", 0, {}, manager);
        QVERIFY(resource->isOpen());

        QFile file(path);
        openForRead(&file);
        const BinaryLayout layout = BinaryContent::binaryLayout(&file, BinaryCookie);
        QCOMPARE(layout.metaResourceSegments, QList<Range64> { Range64::fromStartAndLength(0, 50) });
        QCOMPARE(layout.metaResourcesSegment, Range64::fromStartAndLength(0, 50));
        // Where the writer left the position is not checked, so go back before comparing.
        QVERIFY(resource->seek(0));
        QCOMPARE(readAll(path).left(50), resource->readAll());
    }

    void markerSearch()
    {
        const QString path = writeSample("sample");
        const QByteArray content = readAll(path);

        // Bytes behind the cookie do not disturb the search.
        const QString padded = writeFile(*m_dir, "padded", content + QByteArray(5000, 'z'));
        QFile file(padded);
        openForRead(&file);
        // An arbitrary position that the search has to restore.
        QVERIFY(file.seek(17));
        QCOMPARE(BinaryContent::findMagicCookie(&file, BinaryCookie), qint64(content.size() - 8));
        QCOMPARE(file.pos(), qint64(17));
        QList<OperationBlob> operations;
        BinaryContent::readBinaryContent(&file, &operations, nullptr, nullptr, BinaryCookie);
        QCOMPARE(operations.size(), 3);

        // Of two cookies the one nearer the end wins.
        const QByteArray cookie = QByteArray::fromHex("f868d6991c0a63c2");
        QFile twice(writeFile(*m_dir, "twice", cookie + QByteArray(100, 'y') + cookie + "tail"));
        openForRead(&twice);
        // The second cookie starts at 8 + 100 = 108. Asking twice shows that one search does not
        // alter the result of the next.
        QCOMPARE(BinaryContent::findMagicCookie(&twice, BinaryCookie), qint64(108));
        QCOMPARE(BinaryContent::findMagicCookie(&twice, BinaryCookie), qint64(108));
    }

    void noMarker_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint64>("cookie");
        QTest::addColumn<QString>("message");

        QTest::newRow("shorter than a cookie") << QByteArray("abcde") << BinaryCookie
            << QStringLiteral("No marker found, stopped after 5.00 bytes.");
        QTest::newRow("empty file") << QByteArray() << BinaryCookie
            << QStringLiteral("No marker found, stopped after 0.00 bytes.");
        // The search gives up after the last MiB, so only half of this file is examined.
        QTest::newRow("2 MiB without cookie") << QByteArray(2 * 1024 * 1024, 'a') << BinaryCookie
            << QStringLiteral("No marker found, stopped after 1.00 MB.");
        // The 8 cookie bytes end exactly where the last MiB begins.
        QTest::newRow("cookie outside the last MiB")
            << QByteArray::fromHex("f868d6991c0a63c2") + QByteArray(1024 * 1024, 'a')
            << BinaryCookie << QStringLiteral("No marker found, stopped after 1.00 MB.");
        QTest::newRow("other cookie") << QByteArray::fromHex("f868d6991c0a63c2") << DataFileCookie
            << QStringLiteral("No marker found, stopped after 8.00 bytes.");
    }

    void noMarker()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint64, cookie);
        QFETCH(QString, message);

        QFile file(writeFile(*m_dir, "data", data));
        openForRead(&file);
        try {
            // No output is asked for, yet the cookie has to be found before anything else.
            BinaryContent::readBinaryContent(&file, nullptr, nullptr, nullptr, cookie);
            QFAIL("a content was found");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void maintenanceToolTag()
    {
        // Six numbers, 48 bytes: the size 32 at offset 24, the kind marker at 32 and the cookie at
        // 40. Marker and cookie can be read on their own, but there is no room for a full trailer.
        QByteArray tag;
        for (qint64 value : { qint64(0), qint64(0), qint64(0), qint64(32),
                 qint64(UninstallerMarker), qint64(BinaryCookie) }) {
            tag += int64Bytes(value);
        }
        QFile file(writeFile(*m_dir, "tag", tag));
        openForRead(&file);
        const qint64 position = BinaryContent::findMagicCookie(&file, BinaryCookie);
        QCOMPARE(position, qint64(40));
        QVERIFY(file.seek(position - 8));
        QCOMPARE(retrieveInt64(&file), qint64(UninstallerMarker));
        try {
            BinaryContent::binaryLayout(&file, BinaryCookie);
            QFAIL("the tag was parsed as a content");
        } catch (const Error &error) {
            // Without meta resources a trailer takes 64 bytes, and 48 - 64 = -16.
            QCOMPARE(error.message(),
                QStringLiteral("Cannot seek to -16 to read the resource collection segment."));
        }
    }

    // Single damaged fields of a real content. The offset counts from the
    // content end (base 0), the operations block (1) or the collection index (2).
    void damagedContent_data()
    {
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("offset");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("message");

        // 2^40 = 1099511627776 lies far beyond the file but can be added to an offset without
        // overflow; max cannot.
        const qint64 huge = Q_INT64_C(1) << 40;
        const qint64 max = std::numeric_limits<qint64>::max();
        // The sample's trailer (two meta resources): collection index range
        // at -96, meta ranges at -80 and -64, operations range at -48, meta
        // count at -32, content size at -24.
        QTest::newRow("meta count -1") << 0 << -32 << qint64(-1)
            << QStringLiteral("Unexpected mismatch of meta resources. Read 0, expected: -1.");
        QTest::newRow("meta count huge") << 0 << -32 << max
            << QStringLiteral("is damaged: it cannot hold");
        // A million ranges of 16 bytes reach back 16000000 bytes, far past the start of the small
        // sample.
        QTest::newRow("meta count beyond file start") << 0 << -32 << qint64(1000000)
            << QStringLiteral("Cannot seek to -");
        QTest::newRow("content size huge") << 0 << -24 << max
            << QStringLiteral("is damaged: its size");
        QTest::newRow("content size negative") << 0 << -24 << qint64(-5)
            << QStringLiteral("is damaged: its size -5 does not fit into the file.");
        // Two meta resources make the trailer 64 + 2 * 16 = 96 bytes long, so 90 cannot be a whole
        // content.
        QTest::newRow("content size below trailer") << 0 << -24 << qint64(90)
            << QStringLiteral("is damaged: its size 90");
        QTest::newRow("kind marker unknown") << 0 << -16 << qint64(0x12023299)
            << QStringLiteral("is damaged: its kind marker 0x12023299 is unknown.");
        QTest::newRow("operations start huge") << 0 << -48 << huge
            << QStringLiteral("lies outside the content");
        // The length is the second half of the operations range, 8 bytes after its start at -48.
        QTest::newRow("operations length negative") << 0 << -40 << qint64(-16)
            << QStringLiteral("Invalid range with start");
        QTest::newRow("meta length huge") << 0 << -72 << huge
            << QStringLiteral("lies outside the content");
        QTest::newRow("index start negative") << 0 << -96 << qint64(-8)
            << QStringLiteral("lies outside the content");
        QTest::newRow("operation count huge") << 1 << 0 << huge
            << QStringLiteral("invalid count 1099511627776 of stored operations.");
        QTest::newRow("operation count negative") << 1 << 0 << qint64(-1)
            << QStringLiteral("invalid count -1 of stored operations.");
        QTest::newRow("operation name length huge") << 1 << 8 << huge
            << QStringLiteral("Invalid count 1099511627776 of bytes");
        QTest::newRow("collection count negative") << 2 << 0 << qint64(-3)
            << QStringLiteral("Invalid count -3 of resource collections");
        // Offset 17 skips the count (8 bytes), the name length (8) and the one-byte name A, which
        // leads to the start of its table range.
        QTest::newRow("collection table beyond file end") << 2 << 17 << huge
            << QStringLiteral("Cannot seek to 1099511628109 to read the table of resource "
                "collection A.");
    }

    void damagedContent()
    {
        QFETCH(int, base);
        QFETCH(int, offset);
        QFETCH(qint64, value);
        QFETCH(QString, message);

        const QString path = writeSample("sample");
        QByteArray data = readAll(path);
        // Taken from the undamaged file, since the damage can make a layout impossible.
        BinaryLayout layout;
        {
            QFile file(path);
            openForRead(&file);
            layout = BinaryContent::binaryLayout(&file, BinaryCookie);
        }
        // The layout holds file positions, so they index the data directly; base 0 with offset -32
        // hits the meta count.
        const qint64 position = offset + (base == 0 ? layout.contentEnd
            : base == 1 ? layout.operationsSegment.start()
            : layout.resourceCollectionsSegment.start());
        // Eight bytes replace eight, so nothing else moves and the damage stays within one field.
        data.replace(position, 8, int64Bytes(value));

        QFile file(writeFile(*m_dir, "damaged", data));
        openForRead(&file);
        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        try {
            // The marker is not requested, but the row with an unknown one must be rejected all
            // the same.
            BinaryContent::readBinaryContent(&file, &operations, &manager, nullptr, BinaryCookie);
            QFAIL("a damaged content was read");
        } catch (const Error &error) {
            QVERIFY2(error.message().contains(message), qPrintable(error.message()));
        }
    }

    // Random damage anywhere in the structure: every outcome is either a
    // content whose resources stay inside the file, or a Tessel::Error.
    void randomDamage()
    {
        const QString path = writeSample("sample");
        const QByteArray pristine = readAll(path);
        // A fixed seed repeats the same damage in each run.
        QRandomGenerator random(20261221);
        int failures = 0;
        for (int round = 0; round < 400; ++round) {
            QByteArray data = pristine;
            const int flips = 1 + random.bounded(4);
            for (int i = 0; i < flips; ++i) {
                // Mostly the trailer, index and tables; sometimes anywhere.
                const int from = round % 4 == 0 ? 333 : data.size() - 400;
                // The new byte can equal the old one, so a round may do no damage at all; the end
                // of the test therefore demands some failures, not a certain number.
                data[from + random.bounded(data.size() - from)] = char(random.bounded(256));
            }
            const QString damaged = writeFile(*m_dir, QString::fromLatin1("d%1").arg(round), data);
            QFile file(damaged);
            openForRead(&file);
            try {
                QList<OperationBlob> operations;
                ResourceCollectionManager manager;
                BinaryContent::readBinaryContent(&file, &operations, &manager, nullptr,
                    BinaryCookie);
                for (const ResourceCollection &collection : manager.collections()) {
                    for (const QSharedPointer<Resource> &resource : collection.resources()) {
                        QVERIFY(resource->segment().start() >= 0);
                        QVERIFY(resource->segment().end() <= data.size());
                        QVERIFY(resource->size() >= 0);
                    }
                }
            } catch (const Error &) {
                // Other exceptions are not caught: a std::bad_alloc caused by an unchecked count
                // would fail the test.
                ++failures;
            }
            // Keeps up to 400 damaged copies from piling up in the directory.
            QFile::remove(damaged);
        }
        QVERIFY2(failures > 0, "no damage was detected at all");
    }
};

QTEST_GUILESS_MAIN(tst_BinaryContent)
#include "tst_binarycontent.moc"
