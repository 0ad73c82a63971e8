/*
 * Tests how a RemoteObject connects, authorizes, calls and fails, against a helper played by a
 * thread of the same process. init() starts a FakeHelper for each test, startClient() points the
 * RemoteClient at its socket, and a Proxy makes the calls. The tests then compare the commands and
 * the number of connections the helper recorded. The helper needs its own thread because a call
 * blocks the test thread until the reply arrives. What both threads touch while it runs is atomic
 * or guarded by m_mutex.
 */
#include "errors.h"
#include "helpertestutils.h"
#include "protocol.h"
#include "remoteclient.h"
#include "remoteobject.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutex>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtTest/QtTest>

#include <atomic>
#include <vector>

using namespace Tessel;

// A stand-in helper on its own thread: accepts the key "good", answers every
// other request with "DefaultReply", records what it got and drops the
// connection on "Drop" without answering. "Slow" is answered after slowMs
// while other connections are served; after "Hang" nothing is read or answered
// any more, on any connection, though connections are still taken.
class FakeHelper : public QThread
{
public:
    // Only stores the path; the socket exists once run() has called listen().
    explicit FakeHelper(const QString &path)
        : m_path(path)
    {
    }

    // Returns a copy taken under the lock, since run() may append at the same moment.
    QStringList commands()
    {
        QMutexLocker locker(&m_mutex);
        return m_commands;
    }
    int connections() const { return m_connections; }
    // The flag is looked at once per round of run(), whose single waits last 20 ms at most, so
    // wait() returns soon. It has to be called before the object goes, as destroying a running
    // QThread is fatal.
    void stop() { m_stop = true; wait(); }

    // Read when a "Slow" request arrives, so a test sets it before the call.
    std::atomic<int> slowMs { 0 };

protected:
    void run() override
    {
        // Server and sockets are created here and not in the constructor, so that they belong to
        // the thread that uses them.
        QLocalServer server;
        server.listen(m_path);
        m_listening = true;
        std::vector<std::unique_ptr<QLocalSocket>> sockets;
        // An answer still owed. Keeping it in a list instead of sleeping lets the loop serve other
        // connections until it is due.
        struct Late { QLocalSocket *socket; QDeadlineTimer due; };
        std::vector<Late> late;
        // The thread runs no event loop that would send buffered data later, so each reply is
        // flushed at once.
        const auto answer = [](QLocalSocket *socket, const QByteArray &reply) {
            sendPacket(socket, Protocol::Reply, reply);
            socket->flush();
        };
        QByteArray defaultReply;
        {
            QDataStream stream(&defaultReply, QIODevice::WriteOnly);
            stream << QString::fromLatin1(Protocol::DefaultReply);
        }
        while (!m_stop) {
            // Without connections there is nothing else to do and 20 ms are fine; with some, 2 ms
            // keep the wait from delaying their requests.
            if (server.waitForNewConnection(sockets.empty() ? 20 : 2)) {
                sockets.emplace_back(server.nextPendingConnection());
                // The server is the parent of a new socket; clearing that leaves the unique_ptr as
                // its only owner.
                sockets.back()->setParent(nullptr);
                ++m_connections;
            }
            // New connections are still taken and counted above, but nothing on them is read, so a
            // probe connects and gets no reply.
            if (m_silent)
                continue;
            for (auto it = late.begin(); it != late.end();) {
                if (!it->due.hasExpired()) {
                    ++it;
                    continue;
                }
                answer(it->socket, defaultReply);
                it = late.erase(it);
            }
            for (auto it = sockets.begin(); it != sockets.end() && !m_silent;) {
                QLocalSocket *socket = it->get();
                // A wait is allowed only for a single connection. With several, an idle one would
                // hold up the others, so each is just polled.
                socket->waitForReadyRead(sockets.size() == 1 ? 20 : 0);
                QByteArray command;
                QByteArray data;
                bool dropped = false;
                // Handles the packets that have already arrived. The flag is tested first, so a
                // request behind "Hang" stays unread.
                while (!m_silent && receivePacket(socket, &command, &data)) {
                    {
                        // Recorded before it is answered, so a test whose call has returned finds
                        // the command in the list without waiting.
                        QMutexLocker locker(&m_mutex);
                        m_commands.append(QString::fromLatin1(command));
                    }
                    if (command == "Drop") {
                        dropped = true;
                        break;
                    }
                    if (command == "Hang") {
                        m_silent = true;
                    } else if (command == "Slow") {
                        late.push_back({ socket, QDeadlineTimer(slowMs.load()) });
                    } else if (command == Protocol::Authorize) {
                        // The request carries the key as a QString and the reply is a single bool.
                        QString key;
                        QDataStream request(data);
                        request >> key;
                        QByteArray reply;
                        QDataStream stream(&reply, QIODevice::WriteOnly);
                        stream << (key == QLatin1String("good"));
                        answer(socket, reply);
                    } else {
                        answer(socket, defaultReply);
                    }
                }
                if (dropped) {
                    // The socket goes only after the packet loop, which still uses it; erase()
                    // destroys it and gives the next position.
                    socket->close();
                    it = sockets.erase(it);
                } else {
                    ++it;
                }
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
    std::atomic<bool> m_silent { false };
};

// Makes the connecting and calling functions of RemoteObject available to the tests. The argument
// 7 only fills the request, as FakeHelper never looks at it.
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
    // Shared by all tests, so each of them uses the same socket path "s".
    QTemporaryDir m_dir;
    std::unique_ptr<FakeHelper> m_helper;

    // Debug mode makes the client use the helper that is already listening instead of starting
    // one. The key decides whether FakeHelper accepts the connection.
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
        // A socket file left at this path would make listen() fail.
        QFile::remove(m_dir.filePath(QLatin1String("s")));
        m_helper = std::make_unique<FakeHelper>(m_dir.filePath(QLatin1String("s")));
        m_helper->start();
        // A proxy that connected before the server listens would be turned away, so the test waits
        // for the thread.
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
        // Gives the helper's thread time to take a connection, which would then show in the count.
        QTest::qWait(100);
        QCOMPARE(m_helper->connections(), 0);
    }

    void refusedKey()
    {
        startClient(QLatin1String("bad"));
        Proxy proxy;
        QVERIFY(!proxy.connect());
        QVERIFY(!proxy.isConnectedToServer());
        // Nothing follows the refused key: "Create" is sent only after the helper has accepted it.
        QCOMPARE(m_helper->commands(), QStringList { QLatin1String("Authorize") });
    }

    void oneConnectionPerProxy()
    {
        startClient(QLatin1String("good"));
        Proxy proxy;
        QVERIFY(proxy.connect());
        proxy.call(QLatin1String("QProcess::one"));
        // Connecting again while connected must reuse the connection, so "Authorize" and "Create"
        // appear once in the list below.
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
            // Reached only when the call returns normally; a lost reply must not pass for a
            // success.
            QFAIL("no error although the helper dropped the connection");
        } catch (const Error &error) {
            // The same text as for a helper that stops answering, whatever the socket saw.
            QCOMPARE(error.message(), QLatin1String("Cannot read all data after sending "
                "command: Drop. Bytes expected: 0, Bytes received: 0. Error: The privileged helper "
                "stopped answering."));
        }
        QVERIFY(proxy.connect());
        proxy.call(QLatin1String("QProcess::after"));
        // The second connection goes through "Authorize" and "Create" again, since the helper
        // knows nothing of the first one.
        QCOMPARE(m_helper->connections(), 2);
        QCOMPARE(m_helper->commands(), (QStringList { QLatin1String("Authorize"), QLatin1String("Create"),
            QLatin1String("Drop"), QLatin1String("Authorize"), QLatin1String("Create"),
            QLatin1String("QProcess::after") }));
    }

    // A helper that stops answering mid-call ends the call with the reason within
    // the keep-alive interval (probing once), and later calls fail at once; a helper
    // busy for longer than the interval but answering elsewhere is waited for.
    void stalledHelper_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("answers");
        QTest::newRow("stops answering") << QStringLiteral("Hang") << false;
        QTest::newRow("busy but alive") << QStringLiteral("Slow") << true;
    }

    void stalledHelper()
    {
        QFETCH(QString, command);
        QFETCH(bool, answers);
        static constexpr int Interval = 300;
        const QByteArray previous = qgetenv("ORVO_HELPER_KEEPALIVE_MS");
        const auto restore = qScopeGuard([&previous] {
            // A null array means that the variable was not set, and it is then removed rather than
            // set to an empty value.
            if (previous.isNull())
                qunsetenv("ORVO_HELPER_KEEPALIVE_MS");
            else
                qputenv("ORVO_HELPER_KEEPALIVE_MS", previous);
        });
        qputenv("ORVO_HELPER_KEEPALIVE_MS", QByteArray::number(Interval));
        // The slow answer takes 4 * 300 = 1200 ms, so several silent intervals pass before it and
        // the client has to find out whether the helper is alive.
        m_helper->slowMs = 4 * Interval;
        startClient(QLatin1String("good"));
        Proxy proxy;
        QVERIFY(proxy.connect());
        // Connected before the helper goes silent, to check below that an open connection fails
        // quickly too.
        Proxy connected;
        QVERIFY(connected.connect());

        QElapsedTimer timer;
        timer.start();
        QString failure;
        // The message is kept and judged later, because an error is expected in one row and wrong
        // in the other.
        try {
            proxy.call(command);
        } catch (const Error &error) {
            failure = error.message();
        }
        const qint64 elapsed = timer.elapsed();
        if (answers) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QVERIFY2(elapsed >= 4 * Interval, "the slow answer came early");
            // Probes asked meanwhile whether the helper still answers.
            QVERIFY(m_helper->connections() > 1);
            // The connection has to stay usable after the long wait.
            proxy.call(QLatin1String("QProcess::after"));
            return;
        }
        QVERIFY2(failure.startsWith(QLatin1String("Cannot read all data after sending command: Hang. "
            "Bytes expected: 0, Bytes received: 0. Error: The privileged helper stopped answering.")),
            qPrintable(failure));
        // Bound: one silent interval and one unanswered probe; far below the 5 s default.
        QVERIFY2(elapsed < 4500, qPrintable(QString::number(elapsed)));
        // Taken after the failed call, so it includes the connections made for probing.
        const int connections = m_helper->connections();
        timer.restart();
        // Nor does a proxy whose connection was made before.
        QVERIFY_THROWS_EXCEPTION(Error, connected.call(QLatin1String("QProcess::after")));
        // Less than one interval of 300 ms means that the client remembered the silence and did
        // not wait it out again.
        QVERIFY2(timer.elapsed() < Interval, "a call on an open connection waited for the silent helper again");
        timer.restart();
        Proxy later;
        QVERIFY(!later.connect());
        QVERIFY2(timer.elapsed() < Interval, "a later call waited for the silent helper again");
        // An unchanged count shows that the new proxy failed without even connecting to the
        // helper.
        QCOMPARE(m_helper->connections(), connections);
    }
};

QTEST_GUILESS_MAIN(tst_RemoteObject)

#include "tst_remoteobject.moc"
