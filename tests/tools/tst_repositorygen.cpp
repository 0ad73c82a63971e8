/*
 * Builds package trees in temporary directories, runs repositorygen on them as a child process and
 * inspects the repository it leaves behind. Each test owns its directory, so tests share no state
 * and can run alone or in any order. Control goes from makePackage and writeFile to run, then to
 * readUpdates for the description and archivesBelow or snapshot for the files on disk. Failure
 * cases check the exit code and a part of the error output instead of the description.
 */
#include "archivetestutils.h"
#include "updatesinfo.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtTest/QtTest>

// The repositorygen program driven as a process over package directories made
// by the test; its output is checked with the installer's own Updates.xml
// reader, bsdtar and sha1sum.
using ArchiveTest::readFile;
using ArchiveTest::snapshot;
using ArchiveTest::writeFile;

// Qt Test calls the private slots by name, so a new test is a new slot, and a slot ending in _data
// supplies the rows for the slot it is named after. The helpers above the slots are static and
// keep nothing between calls.
class tst_RepositoryGen : public QObject
{
    Q_OBJECT

    static QString program()
    {
        // Only the directory part of the PIVRA_EXECUTABLE path is used: repositorygen has to be
        // built into the same directory as that executable.
        return QFileInfo(QStringLiteral(PIVRA_EXECUTABLE)).absolutePath()
            + QLatin1String("/repositorygen");
    }

    // A package directory entry with a package.xml holding the given children.
    static bool makePackage(const QString &root, const QString &name, const QString &version,
        const QByteArray &extra = QByteArray())
    {
        // The texts go into the XML unescaped, which lets extra carry whole elements but means
        // name and version must be plain text. A second call with the same name replaces
        // package.xml and leaves the package's other files alone; the update tests use this to
        // raise a version. Callers do not create the directories first, so writeFile has to make
        // them.
        return writeFile(root + QLatin1Char('/') + name + QLatin1String("/meta/package.xml"),
            "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
            + "</DisplayName>\n <Version>" + version.toUtf8() + "</Version>\n"
            " <ReleaseDate>2024-05-01</ReleaseDate>\n" + extra + "</Package>\n");
    }

    // Outcome of one program run. Tests compare exitCode and pass errors as the failure message,
    // so a failing run explains itself in the test log.
    struct Run
    {
        // Stays -1 when the program did not start, ran out of time or crashed, which keeps those
        // cases apart from the 0 and 1 that the tests expect.
        int exitCode = -1;
        QByteArray errors;
    };

    // workers: the number of archive workers, when not left to the program; such
    // runs also fix the toolkit's hash seed, which orders the attributes that
    // Updates.xml is written with.
    static Run run(const QStringList &arguments, const QString &workers = QString())
    {
        QProcess process;
        if (!workers.isEmpty()) {
            // Starts from a copy of the current environment because setProcessEnvironment replaces
            // the whole set; with only the two variables the child would lose PATH and the rest.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ORVO_ARCHIVE_WORKERS"), workers);
            environment.insert(QStringLiteral("QT_HASH_SEED"), QStringLiteral("0"));
            process.setProcessEnvironment(environment);
        }
        process.start(program(), arguments);
        Run result;
        // False for a failed start as well as for two minutes without an end. The early return
        // then gives exitCode -1 and empty errors, and the QProcess destructor kills a child that
        // is still running.
        if (!process.waitForFinished(120000))
            return result;
        // exitCode() means something only after a normal exit, so a crash is mapped to -1 here.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.errors = process.readAllStandardError();
        return result;
    }

    // Runs a helper program found through PATH. ok must not be null: it is overwritten on each
    // call, so callers can reuse one variable but have to test it before the next call. The
    // standard output is returned even on failure.
    static QString tool(const QString &name, const QStringList &arguments, bool *ok)
    {
        QProcess process;
        process.start(name, arguments);
        *ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    static QStringList archivesBelow(const QString &root)
    {
        QStringList archives;
        // The patterns match whole file names, so checksum files stay out: 1.0.0bin.7z matches
        // *.7z, 1.0.0bin.7z.sha1 does not.
        QDirIterator it(root, { QStringLiteral("*.7z"), QStringLiteral("*.tar.gz") }, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            archives.append(it.next());
        // QDirIterator promises no order; sorting makes the result the same from run to run.
        archives.sort();
        return archives;
    }

    // The installer's own reader over the repository's description.
    static bool readUpdates(const QString &repository, LumoUpdater::UpdatesInfo *updates)
    {
        updates->setFileName(repository + QLatin1String("/Updates.xml"));
        updates->parseFile();
        // Logs the reader's reason here, since the caller's QVERIFY would show only that the
        // result was false.
        if (!updates->isValid())
            qWarning() << updates->errorString();
        return updates->isValid();
    }

    // Returns a copy of the first entry with this Name. Without a match the result is a default
    // UpdateInfo, whose data yields empty values, so the caller's comparison fails rather than
    // crashes.
    static LumoUpdater::UpdateInfo packageOf(const LumoUpdater::UpdatesInfo &updates,
        const QString &name)
    {
        const QList<LumoUpdater::UpdateInfo> packages = updates.updatesInfo();
        for (const LumoUpdater::UpdateInfo &info : packages) {
            if (info.data.value(QStringLiteral("Name")).toString() == name)
                return info;
        }
        return LumoUpdater::UpdateInfo();
    }

private slots:
    // Qt Test runs this slot before the others, and a failure or skip here keeps them from
    // running. A missing repositorygen therefore fails the whole class, while a missing bsdtar
    // skips it.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
        bool ok = false;
        tool(QStringLiteral("bsdtar"), { QStringLiteral("--version") }, &ok);
        if (!ok)
            QSKIP("bsdtar is not available");
    }

    void help()
    {
        QProcess process;
        process.start(program(), { QStringLiteral("--help") });
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        // Splitting twelve ended lines gives thirteen parts, the last one empty. A missing final
        // newline would give twelve, so the size check covers that too.
        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        QCOMPARE(lines.size(), 13); // twelve lines, each ended
        QCOMPARE(lines.at(0), QByteArray("  -p|--packages dir         The directory containing the available packages."));
        QCOMPARE(lines.at(9), QByteArray("  --ignore-invalid-repositories Ignore all invalid repositories instead of aborting."));
    }

    // The strongest check: the reader accepts the result, bsdtar lists every
    // archive, every checksum file equals sha1sum.
    void generatedRepositoryIsReadable()
    {
        // Removed with everything in it when the test returns, including the early return of a
        // failed QVERIFY.
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        const QString repository = dir.filePath(QStringLiteral("repository"));

        // The patterns are chosen to overlap: page.ui is named outright and also matched by *.ui,
        // yet has to be listed once. *.qm has to come out as the real name de.qm, and the b tags
        // have to vanish from the description.
        QVERIFY(makePackage(packages, QStringLiteral("alpha"), QStringLiteral("1.0.0"),
            " <Description>An <b>alpha</b> package</Description>\n"
            " <Script>installscript.qs</Script>\n"
            " <Licenses><License name=\"Terms\" file=\"license.txt\"/></Licenses>\n"
            " <Translations><Translation>*.qm</Translation></Translations>\n"
            " <UserInterfaces><UserInterface>page.ui</UserInterface><UserInterface>*.ui</UserInterface></UserInterfaces>\n"
            " <Operations><Operation name=\"Mkdir\"><Argument>@TargetDir@/x</Argument></Operation></Operations>\n"));
        const QString meta = packages + QLatin1String("/alpha/meta/");
        QVERIFY(writeFile(meta + QLatin1String("installscript.qs"), "function Component() {}\n"));
        QVERIFY(writeFile(meta + QLatin1String("license.txt"), "terms"));
        // Not mentioned in package.xml; the metadata archive is expected to pick it up beside
        // license.txt.
        QVERIFY(writeFile(meta + QLatin1String("license_de.txt"), "Bedingungen"));
        QVERIFY(writeFile(meta + QLatin1String("de.qm"), "qm"));
        QVERIFY(writeFile(meta + QLatin1String("page.ui"), "<ui/>"));
        // The data directory mixes the cases that are packed differently. The directory bin
        // becomes bin.7z, the real archive extra.tar.gz is taken as it is, and the loose files go
        // together into content.7z. broken.7z has only the suffix of an archive and so counts as a
        // loose file, while .hidden is left out.
        const QString data = packages + QLatin1String("/alpha/data/");
        QVERIFY(writeFile(data + QLatin1String("bin/tool"), "#!/bin/sh\n"));
        QVERIFY(writeFile(data + QLatin1String("readme.txt"), "read me"));
        QVERIFY(writeFile(data + QLatin1String("broken.7z"), "not an archive"));
        QVERIFY(writeFile(data + QLatin1String(".hidden"), "hidden"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("extra/extra.txt")), "extra"));
        bool ok = false;
        // The -C switch makes bsdtar store extra.txt without the path of the temporary directory.
        tool(QStringLiteral("bsdtar"), { QStringLiteral("-czf"), data + QLatin1String("extra.tar.gz"),
            QStringLiteral("-C"), dir.filePath(QStringLiteral("extra")), QStringLiteral("extra.txt") },
            &ok);
        QVERIFY(ok);
        // No release date: the repository still passes the reader.
        QVERIFY(writeFile(packages + QLatin1String("/beta/meta/package.xml"),
            "<Package><Version>2.0</Version></Package>"));

        const Run result = run({ QStringLiteral("-p"), packages, repository });
        QVERIFY2(result.exitCode == 0, result.errors.constData());

        LumoUpdater::UpdatesInfo updates;
        QVERIFY(readUpdates(repository, &updates));
        QCOMPARE(updates.updateInfoCount(), 2);
        const LumoUpdater::UpdateInfo alpha = packageOf(updates, QStringLiteral("alpha"));
        QCOMPARE(alpha.data.value(QStringLiteral("Version")).toString(), QStringLiteral("1.0.0"));
        QCOMPARE(alpha.data.value(QStringLiteral("Description")).toString(),
            QStringLiteral("An alpha package"));
        // Compared as one string, so the order counts too: content.7z comes last.
        QCOMPARE(alpha.data.value(QStringLiteral("DownloadableArchives")).toString(),
            QStringLiteral("bin.7z,extra.tar.gz,content.7z"));
        QCOMPARE(alpha.data.value(QStringLiteral("UserInterfaces")).toString(), QStringLiteral("page.ui"));
        QCOMPARE(alpha.data.value(QStringLiteral("Translations")).toString(), QStringLiteral("de.qm"));
        QVERIFY(alpha.data.value(QStringLiteral("Licenses")).toHash().contains(QStringLiteral("Terms")));
        QVERIFY(alpha.data.contains(QStringLiteral("Operations")));
        // beta has no ReleaseDate in its package.xml, and the current date is expected in its
        // place.
        QCOMPARE(packageOf(updates, QStringLiteral("beta")).data.value(QStringLiteral("ReleaseDate"))
            .toString(), QDate::currentDate().toString(Qt::ISODate));

        const QStringList archives = archivesBelow(repository);
        // beta has nothing but its package.xml and still gets a metadata archive.
        QCOMPARE(archives.size(), 5); // three data archives, two metadata archives
        for (const QString &archive : archives) {
            const QString listing = tool(QStringLiteral("bsdtar"), { QStringLiteral("-tf"), archive }, &ok);
            QVERIFY2(ok && !listing.isEmpty(), qPrintable(archive));
        }
        // File names in the repository start with the package version, without a separator: 1.0.0
        // and content.7z give 1.0.0content.7z.
        const QString content = tool(QStringLiteral("bsdtar"),
            { QStringLiteral("-tf"), repository + QLatin1String("/alpha/1.0.0content.7z") }, &ok);
        // bsdtar ends its last line with a newline, which would add an empty entry without
        // SkipEmptyParts. The exact list also proves that .hidden was not packed.
        QCOMPARE(QStringList(content.split(QLatin1Char('\n'), Qt::SkipEmptyParts)),
            QStringList({ QStringLiteral("broken.7z"), QStringLiteral("readme.txt") }));
        const QString metaListing = tool(QStringLiteral("bsdtar"),
            { QStringLiteral("-tf"), repository + QLatin1String("/alpha/1.0.0meta.7z") }, &ok);
        // Entries in a metadata archive are stored below the package name, as in alpha/de.qm.
        for (const char *file : { "installscript.qs", "license.txt", "license_de.txt", "de.qm", "page.ui" })
            QVERIFY2(metaListing.contains(QLatin1String("alpha/") + QLatin1String(file)), file);

        QDirIterator checksums(repository, { QStringLiteral("*.sha1") }, QDir::Files,
            QDirIterator::Subdirectories);
        int count = 0;
        while (checksums.hasNext()) {
            const QString path = checksums.next();
            const QByteArray checksum = readFile(path);
            // Chopping five characters removes .sha1 and leaves the path of the archive that the
            // checksum belongs to.
            const QString sum = tool(QStringLiteral("sha1sum"), { path.chopped(5) }, &ok);
            QVERIFY(ok);
            // sha1sum prints 40 hex digits followed by the file name. The checksum file must hold
            // exactly those digits, so even a trailing newline in it would fail.
            QCOMPARE(checksum, sum.left(40).toLatin1());
            ++count;
        }
        // Only the three data archives have checksum files; the metadata digests are kept in
        // Updates.xml. The count also keeps the loop from passing without having checked a file.
        QCOMPARE(count, 3);

        // The metadata archive's digest is the one the installer will check.
        const QByteArray metaSum = QCryptographicHash::hash(readFile(repository
            + QLatin1String("/alpha/1.0.0meta.7z")), QCryptographicHash::Sha1).toHex();
        QCOMPARE(alpha.data.value(QStringLiteral("SHA1")).toByteArray(), metaSum);
        // Hidden entries are listed so that a leftover with a leading dot would show. QDir sorts
        // by name without regard to case, which puts Updates.xml after alpha and beta.
        QVERIFY2(QDir(repository).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
            == QStringList({ QStringLiteral("alpha"), QStringLiteral("beta"),
                QStringLiteral("Updates.xml") }), "no staging directory is left");
    }

    // A second run over the same repository replaces what it brings and keeps
    // the rest; the output of one run also serves as the input of another.
    void updateExistingRepository()
    {
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QVERIFY(makePackage(packages, QStringLiteral("alpha"), QStringLiteral("1.0")));
        QVERIFY(writeFile(packages + QLatin1String("/alpha/data/a.txt"), "a"));
        QVERIFY(makePackage(packages, QStringLiteral("beta"), QStringLiteral("1.0")));
        QVERIFY(writeFile(packages + QLatin1String("/beta/data/b.txt"), "b"));
        Run result = run({ QStringLiteral("-p"), packages, repository });
        QVERIFY2(result.exitCode == 0, result.errors.constData());
        // An additional description file in the target, which the next run is expected to clear
        // away.
        QVERIFY(writeFile(repository + QLatin1String("/Updates-old.xml"), "<Updates/>"));

        // Only package.xml changes; a.txt from the first run is still there, so version 2.0 has
        // data to pack.
        QVERIFY(makePackage(packages, QStringLiteral("alpha"), QStringLiteral("2.0")));
        // The -i switch limits this run to alpha, so beta has to survive from the existing
        // repository.
        result = run({ QStringLiteral("-p"), packages, QStringLiteral("-i"), QStringLiteral("alpha"),
            repository });
        QVERIFY2(result.exitCode == 0, result.errors.constData());

        LumoUpdater::UpdatesInfo updates;
        QVERIFY(readUpdates(repository, &updates));
        QCOMPARE(updates.updateInfoCount(), 2);
        QCOMPARE(packageOf(updates, QStringLiteral("alpha")).data.value(QStringLiteral("Version"))
            .toString(), QStringLiteral("2.0"));
        // The exact list shows that the files of version 1.0 are gone and not merely joined by the
        // new ones.
        QCOMPARE(QDir(repository + QLatin1String("/alpha")).entryList(QDir::Files),
            QStringList({ QStringLiteral("2.0content.7z"), QStringLiteral("2.0content.7z.sha1"),
                QStringLiteral("2.0meta.7z") }));
        QVERIFY(QFileInfo::exists(repository + QLatin1String("/beta/1.0content.7z")));
        QVERIFY(!QFileInfo::exists(repository + QLatin1String("/Updates-old.xml")));

        // The repository as a source: its packages and archives carry over.
        const QString copy = dir.filePath(QStringLiteral("copy"));
        // No -p here: the packages come from the finished repository alone.
        result = run({ QStringLiteral("--repository"), repository, copy });
        QVERIFY2(result.exitCode == 0, result.errors.constData());
        QVERIFY(readUpdates(copy, &updates));
        QCOMPARE(updates.updateInfoCount(), 2);
        // Compares the bytes, so an archive that changed on its way into the copy would fail.
        QCOMPARE(readFile(copy + QLatin1String("/alpha/2.0content.7z")),
            readFile(repository + QLatin1String("/alpha/2.0content.7z")));
    }

    // Each row pairs a component script that cannot be loaded with a part of the message it has to
    // cause. The syntax error sits on the script's only line, hence line number 1.
    void failedGenerationKeepsPreviousRepository_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("thrown text") << QByteArray("throw \"stop\";")
                                     << QByteArray("Exception while loading component script");
        QTest::newRow("no constructor") << QByteArray("var x = 1;")
                                        << QByteArray("Missing Component constructor");
        QTest::newRow("syntax error") << QByteArray("function Component( {")
                                      << QByteArray("on line number: 1");
    }

    void failedGenerationKeepsPreviousRepository()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QVERIFY(makePackage(packages, QStringLiteral("alpha"), QStringLiteral("1.0"),
            " <Script>installscript.qs</Script>\n"));
        QVERIFY(writeFile(packages + QLatin1String("/alpha/meta/installscript.qs"),
            "function Component() {}\n"));
        QVERIFY(writeFile(packages + QLatin1String("/alpha/data/a.txt"), "a"));
        Run result = run({ QStringLiteral("-p"), packages, repository });
        QVERIFY2(result.exitCode == 0, result.errors.constData());
        // Taken after the good run and before the bad one, as the state that has to survive.
        const QMap<QString, QByteArray> before = snapshot(repository);

        // The raised version gives new file names, so anything the failed run left behind would
        // show up as an extra entry in the snapshot.
        QVERIFY(makePackage(packages, QStringLiteral("alpha"), QStringLiteral("2.0"),
            " <Script>installscript.qs</Script>\n"));
        QVERIFY(writeFile(packages + QLatin1String("/alpha/meta/installscript.qs"), script));
        result = run({ QStringLiteral("-p"), packages, repository });
        // Exactly 1: the program has to report the error and exit by itself, as a crash would give
        // -1.
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.errors.contains(message), result.errors.constData());
        QCOMPARE(snapshot(repository), before);
    }

    // A package directory of the target that is a link leads outside the
    // repository: replacing the package removes the link, not what it points to.
    void nothingOutsideTheRepositoryIsRemoved()
    {
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QLatin1String("/keep.txt"), "keep"));
        QVERIFY(QDir().mkpath(repository));
        // The repository directory has to exist before the link can be made in it. The link takes
        // the place where the run will put the package alpha.
        QVERIFY(QFile::link(outside, repository + QLatin1String("/alpha")));
        QVERIFY(makePackage(packages, QStringLiteral("alpha"), QStringLiteral("1.0")));

        const Run result = run({ QStringLiteral("-p"), packages, repository });
        QVERIFY2(result.exitCode == 0, result.errors.constData());
        // Deleting through the link would have taken keep.txt with it, and readFile would not
        // return its text.
        QCOMPARE(readFile(outside + QLatin1String("/keep.txt")), QByteArray("keep"));
        QVERIFY(!QFileInfo(repository + QLatin1String("/alpha")).isSymLink());
    }

    // Archives are made on several threads; the repository is the one a single
    // worker makes. Metadata archives hold copies made during the run, whose
    // times differ from run to run: they compare by content, and Updates.xml
    // without their digests.
    void sameRepositoryWithOneAndManyWorkers()
    {
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        // i % 3 gives the versions 1.0, 1.1 and 1.2, so p0, p3, p6 and p9 each produce a
        // 1.0meta.7z. Workers that mixed up files of the same name would be noticed, because each
        // script holds its package number.
        for (int i = 0; i < 10; ++i) {
            const QString name = QString::fromLatin1("p%1").arg(i);
            // Shared versions: the metadata archives share their file names.
            QVERIFY(makePackage(packages, name, QString::fromLatin1("1.%1").arg(i % 3),
                " <Script>installscript.qs</Script>\n"));
            QVERIFY(writeFile(packages + QLatin1Char('/') + name + QLatin1String("/meta/installscript.qs"),
                "function Component() { var n = " + QByteArray::number(i) + "; }\n"));
            const QString data = packages + QLatin1Char('/') + name + QLatin1String("/data/");
            QVERIFY(writeFile(data + QLatin1String("lib/big.bin"), ArchiveTest::randomBytes(300 * 1024, quint32(i))));
            // 50 KiB of one letter, from a for p0 to j for p9, so that content.7z differs between
            // packages.
            QVERIFY(writeFile(data + QLatin1String("readme.txt"), QByteArray(50 * 1024, char('a' + i))));
        }
        // Archives store access times, which a first read moves: settle them.
        snapshot(packages);

        // Index 0 holds the results of one worker, index 1 those of eight. files is compared byte
        // by byte, updates with the digests masked, and metadata by unpacked content.
        QMap<QString, QByteArray> files[2];
        QByteArray updates[2];
        QMap<QString, QByteArray> metadata[2];
        const QStringList workers = { QStringLiteral("1"), QStringLiteral("8") };
        for (int i = 0; i < 2; ++i) {
            const QString repository = dir.filePath(QStringLiteral("repository") + workers.at(i));
            const Run result = run({ QStringLiteral("-p"), packages, repository }, workers.at(i));
            QVERIFY2(result.exitCode == 0, result.errors.constData());
            files[i] = snapshot(repository);
            updates[i] = readFile(repository + QLatin1String("/Updates.xml"));
            // Compared separately below, since its metadata digests differ between runs.
            files[i].remove(QStringLiteral("Updates.xml"));
            const QStringList archives = archivesBelow(repository);
            for (const QString &archive : archives) {
                if (!archive.endsWith(QLatin1String("meta.7z")))
                    continue;
                const QByteArray sha1 = QCryptographicHash::hash(readFile(archive),
                    QCryptographicHash::Sha1).toHex();
                // Has to come before the replacement: it ties the digest in Updates.xml to the
                // archive on disk, which the masked text can no longer show.
                QVERIFY2(updates[i].contains("<SHA1>" + sha1 + "</SHA1>"), qPrintable(archive));
                updates[i].replace(sha1, "@sha1@");
                const QString relative = archive.mid(repository.size() + 1);
                // Each archive is unpacked into a directory named after its own relative path, so
                // equal entry names cannot overwrite each other. The script of p7 ends up as
                // p7/1.1meta.7z/p7/installscript.qs below meta1 or meta8.
                const QString out = dir.filePath(QStringLiteral("meta") + workers.at(i) + QLatin1Char('/')
                    + relative);
                // bsdtar does not create the directory given with -C.
                QVERIFY(QDir().mkpath(out));
                bool ok = false;
                tool(QStringLiteral("bsdtar"), { QStringLiteral("-xf"), archive, QStringLiteral("-C"), out }, &ok);
                QVERIFY2(ok, qPrintable(archive));
                files[i].remove(relative);
            }
            metadata[i] = snapshot(dir.filePath(QStringLiteral("meta") + workers.at(i)));
        }
        QCOMPARE(files[1], files[0]);
        QCOMPARE(updates[1], updates[0]);
        QCOMPARE(metadata[1], metadata[0]);
        // Five entries for each package: its directory, lib.7z, content.7z and their two checksum
        // files. A fixed count keeps two equally incomplete repositories from passing as the same.
        QCOMPARE(files[0].count(), 10 * 5); // directory, two archives with their checksums
        QVERIFY(metadata[0].contains(QStringLiteral("p7/1.1meta.7z/p7/installscript.qs")));
    }

    // Rows with exit code 1 do not use packageCount and translations, because the test returns
    // before reading the repository. Rows that succeed have an empty message, which any error
    // output contains. The later failing rows pass --ignore-invalid-packages so that the broken
    // package does not stop the run before the error they are about.
    void switches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("packageCount");
        QTest::addColumn<bool>("translations");

        QTest::newRow("invalid package") << QStringList() << 1
            << QByteArray("does not contain a package description") << 0 << false;
        QTest::newRow("--ignore-invalid-packages")
            << QStringList(QStringLiteral("--ignore-invalid-packages")) << 0 << QByteArray() << 1
            << true;
        QTest::newRow("--ignore-translations")
            << QStringList({ QStringLiteral("--ignore-invalid-packages"),
                   QStringLiteral("--ignore-translations") }) << 0 << QByteArray() << 1 << false;
        QTest::newRow("missing repository")
            << QStringList({ QStringLiteral("--ignore-invalid-packages"),
                   QStringLiteral("--repository"), QStringLiteral("@missing@") })
            << 1 << QByteArray("does not contain a update description") << 0 << false;
        QTest::newRow("--ignore-invalid-repositories")
            << QStringList({ QStringLiteral("--ignore-invalid-packages"),
                   QStringLiteral("--ignore-invalid-repositories"), QStringLiteral("--repository"),
                   QStringLiteral("@missing@") }) << 0 << QByteArray() << 1 << true;
        QTest::newRow("unknown sha-update package")
            << QStringList({ QStringLiteral("--ignore-invalid-packages"), QStringLiteral("-s"),
                   QStringLiteral("nosuch") }) << 1
            << QByteArray("could not be found in package directory:  nosuch") << 0 << false;
    }

    void switches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        QFETCH(int, packageCount);
        QFETCH(bool, translations);
        QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QVERIFY(makePackage(packages, QStringLiteral("alpha"), QStringLiteral("1.0"),
            " <Translations><Translation>de.qm</Translation></Translations>\n"));
        QVERIFY(writeFile(packages + QLatin1String("/alpha/meta/de.qm"), "qm"));
        // A package directory without meta/package.xml, present in every row. It fails the run
        // unless invalid packages are ignored, and it is then not counted.
        QVERIFY(QDir().mkpath(packages + QLatin1String("/broken/data")));

        // The rows are built before the temporary directory exists, so they carry a placeholder.
        // The path put in its place is never created.
        arguments.replaceInStrings(QStringLiteral("@missing@"), dir.filePath(QStringLiteral("missing")));
        const Run result = run(arguments + QStringList({ QStringLiteral("-p"), packages, repository }));
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.errors.contains(message), result.errors.constData());
        if (exitCode != 0)
            return;
        LumoUpdater::UpdatesInfo updates;
        QVERIFY(readUpdates(repository, &updates));
        QCOMPARE(updates.updateInfoCount(), packageCount);
        // Index 0 is valid here: the count was just compared, and the rows that get this far
        // expect one package.
        QCOMPARE(updates.updateInfo(0).data.contains(QStringLiteral("Translations")), translations);
    }
};

// Uses QCoreApplication, so the tests run without a display. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RepositoryGen)
#include "tst_repositorygen.moc"
