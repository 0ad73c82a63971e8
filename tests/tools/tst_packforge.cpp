/*
 * Makes installer bundles both by calling createBinary() and by starting the packforge program,
 * then checks the bundle's files, the contents of installer.dat and what is left on disk after a
 * failure. init() gives each test row a new folder with a configuration and the packages A and B,
 * and makeFixture() may be called again to write another configuration over it. QTest calls the
 * _data functions before init(), so rows that need real paths take them from a second fixture that
 * initTestCase() fills once.
 */
#include "archivetestutils.h"
#include "installerbundle.h"
#include "packforge.h"
#include "programrun.h"

#include <QtCore/QDateTime>
#include <QtCore/QResource>
#include <QtCore/QSettings>
#include <QtTest/QtTest>

#include <memory>

using ArchiveTest::readFile;
using ArchiveTest::snapshot;
using ArchiveTest::writeFile;
using namespace Tessel;

// Lets PackforgeArgs be a column of test data, as argumentErrors_data() needs. The macro has to
// stand outside any namespace and before the type is first used that way.
Q_DECLARE_METATYPE(TesselTools::PackforgeArgs)

using InstallerBundle::Payload;
using InstallerBundle::checkStampedCopy;
using InstallerBundle::infoPlist;

// Offline installers made from package directories by createBinary and by the packforge
// program; the results are read back with the installer's payload reader and run as the
// real program.
class tst_Packforge : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Read-only fixture for the argument checks, whose rows are made before each test's folder.
    QTemporaryDir m_static;

    // Valid once init() has run; in a _data function m_dir is still null or holds the folder of
    // the test before.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // The program is looked for in the folder of the built pivra executable; initTestCase() stops
    // the whole run if it is not there.
    static QString packforge()
    {
        return QFileInfo(QStringLiteral(PIVRA_EXECUTABLE)).absolutePath() + QLatin1String("/packforge");
    }

    // What the packforge program takes without --template: the built program without its
    // debug information.
    static QString defaultTemplate()
    {
        return QFileInfo(QStringLiteral(PIVRA_EXECUTABLE)).absolutePath() + QLatin1String("/template/pivra");
    }

    static void makePackage(const QString &root, const QString &name, const QString &version)
    {
        // The name and version go into the XML as they are, so they must not hold characters such
        // as & or <.
        writeFile(root + QLatin1Char('/') + name + QLatin1String("/meta/package.xml"),
            "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8() + "</DisplayName>\n"
            " <Description>The " + name.toUtf8() + " package</Description>\n <Version>" + version.toUtf8()
            + "</Version>\n <ReleaseDate>2024-05-01</ReleaseDate>\n</Package>\n");
    }

    // config/config.xml and packages/ with A (a loose file) and B (a folder).
    static void makeFixture(const QString &root, const QByteArray &configExtra = QByteArray())
    {
        // configExtra has to be complete elements, as it is put unchanged before the closing tag.
        writeFile(root + QLatin1String("/config/config.xml"),
            "<?xml version=\"1.0\"?>\n<Installer>\n    <Name>MyProduct</Name>\n    <Version>1.2.3</Version>\n"
            "    <Title>My Product</Title>\n    <Publisher>Vendor</Publisher>\n"
            "    <TargetDir>@HomeDir@/MyProduct</TargetDir>\n" + configExtra + "</Installer>\n");
        makePackage(root + QLatin1String("/packages"), QStringLiteral("A"), QStringLiteral("1.0.0"));
        // A loose file is packed into an archive named content, here 1.0.0content.7z, while the
        // bin folder of B gets one of its own, 2.0.0bin.7z. The tests look for these names in the
        // payload.
        writeFile(root + QLatin1String("/packages/A/data/readme.txt"), "read me\n");
        makePackage(root + QLatin1String("/packages"), QStringLiteral("B"), QStringLiteral("2.0.0"));
        // Length and seed must match those in endToEnd(), which makes the same bytes again to
        // compare them with the unpacked file.
        writeFile(root + QLatin1String("/packages/B/data/bin/tool"), ArchiveTest::randomBytes(70000, 3));
    }

    TesselTools::PackforgeArgs defaultArgs(const QString &target) const
    {
        TesselTools::PackforgeArgs args;
        args.configFile = path(QStringLiteral("config/config.xml"));
        // Copied and stamped, never run: a small stand-in for the program does.
        args.templateBinary = QStringLiteral(STANDIN_EXECUTABLE);
        args.packageDirectories = QStringList { path(QStringLiteral("packages")) };
        args.target = path(target);
        return args;
    }

    using Run = ApartRun;

    static Run runProgram(const QString &program, const QStringList &arguments, const QString &workingDirectory,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        ProgramRun how;
        how.environment = environment;
        how.workingDirectory = workingDirectory;
        // In milliseconds: two minutes for one run of the child.
        how.timeoutMs = 120000;
        return runProgramApart(program, arguments, how);
    }

    // Runs in the test's own folder, so relative arguments such as packages and out/MyInstaller
    // resolve there.
    Run runPackforge(const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) const
    {
        return runProgram(packforge(), arguments, m_dir->path(), environment);
    }

    // Environment whose search path holds only the given folder.
    static QProcessEnvironment withPath(const QString &folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The whole value is replaced, so a codesign installed on the machine is not found.
        // Scripts in the folder can therefore use only what the shell has built in or call
        // programs by full path.
        environment.insert(QStringLiteral("PATH"), folder);
        return environment;
    }

    static void writeScript(const QString &file, const QByteArray &body)
    {
        writeFile(file, "#!/bin/sh\n" + body);
        // Qt keeps one hexadecimal digit each for owner, current user, group and others, so 0x7755
        // is the Unix mode 0755.
        QFile::setPermissions(file, QFileDevice::Permissions(0x7755));
    }

private slots:
    void initTestCase()
    {
        // A failure in this function makes QTest skip the tests, so nothing runs without the
        // shared fixture or the program.
        QVERIFY(m_static.isValid());
        makeFixture(m_static.path());
        // Used by the row in which the configuration file is a folder.
        QVERIFY(QDir().mkpath(m_static.filePath(QStringLiteral("folder"))));
        QVERIFY2(QFileInfo(packforge()).isExecutable(), qPrintable(packforge()));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        makeFixture(m_dir->path());
    }

    void endToEnd()
    {
        const Run run = runPackforge({ "-c", "config/config.xml", "-p", "packages", "out/MyInstaller" });
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        const QString bundle = path(QStringLiteral("out/MyInstaller.app"));
        const QString executable = bundle + QLatin1String("/Contents/MacOS/MyInstaller");
        const QString dat = bundle + QLatin1String("/Contents/Resources/installer.dat");
        // An empty result means that the executable is no stamped copy of the template. The stamp
        // itself is kept, as the new program has to report the same time further down.
        const QString stamp = checkStampedCopy(defaultTemplate(), executable);
        QVERIFY(!stamp.isEmpty());
        // .debug_info is the name of the section that holds DWARF debug information, so it must
        // not appear in an executable made from the stripped template.
        QVERIFY(!readFile(executable).contains(".debug_info"));
        QCOMPARE(QString::fromUtf8(readFile(bundle + QLatin1String("/Contents/Info.plist"))),
            infoPlist(QStringLiteral("MyInstaller")));
        QCOMPARE(readFile(bundle + QLatin1String("/Contents/PkgInfo")), QByteArray("APPL????\n"));
        // Masking with 0x0fff drops the owner digit and leaves those for user, group and others.
        QCOMPARE(QFile::permissions(executable) & 0x0fff, QFileDevice::Permissions(0x0755));
        QCOMPARE(QFile::permissions(dat) & 0x0fff, QFileDevice::Permissions(0x0755));
        // Nothing else in the bundle, no copy left beside the executable.
        QCOMPARE(snapshot(bundle).keys(), (QStringList { "Contents", "Contents/Info.plist", "Contents/MacOS",
            "Contents/MacOS/MyInstaller", "Contents/PkgInfo", "Contents/Resources",
            "Contents/Resources/installer.dat" }));

        const QByteArray payloadBytes = readFile(dat);
        // The end of the file is compared as raw hexadecimal, so a change made to the writer and
        // the reader alike would still be noticed.
        QCOMPARE(payloadBytes.right(16).toHex(), QByteArray("3332021200000000f868d6991c0a63c2"));

        const Payload payload(dat);
        QCOMPARE(payload.marker, qint64(InstallerMarker));
        QVERIFY(payload.operations.isEmpty());
        // One collection per package and one for the metadata, which the meta() calls below read.
        QCOMPARE(payload.collectionNames(), (QStringList { "A", "B", "QResources" }));
        const QByteArray contentArchive = payload.resource("A", "1.0.0content.7z");
        // The checksum resource is the bare hexadecimal SHA-1, with no line end or file name.
        QCOMPARE(payload.resource("A", "1.0.0content.7z.sha1"),
            QCryptographicHash::hash(contentArchive, QCryptographicHash::Sha1).toHex());
        const QByteArray binArchive = payload.resource("B", "2.0.0bin.7z");
        QCOMPARE(payload.resource("B", "2.0.0bin.7z.sha1"),
            QCryptographicHash::hash(binArchive, QCryptographicHash::Sha1).toHex());

        // The archives unpack to the package data.
        QVERIFY(writeFile(path(QStringLiteral("check/b.7z")), binArchive));
        // bsdtar does the unpacking, so the archive is checked by a program other than the one
        // that wrote it.
        QVERIFY(ArchiveTest::run(QStringLiteral("bsdtar"), { "-xf", "b.7z" }, path(QStringLiteral("check"))));
        QCOMPARE(readFile(path(QStringLiteral("check/bin/tool"))), ArchiveTest::randomBytes(70000, 3));

        QVERIFY2(payload.meta(QStringLiteral("installer-config/config.xml")).contains("<Name>MyProduct</Name>"),
            payload.meta(QStringLiteral("installer-config/config.xml")).constData());
        const QByteArray updates = payload.meta(QStringLiteral("Updates.xml"));
        QVERIFY2(updates.contains("<Name>A</Name>") && updates.contains("<Name>B</Name>"), updates.constData());
        // QSettings reads from a path and not from bytes, hence metaPath() here and meta() above.
        QSettings internal(payload.metaPath(QStringLiteral("config/config-internal.ini")), QSettings::IniFormat);
        // No option asked for this: the configuration names no remote repository, so the installer
        // is offline-only by itself.
        QCOMPARE(internal.value(QStringLiteral("offlineOnly")).toBool(), true);
        QCOMPARE(internal.value(QStringLiteral("hybridInstaller")).toBool(), false);

        // The new installer finds its payload and reports its creation time; its home, cache
        // and temporary files are the test's.
        QVERIFY(QDir().mkpath(path(QStringLiteral("run/home/.cache")))
            && QDir().mkpath(path(QStringLiteral("run/tmp"))));
        const QProcessEnvironment environment = environmentWithin(path(QStringLiteral("run")));
        const Run version = runProgram(executable, { "--version" }, m_dir->path(), environment);
        QCOMPARE(version.exitCode, 0);
        // The line ends on both sides make this a match of the whole line, so a longer text that
        // merely starts with the stamp would not do.
        QVERIFY2(version.out.contains(QLatin1String("\nInstaller creation time: ") + stamp + QLatin1Char('\n')),
            qPrintable(version.out));
        const Run list = runProgram(executable, { "list" }, m_dir->path(), environment);
        // The command is refused when the program runs as an installer, so this warning shows that
        // it found its payload and took that role.
        QCOMPARE(list.exitCode, 1);
        QVERIFY2(list.err.contains(QLatin1String("Warning: Cannot list installed packages with installer.")),
            qPrintable(list.err));
    }

    void argumentErrors_data()
    {
        QTest::addColumn<TesselTools::PackforgeArgs>("args");
        QTest::addColumn<QString>("error");

        TesselTools::PackforgeArgs valid;
        valid.configFile = m_static.filePath(QStringLiteral("config/config.xml"));
        valid.templateBinary = QStringLiteral(STANDIN_EXECUTABLE);
        valid.packageDirectories = QStringList { m_static.filePath(QStringLiteral("packages")) };
        valid.target = m_static.filePath(QStringLiteral("out/Never"));
        const QString missing = m_static.filePath(QStringLiteral("missing"));

        // Starts with several faults at once. Each of the next rows removes the one just reported,
        // so the row after it shows which check comes next: package folder, repository,
        // online-only with a filter, template.
        TesselTools::PackforgeArgs args = valid;
        args.packageDirectories.append(missing);
        args.repositoryDirectories = QStringList { missing };
        args.templateBinary = missing;
        args.configFile = missing;
        QTest::newRow("package folder first") << args
            << "Error: Package directory not found at the specified location.";
        args.packageDirectories = valid.packageDirectories;
        QTest::newRow("then the repository") << args << "Error: Only local filesystem repositories now supported.";
        args.repositoryDirectories.clear();
        args.onlineOnly = true;
        args.filteredPackages = QStringList { "A" };
        QTest::newRow("online-only with a filter, before the template") << args
            << "Error: 'online-only' option cannot be used in conjunction with the 'include' or 'exclude' option. "
               "An 'online-only' installer will never contain any components apart from the root component.";
        // onlineOnly stays set; without a filter it is no longer an error, and the missing
        // template is reported before the missing configuration.
        args.filteredPackages.clear();
        QTest::newRow("template") << args << "Error: Template not found at the specified location.";

        args = valid;
        args.configFile.clear();
        // The two spaces in the message are where the file name would stand.
        QTest::newRow("empty configuration") << args << "Error: Config file  not found at the specified location.";
        args.configFile = m_static.filePath(QStringLiteral("folder"));
        QTest::newRow("configuration is a folder") << args
            << QString::fromLatin1("Error: Configuration %1 is not a file.").arg(args.configFile);
        args = valid;
        args.onlineOnly = args.offlineOnly = true;
        QTest::newRow("online and offline") << args << "You cannot use --online-only and --offline-only at the same time.";
        args = valid;
        // Target and packages are both missing here, and the target must be reported; the row
        // after it puts the target back and gets the other message.
        args.target.clear();
        args.packageDirectories.clear();
        QTest::newRow("target before packages") << args << "Error: Target parameter missing.";
        args.target = valid.target;
        QTest::newRow("no packages") << args << "Error: Both Package directory and Repository parameters missing.";
    }

    void argumentErrors()
    {
        QFETCH(TesselTools::PackforgeArgs, args);
        QFETCH(QString, error);
        QString errorString;
        QCOMPARE(TesselTools::createBinary(args, errorString), 1);
        QCOMPARE(errorString, error);
        // The checks must fail before anything is written. The fixture is shared by the rows, so a
        // folder left by one would make the later ones fail as well.
        QVERIFY(!QFileInfo::exists(m_static.filePath(QStringLiteral("out"))));
    }

    // A previous bundle at the output path comes back byte for byte when the run fails.
    void failureRestoresPreviousBundle_data()
    {
        QTest::addColumn<bool>("templateIsFolder");
        QTest::addColumn<QString>("identity");
        QTest::newRow("base executable cannot be copied") << true << QString();
        QTest::newRow("signing fails") << false << QStringLiteral("Developer ID");
    }

    void failureRestoresPreviousBundle()
    {
        QFETCH(bool, templateIsFolder);
        QFETCH(QString, identity);

        const QString bundle = path(QStringLiteral("out/My.app"));
        writeFile(bundle + QLatin1String("/Contents/MacOS/My"), "old executable");
        writeFile(bundle + QLatin1String("/Contents/Resources/installer.dat"), ArchiveTest::randomBytes(5000, 9));
        writeFile(bundle + QLatin1String("/Contents/Info.plist"), "old list");
        // A link inside the old bundle shows that links are put back along with the files.
        QVERIFY(QFile::link(QStringLiteral("MacOS/My"), bundle + QLatin1String("/Contents/link")));
        const auto before = snapshot(bundle);

        TesselTools::PackforgeArgs args = defaultArgs(QStringLiteral("out/My"));
        // The folder exists, so it passes the argument check for the template and fails later,
        // when it is to be copied as a program.
        if (templateIsFolder)
            args.templateBinary = path(QStringLiteral("packages"));
        args.signingIdentity = identity;
        const QByteArray searchPath = qgetenv("PATH");
        // The packages folder holds no codesign, so signing cannot start, whatever the machine has
        // installed.
        qputenv("PATH", path(QStringLiteral("packages")).toLocal8Bit());
        // Only the row with an identity gets as far as signing; announcing the message in the
        // other row would fail it.
        if (!identity.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to sign app bundle: ")));
        QString errorString;
        const int result = TesselTools::createBinary(args, errorString);
        // Put back before the comparisons, since a QCOMPARE that fails leaves the function and the
        // changed path would stay for later tests.
        qputenv("PATH", searchPath);

        QCOMPARE(result, 1);
        // The text stays empty because the argument checks passed; a failure after them shows in
        // the return value, and for signing in a logged message.
        QCOMPARE(errorString, QString());
        QCOMPARE(snapshot(bundle), before);
        // Hidden names are listed too, so neither a backup of the old bundle nor a half-made new
        // one may remain beside it.
        QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "My.app" });
    }

    void signing_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");

        // In the script $0 is its own path, so the arguments it receives are written to
        // codesign.args beside it.
        QTest::newRow("signed") << QByteArray("echo \"$@\" > \"$0.args\"\n") << 0 << QString();
        // What the tool prints on its error output is added to the message unchanged, with its
        // line end.
        QTest::newRow("tool fails with its error text")
            << QByteArray("echo \"$@\" > \"$0.args\"\necho 'no identity found' >&2\nexit 1\n") << 1
            << "Failed to sign app bundle: running codesign failed with exit code 1: no identity found\n";
        // The script ends itself with a signal after noting its arguments, so there is no exit
        // code to report; packforge must then finish with 0 and print no failure.
        QTest::newRow("a crash counts as done") << QByteArray("echo \"$@\" > \"$0.args\"\nkill -SEGV $$\n") << 0
                                                << QString();
        QTest::newRow("no tool on the search path") << QByteArray() << 1
            << "Failed to sign app bundle: error while running 'codesign --force --deep --sign Dev ID "
               "out/MyInstaller.app': No such program on the search path.";
    }

    void signing()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, exitCode);
        QFETCH(QString, error);

        const QString bin = path(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        // An empty script stands for the row without a tool: the folder exists but has no codesign
        // in it.
        if (!script.isEmpty())
            writeScript(bin + QLatin1String("/codesign"), script);
        const Run run = runPackforge({ "-c", "config/config.xml", "-p", "packages", "-t", STANDIN_EXECUTABLE, "-s",
            "Dev ID", "out/MyInstaller" }, withPath(bin));
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
        if (error.isEmpty())
            QVERIFY2(!run.err.contains(QLatin1String("Failed")), qPrintable(run.err));
        else
            QVERIFY2(run.err.contains(error), qPrintable(run.err));
        if (!script.isEmpty()) {
            // echo joins the arguments with spaces, so the identity shows without quotes, and the
            // bundle is named by the relative path given on the command line.
            QCOMPARE(readFile(bin + QLatin1String("/codesign.args")),
                QByteArray("--force --deep --sign Dev ID out/MyInstaller.app\n"));
        }
        // A signed bundle is whole; a signature that failed leaves no half-made one.
        if (exitCode != 0) {
            QCOMPARE(QDir(path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden
                | QDir::NoDotAndDotDot), QStringList());
            // After a failed signature there is no bundle for the checks below.
            return;
        }
        QVERIFY(QFileInfo(path(QStringLiteral("out/MyInstaller.app/Contents/Resources/installer.dat"))).size() > 0);
        QVERIFY(!checkStampedCopy(QStringLiteral(STANDIN_EXECUTABLE),
            path(QStringLiteral("out/MyInstaller.app/Contents/MacOS/MyInstaller"))).isEmpty());
    }

    void diskImage_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("imageBlocked");
        QTest::addColumn<QString>("bundle");

        QTest::newRow("image replaces the bundle and an old image") << "Setup.dmg" << false << "Setup.app";
        QTest::newRow("image that cannot be put in place keeps the bundle") << "Setup.dmg" << true << "Setup.app";
        // Setup.DMG does not count as an image name, so it is taken as a bundle name and gets .app
        // added.
        QTest::newRow("suffix test is case-sensitive") << "Setup.DMG" << false << "Setup.DMG.app";
    }

    void diskImage()
    {
        QFETCH(QString, target);
        QFETCH(bool, imageBlocked);
        QFETCH(QString, bundle);

        const QString out = path(QStringLiteral("out/"));
        // A file the new bundle does not have, so its absence later shows that the old bundle was
        // replaced and not merged.
        writeFile(out + QLatin1String("Setup.app/old"), "previous bundle");
        // A folder that is not empty cannot be replaced by renaming a file over it, so putting the
        // image in place has to fail.
        if (imageBlocked)
            writeFile(out + QLatin1String("Setup.dmg/keep"), "a folder in the image's way");
        else
            writeFile(out + QLatin1String("Setup.dmg"), "old image");
        const auto blocker = snapshot(out + QLatin1String("Setup.dmg"));

        const Run run = runPackforge({ "-c", "config/config.xml", "-p", "packages", "-t", STANDIN_EXECUTABLE,
            "out/" + target });
        QCOMPARE(run.exitCode, imageBlocked ? 1 : 0);
        // The row with the upper-case suffix: a bundle is made, and the old Setup.dmg is not
        // touched.
        if (bundle != QLatin1String("Setup.app")) {
            QVERIFY(QFileInfo::exists(out + bundle + QLatin1String("/Contents/Resources/installer.dat")));
            QCOMPARE(readFile(out + QLatin1String("Setup.dmg")), QByteArray("old image"));
            return;
        }
        // The run fails, but the new bundle is complete and stays, the folder in the way keeps its
        // contents, and no unfinished image is left beside them.
        if (imageBlocked) {
            QVERIFY2(run.err.contains(QLatin1String("Failed to create the disk image: ")), qPrintable(run.err));
            QVERIFY(QFileInfo::exists(out + QLatin1String("Setup.app/Contents/Resources/installer.dat")));
            QVERIFY(!QFileInfo::exists(out + QLatin1String("Setup.app/old")));
            QCOMPARE(snapshot(out + QLatin1String("Setup.dmg")), blocker);
            QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                (QStringList { "Setup.app", "Setup.dmg" }));
            return;
        }
        // On success the image is all that remains; the bundle it was made from is gone.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "Setup.dmg" });

        // The image unpacks to a complete installer bundle.
        const QString unpacked = path(QStringLiteral("unpacked"));
        QVERIFY(QDir().mkpath(unpacked));
        // bsdtar can read the image, so it need not be mounted.
        QVERIFY(ArchiveTest::run(QStringLiteral("bsdtar"), { "-xf", out + QLatin1String("Setup.dmg") }, unpacked));
        const QString executable = unpacked + QLatin1String("/Setup.app/Contents/MacOS/Setup");
        QVERIFY(!checkStampedCopy(QStringLiteral(STANDIN_EXECUTABLE), executable).isEmpty());
        QCOMPARE(QString::fromUtf8(readFile(unpacked + QLatin1String("/Setup.app/Contents/Info.plist"))),
            infoPlist(QStringLiteral("Setup")));
        const Payload payload(unpacked + QLatin1String("/Setup.app/Contents/Resources/installer.dat"));
        QCOMPARE(payload.collectionNames(), (QStringList { "A", "B", "QResources" }));
        // The permission to execute has to survive the way through the image.
        QVERIFY(QFileInfo(executable).isExecutable());
    }

    void installerKinds_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("configExtra");
        QTest::addColumn<bool>("offlineOnly");
        QTest::addColumn<bool>("hybrid");
        QTest::addColumn<bool>("remoteKept");
        QTest::addColumn<QStringList>("collections");

        // The URLs name the local machine and need no server, as these tests look only at the
        // configuration that is stored. RemoteRepositories stands once by itself and once inside
        // RepositoryCategories, so the check for its name fails if either place is left over.
        const QByteArray remote = "    <RemoteRepositories><Repository><Url>http://127.0.0.1:1/repo</Url>"
                                  "</Repository></RemoteRepositories>\n"
                                  "    <RepositoryCategories><RemoteRepositories><Repository>"
                                  "<Url>http://127.0.0.1:1/extra</Url></Repository></RemoteRepositories>"
                                  "</RepositoryCategories>\n";
        const QStringList all { "A", "B", "QResources" };

        // With remote repositories in the configuration and no option, the installer is not
        // offline-only, yet it still carries the packages.
        QTest::newRow("online installer") << QStringList() << remote << false << false << true << all;
        QTest::newRow("offline-only drops the remote repositories")
            << QStringList { "--offline-only" } << remote << true << false << false << all;
        QTest::newRow("hybrid keeps them") << QStringList { "--offline-only", "--hybrid" } << remote << true
                                           << true << true << all;
        // This configuration names no repositories at all, so nothing can be kept, and offlineOnly
        // must be false because of the option alone.
        QTest::newRow("online-only carries no package, not even without repositories")
            << QStringList { "--online-only" } << QByteArray() << false << false << false
            << QStringList { "QResources" };
        // Offline-only without the option, as in endToEnd(), because no remote repository is
        // configured.
        QTest::newRow("include filter") << QStringList { "-i", "B" } << QByteArray() << true << false << false
                                        << QStringList { "B", "QResources" };
        QTest::newRow("exclude filter, tar archives")
            << QStringList { "-e", "B", "--archive-format", "tar.gz", "--compression", "9" } << QByteArray() << true
            << false << false << QStringList { "A", "QResources" };
    }

    void installerKinds()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, configExtra);
        QFETCH(bool, offlineOnly);
        QFETCH(bool, hybrid);
        QFETCH(bool, remoteKept);
        QFETCH(QStringList, collections);

        // Overwrites the configuration that init() has just written with one that holds the row's
        // elements.
        makeFixture(m_dir->path(), configExtra);
        // The options go before the target, which is the argument without an option name.
        const Run run = runPackforge(QStringList { "-c", "config/config.xml", "-p", "packages" } + options
            + QStringList { "out/Kind" });
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));

        const Payload payload(path(QStringLiteral("out/Kind.app/Contents/Resources/installer.dat")));
        QCOMPARE(payload.collectionNames(), collections);
        QSettings internal(payload.metaPath(QStringLiteral("config/config-internal.ini")), QSettings::IniFormat);
        QCOMPARE(internal.value(QStringLiteral("offlineOnly")).toBool(), offlineOnly);
        QCOMPARE(internal.value(QStringLiteral("hybridInstaller")).toBool(), hybrid);
        const QByteArray config = payload.meta(QStringLiteral("installer-config/config.xml"));
        QCOMPARE(config.contains("RemoteRepositories"), remoteKept);
        QCOMPARE(config.contains("RepositoryCategories"), remoteKept);
        // Every gzip stream starts with the bytes 1f 8b, so the option changed the real format and
        // not just the file name.
        if (options.contains(QLatin1String("tar.gz")))
            QVERIFY(payload.resource("A", "1.0.0content.tar.gz").startsWith("\x1f\x8b"));
    }

    void maintenanceToolAndResourceOnly()
    {
        makeFixture(m_dir->path(), "    <MaintenanceToolName>Uninstall</MaintenanceToolName>\n");
        const QString previous = QDir::currentPath();
        // Without a target the results go to the current directory, so it has to be the test's
        // folder.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        // A guard does this because each QVERIFY or QCOMPARE that fails returns at once.
        const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

        TesselTools::PackforgeArgs args = defaultArgs(QString());
        // defaultArgs() joins its argument to the test's folder, so the target has to be cleared
        // here to count as not given.
        args.target.clear();
        // For an installer this would be the error about missing packages; a maintenance tool is
        // made without them.
        args.packageDirectories.clear();
        args.createMaintenanceTool = true;
        QString errorString;
        QCOMPARE(TesselTools::createBinary(args, errorString), 0);
        // The whole payload is these 48 bytes, in groups of eight. The last group is the one that
        // also ends the installer in endToEnd(), and the group before it differs from the
        // installer's in its first byte, 34 instead of 33.
        QCOMPARE(readFile(path(QStringLiteral("Uninstall.app/Contents/Resources/installer.dat"))).toHex(),
            QByteArray("0000000000000000" "0000000000000000" "0000000000000000" "2000000000000000"
                       "3432021200000000" "f868d6991c0a63c2"));
        QVERIFY(!checkStampedCopy(QStringLiteral(STANDIN_EXECUTABLE),
            path(QStringLiteral("Uninstall.app/Contents/MacOS/Uninstall"))).isEmpty());

        // The same arguments are used again, so target and packages are still empty and the
        // resource file gets its default name, update.rcc.
        args.createMaintenanceTool = false;
        args.compileResourceOnly = true;
        QCOMPARE(TesselTools::createBinary(args, errorString), 0);
        QCOMPARE(errorString, QString());
        QByteArray rcc = readFile(path(QStringLiteral("update.rcc")));
        // Binary resource files made by Qt's rcc begin with these four letters.
        QVERIFY(rcc.startsWith("qres"));
        // Qt reads the registered data in place, so rcc has to stay alive and unchanged until it
        // is unregistered with the same pointer and root.
        QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(rcc.constData()), QStringLiteral("/upd")));
        QVERIFY(readFile(QStringLiteral(":/upd/installer-config/config.xml")).contains("<Name>MyProduct</Name>"));
        QVERIFY(QResource::unregisterResource(reinterpret_cast<const uchar *>(rcc.constData()), QStringLiteral("/upd")));
        // QDir sorts without regard to case by default, which puts Uninstall.app between packages
        // and update.rcc.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList { "config", "packages", "Uninstall.app", "update.rcc" }));
    }

    // A base bundle gives the executable its Info.plist names; the bundle's complete base
    // name names the new executable.
    void baseBundleAndBundleName()
    {
        const QString base = path(QStringLiteral("Base.app"));
        QVERIFY(QDir().mkpath(base + QLatin1String("/Contents/MacOS")));
        QVERIFY(QFile::copy(QStringLiteral(STANDIN_EXECUTABLE), base + QLatin1String("/Contents/MacOS/Runner")));
        // A decoy with the bundle's own name: had the executable been chosen by that name and not
        // from Info.plist, this text would have been copied.
        writeFile(base + QLatin1String("/Contents/MacOS/Base"), "not the executable");
        writeFile(base + QLatin1String("/Contents/Info.plist"), infoPlist(QStringLiteral("Runner")).toUtf8());

        // The dot matters: the name without its last suffix is My.Setup, while cutting at the
        // first dot would give My.
        TesselTools::PackforgeArgs args = defaultArgs(QStringLiteral("out/My.Setup"));
        args.templateBinary = base;
        QString errorString;
        QCOMPARE(TesselTools::createBinary(args, errorString), 0);
        const QString bundle = path(QStringLiteral("out/My.Setup.app"));
        QVERIFY(!checkStampedCopy(base + QLatin1String("/Contents/MacOS/Runner"),
            bundle + QLatin1String("/Contents/MacOS/My.Setup")).isEmpty());
        QCOMPARE(QString::fromUtf8(readFile(bundle + QLatin1String("/Contents/Info.plist"))),
            infoPlist(QStringLiteral("My.Setup")));
    }

    // An unreadable configuration fails after the checks; nothing is left in the
    // temporary folder and no bundle is written.
    void invalidConfiguration()
    {
        // The Name element is closed by the wrong tag, so the XML is not well formed, though the
        // file exists and passes the argument checks.
        writeFile(path(QStringLiteral("config/config.xml")), "<Installer><Name>Broken</Installer>");
        const QString tmp = path(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt takes its temporary folder from TMPDIR on Unix, so what the child creates there lands
        // in an empty folder that can be checked afterwards.
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        const Run run = runPackforge({ "-c", "config/config.xml", "-p", "packages", "out/Broken" }, environment);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QLatin1String("\nCaught exception: Error in ")), qPrintable(run.err));
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/Broken.app"))));
    }
};

QTEST_GUILESS_MAIN(tst_Packforge)

#include "tst_packforge.moc"
