#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"
#include "testservers.h"

#include <QtCore/QElapsedTimer>
#include "wizardwalks.h"

#include <QtTest/QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;
using namespace HelperTest;

namespace {

const QByteArray installScript = WizardWalk::install(
    "installer.installationFinished.connect(function() { gui.clickButton(buttons.NextButton); });");

// The pid of the helper that installer started (not of the sudo above it), or 0.
qint64 helperOf(const QString &installer)
{
    QByteArray start = QFile::encodeName(installer);
    start.append('\0').append("--start-server");
    const QList<qint64> candidates = processesWith(start);
    for (qint64 pid : candidates) {
        if (commandLineOf(pid).startsWith(start))
            return pid;
    }
    return 0;
}

// The children of pid, as the system lists them.
QList<qint64> childrenOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> children;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &child : file.readAll().split(' ')) {
            if (!child.trimmed().isEmpty())
                children.append(child.trimmed().toLongLong());
        }
    }
    return children;
}

// The processes whose real user is uid.
QList<qint64> processesOf(uint uid)
{
    QList<qint64> found;
    const QStringList entries = QDir(QLatin1String("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!ok || !status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        const qsizetype at = text.indexOf("\nUid:\t");
        if (at >= 0 && text.mid(at + 6).split('\t').value(0).toUInt() == uid && !processEnded(pid))
            found.append(pid);
    }
    return found;
}

bool waitFor(const std::function<bool()> &condition, int timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A program run as a throwaway user in the background, offscreen and without input,
// so that the test may act on the helper meanwhile.
class UserProcess
{
public:
    // folder holds what makeUserFolders made.
    void start(const ThrowawayUser &user, const QString &folder, const QString &program,
        const QStringList &arguments, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment = environmentWithin(folder);
        environment.insert(QLatin1String("QT_QPA_PLATFORM"), QLatin1String("offscreen"));
        environment.remove(QLatin1String("XDG_RUNTIME_DIR"));
        environment.insert(extra);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setWorkingDirectory(folder + QLatin1String("/home"));
        m_process.start(QLatin1String("setpriv"), asUser(user.uid, program, arguments));
    }

    // Looks at the process afresh: its state changes only while it is waited for.
    qint64 pid() const { return m_process.processId(); }

    bool running()
    {
        m_process.waitForFinished(10);
        return m_process.state() != QProcess::NotRunning;
    }

    // A run that has not ended after 120 s is killed and reported with its output.
    UserRun finish()
    {
        UserRun run;
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(120000);
        if (!ended || m_process.exitStatus() != QProcess::NormalExit) {
            m_process.kill();
            m_process.waitForFinished();
            run.output = QLatin1String("killed after 120 s\n");
        } else {
            run.exitCode = m_process.exitCode();
        }
        run.output += QString::fromLocal8Bit(m_process.readAll());
        return run;
    }

private:
    QProcess m_process;
};

} // namespace

// How an elevated run ends: at an error of its own, or with its helper killed or
// stopped. Root writes nothing into the user's own folders, whatever the end, and a
// lost helper ends the run with one text within the bound the README gives.
// Offscreen, a wizard that cannot go on without a person ends and says why.
class tst_ElevatedExits : public QObject
{
    Q_OBJECT

    QString path(const QTemporaryDir &dir, const QString &relative) const { return dir.filePath(relative); }

    // A product of one default package whose one elevated step runs command, from an
    // HTTP repository, as an online installer at <dir>/Online.app.
    bool makeOnlineProduct(const QTemporaryDir &dir, TestServer *server, const QByteArray &command,
        quint16 port = 0, const QByteArray &repository = "repo")
    {
        if (!publish(dir, command))
            return false;
        if (server) {
            port = TestServer::freePort();
            if (!server->startProgram(QStringLiteral("/usr/bin/python3"), { "-m", "http.server", "--bind",
                    "127.0.0.1", "--directory", dir.filePath("www"), QString::number(port) }, port)) {
                return false;
            }
        }
        QByteArray config = readFile(QStringLiteral(ORVO_SOURCE_DIR "/sample/config/config.xml"));
        config.replace("</Installer>", "<RemoteRepositories><Repository><Url>"
            + QStringLiteral("http://127.0.0.1:%1/").arg(port).toUtf8() + repository
            + "</Url></Repository></RemoteRepositories></Installer>");
        return writeFile(dir.filePath("config/config.xml"), config)
            && ArchiveTest::run(buildProgram("packforge"), { "-c", dir.filePath("config/config.xml"),
                "-p", dir.filePath("packages"), "--online-only", dir.filePath("Online") }, dir.path());
    }

    // The package, with command as its elevated step where one is given, into <dir>/www/repo.
    bool publish(const QTemporaryDir &dir, const QByteArray &command)
    {
        const QString packages = dir.filePath("packages");
        OnlineRepository::makePackage(packages, "org.orvo.exits.core", "1.0.0",
            "<Default>true</Default><Script>installscript.qs</Script>");
        QByteArray script = "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n";
        if (!command.isEmpty())
            script += "    component.addElevatedOperation(\"Execute\", \"/bin/sh\", \"-c\", \"" + command + "\");\n";
        script += "}\n";
        if (!writeFile(packages + "/org.orvo.exits.core/meta/installscript.qs", script)
            || !writeFile(packages + "/org.orvo.exits.core/data/bin/tool", ArchiveTest::randomBytes(200000, 3))
            || !QDir(dir.filePath("www/repo")).removeRecursively()) {
            return false;
        }
        return ArchiveTest::run(buildProgram("repositorygen"), { "-p", packages, dir.filePath("www/repo") },
            dir.path());
    }

private slots:
    // Each row ends one elevated install its own way; the user's own install into a
    // folder of their own works afterwards from the same download cache.
    void endsOfAnElevatedRun_data()
    {
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("toClient");
        // Signalled once the work is done, as the maintenance tool is to be written.
        QTest::addColumn<bool>("afterWork");
        const QByteArray sleep = "touch @TARGET@/step.started; exec /bin/sleep 29." + QByteArray::number(::getpid());
        QTest::newRow("step fails") << QByteArray("exit 3") << 0 << false << false;
        QTest::newRow("helper killed") << sleep << int(SIGKILL) << false << false;
        QTest::newRow("helper stopped") << sleep << int(SIGSTOP) << false << false;
        QTest::newRow("client killed") << sleep << int(SIGKILL) << true << false;
        QTest::newRow("helper killed after the work") << QByteArray("true") << int(SIGKILL) << false << true;
        QTest::newRow("helper stopped after the work") << QByteArray("true") << int(SIGSTOP) << false << true;
    }

    void endsOfAnElevatedRun()
    {
        QFETCH(QByteArray, step);
        QFETCH(int, signal);
        QFETCH(bool, toClient);
        QFETCH(bool, afterWork);
        if (::geteuid() != 0)
            QSKIP("the test creates a user and a sudo rule and needs root for that");
        if (!SudoRule::available() || QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty()
            || QStandardPaths::findExecutable(QLatin1String("useradd")).isEmpty()) {
            QSKIP("sudo, setpriv and useradd are needed");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7555)));
        ThrowawayUser user;
        QVERIFY2(user.create(), "cannot create a user for the test");

        QVERIFY(QDir().mkpath(dir.filePath("root/opt")));
        const QString target = dir.filePath("root/opt/exits");
        step.replace("@TARGET@", QFile::encodeName(target));
        TestServer server;
        QVERIFY(makeOnlineProduct(dir, &server, step));
        const QString installer = dir.filePath("Online.app/Contents/MacOS/Online");
        // After the work the script waits in a program of its own until the test lets it go.
        const QString moment = dir.filePath("moment");
        QVERIFY(QDir().mkpath(moment));
        QVERIFY(QFile::setPermissions(moment, QFileDevice::Permissions(0x7777)));
        QByteArray script = installScript;
        if (afterWork) {
            script.replace("function Controller() {\n", "function Controller() {\n"
                "    installer.titleMessageChanged.connect(function(title) {\n"
                "        if (title == \"Creating Maintenance Tool\")\n"
                "            installer.execute(\"/bin/sh\", [\"-c\", \"touch " + QFile::encodeName(moment)
                + "/ready; while [ ! -e " + QFile::encodeName(moment) + "/go ]; do sleep 0.05; done\"]);\n"
                "    });\n");
        }
        QVERIFY(writeFile(dir.filePath("install.qs"), script));
        const QString home = dir.filePath("home");
        QVERIFY(makeUserFolders(dir.path(), user.uid));
        QVERIFY(QDir().mkpath(home + "/runtime"));
        QVERIFY(chownTree(home + "/runtime", user.uid));
        QVERIFY(QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        SudoRule rule;
        QVERIFY2(rule.allow(user.name(), installer), "cannot install a sudo rule for the installer");

        static constexpr int KeepAlive = 2000;
        QProcessEnvironment extra;
        extra.insert(QLatin1String("XDG_RUNTIME_DIR"), home + "/runtime");
        extra.insert(QLatin1String("ORVO_HELPER_KEEPALIVE_MS"), QString::number(KeepAlive));
        UserProcess process;
        process.start(user, dir.path(), installer, { "--verbose", "--script", dir.filePath("install.qs"),
            "TestTarget=" + target }, extra);
        qint64 helper = 0;
        const auto cleanup = qScopeGuard([&helper, &user, step] {
            if (helper != 0)
                ::kill(pid_t(helper), SIGKILL);
            // A sudo that followed its stopped helper into the stop ends once woken,
            // and the user can go.
            for (qint64 pid : processesOf(user.uid))
                ::kill(pid_t(pid), SIGCONT);
            waitFor([&user] { return processesOf(user.uid).isEmpty(); }, 10000);
            const QList<qint64> sleeps = processesWith(QByteArray("/bin/sleep\0", 11) + step.mid(step.lastIndexOf(' ') + 1));
            for (qint64 pid : sleeps)
                ::kill(pid_t(pid), SIGKILL);
        });
        QElapsedTimer sinceLoss;
        if (signal != 0) {
            const QString started = afterWork ? moment + "/ready" : target + "/step.started";
            QVERIFY2(waitFor([&] { return QFileInfo::exists(started) || !process.running(); },
                         90000), "the step never started");
            if (!process.running())
                QFAIL(qPrintable(QLatin1String("the run ended before the step\n") + process.finish().output));
            helper = helperOf(installer);
            QVERIFY2(helper != 0, "no helper found");
            QCOMPARE(::kill(pid_t(toClient ? process.pid() : helper), signal), 0);
            sinceLoss.start();
            if (afterWork)
                QVERIFY(writeFile(moment + "/go", QByteArray()));
        }
        const UserRun run = process.finish();
        const qint64 afterLoss = signal != 0 ? sinceLoss.elapsed() : 0;
        if (toClient) {
            // The helper left alone ends when nobody has asked it anything for its idle time.
            QVERIFY2(waitFor([helper] { return processEnded(helper); }, 90000), "the helper stayed");
            helper = 0;
        } else if (run.exitCode < 0)
            qInfo().noquote() << run.output;
        QVERIFY2(toClient || run.exitCode >= 0, "the run hung; its output is above");
        QVERIFY2(!run.output.contains(QLatin1String("QSocketNotifier")), qPrintable(run.output));
        if (signal != 0 && !toClient) {
            // A lost helper fails the run; nobody canceled it.
            QVERIFY2(run.exitCode == 1, qPrintable(QString::number(run.exitCode) + '\n' + run.output));
            QVERIFY2(run.output.contains(QLatin1String("The privileged helper stopped answering.")),
                qPrintable(run.output));
            // The last line gives the reason.
            QVERIFY2(run.output.trimmed().split(QLatin1Char('\n')).last().contains(
                         QLatin1String("The privileged helper stopped answering.")), qPrintable(run.output.right(2000)));
            for (const char *other : { "cannot be reached", "Broken pipe", "Connection reset by peer",
                     "closed the connection", "Error writing Maintenance Tool", "finished!" }) {
                QVERIFY2(!run.output.contains(QLatin1String(other)), qPrintable(run.output));
            }
            // Twice the keep-alive interval to the verdict, then a rollback that
            // asks the lost helper nothing, and the end.
            QVERIFY2(afterLoss < 2 * KeepAlive + 8000, qPrintable(QStringLiteral("%1 ms after the loss\n%2")
                .arg(afterLoss).arg(run.output)));
        }
        if (helper != 0 && signal == SIGSTOP) {
            ::kill(pid_t(helper), SIGKILL);
            QVERIFY(waitFor([helper] { return processEnded(helper); }, 10000));
        }
        helper = 0;
        QCOMPARE(ownedBy(home, 0), QStringList());

        // The user's own install into a folder of their own, from the same cache,
        // of the package published anew without the step: its archives are
        // downloaded over those the run left.
        QVERIFY(publish(dir, QByteArray()));
        const UserRun own = runAsUser(user, dir.path(), installer, { "install", "--root", home + "/own",
            "--accept-licenses", "--confirm-command" });
        QVERIFY2(own.exitCode == 0, qPrintable(own.output));
        QVERIFY(QFileInfo::exists(home + "/own/bin/tool"));
        QCOMPARE(ownedBy(home, 0), QStringList());
    }

    // The helper killed or stopped as soon as it runs, before it is ready: the run ends
    // as for a helper lost later, with the one text and no way of starting it by hand.
    void lostAsItStarts_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("killed") << int(SIGKILL);
        QTest::newRow("stopped") << int(SIGSTOP);
    }

    void lostAsItStarts()
    {
        QFETCH(int, signal);
        if (::geteuid() != 0)
            QSKIP("the test creates a user and a sudo rule and needs root for that");
        if (!SudoRule::available() || QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty()
            || QStandardPaths::findExecutable(QLatin1String("useradd")).isEmpty()) {
            QSKIP("sudo, setpriv and useradd are needed");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7555)));
        ThrowawayUser user;
        QVERIFY2(user.create(), "cannot create a user for the test");
        QVERIFY(QDir().mkpath(dir.filePath("root/opt")));
        const QString target = dir.filePath("root/opt/lost");
        TestServer server;
        QVERIFY(makeOnlineProduct(dir, &server, "true"));
        const QString installer = dir.filePath("Online.app/Contents/MacOS/Online");
        QVERIFY(writeFile(dir.filePath("install.qs"), installScript));
        const QString home = dir.filePath("home");
        QVERIFY(makeUserFolders(dir.path(), user.uid));
        QVERIFY(QDir().mkpath(home + "/runtime"));
        QVERIFY(chownTree(home + "/runtime", user.uid));
        QVERIFY(QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        SudoRule rule;
        QVERIFY2(rule.allow(user.name(), installer), "cannot install a sudo rule for the installer");

        static constexpr int KeepAlive = 2000;
        QProcessEnvironment extra;
        extra.insert(QLatin1String("XDG_RUNTIME_DIR"), home + "/runtime");
        extra.insert(QLatin1String("ORVO_HELPER_KEEPALIVE_MS"), QString::number(KeepAlive));
        UserProcess process;
        process.start(user, dir.path(), installer, { "--verbose", "--script", dir.filePath("install.qs"),
            "TestTarget=" + target }, extra);
        qint64 helper = 0;
        const auto cleanup = qScopeGuard([&helper, &user] {
            if (helper != 0)
                ::kill(pid_t(helper), SIGKILL);
            for (qint64 pid : processesOf(user.uid))
                ::kill(pid_t(pid), SIGCONT);
            waitFor([&user] { return processesOf(user.uid).isEmpty(); }, 10000);
        });
        // The sudo that starts it is found first; then its children are watched without
        // a pause, so that the helper gets the signal as soon as it runs the program.
        QByteArray start = QFile::encodeName(installer);
        start.append('\0').append("--start-server");
        qint64 sudo = 0;
        for (int round = 0; helper == 0; ++round) {
            if (sudo == 0) {
                for (qint64 pid : processesWith(start)) {
                    if (commandLineOf(pid).startsWith("/usr/bin/sudo"))
                        sudo = pid;
                }
            }
            QList<qint64> below = sudo != 0 ? childrenOf(sudo) : QList<qint64>();
            for (qint64 child : QList<qint64>(below))
                below += childrenOf(child);
            for (qint64 pid : std::as_const(below)) {
                if (commandLineOf(pid).startsWith(start))
                    helper = pid;
            }
            if (helper == 0 && round % 2000 == 1999 && !process.running())
                QFAIL(qPrintable(QLatin1String("the run ended without a helper\n") + process.finish().output));
        }
        QElapsedTimer sinceStart;
        sinceStart.start();
        QCOMPARE(::kill(pid_t(helper), signal), 0);
        const qint64 signalled = sinceStart.elapsed();
        QElapsedTimer sinceLoss;
        sinceLoss.start();
        const UserRun run = process.finish();
        const qint64 afterLoss = sinceLoss.elapsed();
        QVERIFY2(signalled < 50, qPrintable(QStringLiteral("%1 ms to the signal").arg(signalled)));
        QVERIFY2(run.exitCode == 1, qPrintable(QString::number(run.exitCode) + '\n' + run.output));
        QVERIFY2(run.output.contains(QLatin1String("The privileged helper stopped answering.")),
            qPrintable(run.output));
        for (const char *other : { "Something is already in the place", "Cannot get authorization",
                 "Error while elevating access rights", "Critical:" }) {
            QVERIFY2(!run.output.contains(QLatin1String(other)), qPrintable(run.output));
        }
        QVERIFY2(afterLoss < 2 * KeepAlive + 8000, qPrintable(QStringLiteral("%1 ms after the loss\n%2")
            .arg(afterLoss).arg(run.output)));
        qInfo().noquote() << afterLoss << "ms after the loss\n" << run.output.right(2500);
        if (signal == SIGSTOP) {
            ::kill(pid_t(helper), SIGKILL);
            QVERIFY(waitFor([helper] { return processEnded(helper); }, 10000));
        }
        helper = 0;
        QCOMPARE(ownedBy(home, 0), QStringList());
    }

    // Offscreen nobody answers a box: a wizard that cannot go on ends with a line
    // saying what it asked, instead of waiting for ever.
    void offscreenWizardEnds_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("non-empty target") << "OverwriteTargetDirectory" << "\"OverwriteTargetDirectory\"";
        QTest::newRow("target holds an installation") << "TargetDirectoryInUse" << "\"TargetDirectoryInUse\"";
        QTest::newRow("cache locked by another run") << "cache lock" << "Cannot obtain the lock";
        QTest::newRow("repository asks for a password") << "password" << "user name and password";
    }

    void offscreenWizardEnds()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.filePath("home");
        const QString cache = dir.filePath("cache");
        const QString target = dir.filePath("target");
        QVERIFY(QDir().mkpath(home + "/.cache") && QDir().mkpath(dir.filePath("tmp")));
        QVERIFY(QDir().mkpath(cache));
        QVERIFY(writeFile(dir.filePath("install.qs"), installScript));
        TestServer server;
        if (situation == QLatin1String("password")) {
            QVERIFY(server.startScript("httptestserver.py", { "--root", dir.filePath("www") }));
            QVERIFY(makeOnlineProduct(dir, nullptr, QByteArray(), server.port(), "auth/repo"));
        } else {
            QVERIFY(makeOnlineProduct(dir, &server, QByteArray()));
        }
        const QString installer = dir.filePath("Online.app/Contents/MacOS/Online");

        QProcess process;
        QProcessEnvironment environment = environmentWithin(dir.path());
        environment.insert(QLatin1String("QT_QPA_PLATFORM"), QLatin1String("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setWorkingDirectory(home);

        int lock = -1;
        const auto unlock = qScopeGuard([&lock] {
            if (lock >= 0)
                ::close(lock);
        });
        if (situation == QLatin1String("OverwriteTargetDirectory")) {
            QVERIFY(writeFile(target + "/mine.txt", "mine\n"));
        } else if (situation == QLatin1String("TargetDirectoryInUse")) {
            QVERIFY(writeFile(target + "/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance", "tool\n"));
            QVERIFY(writeFile(target + "/OrvoSampleMaintenance.dat", "data\n"));
            QVERIFY(writeFile(target + "/components.xml", "<Packages/>\n"));
        } else if (situation == QLatin1String("cache lock")) {
            // Held as another run of the same user holds it.
            lock = ::open(QFile::encodeName(cache + "/cache.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(lock >= 0);
            QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
        }
        const QStringList before = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        process.start(installer, { "--verbose", "--cache-path", cache, "--script", dir.filePath("install.qs"),
            "TestTarget=" + target });
        const bool ended = process.waitForFinished(60000);
        if (!ended) {
            process.kill();
            process.waitForFinished();
        }
        const QString output = QString::fromLocal8Bit(process.readAll());
        QVERIFY2(ended, qPrintable(QLatin1String("the wizard waited for a person\n") + output));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() != 0, qPrintable(output));
        const QString line = output.section(QLatin1String("Nobody can answer the window here"), 1, 1)
                                 .section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(line.contains(expected), qPrintable(output));
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
};

QTEST_GUILESS_MAIN(tst_ElevatedExits)

#include "tst_elevatedexits.moc"
