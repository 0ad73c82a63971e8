#include "helpertestutils.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <unistd.h>

using namespace HelperTest;

// The client as an ordinary user, answering every question as told.
class Client
{
public:
    void start(const QString &program, const QString &answer, const QString &launcher,
        const QString &sudo, const QString &launcherMode)
    {
        start(program, { QLatin1String("elevate"), answer, launcher, sudo }, launcherMode);
    }

    void start(const QString &program, const QStringList &arguments, const QString &launcherMode)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String("ORVO_FAKE_LAUNCHER"), launcherMode);
        env.remove(QLatin1String("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(env);
        process.start(QLatin1String("setpriv"), asUser(Nobody, program, arguments));
    }

    // The value of the next line that starts with prefix.
    QString line(const QString &prefix)
    {
        for (;;) {
            while (process.canReadLine()) {
                const QString text = QString::fromUtf8(process.readLine()).trimmed();
                output += text + QLatin1Char('\n');
                if (text.startsWith(prefix))
                    return text.mid(prefix.size()).trimmed();
            }
            if (!process.waitForReadyRead(30000))
                return QLatin1String("<no line ") + prefix + QLatin1String(">");
        }
    }

    ~Client()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;
    QString output;
};

static uint userOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return uint(-1);
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(1).toUInt();
    }
    return uint(-1);
}

class tst_HelperPrivileges : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_programs;
    QString m_client;
    QString m_pivra;
    QString m_launcher;

    SudoRule m_sudo;

    bool allowSudo() { return m_sudo.allow(QStringLiteral("#%1").arg(Nobody), m_client); }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the privilege split needs root");
        if (QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty())
            QSKIP("setpriv is missing: no way to run as an ordinary user");
        QVERIFY(m_programs.isValid());
        QVERIFY(QFile::setPermissions(m_programs.path(), QFileDevice::Permissions(0x7555)));
        QVERIFY(copyForEveryone(QLatin1String(ORVO_HELPER_CLIENT), m_programs.path(), &m_client));
        QVERIFY(copyForEveryone(QLatin1String(PIVRA_EXECUTABLE), m_programs.path(), &m_pivra));
        QVERIFY(copyForEveryone(QLatin1String(ORVO_FAKE_LAUNCHER), m_programs.path(), &m_launcher));
    }

    void cleanup()
    {
        m_sudo.drop();
    }

    void splitPrivileges_data()
    {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("launcherMode");
        QTest::newRow("no launcher") << "/nonexistent/orvo/pkexec" << QString();
        QTest::newRow("launcher without agent") << "fake" << "refuse";
    }

    // An ordinary user's installer gets a root helper through "sudo -n".
    void splitPrivileges()
    {
        QFETCH(QString, launcher);
        QFETCH(QString, launcherMode);
        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");

        Client client;
        client.start(m_client, QLatin1String("abort"), launcher == QLatin1String("fake") ? m_launcher : launcher,
            QLatin1String("/usr/bin/sudo"), launcherMode);
        const QString key = client.line(QLatin1String("key "));
        const QString socket = client.line(QLatin1String("socket "));
        QCOMPARE(client.line(QLatin1String("questions")), QLatin1String("0"));
        QVERIFY2(client.line(QLatin1String("")) == QLatin1String("active"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));

        qint64 helper = -1;
        for (qint64 pid : processesWith(socket.toUtf8())) {
            QVERIFY2(!commandLineOf(pid).contains(key.toUtf8()), "the key is on a command line");
            if (commandLineOf(pid).startsWith(m_pivra.toUtf8()))
                helper = pid;
        }
        QVERIFY2(helper > 0, "no helper process found");
        QVERIFY2(processesWith(key.toUtf8()).isEmpty(), "the key is on a command line");
        QCOMPARE(userOf(helper), 0u);

        // Another user is kept out.
        QProcess third;
        third.start(QLatin1String("setpriv"), asUser(ThirdUser, m_client,
            { QLatin1String("raw"), socket, key }));
        QVERIFY(third.waitForStarted());
        third.closeWriteChannel();
        QVERIFY(third.waitForFinished(20000));
        const QByteArray answer = third.readAllStandardOutput().trimmed();
        QVERIFY2(answer == "unreachable" || answer == "closed", answer.constData());

        client.process.write("stop\n");
        QCOMPARE(client.line(QLatin1String("stopped")), QString());
        QVERIFY(client.process.waitForFinished(20000));
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(helper), 10000);
        const QByteArray log = client.process.readAllStandardError();
        QVERIFY2(!log.contains(key.toUtf8()), "the key reached the log");
        QVERIFY(!client.output.contains(QLatin1String("key shown")));
    }

    // Programs run as root in the helper and as the user locally; signals come
    // by polling, cancel ends a long run, settings reach a root-only directory,
    // and a killed helper is an error.
    void remoteProcess()
    {
        QTemporaryDir rootOnly;
        QVERIFY(rootOnly.isValid());
        QVERIFY(QFile::setPermissions(rootOnly.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        const QString settingsFile = rootOnly.filePath(QLatin1String("sub/app.ini"));

        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");

        Client client;
        client.start(m_client, { QLatin1String("process"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/usr/bin/sudo"), settingsFile }, QString());
        QCOMPARE(client.line(QLatin1String("local ")), QString::number(Nobody));
        QVERIFY2(client.line(QLatin1String("")) == QLatin1String("active"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));
        const QString socket = client.line(QLatin1String("socket "));
        QCOMPARE(client.line(QLatin1String("remote ")), QLatin1String("0"));
        QCOMPARE(client.line(QLatin1String("signals ")),
            QLatin1String("state1 state2 started output:out state0 finished3/0"));
        QCOMPARE(client.line(QLatin1String("settings ")), QLatin1String("value group/key 0 7 1 0"));
        QFile written(settingsFile);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("key=value"));
        QCOMPARE(QFileInfo(settingsFile).ownerId(), 0u);
        // A file the helper created is readable by everyone.
        QVERIFY(QFileInfo(settingsFile).permissions() & QFileDevice::ReadOther);
        QCOMPARE(client.line(QLatin1String("detached ")), QLatin1String("0 -1"));
        QCOMPARE(client.line(QLatin1String("cancelled ")), QLatin1String("0 1"));

        QCOMPARE(client.line(QLatin1String("waiting")), QString());
        qint64 helper = -1;
        for (qint64 pid : processesWith(socket.toUtf8())) {
            if (commandLineOf(pid).startsWith(m_pivra.toUtf8()))
                helper = pid;
        }
        QVERIFY2(helper > 0, "no helper process found");
        QCOMPARE(::kill(pid_t(helper), SIGKILL), 0);
        QVERIFY(client.line(QLatin1String("error ")).startsWith(
            QLatin1String("Cannot read all data after sending command: QProcess::waitForFinished.")));
        // No silent fall-back to the user's own process afterwards.
        QVERIFY(client.line(QLatin1String("still error ")).startsWith(QLatin1String("Cannot read all data")));
        QCOMPARE(client.line(QLatin1String("survived")), QString());
        QVERIFY(client.process.waitForFinished(20000));
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
    }

    // QFile, QFileInfo and QDir reach a root-only directory through the helper while
    // remote mode is on; a lost helper makes the calls fail, never fall back.
    void remoteFiles()
    {
        QTemporaryDir rootOnly;
        QVERIFY(rootOnly.isValid());
        QVERIFY(QFile::setPermissions(rootOnly.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        const QString dir = rootOnly.filePath(QLatin1String("target"));
        QVERIFY(QDir().mkpath(dir));
        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");

        Client client;
        client.start(m_client, { QLatin1String("files"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/usr/bin/sudo"), dir }, QString());
        QCOMPARE(client.line(QLatin1String("local ")), QLatin1String("0"));
        QVERIFY2(client.line(QLatin1String("")) == QLatin1String("active"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));
        const QString socket = client.line(QLatin1String("socket "));
        // installer://, http://, file://, ://, 7z://, a resource, the empty name and the
        // helper's own socket stay with the toolkit; an upper-case scheme, a relative
        // and an absolute name go to the helper.
        QCOMPARE(client.line(QLatin1String("names ")), QLatin1String("0 0 0 0 0 0 0 0 1 1 1"));
        // Name-only answers stay those of the name as given, though the helper gets it absolute.
        QCOMPARE(client.line(QLatin1String("relative ")), QLatin1String("1 1 relative"));
        QCOMPARE(client.line(QLatin1String("mkpath ")), QLatin1String("1"));
        QCOMPARE(client.line(QLatin1String("write ")), QLatin1String("1 4 1"));
        QCOMPARE(client.line(QLatin1String("read ")), QLatin1String("1 4 abcdxxxxxx 0"));
        QCOMPARE(client.line(QLatin1String("big ")), QLatin1String("1 1"));
        QCOMPARE(client.line(QLatin1String("info ")), QLatin1String("1 4 0 1"));
        QCOMPARE(client.line(QLatin1String("list ")), QLatin1String("data.txt,deeper"));
        QCOMPARE(client.line(QLatin1String("rename ")), QLatin1String("1 0"));
        QVERIFY(client.line(QLatin1String("missing ")).startsWith(QLatin1String("0 No such file or directory")));
        QCOMPARE(client.line(QLatin1String("remove ")), QLatin1String("1 1"));
        QCOMPARE(client.line(QLatin1String("dropped ")), QLatin1String("1 0"));

        const QString moved = dir + QLatin1String("/sub/moved.txt");
        QCOMPARE(QFileInfo(moved).ownerId(), 0u);
        QCOMPARE(QFileInfo(dir + QLatin1String("/sub")).ownerId(), 0u);
        // The permissions asked for hold in the helper.
        QCOMPARE(QFileInfo(moved).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QVERIFY(!QFileInfo::exists(dir + QLatin1String("/sub/deeper")));
        QVERIFY(!QFileInfo::exists(dir + QLatin1String("/sub/user.txt")));
        QFile held(dir + QLatin1String("/sub/held.txt"));
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(held.readAll(), QByteArray("held"));

        QCOMPARE(client.line(QLatin1String("open ")), QLatin1String("1"));
        QCOMPARE(client.line(QLatin1String("waiting")), QString());
        qint64 helper = -1;
        for (qint64 pid : processesWith(socket.toUtf8())) {
            if (commandLineOf(pid).startsWith(m_pivra.toUtf8()))
                helper = pid;
        }
        QVERIFY2(helper > 0, "no helper process found");
        QCOMPARE(::kill(pid_t(helper), SIGKILL), 0);
        client.process.write("go\n");
        const QString cannot = QLatin1String("Cannot read all data after sending command");
        const QString lost = client.line(QLatin1String("lost "));
        // The byte waits in the file's buffer; the flush is what reaches the lost helper.
        QVERIFY2(lost.startsWith(QLatin1String("1 0 ") + cannot), qPrintable(lost));
        const QString again = client.line(QLatin1String("again "));
        QVERIFY2(again.startsWith(QLatin1String("0 ") + cannot), qPrintable(again));
        QCOMPARE(client.line(QLatin1String("exists ")), QLatin1String("0"));
        QCOMPARE(client.line(QLatin1String("survived")), QString());
        QVERIFY(client.process.waitForFinished(20000));
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(dir + QLatin1String("/sub/again.txt")));
    }

    // The installation log reaches a root-only directory through the administrator
    // output, which raises the rights only for its write.
    void installationLogThroughHelper()
    {
        QTemporaryDir rootOnly;
        QVERIFY(rootOnly.isValid());
        QVERIFY(QFile::setPermissions(rootOnly.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");

        Client client;
        client.start(m_client, { QLatin1String("log"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/usr/bin/sudo"), rootOnly.path() }, QString());
        QVERIFY2(client.line(QLatin1String("flushed ")) == QLatin1String("0 1 0"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));
        QCOMPARE(client.line(QLatin1String("missing ")), QLatin1String("0 0"));
        QCOMPARE(client.line(QLatin1String("held ")), QLatin1String("1 1"));
        QVERIFY(client.process.waitForFinished(20000));
        QCOMPARE(client.process.exitCode(), 0);

        const QString logFile = rootOnly.filePath(QLatin1String("InstallationLog.txt"));
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.at(0).startsWith("************************************* Invoked: "), lines.at(0));
        QCOMPARE(lines.mid(1), QList<QByteArray>({ "first line", "second line", "" }));
        QCOMPARE(QFileInfo(logFile).ownerId(), 0u);
        QCOMPARE(QFileInfo(rootOnly.filePath(QLatin1String("held.txt"))).ownerId(), 0u);
    }

    void refusedElevation_data()
    {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("launcherMode");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("questions");
        QTest::addColumn<QString>("state");

        QTest::newRow("dismissed, abort") << "fake" << "cancel" << "abort" << "1" << "inactive";
        QTest::newRow("dismissed, retried") << "fake" << "cancel" << "retry" << "3" << "inactive";
        QTest::newRow("no agent and no sudo right") << "fake" << "refuse" << "abort" << "1" << "inactive";
        QTest::newRow("nothing to ask with") << "/nonexistent/orvo/pkexec" << QString() << "abort" << "1"
                                             << "inactive";
        QTest::newRow("launcher starts the helper") << "fake" << "grant" << "abort" << "0" << "active";
    }

    void refusedElevation()
    {
        QFETCH(QString, launcher);
        QFETCH(QString, launcherMode);
        QFETCH(QString, answer);
        QFETCH(QString, questions);
        QFETCH(QString, state);

        Client client;
        client.start(m_client, answer, launcher == QLatin1String("fake") ? m_launcher : launcher,
            QLatin1String("/usr/bin/sudo"), launcherMode);
        client.line(QLatin1String("socket "));
        QCOMPARE(client.line(QLatin1String("questions")), questions);
        QCOMPARE(client.line(QLatin1String("")), state);
        client.process.closeWriteChannel();
        QVERIFY(client.process.waitForFinished(20000));
        QCOMPARE(client.process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_HelperPrivileges)

#include "tst_helperprivileges.moc"
