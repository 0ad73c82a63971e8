#include "remoteclient.h"

#include <QtCore/QDir>
#include <QtTest/QTest>

using namespace Tessel;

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

    void remoteModeStaysOff_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("debug") << int(Protocol::Debug);
        QTest::newRow("production") << int(Protocol::Production);
    }

    // The helper cannot be started yet: asking for remote mode must leave every
    // caller on its local path instead of pretending to forward.
    void remoteModeStaysOff()
    {
        QFETCH(int, mode);

        RemoteClient &client = RemoteClient::instance();
        QVERIFY(!client.isActive());
        client.init(QStringLiteral("/x"), QStringLiteral("key"), Protocol::Mode(mode),
            Protocol::SuperUser);
        client.setActive(true);
        QVERIFY(!client.isActive());
        client.setActive(false);
        QVERIFY(!client.isActive());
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

QTEST_GUILESS_MAIN(tst_RemoteClient)

#include "tst_remoteclient.moc"
