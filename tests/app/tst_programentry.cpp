#include <QtTest/QtTest>

#include <unistd.h>

// The program entry as users meet it: the real executable driven as a process.
class tst_ProgramEntry : public QObject
{
    Q_OBJECT

    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    static Result run(const QStringList &arguments, const QString &program = QLatin1String(PIVRA_EXECUTABLE))
    {
        QProcess process;
        process.start(program, arguments);
        Result result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    // Spelt in two halves so that this test binary does not hold the marker itself.
    static QByteArray marker() { return QByteArray("OrvoInstallerCreation") + QByteArray("TimeMark"); }

private slots:
    void exitCodesAndMessages_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("helpShown");
        QTest::addColumn<QString>("err");

        const QString exclusive = QLatin1String("The following options are mutually exclusive: %1.\n");
        const QString notFirst = QLatin1String("Found command but it is not given as the first positional "
            "argument. \"%1\" given.\n");
        const QString twoCommands = QLatin1String("2 commands provided, only one can be used at a time.\n");

        QTest::newRow("help") << QStringList { "--help" } << 0 << true << QString();
        QTest::newRow("proxy options, group order")
            << QStringList { "--no-proxy", "--system-proxy" } << 1 << true << exclusive.arg("system-proxy, no-proxy");
        QTest::newRow("kind options, group order")
            << QStringList { "--updater", "--su" } << 1 << true << exclusive.arg("start-updater, updater");
        QTest::newRow("message answers")
            << QStringList { "--da", "--am", "--rm" } << 1 << true
            << exclusive.arg("accept-messages, reject-messages, default-answer");
        QTest::newRow("server and client")
            << QStringList { "--sc", "x", "--ss", "DEBUG" } << 1 << true << exclusive.arg("start-server, start-client");
        QTest::newRow("two commands") << QStringList { "install", "list" } << 1 << true << twoCommands;
        QTest::newRow("short and long form") << QStringList { "in", "install" } << 1 << true << twoCommands;
        QTest::newRow("help with two commands") << QStringList { "--help", "li", "se" } << 0 << true << twoCommands;
        QTest::newRow("conflict and two commands: only the count")
            << QStringList { "--np", "--sp", "up", "rm" } << 1 << true << twoCommands;
        QTest::newRow("package before the command")
            << QStringList { "A", "install" } << 1 << true << notFirst.arg("A");
        QTest::newRow("misplaced command keeps a secret hidden")
            << QStringList { "Password=hunter2", "install" } << 1 << true << notFirst.arg("Password=******");
        QTest::newRow("wrong server mode") << QStringList { "--start-server", "bogus" } << 1 << true
                                           << QString("Wrong argument(s) for option --start-server\n");
        QTest::newRow("production without key") << QStringList { "--ss", "PRODUCTION,socket" } << 1 << true
                                                << QString("Wrong argument(s) for option --start-server\n");
        QTest::newRow("server not built")
            << QStringList { "--start-server", "debug,,," } << 1 << false
            << QString("Cannot start the privileged helper server: it is not part of this build yet.\n");
        QTest::newRow("cleanup-update-only without value")
            << QStringList { "--cleanup-update-only=" } << 0 << false << QString();
        QTest::newRow("cleanup-update-only, no such file")
            << QStringList { "--cleanup-update-only", "/nonexistent/orvo-leftover" } << 0 << false << QString();
        QTest::newRow("unknown options are reported and the run goes on")
            << QStringList { "--bogus", "-x" } << 1 << false
            << QString("Unknown option: bogus, x\nCannot start the graphical installer: the graphical front end "
                       "is not part of this build yet.\n");
        QTest::newRow("command names are case-sensitive")
            << QStringList { "Install" } << 1 << false
            << QString("Cannot start the graphical installer: the graphical front end is not part of this "
                       "build yet.\n");
        QTest::newRow("command given twice counts once")
            << QStringList { "install", "a", "install" } << 1 << false
            << QString("Cannot run the command \"install\": the console front end is not part of this build "
                       "yet.\n");
        QTest::newRow("checkupdates wins over install")
            << QStringList { "install", "--checkupdates" } << 1 << false
            << QString("Cannot run the command \"check-updates\": the console front end is not part of this "
                       "build yet.\n");
    }

    void exitCodesAndMessages()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, helpShown);
        QFETCH(QString, err);

        const Result result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.out.startsWith(QLatin1String("Usage: ")), helpShown);
        QCOMPARE(result.err, err);
    }

    void helpText()
    {
        const Result result = run({ "-h" });
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.startsWith(QLatin1String("Usage: ") + PIVRA_EXECUTABLE
            + " [options] command <args> <key=value>\n"));
        QVERIFY(result.out.contains("\nCommands:\n  in, install - "));
        QVERIFY(result.out.contains("--ss, --start-server <mode, socketname, key>"));
        QVERIFY(!result.out.contains("cleanup-update"));
        QVERIFY(!result.out.contains("maintenancetool-arguments"));
    }

    void emptyCleanupValue()
    {
        const Result result = run({ "--cleanup-update-only=" });
        QCOMPARE(result.out, QString("Invalid value for option cleanup-update-only\n"));
    }

    void versionBlock_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("version") << QStringList { "--version" };
        QTest::newRow("short, with help") << QStringList { "-v", "--help" };
        QTest::newRow("with invalid arguments") << QStringList { "--version", "--np", "--sp", "in", "rm" };
    }

    void versionBlock()
    {
        QFETCH(QStringList, arguments);
        const Result result = run(arguments);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.err, QString());
        const QStringList lines = result.out.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QString("Orvo Version: %1, built with Qt %2.").arg(ORVO_VERSION_STR, QT_VERSION_STR));
        QVERIFY2(QRegularExpression("^Build date: [A-Z][a-z]{2} [ 0-9]\\d \\d{4}$").match(lines.at(1)).hasMatch(),
            qPrintable(lines.at(1)));
        QVERIFY2(QRegularExpression("^Orvokit SHA1: ([0-9a-f]{40}|unknown)$").match(lines.at(2)).hasMatch(),
            qPrintable(lines.at(2)));
        QVERIFY2(lines.at(3).startsWith("Libarchive version: libarchive 3."), qPrintable(lines.at(3)));
        QCOMPARE(lines.at(4), QString());
    }

    void creationTimeStamp()
    {
        QFile binary(QLatin1String(PIVRA_EXECUTABLE));
        QVERIFY(binary.open(QIODevice::ReadOnly));
        QByteArray content = binary.readAll();
        const qsizetype at = content.indexOf(marker());
        QVERIFY2(at >= 0, "creation-time field not found in the executable");
        QCOMPARE(content.indexOf(marker(), at + 1), qsizetype(-1));
        QCOMPARE(content.mid(at, 29), marker());

        // Stamp a copy the way the installer assembler does: same bytes, NUL padded.
        const QByteArray stamp("2026-01-02 - 03:04:05");
        content.replace(at, 29, stamp + QByteArray(29 - stamp.size(), '\0'));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile copy(dir.filePath("pivra"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(content), content.size());
        copy.close();
        QVERIFY(copy.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const Result result = run({ "--version" }, copy.fileName());
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.endsWith("\nInstaller creation time: 2026-01-02 - 03:04:05\n"), qPrintable(result.out));
    }

    void cleanupRemovesRegularFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("old-tool");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        const Result result = run({ "--cleanup-update-only", path });
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QString("Removed leftover file: %1 after update.\n").arg(path));
        QVERIFY(!QFileInfo::exists(path));
    }

    void cleanupNeverWithRaisedRights()
    {
        if (geteuid() != 0)
            QSKIP("needs root to start the program set-uid style");
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("setpriv is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString path = dir.filePath("root-only");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // Real user nobody, effective user root: the removal runs with nobody's rights.
        QProcess process;
        process.start("setpriv", { "--ruid=65534", "--euid=0", PIVRA_EXECUTABLE, "--cleanup-update-only", path });
        QVERIFY(process.waitForStarted());
        if (process.waitForFinished(3000))
            QCOMPARE(process.exitCode(), 0);
        process.kill();
        process.waitForFinished();
        QVERIFY2(QFileInfo::exists(path), "removed with raised rights");
    }

    void verboseGraphicalRunNamesTheBuild()
    {
        const Result result = run({ "-d" });
        QCOMPARE(result.exitCode, 1);
        const QStringList lines = result.out.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.at(0).startsWith("Orvo Version: "));
        QVERIFY(lines.at(1).startsWith("Build date: "));
        QVERIFY(lines.at(2).startsWith("Orvokit SHA1: "));
    }

    void cleanupKeepsLinksAndDirectories_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("symbolic link to a file") << true;
        QTest::newRow("directory") << false;
    }

    void cleanupKeepsLinksAndDirectories()
    {
        QFETCH(bool, link);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath("precious");
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        QString path = dir.filePath("leftover");
        if (link)
            QVERIFY(QFile::link(target, path));
        else
            QVERIFY(QDir(dir.path()).mkdir("leftover"));

        // cleanup-update goes on with the run afterwards.
        const Result result = run({ "--cleanup-update", path, "--bogus" });
        QCOMPARE(result.out, QString());
        QVERIFY2(result.err.startsWith("Leftover file is not a regular file, not removed: " + path + "\n"
                     "Unknown option: bogus\n"), qPrintable(result.err));
        QVERIFY(QFileInfo(path).isSymLink() == link);
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(target));
    }
};

QTEST_GUILESS_MAIN(tst_ProgramEntry)
#include "tst_programentry.moc"
