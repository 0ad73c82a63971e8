#include "errors.h"
#include "helpertestutils.h"
#include "protocol.h"
#include "remoteclient.h"
#include "remoteobject.h"

#include <QtCore/QMutex>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtTest/QtTest>

#include <atomic>

using namespace Tessel;

// A stand-in helper on its own thread: accepts the key "good", answers every
// other request with "DefaultReply", records what it got and drops the
// connection on "Drop" without answering.
class FakeHelper : public QThread
{
public:
    explicit FakeHelper(const QString &path)
        : m_path(path)
    {
    }

    QStringList commands()
    {
        QMutexLocker locker(&m_mutex);
        return m_commands;
    }
    int connections() const { return m_connections; }
    void stop() { m_stop = true; wait(); }

protected:
    void run() override
    {
        QLocalServer server;
        server.listen(m_path);
        m_listening = true;
        std::unique_ptr<QLocalSocket> socket;
        while (!m_stop) {
            if (server.waitForNewConnection(20)) {
                socket.reset(server.nextPendingConnection());
                socket->setParent(nullptr);
                ++m_connections;
            }
            if (!socket)
                continue;
            socket->waitForReadyRead(20);
            QByteArray command;
            QByteArray data;
            while (socket && receivePacket(socket.get(), &command, &data)) {
                {
                    QMutexLocker locker(&m_mutex);
                    m_commands.append(QString::fromLatin1(command));
                }
                QByteArray reply;
                QDataStream stream(&reply, QIODevice::WriteOnly);
                if (command == "Drop") {
                    socket->close();
                    socket.reset();
                    break;
                }
                if (command == Protocol::Authorize) {
                    QString key;
                    QDataStream request(data);
                    request >> key;
                    stream << (key == QLatin1String("good"));
                } else {
                    stream << QString::fromLatin1(Protocol::DefaultReply);
                }
                sendPacket(socket.get(), Protocol::Reply, reply);
                socket->flush();
            }
        }
    }

public:
    std::atomic<bool> m_listening { false };

private:
    QString m_path;
    QMutex m_mutex;
    QStringList m_commands;
    std::atomic<int> m_connections { 0 };
    std::atomic<bool> m_stop { false };
};

class Proxy : public RemoteObject
{
public:
    Proxy()
        : RemoteObject(QStringLiteral("QProcess"))
    {
    }
    bool connect() { return connectToServer(); }
    void call(const QString &command) { callRemoteMethodDefaultReply(command, qint32(7)); }
};

class tst_RemoteObject : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakeHelper> m_helper;

    void startClient(const QString &key)
    {
        RemoteClient::instance().init(m_dir.filePath(QLatin1String("s")), key, Protocol::Debug,
            Protocol::User);
        RemoteClient::instance().setActive(true);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(m_dir.filePath(QLatin1String("s")));
        m_helper = std::make_unique<FakeHelper>(m_dir.filePath(QLatin1String("s")));
        m_helper->start();
        QTRY_VERIFY(m_helper->m_listening);
    }

    void cleanup()
    {
        m_helper->stop();
        RemoteClient::instance().destroy();
    }

    void remoteModeOff()
    {
        RemoteClient::instance().init(m_dir.filePath(QLatin1String("s")), QLatin1String("good"),
            Protocol::Debug, Protocol::User);
        Proxy proxy;
        QVERIFY(!proxy.connect());
        QTest::qWait(100);
        QCOMPARE(m_helper->connections(), 0);
    }

    void refusedKey()
    {
        startClient(QLatin1String("bad"));
        Proxy proxy;
        QVERIFY(!proxy.connect());
        QVERIFY(!proxy.isConnectedToServer());
        QCOMPARE(m_helper->commands(), QStringList { QLatin1String("Authorize") });
    }

    void oneConnectionPerProxy()
    {
        startClient(QLatin1String("good"));
        Proxy proxy;
        QVERIFY(proxy.connect());
        proxy.call(QLatin1String("QProcess::one"));
        QVERIFY(proxy.connect());
        proxy.call(QLatin1String("QProcess::two"));
        QVERIFY(proxy.isConnectedToServer());
        QCOMPARE(m_helper->connections(), 1);
        QCOMPARE(m_helper->commands(), (QStringList { QLatin1String("Authorize"), QLatin1String("Create"),
            QLatin1String("QProcess::one"), QLatin1String("QProcess::two") }));

        RemoteClient::instance().setActive(false);
        QVERIFY2(!proxy.isConnectedToServer(), "connected although remote mode is off");
    }

    // A reply that never comes is an error naming the command; the next call starts over.
    void droppedConnection()
    {
        startClient(QLatin1String("good"));
        Proxy proxy;
        QVERIFY(proxy.connect());
        try {
            proxy.call(QLatin1String("Drop"));
            QFAIL("no error although the helper dropped the connection");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(QLatin1String("Cannot read all data after sending "
                "command: Drop. Bytes expected: 0, Bytes received: 0. Error: ")), qPrintable(error.message()));
        }
        QVERIFY(proxy.connect());
        proxy.call(QLatin1String("QProcess::after"));
        QCOMPARE(m_helper->connections(), 2);
        QCOMPARE(m_helper->commands(), (QStringList { QLatin1String("Authorize"), QLatin1String("Create"),
            QLatin1String("Drop"), QLatin1String("Authorize"), QLatin1String("Create"),
            QLatin1String("QProcess::after") }));
    }
};

QTEST_GUILESS_MAIN(tst_RemoteObject)

#include "tst_remoteobject.moc"
