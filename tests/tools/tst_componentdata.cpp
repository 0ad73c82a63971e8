/*
 * Runs copyComponentData() over generated package trees with different worker counts and requires
 * the files and records that a run with one worker gives. makePackages() builds the input,
 * copyWithWorkers() sets the worker count through an environment variable and returns the records
 * with the error text, and the results are compared as folder snapshots and record lists. The last
 * test reads each archive back with libarchive and turns both the archive and its source tree into
 * maps of one-line descriptions, which must be equal.
 */
#include "archivefactory.h"
#include "archivetestutils.h"
#include "errors.h"
#include "repositorygen.h"

#include <QtCore/QDirIterator>
#include <QtTest/QtTest>

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace TesselTools;
using ArchiveTest::fileEntry;
using ArchiveTest::randomBytes;
using ArchiveTest::readFile;
using ArchiveTest::snapshot;
using ArchiveTest::writeArchive;
using ArchiveTest::writeFile;

// The data archives of a repository are made on several threads at once; what
// they write must not depend on how many.
class tst_ComponentData : public QObject
{
    Q_OBJECT

    // Package directories "one" and "two" below root: every kind of data entry,
    // large enough that several archives are compressed at the same time.
    static PackageInfoVector makePackages(const QString &root)
    {
        PackageInfoVector records;
        // The remainders decide what a package has besides bin and share: a loose readme in 0, 3,
        // 6 and 9, a ready-made archive in 1, 5 and 9, and a loose file below the second root in 2
        // and 7. The file total in sameOutputWithAnyWorkerCount() is worked out from these counts,
        // so a changed remainder changes that sum too.
        for (int i = 0; i < 12; ++i) {
            // Padded to two digits, p00 to p11.
            const QString name = QString::fromLatin1("p%1").arg(i, 2, 10, QLatin1Char('0'));
            const QString data = root + QLatin1String("/one/") + name + QLatin1String("/data/");
            writeFile(data + QLatin1String("bin/tool"), randomBytes(64 * 1024, quint32(i)));
            writeFile(data + QLatin1String("share/doc.txt"), QByteArray(200 * 1024, char('a' + i)));
            if (i % 3 == 0)
                writeFile(data + QLatin1String("readme.txt"), "read me " + QByteArray::number(i));
            if (i % 4 == 1) {
                writeArchive(data + QLatin1String("extra.tar.gz"),
                    { fileEntry("extra.txt", "extra " + QByteArray::number(i)) });
            }
            if (i % 5 == 2) {
                writeFile(root + QLatin1String("/two/") + name + QLatin1String("/data/more.txt"),
                    randomBytes(4096, quint32(100 + i)));
            }
            PackageInfo info;
            info.name = name;
            info.version = QString::fromLatin1("1.%1").arg(i);
            // Packages with an even number ask for the checksum in their record; record 0, which
            // the test looks at, is one of them.
            info.writeContentSha1 = i % 2 == 0;
            records.append(info);
        }
        // The link text is relative and kept as written, so it resolves from the link's own folder
        // to the readme.txt of p00.
        QFile::link(QStringLiteral("readme.txt"), root + QLatin1String("/one/p00/data/link"));

        // A package taken from a repository: its listed files are copied as they are.
        const QString listed = root + QLatin1String("/old/q/2.0content.7z");
        writeFile(listed + QLatin1String(".sha1"), "0123");
        writeArchive(listed, { fileEntry("q.txt", "q") });
        PackageInfo old;
        old.name = QStringLiteral("q");
        old.version = QStringLiteral("2.0");
        old.archiveFiles = QStringList { listed, listed + QLatin1String(".sha1") };
        // Inserted at index 5, q moves the later packages up by one: p05 becomes record 6 and p06
        // record 7. firstFailureInListOrder() counts on this position.
        records.insert(5, old);

        // An archive stores the access times of what it packs, and the first read
        // moves them: read everything once so that every run sees the same.
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Listing a directory reads it, which moves its access time as reading does for a
            // file.
            if (QFileInfo(path).isDir())
                QDir(path).entryList();
            else
                readFile(path);
        }
        return records;
    }

    // The outcome of one call: an empty error means success, and the records are kept after a
    // failure too, so a test can see how far the call came.
    struct Run
    {
        PackageInfoVector records;
        QString error;
    };

    // The records are passed by value, so each run starts from the same input while
    // copyComponentData() changes its own copy through the pointer. A Tessel::Error is turned into
    // text rather than passed on, which lets the caller compare messages and look at the records
    // of a failed run.
    static Run copyWithWorkers(const QString &workers, const QString &root, const QString &repository,
        PackageInfoVector records)
    {
        // The variable belongs to the whole process, so it is set just before the call and removed
        // right after it. For the row without a number it is set but empty.
        qputenv("ORVO_ARCHIVE_WORKERS", workers.toLatin1());
        Run run;
        try {
            copyComponentData({ root + QLatin1String("/one"), root + QLatin1String("/two") },
                repository, &records, QStringLiteral("7z"));
        } catch (const Tessel::Error &error) {
            run.error = error.message();
        }
        qunsetenv("ORVO_ARCHIVE_WORKERS");
        // Paths below the repository compare without it.
        for (PackageInfo &info : records)
            info.archiveFiles.replaceInStrings(repository, QStringLiteral("@repo@"));
        run.records = records;
        return run;
    }

    // A QCOMPARE that fails here returns from this helper alone: the test is marked as failed, yet
    // its caller goes on.
    static void compareRecords(const PackageInfoVector &actual, const PackageInfoVector &expected)
    {
        // Checked first, since the loop uses the index of one list for both.
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < actual.size(); ++i) {
            QCOMPARE(actual.at(i).name, expected.at(i).name);
            QCOMPARE(actual.at(i).archiveFiles, expected.at(i).archiveFiles);
            QCOMPARE(actual.at(i).contentSha1, expected.at(i).contentSha1);
        }
    }

    // Name -> type, mode, size and contents' digest or link target, as an archive
    // holds its entries.
    static QMap<QString, QString> archiveEntries(const QString &path)
    {
        QMap<QString, QString> entries;
        archive *reader = archive_read_new();
        // The formats and filters have to be enabled before the archive is opened, as libarchive
        // tries only those it was told about.
        archive_read_support_format_all(reader);
        archive_read_support_filter_all(reader);
        // An archive that cannot be opened gives one entry under a name that the source tree does
        // not have, so the comparison fails and prints the path.
        if (archive_read_open_filename(reader, QFile::encodeName(path).constData(), 65536) != ARCHIVE_OK) {
            archive_read_free(reader);
            return { { QStringLiteral("<unreadable>"), path } };
        }
        archive_entry *entry = nullptr;
        // Any status but ARCHIVE_OK ends the loop, at the end of the archive as well as after an
        // error; entries missed that way show up as a difference from the tree.
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            QByteArray data;
            char buffer[65536];
            la_ssize_t read;
            // Zero marks the end of the entry and a negative value an error. Both end the loop,
            // and contents cut short then give another digest.
            while ((read = archive_read_data(reader, buffer, sizeof buffer)) > 0)
                data.append(buffer, int(read));
            const mode_t type = archive_entry_filetype(entry);
            QString name = QString::fromUtf8(archive_entry_pathname(entry));
            // Archives may write a directory's name with a slash at the end; treeEntries() gives
            // it without one, so it is taken off here.
            if (name.endsWith(QLatin1Char('/')))
                name.chop(1);
            // A link's target is stored in the header and not as data, so it is fetched separately
            // and takes the place of the contents.
            entries.insert(name, describe(type, archive_entry_perm(entry), archive_entry_size(entry),
                type == AE_IFLNK ? QByteArray(archive_entry_symlink(entry)) : data));
        }
        archive_read_free(reader);
        return entries;
    }

    // The same for a tree on disk, names relative to root's parent.
    static QMap<QString, QString> treeEntries(const QString &root)
    {
        QMap<QString, QString> entries;
        // Names are cut after the parent's slash, so they start with the root's own name: for a
        // root ending in data/usr, a file is listed as usr/share/common/notes.
        const QString base = QFileInfo(root).absolutePath() + QLatin1Char('/');
        // QDirIterator does not return the folder it starts from, so the root is put in by hand,
        // as the archive has an entry for it too.
        QStringList paths { root };
        // Without QDir::System, links whose target is missing would be skipped. Links to
        // directories are listed but not entered, because FollowSymlinks is not given.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
        for (const QString &path : qAsConst(paths)) {
            struct stat status {};
            // lstat describes a link itself, where stat would follow it and report the file behind
            // it.
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
                continue;
            QByteArray data;
            if (S_ISLNK(status.st_mode)) {
                char target[4096];
                // readlink returns the length and adds no zero byte, so the array is built from
                // that length; a failure gives -1, which the next line turns into an empty target.
                const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
                data = QByteArray(target, int(qMax(ssize_t(0), length)));
            } else if (S_ISREG(status.st_mode)) {
                data = readFile(path);
            }
            // The mode is split into the file type and the permission bits, with 07777 keeping
            // set-user, set-group and sticky bits. The size counts for regular files alone, as
            // file systems report sizes of their own for directories and links.
            entries.insert(path.mid(base.size()), describe(status.st_mode & S_IFMT, status.st_mode & 07777,
                S_ISREG(status.st_mode) ? status.st_size : 0, data));
        }
        return entries;
    }

    // Makes the text by which an archive entry and a file on disk are compared. A regular file of
    // 10 bytes with mode 0600 gives "100000 600 10" and its SHA-1, a directory with mode 0755
    // gives "40000 755 0" and no content, and a link ends with its target.
    static QString describe(mode_t type, mode_t permissions, qint64 size, const QByteArray &data)
    {
        // libarchive's AE_IF values are the same numbers as the S_IF bits of st_mode, so one test
        // serves both callers.
        const QByteArray content = type == AE_IFLNK ? data
            : type == AE_IFREG ? QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()
                               : QByteArray();
        return QStringLiteral("%1 %2 %3 %4").arg(type, 0, 8).arg(permissions, 0, 8)
            .arg(type == AE_IFREG ? size : 0).arg(QString::fromUtf8(content));
    }

private slots:
    void sameOutputWithAnyWorkerCount_data()
    {
        QTest::addColumn<QString>("workers");
        QTest::newRow("2") << "2";
        QTest::newRow("8") << "8";
        // The packages need 30 new archives, two for each of the twelve and six for loose files,
        // so some of the 64 workers have nothing to do.
        QTest::newRow("more than archives") << "64";
        QTest::newRow("by processors and memory") << "";
    }

    void sameOutputWithAnyWorkerCount()
    {
        QFETCH(QString, workers);
        QTemporaryDir dir;
        const PackageInfoVector records = makePackages(dir.path());
        const QString serialRepository = dir.filePath(QStringLiteral("serial"));
        const QString repository = dir.filePath(QStringLiteral("repository"));

        // The run with one worker is the reference. Both runs read the same source tree and write
        // to separate folders, so their snapshots can be compared name by name.
        const Run serial = copyWithWorkers(QStringLiteral("1"), dir.path(), serialRepository, records);
        QVERIFY2(serial.error.isEmpty(), qPrintable(serial.error));
        const Run parallel = copyWithWorkers(workers, dir.path(), repository, records);
        QVERIFY2(parallel.error.isEmpty(), qPrintable(parallel.error));

        const QMap<QString, QByteArray> files = snapshot(serialRepository);
        QCOMPARE(snapshot(repository), files);
        compareRecords(parallel.records, serial.records);

        // The serial run itself is what the packages ask for.
        QCOMPARE(serial.records.at(0).archiveFiles, QStringList({ "@repo@/p00/1.0bin.7z",
            "@repo@/p00/1.0bin.7z.sha1", "@repo@/p00/1.0share.7z", "@repo@/p00/1.0share.7z.sha1",
            "@repo@/p00/1.0content.7z", "@repo@/p00/1.0content.7z.sha1" }));
        // The checksum in the record must be the text of the .sha1 file beside the content
        // archive, with nothing added such as a line end.
        QCOMPARE(serial.records.at(0).contentSha1.toLatin1(), readFile(serialRepository
            + QLatin1String("/p00/1.0content.7z.sha1")));
        // The paths of q still name the listed source files and not their copies; they lie outside
        // the repository, so copyWithWorkers() leaves them as they are.
        QCOMPARE(serial.records.at(5).archiveFiles, records.at(5).archiveFiles);
        QVERIFY(files.contains(QStringLiteral("q/2.0content.7z.sha1")));
        QVERIFY(files.contains(QStringLiteral("p01/1.1extra.tar.gz.sha1")));
        // p02 has no loose file below the first root, so this archive shows that the second root
        // is packed as well.
        QVERIFY(files.contains(QStringLiteral("p02/1.2content.7z")));
        // Twelve directories with two directory archives each, six content archives,
        // three copied archives, each with its checksum; q with its two files.
        QCOMPARE(files.count(), 12 * 5 + 6 * 2 + 3 * 2 + 3);
        std::unique_ptr<Tessel::AbstractArchive> archive(Tessel::ArchiveFactory::instance().create(
            repository + QLatin1String("/p03/1.3share.7z")));
        QVERIFY(archive && archive->open(QIODevice::ReadOnly));
        QVERIFY2(archive->extract(dir.filePath(QStringLiteral("out"))), qPrintable(archive->errorString()));
        // p03 was filled with the letter 'a' + 3, which is d.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("out/share/doc.txt"))), QByteArray(200 * 1024, 'd'));
    }

    // A failure ends the step with the message a serial run gives, after every
    // earlier package is complete; no later package gets a checksum.
    void firstFailureInListOrder_data()
    {
        QTest::addColumn<QString>("workers");
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<QString>("message");
        // Each kind of failure is run with one worker and with eight, and both rows expect the
        // same message, whatever order the threads finish in.
        QTest::newRow("archive, serial") << "1" << "p06/1.6bin.7z" << "Could not create archive";
        QTest::newRow("archive, 8 workers") << "8" << "p06/1.6bin.7z" << "Could not create archive";
        QTest::newRow("copy, serial") << "1" << "p06/1.6extra.tar.gz" << "Cannot copy file";
        QTest::newRow("copy, 8 workers") << "8" << "p06/1.6extra.tar.gz" << "Cannot copy file";
    }

    void firstFailureInListOrder()
    {
        QFETCH(QString, workers);
        QFETCH(QString, blocked);
        QFETCH(QString, message);
        QTemporaryDir dir;
        PackageInfoVector records = makePackages(dir.path());
        // makePackages() gives p06 no ready-made archive, since 6 % 4 is 2, so the copy rows need
        // one put there.
        writeArchive(dir.filePath(QStringLiteral("one/p06/data/extra.tar.gz")),
            { fileEntry("extra.txt", "extra") });
        const QString repository = dir.filePath(QStringLiteral("repository"));
        // A directory where the file is to go makes that one write fail.
        QVERIFY(QDir().mkpath(repository + QLatin1Char('/') + blocked));

        const Run run = copyWithWorkers(workers, dir.path(), repository, records);
        QVERIFY2(run.error.startsWith(message), qPrintable(run.error));
        // The message has to name the blocked file, which shows that the failure reported is the
        // one in p06.
        QVERIFY2(run.error.contains(blocked), qPrintable(run.error));
        // p06 is the eighth record: the seven before it are complete.
        for (qsizetype i = 0; i < run.records.size(); ++i) {
            const PackageInfo &info = run.records.at(i);
            // q brings its list of files along from the start and has no bin archive, so neither
            // check below fits it.
            if (info.name == QLatin1String("q"))
                continue;
            // Both sides are truth values: records 0 to 6 must have files, and from p06 on the
            // list must still be empty.
            QVERIFY2((i < 7) == !info.archiveFiles.isEmpty(), qPrintable(info.name));
            // This holds for p06 itself also in the copy rows, where the blocked file is not its
            // bin archive: a package that fails leaves no checksum for it.
            QVERIFY2((i < 7) == QFileInfo::exists(repository + QLatin1Char('/') + info.name
                + QLatin1String("/") + info.version + QLatin1String("bin.7z.sha1")), qPrintable(info.name));
        }
    }

    // Trees with the same directory names in each (usr/share/doc/...), leaves of
    // their own and symbolic links, packed on many threads at once, again and
    // again: every archive holds exactly its own tree, and the process keeps its
    // working directory.
    void sharedNamesOnManyThreads()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageInfoVector records;
        for (int i = 0; i < 40; ++i) {
            const QString name = QStringLiteral("pkg%1").arg(i);
            const QString usr = dir.filePath(QStringLiteral("src/one/%1/data/usr/").arg(name));
            for (int j = 0; j < 6; ++j) {
                const QString doc = usr + QStringLiteral("share/doc/%1-%2/").arg(name).arg(j);
                // Since j stays below 6, both the size 300 + 7i + j and the seed 10i + j differ
                // for every file, so a file packed from the wrong folder changes the size and the
                // digest.
                QVERIFY(writeFile(doc + QLatin1String("changelog"), randomBytes(300 + i * 7 + j, quint32(i * 10 + j))));
                QVERIFY(writeFile(doc + QLatin1String("copyright"), "copyright " + name.toLatin1()));
                QVERIFY(QFile::link(QStringLiteral("changelog"), doc + QStringLiteral("NEWS-%1").arg(i)));
                // The target goes up and into the first doc folder of the same package; for j = 0
                // that leads back to the folder the link is in.
                QVERIFY(QFile::link(QStringLiteral("../%1-0/copyright").arg(name),
                    doc + QStringLiteral("copyright-%1").arg(j)));
            }
            QVERIFY(writeFile(usr + QStringLiteral("lib/%1/lib%1.so.1.0").arg(name), randomBytes(2048, quint32(i))));
            // Together with the link in bin this makes a chain, bin/pkg0-lib to libpkg0.so.1 to
            // libpkg0.so.1.0. The comparison uses the link texts, so an archive that stored the
            // file behind a link would fail.
            QVERIFY(QFile::link(QStringLiteral("lib%1.so.1.0").arg(name), usr + QStringLiteral("lib/%1/lib%1.so.1").arg(name)));
            QVERIFY(writeFile(usr + QStringLiteral("bin/%1").arg(name), "#!/bin/sh\n" + name.toLatin1()));
            QCOMPARE(::chmod(QFile::encodeName(usr + QStringLiteral("bin/%1").arg(name)).constData(),
                i % 2 ? 0755 : 0700), 0);
            QVERIFY(QFile::link(QStringLiteral("../lib/%1/lib%1.so.1").arg(name), usr + QStringLiteral("bin/%1-lib").arg(name)));
            // The same name in every tree, with a content, size and mode of its own.
            QVERIFY(writeFile(usr + QLatin1String("share/common/notes"), QByteArray(10 + i, char('a' + i % 26))));
            // The group digit runs through 0 to 7 while the owner keeps read and write: i = 5
            // gives 0650. chmod sets the mode exactly, whatever the umask.
            QCOMPARE(::chmod(QFile::encodeName(usr + QLatin1String("share/common/notes")).constData(),
                0600 + (i % 8) * 010), 0);
            PackageInfo info;
            info.name = name;
            info.version = QStringLiteral("1.0.0");
            records.append(info);
        }
        // The working directory is shared by all threads of a process, so a worker that changed it
        // would disturb the relative paths of the others.
        const QString before = QDir::currentPath();

        for (int round = 0; round < 5; ++round) {
            const QString repository = dir.filePath(QStringLiteral("repository%1").arg(round));
            // Only src/one exists here, while copyWithWorkers() also passes src/two; a package
            // root that is missing must not be an error.
            const Run run = copyWithWorkers(QStringLiteral("16"), dir.filePath(QStringLiteral("src")),
                repository, records);
            QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
            QCOMPARE(QDir::currentPath(), before);
            for (const PackageInfo &info : qAsConst(records)) {
                // The data folder holds usr and nothing else, so each package yields this one
                // archive, named by version and folder.
                const QString archive = QStringLiteral("%1/%2/1.0.0usr.7z").arg(repository, info.name);
                QCOMPARE(archiveEntries(archive), treeEntries(dir.filePath(
                    QStringLiteral("src/one/%1/data/usr").arg(info.name))));
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_ComponentData)
#include "tst_componentdata.moc"
