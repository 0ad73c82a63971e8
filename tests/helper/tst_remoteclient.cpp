#include "helperplatform.h"
#include "helpertestutils.h"
#include "remoteclient.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>
#include <QtTest/QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tessel;
using namespace HelperTest;

// The client starts its own program as the helper: this test program hands such
// a start on to the real one (or fails it, when the test wants a refusal).
static bool startFails()
{
    return qEnvironmentVariableIsSet("ORVO_TEST_FAIL_START");
}

class tst_RemoteClient : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        RemoteClient::instance().destroy();
    }

    void socketNaming_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");

        QTest::newRow("absolute") << QStringLiteral("/x") << QStringLiteral("/x");
        QTest::newRow("absolute nested") << QStringLiteral("/run/orvo/sock")
                                         << QStringLiteral("/run/orvo/sock");
        QTest::newRow("plain name") << QString::fromLatin1(Protocol::DefaultSocket)
                                    << QDir::tempPath() + QLatin1Char('/')
                + QString::fromLatin1(Protocol::DefaultSocket);
        QTest::newRow("braced uuid") << QStringLiteral("{0c4f2a6e-1b7d-4e0e-9a51-3f5a0e7d2c11}")
                                     << QDir::tempPath()
                + QStringLiteral("/{0c4f2a6e-1b7d-4e0e-9a51-3f5a0e7d2c11}");
        QTest::newRow("relative path") << QStringLiteral("sub/sock")
                                       << QDir::tempPath() + QStringLiteral("/sub/sock");
    }

    void socketNaming()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);

        RemoteClient &client = RemoteClient::instance();
        QCOMPARE(client.socketPathName(name), path);
        client.init(name, QStringLiteral("key"), Protocol::Debug, Protocol::User);
        QCOMPARE(client.socketName(), path);
        QCOMPARE(client.authorizationKey(), QStringLiteral("key"));
    }

    // A debug helper is started by hand: nothing is started or checked, nothing sent.
    void debugModeSwitchesWithoutHelper()
    {
        RemoteClient &client = RemoteClient::instance();
        QVERIFY(!client.isActive());
        client.init(QStringLiteral("/nonexistent/orvo/s"), QStringLiteral("key"), Protocol::Debug,
            Protocol::SuperUser);
        client.setActive(true);
        QVERIFY(client.isActive());
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.shutdown();
        QVERIFY(!client.isActive());
    }

    void productionStartsKeepsAndStopsHelper()
    {
        if (::geteuid() != 0)
            QSKIP("the helper is started directly only by root");
        qputenv("ORVO_HELPER_IDLE_MS", "1000");
        qputenv("ORVO_HELPER_KEEPALIVE_MS", "200");
        const auto restore = qScopeGuard([] {
            qunsetenv("ORVO_HELPER_IDLE_MS");
            qunsetenv("ORVO_HELPER_KEEPALIVE_MS");
        });
        const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
        const QString name = QUuid::createUuid().toString(QUuid::WithBraces);
        RemoteClient &client = RemoteClient::instance();
        client.init(name, key, Protocol::Production, Protocol::SuperUser);

        // The socket lies in a fresh directory that only this user may enter.
        const QString socket = client.socketName();
        QVERIFY(socket.startsWith(HelperPlatform::privateDirectoryBase() + QLatin1String("/orvo-helper-")));
        QVERIFY(socket.endsWith(QLatin1Char('/') + name));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(socket).path()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);

        client.setActive(true);
        QVERIFY(client.isActive());
        const QList<qint64> helpers = processesWith(socket.toUtf8());
        QCOMPARE(helpers.size(), 1);
        QVERIFY2(processesWith(key.toUtf8()).isEmpty(), "the key is on a command line");

        client.setActive(false);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());
        // Well past the helper's idle end: the keep-alive holds it.
        QTest::qWait(2500);
        QCOMPARE(processesWith(socket.toUtf8()), helpers);
        QVERIFY(!processEnded(helpers.first()));

        client.shutdown();
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(helpers.first()), 10000);
        QVERIFY(!client.isActive());
        QCOMPARE(client.authorizationKey(), Protocol::defaultKey());
        QVERIFY(client.socketName().isEmpty());
    }

    void refusedElevation_data()
    {
        QTest::addColumn<bool>("fallbackDisabled");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("questions");

        QTest::newRow("abort") << true << int(RemoteClient::Abort) << 1;
        QTest::newRow("unattended retry is bounded") << true << int(RemoteClient::Retry)
                                                     << RemoteClient::MaxAuthorizationRetries;
        QTest::newRow("fallback aborted") << false << int(RemoteClient::Abort) << 1;
    }

    void refusedElevation()
    {
        QFETCH(bool, fallbackDisabled);
        QFETCH(int, answer);
        QFETCH(int, questions);
        if (::geteuid() != 0)
            QSKIP("the helper is started directly only by root");
        qputenv("ORVO_TEST_FAIL_START", "1");
        const auto restore = qScopeGuard([] { qunsetenv("ORVO_TEST_FAIL_START"); });

        const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
        RemoteClient &client = RemoteClient::instance();
        client.init(QUuid::createUuid().toString(QUuid::WithBraces), key, Protocol::Production,
            Protocol::SuperUser);
        client.setAuthorizationFallbackDisabled(fallbackDisabled);
        QStringList texts;
        client.setQuestionHandler([&](const QString &identifier, const QString &title,
                                      const QString &text, int buttons, int) {
            texts.append(text);
            return identifier == QLatin1String("AuthorizationError")
                    && title == QLatin1String("Cannot get authorization.") && (buttons & answer)
                ? answer : int(RemoteClient::Ok);
        });

        client.setActive(true);
        QVERIFY(!client.isActive());
        QCOMPARE(texts.size(), questions);
        for (const QString &text : qAsConst(texts))
            QVERIFY2(!text.contains(key), "the key is shown in a message box");
        if (!fallbackDisabled) {
            const QString keyFile = QFileInfo(client.socketName()).path() + QLatin1String("/key");
            QVERIFY2(texts.first().contains(QLatin1String(" --start-server PRODUCTION,")
                + client.socketName() + QLatin1String(",@") + keyFile), qPrintable(texts.first()));
            QVERIFY2(!QFile::exists(keyFile), "the key file stays after an abort");
        }
    }

    void reset_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("shutdown") << false;
        QTest::newRow("destroy") << true;
    }

    void reset()
    {
        QFETCH(bool, destroy);

        RemoteClient &client = RemoteClient::instance();
        client.init(QStringLiteral("/x"), QStringLiteral("secret"), Protocol::Production,
            Protocol::SuperUser);
        client.setAuthorizationFallbackDisabled(true);
        QCOMPARE(client.socketName(), QStringLiteral("/x"));

        if (destroy)
            client.destroy();
        else
            client.shutdown();

        RemoteClient &fresh = RemoteClient::instance();
        QVERIFY(fresh.socketName().isEmpty());
        QCOMPARE(fresh.authorizationKey(), Protocol::defaultKey());
        QVERIFY(!fresh.isActive());
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--start-server") == 0) {
        if (startFails())
            return 1;
        argv[0] = const_cast<char *>(PIVRA_EXECUTABLE);
        ::execv(PIVRA_EXECUTABLE, argv);
        return 127;
    }
    QCoreApplication app(argc, argv);
    tst_RemoteClient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remoteclient.moc"
