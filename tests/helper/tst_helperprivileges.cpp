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
    QString m_rule;

    // Lets the ordinary user run the helper program through "sudo -n", as an
    // administrator would for a machine without a polkit agent.
    bool allowSudo()
    {
        QTemporaryDir scratch;
        const QString draft = scratch.filePath(QLatin1String("rule"));
        QFile file(draft);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("#%1 ALL=(root) NOPASSWD: %2 --start-server *\n").arg(Nobody)
                       .arg(m_client).toUtf8());
        file.close();
        if (QProcess::execute(QLatin1String("visudo"), { QLatin1String("-cqf"), draft }) != 0)
            return false;
        m_rule = QStringLiteral("/etc/sudoers.d/orvo_test_%1").arg(::getpid());
        return QFile::copy(draft, m_rule) && QFile::setPermissions(m_rule,
            QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    }

    void dropSudo()
    {
        if (!m_rule.isEmpty())
            QFile::remove(m_rule);
        m_rule.clear();
    }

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
        dropSudo();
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
        if (!QFileInfo(QLatin1String("/usr/bin/sudo")).isExecutable() || !QFileInfo::exists(QLatin1String("/etc/sudoers.d")))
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

        if (!QFileInfo(QLatin1String("/usr/bin/sudo")).isExecutable() || !QFileInfo::exists(QLatin1String("/etc/sudoers.d")))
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
