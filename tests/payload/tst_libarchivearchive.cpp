/*
 * Checks an archive engine along its two roads: extract(), which reads the file itself, and
 * workerExtract(), which asks an owner for data blocks and seeks through signals. WorkerFeeder
 * plays that owner, and extractWith() picks the road, so one test body can cover both. Most tests
 * write an archive into a temporary directory, extract it, and compare the files on disk, the
 * progress signals and the error text. Others cut, damage or craft the archive, cancel midway, or
 * leave requests unanswered. Two run a separate tool process, because they need other user rights
 * or limits than the test itself.
 */
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QStandardPaths>
#include <QtTest/QtTest>

#include "archivetestutils.h"
#include "libarchivearchive.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

using namespace Tessel;
using namespace ArchiveTest;

namespace {

// Acts as the owner of a helper-side engine: answers the worker's data and
// seek requests from the archive file and waits for the end.
class WorkerFeeder : public QObject
{
public:
    // Opens its own handle on the archive, so its read position is independent of an engine that
    // has the same file open.
    WorkerFeeder(LibArchiveArchive *engine, const QString &archivePath)
        : m_engine(engine)
        , m_file(archivePath)
    {
        m_file.open(QIODevice::ReadOnly);
        // The feeder is the context object, so the connections end with it and a later feeder on
        // the same engine is the only one to answer.
        connect(engine, &LibArchiveArchive::dataBlockRequested, this, [this] {
            ++requests;
            // The hook gets the request's number, counted from 1. A refused request is merely
            // counted, since requests carry no data: whichever answer is sent next takes the next
            // block of the file.
            if (onRequest && !onRequest(requests)) {
                ++m_held;
                return;
            }
            answerBlock();
        });
        connect(engine, &LibArchiveArchive::seekRequested, this, [this](qint64 offset, int whence) {
            if (!answerSeeks)
                return;
            // The base is worked out when the answer goes out, not when the seek is asked for.
            // With SEEK_CUR it is the feeder's own position, which may be ahead of the reader's,
            // since blocks are fetched in advance. A seek that QFile refuses is reported as
            // ARCHIVE_FATAL.
            answer([this, offset, whence] {
                const qint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m_file.pos() : m_file.size();
                m_engine->workerSetFilePosition(m_file.seek(base + offset) ? m_file.pos() : ARCHIVE_FATAL);
            });
        });
    }

    // Runs a worker extraction to its end and tells whether it succeeded. The wait spins the event
    // loop, which lets delayed answers go out. After a minute it gives up with a warning, and the
    // status then decides the result.
    bool extract(const QString &target, quint64 total)
    {
        QSignalSpy finished(m_engine, &LibArchiveArchive::workerFinished);
        m_engine->workerExtract(target, total);
        if (!finished.wait(60000))
            qWarning("the worker did not finish");
        return m_engine->workerStatus() == ExtractSucceeded;
    }

    // Answers the requests left unanswered so far.
    void answerHeld()
    {
        // Sends one block for each refused request, in file order, and leaves the count at 0, so a
        // second call does nothing.
        for (; m_held > 0; --m_held)
            answerBlock();
    }

    int requests = 0;
    // Return false to leave a request unanswered (until answerHeld()).
    std::function<bool(int)> onRequest;
    // When false, a seek request gets no answer at all, not even a failure, so that the worker
    // runs into its timeout.
    bool answerSeeks = true;
    // Each answer goes out this long after its request, in the order asked, as from a
    // client across a socket: the worker goes on with what it has meanwhile.
    int answerDelay = 0;

private:
    // The file is read inside the deferred function, so with a delay the read takes place in its
    // turn among queued seeks. An empty read is passed on as the end of the data; otherwise a
    // block holds up to 1 MiB.
    void answerBlock()
    {
        answer([this] {
            const QByteArray block = m_file.read(1024 * 1024);
            if (block.isEmpty())
                m_engine->workerSetDataAtEnd();
            else
                m_engine->workerAddDataBlock(block);
        });
    }

    void answer(const std::function<void()> &send)
    {
        // Without a delay the answer is sent from within the signal handler, before the event loop
        // runs again.
        if (answerDelay == 0) {
            send();
            return;
        }
        // Each timer sends the oldest waiting answer rather than one of its own, so the order of
        // the requests is kept whichever timer fires first. The timers are bound to the feeder and
        // do not fire after it is gone.
        m_pending.enqueue(send);
        QTimer::singleShot(answerDelay, this, [this] { m_pending.dequeue()(); });
    }

    LibArchiveArchive *m_engine;
    QFile m_file;
    QQueue<std::function<void()>> m_pending;
    // Requests that onRequest refused and answerHeld() has not served yet.
    int m_held = 0;
};

// Records the progress signals of an archive in order. The connections point into this object, so
// it must stay in place and alive for as long as the archive can emit.
struct Progress
{
    QStringList entries;
    QList<QPair<quint64, quint64>> completed;

    void watch(AbstractArchive *archive)
    {
        QObject::connect(archive, &AbstractArchive::currentEntryChanged, archive,
            [this](const QString &name) { entries.append(name); });
        QObject::connect(archive, &AbstractArchive::completedChanged, archive,
            [this](quint64 done, quint64 total) { completed.append(qMakePair(done, total)); });
    }
};

// Takes the mode names used in the data rows: "local" calls extract(), and any other name goes
// through a WorkerFeeder. The late variant delays each answer by 20 ms, so that the worker has
// requests under way while it reads. The feeder ends with the call, so the archive can be used
// again afterwards.
bool extractWith(const QString &mode, LibArchiveArchive *archive, const QString &archivePath,
    const QString &target, quint64 total)
{
    if (mode == QLatin1String("local"))
        return archive->extract(target, total);
    WorkerFeeder feeder(archive, archivePath);
    if (mode == QLatin1String("worker, late answers"))
        feeder.answerDelay = 20;
    return feeder.extract(target, total);
}

// The bitwise CRC-32 that zip stores for each entry, with the register inverted at the start and
// at the end; empty data gives 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // The cast keeps a negative char from being widened to 32 bits with ones, which would
        // disturb the upper bytes of the register.
        crc ^= quint8(byte);
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zip of stored entries with unreferenced bytes before each one: a reader that
// goes by the central directory skips them, by a seek from its current position.
QByteArray zipWithGaps(const QList<QPair<QByteArray, QByteArray>> &entries, const QByteArray &gap)
{
    QByteArray zip;
    QByteArray directory;
    // Both streams write straight into their byte arrays, so zip.size() is the current offset at
    // any moment.
    QDataStream out(&zip, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    QDataStream central(&directory, QIODevice::WriteOnly);
    central.setByteOrder(QDataStream::LittleEndian);
    for (const auto &entry : entries) {
        out.writeRawData(gap.constData(), int(gap.size()));
        // The offset is taken after the gap, so the directory points at the header itself. With
        // gaps of 3145728 bytes and a first entry of 30 + 3 + 1500000 bytes, the first header is
        // at 3145728 and the second at 7791489.
        const quint32 offset = quint32(zip.size());
        const quint32 crc = crc32(entry.second);
        const quint32 size = quint32(entry.second.size());
        const quint16 nameLength = quint16(entry.first.size());
        // A local header of 30 bytes: signature, version, flags, method 0 for stored, time and
        // date, checksum, both sizes, name length and extra length. Stored data has the same size
        // twice. The date 0x21 is 1 January 1980, the first one the format can hold.
        out << quint32(0x04034b50) << quint16(20) << quint16(0) << quint16(0) << quint16(0) << quint16(0x21)
            << crc << size << size << nameLength << quint16(0);
        out.writeRawData(entry.first.constData(), nameLength);
        out.writeRawData(entry.second.constData(), int(size));
        // The matching directory record of 46 bytes. The upper half of the external attributes
        // holds the Unix mode, a regular file with rights 0644, and the last field leads back to
        // the local header.
        central << quint32(0x02014b50) << quint16(0x031e) << quint16(20) << quint16(0) << quint16(0)
                << quint16(0) << quint16(0x21) << crc << size << size << nameLength << quint16(0)
                << quint16(0) << quint16(0) << quint16(0) << quint32(0100644u << 16) << offset;
        central.writeRawData(entry.first.constData(), nameLength);
    }
    // Must be taken before the directory is appended, as the end record needs the place where the
    // directory starts.
    const quint32 directoryOffset = quint32(zip.size());
    out.writeRawData(directory.constData(), int(directory.size()));
    // The end record of 22 bytes. Its counts have 16 bits and its sizes and offsets 32, which
    // bounds what this helper can write.
    out << quint32(0x06054b50) << quint16(0) << quint16(0) << quint16(entries.size())
        << quint16(entries.size()) << quint32(directory.size()) << directoryOffset << quint16(0);
    return zip;
}

} // namespace

class tst_LibArchiveArchive : public QObject
{
    Q_OBJECT

private slots:
    void realArchives_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("mode");

        // Names relative to the source tree, so that the archives hold relative paths and the
        // extracted tree can be compared with the source.
        const QStringList members { QLatin1String("readme.txt"), QLatin1String("data"), QLatin1String("link") };
        // The argument "@" stands for the archive's path, which is not known before the test has
        // its temporary directory. The 7z calls use -snl so that the symbolic link is stored as a
        // link and not as the file behind it.
        const struct { const char *name; const char *program; QStringList arguments; } tools[] = {
            { "a.tar", "bsdtar", QStringList { QLatin1String("-cf"), QLatin1String("@") } + members },
            { "a.tar.gz", "bsdtar", QStringList { QLatin1String("-czf"), QLatin1String("@") } + members },
            { "a.tar.bz2", "bsdtar", QStringList { QLatin1String("-cjf"), QLatin1String("@") } + members },
            { "a.tar.xz", "bsdtar", QStringList { QLatin1String("-cJf"), QLatin1String("@") } + members },
            { "a.zip", "bsdtar", QStringList { QLatin1String("--format"), QLatin1String("zip"),
                QLatin1String("-cf"), QLatin1String("@") } + members },
            { "a.7z", "7z", QStringList { QLatin1String("a"), QLatin1String("-snl"), QLatin1String("@") } + members },
            { "b.zip", "7z", QStringList { QLatin1String("a"), QLatin1String("-tzip"), QLatin1String("-snl"),
                QLatin1String("@") } + members },
        };
        for (const auto &tool : tools) {
            // Seven archives in three modes make 21 rows. The mode strings are compared literally
            // in extractWith().
            for (const char *mode : { "local", "worker", "worker, late answers" }) {
                QTest::addRow("%s by %s, %s", tool.name, tool.program, mode) << QString::fromLatin1(tool.name)
                    << QString::fromLatin1(tool.program) << tool.arguments << QString::fromLatin1(mode);
            }
        }
    }

    // Archives made by other tools are checked, listed and extracted exactly.
    void realArchives()
    {
        QFETCH(QString, archiveName);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, mode);

        QTemporaryDir dir;
        const QString source = dir.filePath(QLatin1String("source"));
        makeSourceTree(source);
        const QString archivePath = dir.filePath(archiveName);
        // The expression is anchored at both ends, so an argument is replaced when it consists of
        // "@" alone.
        arguments.replaceInStrings(QRegularExpression(QLatin1String("^@$")), archivePath);
        QVERIFY(run(program, arguments, source));

        LibArchiveArchive archive(archivePath);
        QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
        QVERIFY2(archive.isSupported(), qPrintable(archive.errorString()));

        const QList<ArchiveEntry> entries = archive.list();
        QMap<QString, ArchiveEntry> byPath;
        // Tools differ in entry order and in whether a directory's name ends with a slash.
        // Cleaning the paths and sorting them through the map makes the lists comparable.
        for (const ArchiveEntry &entry : entries)
            byPath.insert(QDir::cleanPath(entry.path), entry);
        // The keys come out sorted, so the expected names must be in that order as well. The
        // literal is split before "e.txt" because a hex escape would otherwise take the e as one
        // more digit.
        QCOMPARE(byPath.keys(), (QStringList { "data", "data/blob.bin", "data/empty",
            QString::fromUtf8("data/gr\xc3\xbc\xc3\x9f""e.txt"), "data/nested", "data/nested/.hidden",
            "link", "readme.txt" }));
        QVERIFY(byPath.value("data").isDirectory);
        QVERIFY(byPath.value("link").isSymbolicLink);
        // 3145745 bytes, so in an uncompressed tar this file alone spans more than three of the
        // feeder's 1 MiB blocks.
        QCOMPARE(byPath.value("data/blob.bin").uncompressedSize, quint64(3 * 1024 * 1024 + 17));
        // Zip stores times in steps of two seconds.
        QVERIFY(qAbs(byPath.value("readme.txt").lastModified.secsTo(
            QFileInfo(source + "/readme.txt").lastModified())) <= 2);
        // Directories and links count as well, not just regular files.
        QCOMPARE(archive.totalFiles(), quint64(entries.size()));

        Progress progress;
        progress.watch(&archive);
        const QString target = dir.filePath(QLatin1String("target"));
        QVERIFY2(extractWith(mode, &archive, archivePath, target, entries.size()),
            qPrintable(archive.errorString()));
        QCOMPARE(snapshot(target), snapshot(source));
        QCOMPARE(progress.entries.size(), entries.size() + 1); // + the created target
        QCOMPARE(progress.entries.first(), target);
        QCOMPARE(progress.completed.last(), qMakePair(quint64(entries.size()), quint64(entries.size())));
        QCOMPARE(QFileInfo(target + "/readme.txt").permissions(), QFileInfo(source + "/readme.txt").permissions());

        // The file is back at its start: the handler can extract once more.
        const QString again = dir.filePath(QLatin1String("again"));
        // Uses the overload without a total, on the same object that may have just run as a
        // worker.
        QVERIFY2(archive.extract(again), qPrintable(archive.errorString()));
        QCOMPARE(snapshot(again), snapshot(source));
    }

    void progress_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("local") << QString::fromLatin1("local");
        QTest::newRow("worker") << QString::fromLatin1("worker");
    }

    void progress()
    {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QLatin1String("three.tar.gz"));
        QVERIFY(writeArchive(archivePath, { fileEntry("one", "1"), dirEntry("two"), fileEntry("two/three", "3") }));

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        Progress progress;
        progress.watch(&archive);
        const QString parent = QDir::cleanPath(dir.path()) + QLatin1String("/parent");
        const QString child = parent + QLatin1String("/child");
        // The "/./" at the end must not show up in the reported paths, which are built from the
        // cleaned target.
        QVERIFY2(extractWith(mode, &archive, archivePath, child + QLatin1String("/./"), 3),
            qPrintable(archive.errorString()));
        // Both missing directories are reported, the outer one first. The entry "two" keeps the
        // slash that marks it as a directory.
        QCOMPARE(progress.entries, (QStringList { parent, child, child + "/one", child + "/two/",
            child + "/two/three" }));
        // Created target directories appear among the entry names but not in this count: five
        // names, three completed entries.
        QCOMPARE(progress.completed, (QList<QPair<quint64, quint64>> {
            qMakePair(quint64(1), quint64(3)), qMakePair(quint64(2), quint64(3)),
            qMakePair(quint64(3), quint64(3)) }));
        QCOMPARE(readFile(child + "/two/three"), QByteArray("3"));
    }

    void progressWhileCounting_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::newRow("tar.xz, names only in the compressed stream") << "many.tar.xz";
        QTest::newRow("7z, names in the header") << "many.7z";
        QTest::newRow("zip, names in the directory") << "many.zip";
    }

    // extract(dir) counts beside the extraction: the count may come after the first
    // entries are written, and every entry is still reported, in order.
    void progressWhileCounting()
    {
        QFETCH(QString, archiveName);
        QTemporaryDir dir;
        QList<Member> members;
        // Each member has its own seed. The bytes are random, so compression cannot shrink the
        // 180000 bytes of content to almost nothing.
        for (int i = 0; i < 600; ++i)
            members.append(fileEntry(QString::fromLatin1("f%1").arg(i).toUtf8(), randomBytes(300, i)));
        const QString archivePath = dir.filePath(archiveName);
        QVERIFY(writeArchive(archivePath, members));
        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        Progress progress;
        progress.watch(&archive);
        QVERIFY2(archive.extract(dir.filePath(QLatin1String("target"))), qPrintable(archive.errorString()));
        // Every pair carries the full total of 600, even the first, so no report may go out with a
        // provisional count.
        QList<QPair<quint64, quint64>> expected;
        for (quint64 i = 1; i <= 600; ++i)
            expected.append(qMakePair(i, quint64(600)));
        QCOMPARE(progress.completed, expected);
    }

    void zeroCount()
    {
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QLatin1String("empty.tar"));
        QVERIFY(writeArchive(archivePath, {}));
        const QString target = dir.filePath(QLatin1String("target"));
        // An archive without entries is valid and lists as empty, yet extracting it is an error,
        // whether the zero is passed in or counted.
        const QString nullCount = QLatin1String("The file count for current archive is null!");

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(archive.isSupported());
        QVERIFY(archive.list().isEmpty());
        QVERIFY(!archive.extract(target, 0));
        QCOMPARE(archive.errorString(), nullCount);
        QVERIFY(!archive.extract(target));
        QCOMPARE(archive.errorString(), nullCount);

        WorkerFeeder feeder(&archive, archivePath);
        QVERIFY(!feeder.extract(target, 0));
        QCOMPARE(archive.workerStatus(), int(ExtractFailed));
        QCOMPARE(archive.errorString(), nullCount);
        // The worker must refuse before it asks for any data, and before it creates the target.
        QCOMPARE(feeder.requests, 0);
        QVERIFY(!QFileInfo::exists(target));
    }

    void errors()
    {
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QLatin1String("a.tar"));
        QVERIFY(writeArchive(archivePath, { fileEntry("a", "1") }));
        const QString notArchive = dir.filePath(QLatin1String("plain.zip"));
        QVERIFY(writeFile(notArchive, "just text, no archive"));

        // Not opened on purpose: each call must fail by itself and leave an error text where one
        // is checked.
        LibArchiveArchive closed(archivePath);
        QVERIFY(!closed.isSupported());
        QVERIFY(closed.errorString().startsWith(QLatin1String("Cannot open archive for reading: ")));
        QVERIFY(closed.list().isEmpty());
        QVERIFY(!closed.extract(dir.filePath(QLatin1String("t1"))));

        LibArchiveArchive plain(notArchive);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QVERIFY(!plain.isSupported());
        // The total of 1 is given so that the extraction itself meets the bad file, not the
        // counting before it.
        QVERIFY(!plain.extract(dir.filePath(QLatin1String("t2")), 1));
        QVERIFY(plain.errorString().startsWith(QLatin1String("Cannot open archive for reading: ")));
        QVERIFY(!QFileInfo::exists(dir.filePath(QLatin1String("t2")))); // the created target is removed again

        LibArchiveArchive missing(dir.filePath(QLatin1String("missing.7z")));
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(!missing.errorString().isEmpty());

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // The archive file serves as the target here: an existing path that is not a directory.
        QVERIFY(!archive.extract(archivePath, 1));
        QCOMPARE(archive.errorString(), QString::fromLatin1("Path \"%1\" exists but is not a directory.")
            .arg(QDir::toNativeSeparators(archivePath)));
    }

    // A damaged header in the middle makes the whole listing fail.
    void corruptHeader()
    {
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QLatin1String("a.tar"));
        QVERIFY(writeArchive(archivePath, { fileEntry("one", "1"), fileEntry("two", "2"), fileEntry("three", "3") }));
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // In a tar, the first entry takes 512 bytes of header and one padded data block of 512, so
        // the second header starts at 1024. Its checksum field lies 148 bytes in and holds octal
        // digits, so nines cannot be valid.
        QVERIFY(file.seek(1024 + 148)); // checksum field of the second header
        file.write("9999999");
        file.close();

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // The first entry is readable, but a partial list is not returned, and the total stays 0
        // to match.
        QVERIFY(archive.list().isEmpty());
        QVERIFY2(archive.errorString().startsWith(QLatin1String("Cannot read entry header: ")),
            qPrintable(archive.errorString()));
        QCOMPARE(archive.totalFiles(), quint64(0));
        // With the total given, nothing is counted beforehand, so the extraction has to find the
        // damaged header on its own.
        QVERIFY(!archive.extract(dir.filePath(QLatin1String("target")), 3));
        QVERIFY(archive.errorString().startsWith(QLatin1String("Cannot read entry header: ")));
    }

    void truncated_data()
    {
        QTest::addColumn<QString>("archiveName");
        // A positive value is the share of the file that remains; -1 asks for a cut right before
        // the second entry's header.
        QTest::addColumn<double>("keep");
        // Three entries of 200704 bytes make about 600 KB, so half of it ends within the second
        // entry's data.
        QTest::newRow("tar, inside data") << "a.tar" << 0.5;
        QTest::newRow("tar, at an entry boundary") << "a.tar" << -1.0;
        // Zip and 7z keep their directory or header at the end of the file, so even a cut that
        // spares the data of the early entries removes what lists them.
        QTest::newRow("zip, at an entry boundary") << "a.zip" << -1.0;
        QTest::newRow("tar.gz") << "a.tar.gz" << 0.5;
        QTest::newRow("tar.xz") << "a.tar.xz" << 0.7;
        QTest::newRow("tar.bz2") << "a.tar.bz2" << 0.9;
        QTest::newRow("zip") << "a.zip" << 0.9;
        QTest::newRow("7z") << "a.7z" << 0.95;
    }

    // A cut archive never ends as a successful extraction with files missing.
    void truncated()
    {
        QFETCH(QString, archiveName);
        QFETCH(double, keep);
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(archiveName);
        QVERIFY(writeArchive(archivePath, { fileEntry("first", randomBytes(200000, 1)),
            fileEntry("second", randomBytes(200000, 2)), fileEntry("third", randomBytes(200000, 3)) }));
        QFile file(archivePath);
        if (keep > 0) {
            QVERIFY(file.resize(qint64(file.size() * keep)));
        } else {
            // Right before the second entry's header.
            const QByteArray bytes = readFile(archivePath);
            // A tar entry is a 512-byte header plus data padded to full blocks: 200000 rounds up
            // to 391 * 512 = 200192, so the second header is at 200704. In a zip the search starts
            // at 4 to pass over the first header's signature at 0.
            const qint64 cut = archiveName.endsWith(QLatin1String("zip"))
                ? bytes.indexOf("PK\x03\x04", 4) : 512 + 200192;
            // Catches a signature that was not found, which would come back as -1.
            QVERIFY(cut > 0);
            QVERIFY(file.resize(cut));
        }

        for (const QString mode : { QLatin1String("local"), QLatin1String("worker") }) {
            LibArchiveArchive archive(archivePath);
            QVERIFY(archive.open(QIODevice::ReadOnly));
            const QString target = dir.filePath(mode);
            // The total of 3 is passed in, so a clean-looking end after one entry has to be
            // recognised as a failure. Each mode has a target of its own.
            QVERIFY2(!extractWith(mode, &archive, archivePath, target, 3), qPrintable(mode));
            QVERIFY(!archive.errorString().isEmpty());
        }
    }

    void unsafeEntries_data()
    {
        QTest::addColumn<QList<Member>>("members");
        QTest::addColumn<bool>("linkOnDisk"); // target/pre -> outside exists before
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QStringList>("inside"); // must exist below the target afterwards

        // Placeholder for a directory that exists only once the test runs; unsafeEntries() puts
        // the real path in.
        const QByteArray outside = "@OUTSIDE@";
        QTest::newRow("dot-dot") << QList<Member> { fileEntry("../escaped", "x") } << false << false << QStringList();
        // Enters a directory first and then climbs two levels, so a check of the first path part
        // alone would let it pass.
        QTest::newRow("nested dot-dot") << QList<Member> { dirEntry("a"), fileEntry("a/../../escaped", "x") }
                                        << false << false << QStringList();
        // A leading slash is dropped and the rest is placed below the target, so this one
        // succeeds.
        QTest::newRow("absolute name") << QList<Member> { fileEntry("/abs/escaped", "x") } << false << true
                                       << QStringList { "abs/escaped" };
        // The link itself is written and stays; what must fail is the next entry, which would go
        // through it. This is why "link" is expected even though the extraction fails.
        QTest::newRow("through extracted link") << QList<Member> { linkEntry("link", outside), fileEntry("link/escaped", "x") }
                                                << false << false << QStringList { "link" };
        QTest::newRow("through relative link") << QList<Member> { linkEntry("up", ".."), fileEntry("up/escaped", "x") }
                                               << false << false << QStringList { "up" };
        // Here the link was not made by the archive but lay in the target before.
        QTest::newRow("through link on disk") << QList<Member> { fileEntry("pre/escaped", "x") } << true << false
                                              << QStringList();
        QTest::newRow("hard link dot-dot") << QList<Member> { hardlinkEntry("h", "../outside/secret") } << false << false
                                           << QStringList();
        QTest::newRow("hard link absolute") << QList<Member> { hardlinkEntry("h", outside + "/secret") } << false << false
                                            << QStringList();
        QTest::newRow("hard link through link") << QList<Member> { linkEntry("link", outside), hardlinkEntry("h", "link/secret") }
                                                << false << false << QStringList { "link" };
        // A hard link to a symbolic link must join the link itself. Following it would add a name
        // to the file outside, which the link count at the end of the test would reveal.
        QTest::newRow("hard link to link") << QList<Member> { linkEntry("s", outside + "/secret"),
                                                          hardlinkEntry("h", "s") }
                                                     << false << true << QStringList { "s", "h" };
        // Links that point outside are allowed as such, as long as no entry is written through
        // them.
        QTest::newRow("link entries extract") << QList<Member> { linkEntry("abs", outside + "/secret"),
                                                   linkEntry("rel", "../outside"), fileEntry("f", "ok") }
                                              << false << true << QStringList { "abs", "rel", "f" };
    }

    // No entry writes outside the target, whatever its name or links say.
    void unsafeEntries()
    {
        QFETCH(QList<Member>, members);
        QFETCH(bool, linkOnDisk);
        QFETCH(bool, succeeds);
        QFETCH(QStringList, inside);

        QTemporaryDir dir;
        const QString root = QDir::cleanPath(dir.path());
        const QString outside = root + QLatin1String("/outside");
        QVERIFY(writeFile(outside + QLatin1String("/secret"), "secret"));
        const QString target = root + QLatin1String("/target");
        QVERIFY(QDir().mkpath(target));
        if (linkOnDisk)
            QVERIFY(QFile::link(outside, target + QLatin1String("/pre")));
        // A placeholder can stand in an entry's own name or in the target of its link, so both are
        // replaced.
        for (Member &member : members) {
            member.path.replace("@OUTSIDE@", outside.toUtf8());
            member.target.replace("@OUTSIDE@", outside.toUtf8());
        }
        const QString archivePath = root + QLatin1String("/crafted.tar");
        QVERIFY(writeArchive(archivePath, members));

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const bool ok = archive.extract(target);
        QVERIFY2(ok == succeeds, qPrintable(archive.errorString()));
        if (!ok) {
            // The error must name the entry by its full path below the target, not just by its
            // name in the archive.
            QVERIFY2(archive.errorString().startsWith(QLatin1String("Cannot write entry \"") + target),
                qPrintable(archive.errorString()));
        }
        // isSymLink() is asked too because exists() follows a link and is false when its
        // destination is missing.
        for (const QString &path : inside)
            QVERIFY2(QFileInfo(target + QLatin1Char('/') + path).isSymLink()
                    || QFileInfo::exists(target + QLatin1Char('/') + path), qPrintable(path));

        // The climbing rows would leave a file named "escaped" beside the target, which this exact
        // listing would show.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList { "crafted.tar", "outside", "target" }));
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "secret" });
        QCOMPARE(readFile(outside + QLatin1String("/secret")), QByteArray("secret"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(outside + QLatin1String("/secret")).constData(), &info), 0);
        // A hard link made to the secret file would change neither its contents nor the listing of
        // its directory; the link count is what gives it away.
        QCOMPARE(info.st_nlink, nlink_t(1));
    }

    void targetThroughLink()
    {
        // A link in the path the user chose is fine; links below the target are not.
        QTemporaryDir dir;
        const QString root = QDir::cleanPath(dir.path());
        QVERIFY(QDir().mkpath(root + QLatin1String("/real")));
        QVERIFY(QFile::link(root + QLatin1String("/real"), root + QLatin1String("/alias")));
        const QString archivePath = root + QLatin1String("/a.tar");
        QVERIFY(writeArchive(archivePath, { dirEntry("d"), fileEntry("d/f", "data"), hardlinkEntry("h", "d/f") }));

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        Progress progress;
        progress.watch(&archive);
        const QString target = root + QLatin1String("/alias/target");
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
        QCOMPARE(readFile(root + QLatin1String("/real/target/d/f")), QByteArray("data"));
        QCOMPARE(readFile(root + QLatin1String("/real/target/h")), QByteArray("data"));
        // The reported names keep the path as the caller wrote it, through "alias", although the
        // files land under "real".
        QCOMPARE(progress.entries, (QStringList { target, target + "/d/", target + "/d/f", target + "/h" }));
    }

    void relativeBelowLinkedTarget_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<Member>>("members");
        QTest::addColumn<bool>("succeeds");

        const QList<Member> plain { dirEntry("d"), fileEntry("d/f", "data"), hardlinkEntry("h", "d/f"),
                                    linkEntry("rel", "d/f") };
        const QList<Member> throughLink { linkEntry("l", "@OUTSIDE@"), fileEntry("l/escaped", "x") };
        // The six steps start in the target's "d": target, three, two, one, real, and then the
        // temporary root. An entry written through this link would land beside "outside" and break
        // the root listing checked in the test.
        const QList<Member> throughUp { dirEntry("d"), linkEntry("d/up", "../../../../../.."),
                                        fileEntry("d/up/escaped", "x") };
        const QList<Member> hardThroughLink { linkEntry("l", "@OUTSIDE@"), hardlinkEntry("h", "l/secret") };
        // Four cases in two modes make eight rows.
        for (const char *mode : { "local", "worker" }) {
            QTest::addRow("%s, plain entries", mode) << QString::fromLatin1(mode) << plain << true;
            QTest::addRow("%s, through a link made earlier", mode) << QString::fromLatin1(mode) << throughLink << false;
            QTest::addRow("%s, through a relative link made earlier", mode) << QString::fromLatin1(mode) << throughUp
                                                                             << false;
            QTest::addRow("%s, hard link through a link made earlier", mode) << QString::fromLatin1(mode)
                                                                              << hardThroughLink << false;
        }
    }

    // A target deep below a symbolic link extracts; names relative to it still
    // cannot leave it through a link of the same archive. The extraction enters
    // the target on a thread of its own: the process's working directory stays.
    void relativeBelowLinkedTarget()
    {
        QFETCH(QString, mode);
        QFETCH(QList<Member>, members);
        QFETCH(bool, succeeds);

        QTemporaryDir dir;
        const QString root = QDir::cleanPath(dir.path());
        const QString outside = root + QLatin1String("/outside");
        QVERIFY(writeFile(outside + QLatin1String("/secret"), "secret"));
        // "three" and "target" are left out, so the extraction has to create two levels behind the
        // link.
        QVERIFY(QDir().mkpath(root + QLatin1String("/real/one/two")));
        QVERIFY(QFile::link(root + QLatin1String("/real/one"), root + QLatin1String("/alias")));
        for (Member &member : members)
            member.target.replace("@OUTSIDE@", outside.toUtf8());
        const QString archivePath = root + QLatin1String("/a.tar");
        QVERIFY(writeArchive(archivePath, members));

        const QString before = QDir::currentPath();
        // If the test already ran in that directory, the checks below could not tell a changed
        // working directory from an unchanged one.
        QVERIFY(before != root + QLatin1String("/real/one/two/three/target"));
        QStringList threadPaths;
        QStringList processPaths;
        QStringList callerPaths;
        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // Locally on the extracting thread (the worker's reports are queued to
        // this one): its own directory is the target, the process's is unchanged.
        connect(&archive, &AbstractArchive::completedChanged, &archive, [&] {
            // On Linux a thread can have a working directory of its own. currentPath() answers for
            // the calling thread, while /proc/self/cwd shows that of the process's main thread.
            threadPaths.append(QDir::currentPath());
            processPaths.append(QFile::symLinkTarget(QLatin1String("/proc/self/cwd")));
        }, Qt::DirectConnection);
        // Queued to the caller's thread while the extraction runs.
        QObject context;
        // The context object lives on the test's thread, so this function runs there, even when
        // the signal comes from another thread.
        connect(&archive, &AbstractArchive::currentEntryChanged, &context,
            [&] { callerPaths.append(QDir::currentPath()); });

        const QString target = root + QLatin1String("/alias/two/three/target");
        const bool ok = extractWith(mode, &archive, archivePath, target, quint64(members.size()));
        QVERIFY2(ok == succeeds, qPrintable(archive.errorString()));
        QCOMPARE(QDir::currentPath(), before);
        // Without at least one report, the comparison with a list of equal length would hold
        // trivially.
        QVERIFY(!callerPaths.isEmpty());
        QCOMPARE(callerPaths, QStringList(callerPaths.size(), before));
        // The link under /proc gives the resolved path, so the expected one is resolved as well.
        QCOMPARE(processPaths, QStringList(processPaths.size(), QFileInfo(before).canonicalFilePath()));
        // In worker mode the reports arrive on the test's own thread, whose directory does not
        // change. In local mode the path has "real/one" instead of "alias", since a working
        // directory is reported with its links resolved.
        const QString inside = mode == QLatin1String("local") ? root + QLatin1String("/real/one/two/three/target")
                                                             : before;
        QCOMPARE(threadPaths, QStringList(threadPaths.size(), inside));

        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "secret" });
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(outside + QLatin1String("/secret")).constData(), &info), 0);
        QCOMPARE(info.st_nlink, nlink_t(1));
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList { "a.tar", "alias", "outside", "real" }));
        if (succeeds) {
            QCOMPARE(readFile(target + QLatin1String("/d/f")), QByteArray("data"));
            QCOMPARE(readFile(target + QLatin1String("/h")), QByteArray("data"));
            // symLinkTarget() returns an absolute path, worked out from the link's directory,
            // although the archive stores the relative "d/f".
            QCOMPARE(QFile::symLinkTarget(target + QLatin1String("/rel")), target + QLatin1String("/d/f"));
        } else {
            QVERIFY2(archive.errorString().startsWith(QLatin1String("Cannot write entry \"") + target),
                qPrintable(archive.errorString()));
        }
    }

    void cancelLocal()
    {
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QLatin1String("a.7z"));
        QVERIFY(writeArchive(archivePath, { fileEntry("one", "1"), fileEntry("two", "2"), fileEntry("three", "3") }));
        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // From another thread, while the first entry is written.
        connect(&archive, &AbstractArchive::currentEntryChanged, &archive, [&archive](const QString &name) {
            // The direct connection runs this on the extracting thread, and waiting for the other
            // thread ensures that the request is in place before the entry goes on.
            if (name.endsWith(QLatin1String("/one")))
                QtConcurrent::run([&archive] { archive.cancel(); }).waitForFinished();
        }, Qt::DirectConnection);
        const QString target = dir.filePath(QLatin1String("target"));
        QVERIFY(!archive.extract(target));
        QCOMPARE(archive.errorString(), QLatin1String("Extract canceled."));
        // The entry being written is completed and kept, and the next one is not started.
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList { "one" });

        // The request is cleared by the next extraction.
        archive.disconnect(&archive);
        // The cancelling connection was removed first, as it would stop this run at "one" again.
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
    }

    void cancelWorker_data()
    {
        QTest::addColumn<bool>("beforeFirstBlock");
        QTest::newRow("before the first block") << true;
        QTest::newRow("between entries") << false;
    }

    void cancelWorker()
    {
        QFETCH(bool, beforeFirstBlock);
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QLatin1String("a.tar"));
        // Entries over more than one block, so that the worker waits for data between them.
        QVERIFY(writeArchive(archivePath, { fileEntry("one", randomBytes(1500000, 1)),
            fileEntry("two", randomBytes(1500000, 2)), fileEntry("three", randomBytes(1500000, 3)) }));
        // Made without a path: everything this engine reads comes from the feeder.
        LibArchiveArchive archive;
        WorkerFeeder feeder(&archive, archivePath);
        bool canceled = false;
        if (beforeFirstBlock) {
            // Cancels while the first request is being handled and then still lets the block go
            // out, so the worker receives data after the cancel.
            feeder.onRequest = [&archive](int request) {
                if (request == 1)
                    archive.workerCancel();
                return true;
            };
        } else {
            // The worker reads ahead: the third block, which holds the third entry's
            // header, is answered only once the cancel is on the worker's side.
            feeder.onRequest = [&canceled](int request) { return request < 3 || canceled; };
            connect(&archive, &AbstractArchive::completedChanged, &archive,
                [&archive, &feeder, &canceled](quint64 done) {
                    if (done != 1)
                        return;
                    // The order matters: the cancel goes first, then the flag that lets later
                    // requests through, and last the held block. Sent earlier, that block could
                    // let the worker reach the third entry before it sees the cancel.
                    archive.workerCancel();
                    canceled = true;
                    feeder.answerHeld();
                });
        }
        const QString target = dir.filePath(QLatin1String("target"));
        QVERIFY(!feeder.extract(target, 3));
        QCOMPARE(archive.workerStatus(), int(ExtractCanceled));
        QCOMPARE(archive.errorString(), QLatin1String("Extract canceled."));
        // Nothing was extracted yet, so not even the target directory may be there.
        if (beforeFirstBlock)
            QVERIFY(!QFileInfo::exists(target));
        else {
            // The entry in work when the cancel arrives may or may not be done.
            const QStringList files = QDir(target).entryList(QDir::Files);
            QVERIFY2(files.contains(QLatin1String("one")) && !files.contains(QLatin1String("three")),
                qPrintable(files.join(QLatin1Char(' '))));
        }

        // A block that was on its way when the cancel came is no data of the next extraction.
        archive.disconnect(&feeder);
        // The first feeder is still alive and would answer every request a second time beside the
        // new one, and the cancelling connection would stop this run too.
        archive.disconnect(&archive);
        WorkerFeeder again(&archive, archivePath);
        const QString second = dir.filePath(QLatin1String("again"));
        QVERIFY2(again.extract(second, 3), qPrintable(archive.errorString()));
        // The last entry is compared because a stray block from the canceled run would shift
        // everything that follows it.
        QCOMPARE(readFile(second + QLatin1String("/three")), randomBytes(1500000, 3));
    }

    // The worker asks for the next block while the reader works on the last one: a
    // seek from the current position, asked for while a block is on its way, lands
    // where the reader is, not where the owner has read to, and the block that was on
    // its way is not taken for data at the new place.
    void workerReadsAheadAcrossSeeks()
    {
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QLatin1String("gaps.zip"));
        const QList<QPair<QByteArray, QByteArray>> entries { { "one", randomBytes(1500000, 11) },
            { "two", randomBytes(2500000, 12) }, { "three", "3" } };
        // Each gap is as long as three of the feeder's blocks, so skipping it leads well beyond
        // what is already on its way.
        QVERIFY(writeFile(archivePath, zipWithGaps(entries, randomBytes(3 * 1024 * 1024, 13))));

        LibArchiveArchive archive;
        WorkerFeeder feeder(&archive, archivePath);
        // The delay keeps a block on its way while the reader asks for the seek; with immediate
        // answers the two would hardly overlap.
        feeder.answerDelay = 20;
        QList<int> whences;
        connect(&archive, &LibArchiveArchive::seekRequested, this,
            [&whences](qint64, int whence) { whences.append(whence); });
        const QString target = dir.filePath(QLatin1String("target"));
        QVERIFY2(feeder.extract(target, 3), qPrintable(archive.errorString()));
        for (const auto &entry : entries)
            QCOMPARE(readFile(target + QLatin1Char('/') + QString::fromLatin1(entry.first)), entry.second);
        // There must be a seek, or the test proves nothing, and none may be relative: the feeder
        // would resolve SEEK_CUR from its own position, which is ahead of the reader's. The worker
        // therefore has to turn relative seeks into absolute ones.
        QVERIFY2(!whences.isEmpty() && !whences.contains(SEEK_CUR), qPrintable(QString::number(whences.size())));
    }

    void workerTimeout_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<int>("answeredRequests");
        QTest::addColumn<bool>("answerSeeks");
        QTest::addColumn<QString>("error");
        // The first entry holds 3 MiB and one block of 1 MiB is answered, so the data runs out
        // while that entry is being written.
        QTest::newRow("data within an entry") << "a.tar" << 1 << true
                                              << "Cannot write entry \"";
        // The cut falls after the first entry: an unanswered request is no end of the archive.
        QTest::newRow("data between entries") << "b.tar" << 1 << true << "Cannot read entry header: ";
        // A 7z file has its header at the end, so the reader must seek before it sees the first
        // entry. The high number lets the data requests through, leaving the seek as what goes
        // unanswered.
        QTest::newRow("seek") << "a.7z" << 1000 << false << "Cannot read entry header: ";
    }

    // An owner that does not answer in time fails the extraction and is named for it.
    void workerTimeout()
    {
        QFETCH(QString, archiveName);
        QFETCH(int, answeredRequests);
        QFETCH(bool, answerSeeks);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString archivePath = dir.filePath(archiveName);
        // For b.tar, 512 bytes of header and 1048064 of data fill exactly one block of 1 MiB, so
        // the second header would start the block that does not come.
        const QByteArray first = archiveName == QLatin1String("b.tar")
            ? randomBytes(1024 * 1024 - 512, 5) : randomBytes(3 * 1024 * 1024, 5);
        QVERIFY(writeArchive(archivePath, { fileEntry("first", first), fileEntry("second", "2") }));
        LibArchiveArchive archive;
        // In milliseconds, and short, because every row has to sit through it.
        archive.setWorkerDataTimeout(100);
        WorkerFeeder feeder(&archive, archivePath);
        feeder.onRequest = [answeredRequests](int request) { return request <= answeredRequests; };
        feeder.answerSeeks = answerSeeks;
        QVERIFY(!feeder.extract(dir.filePath(QLatin1String("target")), 2));
        QCOMPARE(archive.workerStatus(), int(ExtractFailed));
        QVERIFY2(archive.errorString().startsWith(error), qPrintable(archive.errorString()));
        // The start of the text tells where the extraction stood; this part names the missing
        // answer as the cause.
        QVERIFY2(archive.errorString().contains(QLatin1String("arrived in time")), qPrintable(archive.errorString()));
    }

    // A target that takes no new entries is named as not writable (the disk writer's own text
    // names the error of its last look-up instead).
    void readOnlyTarget()
    {
        QString setpriv;
        // Root may write regardless of permission bits, so the tool has to run as another user for
        // the target to be read-only at all.
        if (::geteuid() == 0) {
            setpriv = QStandardPaths::findExecutable(QLatin1String("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("running as root and setpriv is missing: no unprivileged user to test with");
        }
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QLatin1String("a.tar"));
        QVERIFY(writeArchive(archivePath, { fileEntry("bin/tool", "1") }));
        const QString target = dir.filePath(QLatin1String("target"));
        QVERIFY(QDir().mkdir(target));
        // A temporary directory is open to its owner alone. The other user must be able to pass
        // through it and read the archive, or the tool would fail earlier and for another reason.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(archivePath, QFileDevice::Permissions(0x6444)));
        // Read and enter for everyone, write for nobody, the owner included.
        QVERIFY(QFile::setPermissions(target, QFileDevice::Permissions(0x5555)));

        QProcess tool;
        const QStringList arguments { "extract", archivePath, target };
        if (setpriv.isEmpty()) {
            tool.start(QLatin1String(ARCHIVETOOL_EXECUTABLE), arguments);
        } else {
            // The user is changed for the child process alone; the test keeps its rights and can
            // still clean up.
            tool.start(setpriv, QStringList { "--reuid=65534", "--regid=65534", "--clear-groups",
                QLatin1String(ARCHIVETOOL_EXECUTABLE) } + arguments);
        }
        QVERIFY(tool.waitForFinished(60000));
        const QString error = QString::fromLocal8Bit(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), 1);
        // The message must name the target and the system's reason, although the entry that fails
        // is "bin/tool" below it.
        QVERIFY2(error.contains(QLatin1String("Directory \"%1\" is not writable: Permission denied").arg(target)),
            qPrintable(error));
    }

    void fullDisk_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::newRow("tar") << "a.tar";
        QTest::newRow("zip") << "a.zip";
        QTest::newRow("7z") << "a.7z";
    }

    // A write refused by the file system is a failure, never a short file.
    void fullDisk()
    {
        QFETCH(QString, archiveName);
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(archiveName);
        // "small" fits within the limit set below and "big" is twice as large, so the failure has
        // to name the second entry.
        QVERIFY(writeArchive(archivePath, { fileEntry("small", "1"), fileEntry("big", randomBytes(2 * 1024 * 1024, 9)) }));

        QProcess tool;
        // Runs in the child before the tool starts, so the limit does not touch the test. A write
        // beyond the limit normally raises SIGXFSZ, which would end the process; ignored, which
        // lasts into the started program, it leaves the write to fail with an error the tool can
        // report.
        tool.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            // The soft and the hard limit are both 1 MiB, and they apply to each file, not to the
            // sum of them.
            const struct rlimit limit = { 1024 * 1024, 1024 * 1024 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        const QString target = dir.filePath(QLatin1String("target"));
        tool.start(QLatin1String(ARCHIVETOOL_EXECUTABLE), { "extract", archivePath, target });
        QVERIFY(tool.waitForFinished(60000));
        const QString error = QString::fromLocal8Bit(tool.readAllStandardError());
        // A tool ended by a signal or a crash would not give this code together with the message
        // below.
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(error.contains(QLatin1String("Cannot write entry \"%1/big\" to disk: ").arg(target)),
            qPrintable(error));
    }
};

// Builds a main() with a core application and no GUI, which provides the event loop that the
// worker tests wait in.
QTEST_GUILESS_MAIN(tst_LibArchiveArchive)
#include "tst_libarchivearchive.moc"
