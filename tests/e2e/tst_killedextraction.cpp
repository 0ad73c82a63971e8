#include "archivetestutils.h"
#include "killedrun.h"
#include "onlinerepository.h"
#include "programrun.h"

#include <QtCore/QDirIterator>
#include <QtTest/QtTest>

#include <memory>

#include <signal.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// One large component and many small ones: the small ones extract beside the
// large one and after it on the runner's threads.
constexpr int SmallCount = 24;
constexpr int SmallFiles = 10;
constexpr int BigDirectories = 20;
constexpr int BigFiles = 2000;

QString smallName(int i)
{
    return QString::asprintf("s%02d", i);
}

QStringList allNames()
{
    QStringList names { QStringLiteral("big") };
    for (int i = 0; i < SmallCount; ++i)
        names.append(smallName(i));
    return names;
}

// Where a component's files of a version lie in the target.
QString contentDirectory(const QString &name, int version)
{
    return name + QLatin1Char('-') + QString::number(version);
}

QString bigFile(int version, int i)
{
    return QString::asprintf("%s/d%02d/f%04d.txt", qPrintable(contentDirectory("big", version)),
        i % BigDirectories, i);
}

} // namespace

// The real programs killed (SIGKILL) at moments the test picks by watching the
// target: before any component, and while archives are extracted (in the first
// archive, when some archives are done and others not, inside the large one);
// for a fresh install, an install of more components and an update. Each time
// the maintenance tool lists only what the disk holds whole, the command run
// again completes the installation, and its purge leaves only the user's file.
// Updates are also interrupted (SIGINT) or meet a failing step.
class tst_KilledExtraction : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_name;
    std::unique_ptr<QTemporaryDir> m_row;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString target() const { return m_row->filePath("target"); }
    QString maintenanceTool() const
    {
        return target() + "/KilledMaintenance.app/Contents/MacOS/KilledMaintenance";
    }

    // With failingStep, s00 ends its install with a step that always fails.
    bool makePackages(int version, const QString &packages, const QString &repository,
        bool failingStep = false)
    {
        const QByteArray versionText = QByteArray::number(version) + ".0.0";
        for (const QString &name : allNames()) {
            const QString root = packages + '/' + name;
            const bool failing = failingStep && name == QLatin1String("s00");
            if (!writeFile(root + "/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package>\n"
                    " <DisplayName>" + name.toUtf8() + "</DisplayName>\n <Version>" + versionText
                    + "</Version>\n <ReleaseDate>2024-05-01</ReleaseDate>\n"
                    + (failing ? " <Script>installscript.qs</Script>\n" : "") + "</Package>\n")) {
                return false;
            }
            if (failing && !writeFile(root + "/meta/installscript.qs", "function Component() {}\n"
                    "Component.prototype.createOperations = function() {\n"
                    "    component.createOperations();\n"
                    "    component.addOperation(\"Copy\", \"@TargetDir@/no-such-file\","
                    " \"@TargetDir@/copied\");\n}\n")) {
                return false;
            }
            const bool big = name == QLatin1String("big");
            for (int i = 0; i < (big ? BigFiles : SmallFiles); ++i) {
                const QString file = big ? bigFile(version, i)
                    : QString::asprintf("%s/f%02d.txt", qPrintable(contentDirectory(name, version)), i);
                if (!writeFile(root + "/data/" + file, versionText + ' ' + file.toUtf8() + '\n'))
                    return false;
            }
        }
        return ArchiveTest::run(OnlineRepository::program("repositorygen"),
            { "-p", packages, repository }, m_dir.path());
    }

    QProcessEnvironment environment() const
    {
        return environmentWithin(m_row->path());
    }

    static QStringList unattended()
    {
        return { "--accept-licenses", "--confirm-command", "--default-answer" };
    }

    // The program to its end; the exit code with the end of its output.
    QPair<int, QString> runToEnd(const QString &program, const QStringList &arguments) const
    {
        const Run run = runProgram(program, arguments + unattended(), environment(), 120000);
        return { run.exitCode, run.output.right(3000) };
    }

    // Starts the program and sends it the signal once the target shows the
    // moment; true when it ended by the signal (SIGKILL) or by itself after it
    // (any other), with its exit code then.
    bool killAt(const QString &program, const QStringList &arguments, const QString &moment,
        int version, QString *log, int signal = SIGKILL, int *exitCode = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments + unattended());
        if (!process.waitForStarted())
            return false;
        const auto reached = [&] {
            const QString root = target() + '/';
            if (moment == QLatin1String("record opened"))
                return QFileInfo::exists(root + "components.xml.journal");
            if (moment == QLatin1String("tool being written"))
                return QFileInfo::exists(root + "KilledMaintenance.app");
            if (moment == QLatin1String("first archive"))
                return QFileInfo::exists(root + contentDirectory("big", version));
            if (moment == QLatin1String("inside the large archive"))
                return QFileInfo::exists(root + bigFile(version, BigFiles / 2));
            if (moment == QLatin1String("removing the earlier version")) {
                for (const int i : { 0, BigFiles / 2, BigFiles - 1 }) {
                    if (!QFileInfo::exists(root + bigFile(version - 1, i)))
                        return true;
                }
                return false;
            }
            int done = 0;
            for (int i = 0; i < SmallCount; ++i) {
                done += QFileInfo::exists(root + QString::asprintf("%s/f%02d.txt",
                    qPrintable(contentDirectory(smallName(i), version)), SmallFiles - 1));
            }
            return done >= SmallCount / 4;
        };
        QElapsedTimer timer;
        timer.start();
        while (!reached()) {
            if (process.state() == QProcess::NotRunning || timer.hasExpired(120000)) {
                process.kill();
                process.waitForFinished();
                *log = QString::fromLocal8Bit(process.readAll().right(3000));
                return false;
            }
            QThread::usleep(200);
        }
        if (signal != SIGKILL) {
            ::kill(pid_t(process.processId()), signal);
            const bool ended = process.waitForFinished(120000);
            *log = QString::fromLocal8Bit(process.readAll().right(3000));
            if (exitCode)
                *exitCode = process.exitCode();
            return ended && process.exitStatus() == QProcess::NormalExit;
        }
        process.kill();
        process.waitForFinished();
        *log = QString::fromLocal8Bit(process.readAll().right(3000));
        return process.exitStatus() == QProcess::CrashExit;
    }

    // The components the maintenance tool lists, with their versions.
    QMap<QString, QString> listedVersions(QString *log) const
    {
        const QPair<int, QString> result = runToEnd(maintenanceTool(), { "list" });
        *log = result.second;
        if (result.first != 0)
            return { { QStringLiteral("list failed"), QString() } };
        return ::listedVersions(result.second);
    }

    // The same, with each version's first number.
    QMap<QString, int> listed(QString *log) const
    {
        return majorVersions(listedVersions(log));
    }

    // Every component is listed, and every file of the listed version is on
    // disk with that version's content while none of the other is; the versions
    // listed go into *versions.
    void compareListWithDisk(QSet<int> *versions) const
    {
        QString log;
        const QMap<QString, QString> listedNow = listedVersions(&log);
        QCOMPARE(listedNow.keys(), [] { QStringList names = allNames(); names.sort(); return names; }());
        for (auto it = listedNow.cbegin(); it != listedNow.cend(); ++it) {
            const int version = it.value().section('.', 0, 0).toInt();
            QVERIFY2(version == 1 || version == 2, qPrintable(it.key() + ' ' + it.value()));
            versions->insert(version);
            const bool big = it.key() == QLatin1String("big");
            for (int i = 0; i < (big ? BigFiles : SmallFiles); ++i) {
                const QString file = big ? bigFile(version, i) : QString::asprintf("%s/f%02d.txt",
                    qPrintable(contentDirectory(it.key(), version)), i);
                QVERIFY2(readFile(target() + '/' + file)
                        == it.value().toUtf8() + ' ' + file.toUtf8() + '\n',
                    qPrintable(file + " of the listed " + it.key() + ' ' + it.value()));
            }
            const QString other = contentDirectory(it.key(), 3 - version);
            QVERIFY2(!QFileInfo::exists(target() + '/' + other), qPrintable(other + " is left"));
        }
    }

    void useRepository(const QString &name)
    {
        QFile::remove(path("repo"));
        QVERIFY(QFile::link(path(name), path("repo")));
    }

    // Every file of the component's version is on disk.
    bool whole(const QString &name, int version) const
    {
        const bool big = name == QLatin1String("big");
        for (int i = 0; i < (big ? BigFiles : SmallFiles); ++i) {
            const QString file = big ? bigFile(version, i)
                : QString::asprintf("%s/f%02d.txt", qPrintable(contentDirectory(name, version)), i);
            if (!QFileInfo::exists(target() + '/' + file))
                return false;
        }
        return true;
    }

    // What the maintenance tool lists agrees with the disk: all when complete.
    void checkListing(bool complete, int version)
    {
        QString log;
        const QMap<QString, int> names = listed(&log);
        QVERIFY2(!names.contains("list failed"), qPrintable(log));
        QVERIFY2(!log.contains("installation seems to be corrupted"), qPrintable(log));
        if (complete)
            QVERIFY2(names.keys() == allNames(), qPrintable(QStringList(names.keys()).join(' ')));
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            QVERIFY2(it.value() == version || !complete, qPrintable(it.key()));
            QVERIFY2(whole(it.key(), it.value()), qPrintable(it.key() + ": " + log));
        }
    }

    void purgeLeavesUsersFile() const
    {
        const QPair<int, QString> purge = runToEnd(maintenanceTool(), { "purge" });
        compareOnlyUsersFileLeft(target(), purge.first, purge.second);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makePackages(1, path("packages1"), path("repo1")));
        QVERIFY(makePackages(2, path("packages2"), path("repo2")));
        QVERIFY(makePackages(2, path("packages2f"), path("repo2f"), true));
        QVERIFY(QFile::link(path("repo1"), path("repo")));
        writeFile(path("config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Killed</Name>"
            "<Version>1.0</Version><MaintenanceToolName>KilledMaintenance</MaintenanceToolName>"
            "<RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>\n");
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config.xml"),
            "-p", path("packages1"), "--online-only", path("Online") }, m_dir.path()));
    }

    void init()
    {
        m_row = std::make_unique<QTemporaryDir>(path("row-XXXXXX"));
        QVERIFY(m_row->isValid());
        QVERIFY(makeFoldersWithin(m_row->path()));
        QFile::remove(path("repo"));
        QVERIFY(QFile::link(path("repo1"), path("repo")));
    }

    void killedWhileExtracting_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("moment");
        for (const char *run : { "install", "install, installer again", "install more", "update" }) {
            for (const char *moment : { "first archive", "between archives",
                     "inside the large archive" }) {
                QTest::addRow("%s, %s", run, moment) << QString::fromLatin1(run)
                                                      << QString::fromLatin1(moment);
            }
        }
    }

    // After the kill the maintenance tool lists only what was installed whole
    // (an update: the earlier version, as the update is offered again), the
    // same command or the installer again completes the rest, and the purge
    // removes it all.
    void killedWhileExtracting()
    {
        QFETCH(QString, run);
        QFETCH(QString, moment);
        const QString installer = path("Online.app/Contents/MacOS/Online");
        QStringList others = allNames();
        others.removeOne("s00");
        const bool update = run == QLatin1String("update");

        QString log;
        int version = 1;
        QStringList command;
        if (run.startsWith(QLatin1String("install,")) || run == QLatin1String("install")) {
            command = QStringList { "--root", target(), "install" } + allNames();
            QVERIFY2(killAt(installer, command, moment, version, &log), qPrintable(log));
            command = QStringList { "install" } + allNames();
        } else {
            const QStringList first = update ? allNames() : QStringList { "s00" };
            const QPair<int, QString> result = runToEnd(installer,
                QStringList { "--root", target(), "install" } + first);
            QVERIFY2(result.first == 0, qPrintable(result.second));
            command = QStringList { "install" } + others;
            if (update) {
                QFile::remove(path("repo"));
                QVERIFY(QFile::link(path("repo2"), path("repo")));
                command = QStringList { "update" };
                version = 2;
            }
            QVERIFY2(killAt(maintenanceTool(), command, moment, version, &log), qPrintable(log));
        }
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));

        if (update) {
            // Every component with files on disk stays listed for the update to complete.
            const QMap<QString, int> names = listed(&log);
            QVERIFY2(!names.contains("list failed"), qPrintable(log));
            for (const QString &name : allNames()) {
                bool present = false;
                for (int v = 1; v <= 2; ++v)
                    present = present || QFileInfo::exists(target() + '/' + contentDirectory(name, v));
                QVERIFY2(!present || names.contains(name), qPrintable(name + ": " + log));
            }
        } else {
            checkListing(false, version);
        }
        if (QTest::currentTestFailed())
            return;

        const QPair<int, QString> again = run.endsWith(QLatin1String("installer again"))
            ? runToEnd(installer, QStringList { "--root", target(), "install" } + allNames()
                    + QStringList { "--auto-answer", "OverwriteTargetDirectory=Yes" })
            : runToEnd(maintenanceTool(), command);
        QVERIFY2(again.first == 0, qPrintable(again.second));
        checkListing(true, version);
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    void killedFreshInstall_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("usersFile");
        QTest::addColumn<bool>("othersMayWrite");
        for (const char *moment : { "record opened", "tool being written", "first archive",
                 "between archives", "inside the large archive" }) {
            QTest::newRow(moment) << QString::fromLatin1(moment) << QString() << false;
        }
        QTest::newRow("user's file beside") << "inside the large archive" << "mine.txt" << false;
        QTest::newRow("user's file in an extracted folder") << "inside the large archive"
                                                            << contentDirectory("big", 1) + "/mine.txt" << false;
        // Then its stored operations may name anything.
        QTest::newRow("stored operations others may change") << "inside the large archive" << QString()
                                                             << true;
    }

    // What a fresh install killed at any moment put down never stops the same
    // command, without a terminal to answer anything, from installing; a file of
    // the user's there still brings the question, and stays whatever the answer.
    void killedFreshInstall()
    {
        QFETCH(QString, moment);
        QFETCH(QString, usersFile);
        QFETCH(bool, othersMayWrite);
        const QString installer = path("Online.app/Contents/MacOS/Online");
        const QStringList command = QStringList { "--root", target(), "install" } + allNames();
        QString log;
        QVERIFY2(killAt(installer, command, moment, 1, &log), qPrintable(log));
        if (!usersFile.isEmpty())
            QVERIFY(writeFile(target() + '/' + usersFile, "user data"));
        if (othersMayWrite) {
            QFile data(target() + "/KilledMaintenance.dat");
            QVERIFY(data.setPermissions(data.permissions() | QFile::WriteGroup));
        }
        const bool question = !usersFile.isEmpty() || othersMayWrite;
        if (question) {
            const QPair<int, QString> asked = runToEnd(installer, command);
            QVERIFY2(asked.first == 1 && asked.second.contains("OverwriteTargetDirectory"),
                qPrintable(asked.second));
            if (!usersFile.isEmpty())
                QCOMPARE(readFile(target() + '/' + usersFile), QByteArray("user data"));
        }
        const QPair<int, QString> again = runToEnd(installer, !question ? command
            : command + QStringList { "--auto-answer", "OverwriteTargetDirectory=Yes" });
        QVERIFY2(again.first == 0, qPrintable(QDir(target()).entryList().join(' ') + '\n'
            + again.second));
        if (usersFile.isEmpty()) {
            QVERIFY(writeFile(target() + "/mine.txt", "user data"));
            usersFile = QStringLiteral("mine.txt");
        }
        checkListing(true, 1);
        // Unfollowed, the killed run's lists of extracted files stay for good.
        if (QTest::currentTestFailed() || othersMayWrite)
            return;
        const QPair<int, QString> purge = runToEnd(maintenanceTool(), { "purge" });
        QVERIFY2(purge.first == 0, qPrintable(purge.second));
        QStringList left;
        QDirIterator it(target(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (!entry.isDir() || entry.isSymLink())
                left.append(QDir(target()).relativeFilePath(entry.filePath()));
        }
        QVERIFY2(left == QStringList { usersFile }, qPrintable(left.join(' ') + '\n' + purge.second));
        QCOMPARE(readFile(target() + '/' + usersFile), QByteArray("user data"));
    }

    void interruptedUpdate_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("moment");
        for (const char *stop : { "SIGINT", "SIGKILL" }) {
            for (const char *moment : { "removing the earlier version", "inside the large archive" })
                QTest::addRow("%s, %s", stop, moment) << QString::fromLatin1(stop) << moment;
        }
        QTest::newRow("failing step answered with Cancel") << "Cancel" << QString();
    }

    // An update stopped by Ctrl-C or a failure keeps every component the user
    // had, whole at its earlier version; one killed keeps them listed and the
    // next update completes. Either way the purge leaves only the user's file.
    void interruptedUpdate()
    {
        QFETCH(QString, stop);
        QFETCH(QString, moment);
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            QStringList { "--root", target(), "install" } + allNames());
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));

        QString log;
        if (stop == QLatin1String("Cancel")) {
            useRepository("repo2f");
            const QPair<int, QString> update = runToEnd(maintenanceTool(),
                { "update", "--auto-answer", "installationErrorWithCancel=Cancel" });
            QVERIFY2(update.first == 3 && update.second.contains("Update aborted!"),
                qPrintable(update.second));
        } else {
            useRepository("repo2");
            int exitCode = -1;
            QVERIFY2(killAt(maintenanceTool(), { "update" }, moment, 2, &log,
                stop == QLatin1String("SIGINT") ? SIGINT : SIGKILL, &exitCode), qPrintable(log));
            if (stop == QLatin1String("SIGINT")) {
                QVERIFY2(exitCode == 3 && log.contains("Update aborted!"), qPrintable(log));
            } else {
                // Killed: the earlier versions stay listed and the update runs again.
                QVERIFY2(!listed(&log).contains("list failed"), qPrintable(log));
                QCOMPARE(listed(&log).size(), allNames().size());
                const QPair<int, QString> again = runToEnd(maintenanceTool(), { "update" });
                QVERIFY2(again.first == 0, qPrintable(again.second));
            }
        }

        QSet<int> versions;
        compareListWithDisk(&versions);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(versions, QSet<int> { stop == QLatin1String("SIGKILL") ? 2 : 1 });
        const QStringList entries = QDir(target()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY2(!entries.contains("components.xml.aside"), qPrintable(entries.join(' ')));
        purgeLeavesUsersFile();
    }
};

QTEST_GUILESS_MAIN(tst_KilledExtraction)
#include "tst_killedextraction.moc"
