// File access through the privileged helper against the same access done locally:
//   helperfilesbench run <pivra> <files> <idle seconds>
// stat (QFileInfo size and modification time, fresh each time) and QFile::copy of
// <files> small files, each in blocks taken in turn with the local run; then the idle
// cost of a process wrapper connected to the helper while its program sleeps:
// requests per second (packets counted by a relay between the two) and CPU time of
// both sides.
#include "helperprocess.h"
#include "protocol.h"
#include "qprocesswrapper.h"
#include "remoteclient.h"
#include "remotefileenginehandler.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace Tessel;

// Takes the list by value, so sorting leaves the caller's block order alone. The list must not be
// empty. With the five blocks of a run it returns index 2, the true middle; an even count would
// give the upper of the two middle values.
static double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Passes the bytes of each connection on to the helper and counts the packets the
// client sends; it runs on a thread of its own, since the client's calls block.
class Relay : public QObject
{
public:
    Relay(const QString &listen, const QString &target)
        : m_listen(listen)
        , m_target(target)
        , m_server(this)
    {
    }

    // Has to run on the relay's own thread, because the sockets made here belong to the thread
    // that creates them. It returns once the server listens, so a caller that waits for it can
    // connect straight away.
    void start()
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *client = m_server.nextPendingConnection()) {
                // A child of the client socket: when the client disconnects and is deleted, its
                // connection to the helper goes with it.
                auto *helper = new QLocalSocket(client);
                helper->connectToServer(m_target);
                helper->waitForConnected(5000);
                // Bytes of a packet that has not arrived whole yet. They must survive from one
                // readyRead to the next, so they live on the heap until the client socket is
                // destroyed.
                auto *pending = new QByteArray;
                connect(client, &QObject::destroyed, this, [pending] { delete pending; });
                connect(client, &QLocalSocket::readyRead, helper, [this, client, helper, pending] {
                    const QByteArray bytes = client->readAll();
                    // Forwarded at once, whole packet or not; the copy in pending serves the count
                    // alone.
                    helper->write(bytes);
                    pending->append(bytes);
                    // A packet is a 4-byte length and that many bytes, and one read may hold
                    // several or a part of one. With lengths 10 and 20 and 30 bytes read, the
                    // first 14 are counted and removed; the remaining 16 stay until all 24 of the
                    // second are there.
                    while (pending->size() >= 4) {
                        qint32 length = 0;
                        std::memcpy(&length, pending->constData(), 4);
                        if (pending->size() < 4 + length)
                            break;
                        pending->remove(0, 4 + length);
                        ++packets;
                    }
                });
                // Answers pass back uncounted, so a request and its reply add one to packets, not
                // two.
                connect(helper, &QLocalSocket::readyRead, client, [client, helper] {
                    client->write(helper->readAll());
                });
                connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            }
        });
        m_server.listen(m_listen);
    }

    // Incremented on the relay's thread and read from the main thread during the measurement,
    // hence atomic.
    std::atomic<qint64> packets { 0 };

private:
    QString m_listen;
    QString m_target;
    // Given the relay as parent in the constructor, so that moveToThread takes the server along; a
    // member without a parent would stay on the old thread.
    QLocalServer m_server;
};

// User plus system CPU time of a process in milliseconds. Read with the system's own
// calls: a QFile would go through the helper while remote mode is on and be counted.
static double cpuMilliseconds(qint64 pid)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[1024];
    const ssize_t count = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (count <= 0)
        return -1;
    const QByteArray stat(buffer, int(count));
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // split starts after the last one. Index 0 is then the third field of the line, the state, and
    // indexes 11 and 12 are fields 14 and 15, user and system time in clock ticks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(fields.value(11).toLongLong() + fields.value(12).toLongLong());
    // At 100 ticks per second, 250 ticks become 2500 ms.
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Elapsed time of one pass, or -1 when the work reports failure; no real time is negative, so run
// can look for -1 in its lists afterwards.
static double seconds(const std::function<bool()> &work)
{
    QElapsedTimer timer;
    timer.start();
    if (!work())
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

static int run(const QString &pivra, int files, int idleSeconds)
{
    QTemporaryDir dir;
    const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
    QProcess helper;
    const QString socket = dir.filePath(QLatin1String("helper"));
    if (!HelperProcess::start(helper, pivra, socket, key)) {
        std::fprintf(stderr, "cannot start the helper\n");
        return 1;
    }

    const QString source = dir.filePath(QLatin1String("source"));
    QDir().mkpath(source);
    QStringList names;
    for (int i = 0; i < files; ++i) {
        names.append(QStringLiteral("file%1.txt").arg(i));
        QFile file(source + QLatin1Char('/') + names.last());
        // Sizes run from 100 to 999 bytes and repeat after 900 files: file 0 has 100 bytes, file
        // 899 has 999, file 900 has 100 again.
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(100 + i % 900, 'f')) < 0)
            return 1;
    }

    RemoteClient::instance().init(socket, key, Protocol::Debug, Protocol::User);
    const RemoteFileEngineHandler handler;
    // Builds a new QFileInfo for each name, since an existing one caches what it has read. The sum
    // makes use of both values; with no files it stays 0 and the pass counts as failed.
    const auto statAll = [&] {
        qint64 total = 0;
        for (const QString &name : std::as_const(names)) {
            const QFileInfo info(source + QLatin1Char('/') + name);
            if (!info.exists()) {
                std::fprintf(stderr, "cannot stat %s\n", qPrintable(info.filePath()));
                return false;
            }
            total += info.size() + (info.lastModified().isValid() ? 0 : 1);
        }
        return total > 0;
    };
    // Numbers the target directories across all blocks, because QFile::copy does not overwrite an
    // existing file. Local passes get copy1, copy3 and so on, remote ones copy2, copy4 up to
    // copy10.
    int copyRound = 0;
    const auto copyAll = [&] {
        const QString target = dir.filePath(QStringLiteral("copy%1").arg(++copyRound));
        if (!QDir().mkpath(target)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(target));
            return false;
        }
        for (const QString &name : std::as_const(names)) {
            QFile file(source + QLatin1Char('/') + name);
            if (!file.copy(target + QLatin1Char('/') + name)) {
                std::fprintf(stderr, "cannot copy %s: %s\n", qPrintable(file.fileName()),
                    qPrintable(file.errorString()));
                return false;
            }
        }
        return true;
    };

    static constexpr int Blocks = 5;
    QList<double> statLocal, statRemote, copyLocal, copyRemote;
    for (int block = 0; block < Blocks; ++block) {
        RemoteClient::instance().setActive(false);
        statLocal.append(seconds(statAll));
        copyLocal.append(seconds(copyAll));
        RemoteClient::instance().setActive(true);
        statRemote.append(seconds(statAll));
        copyRemote.append(seconds(copyAll));
    }
    for (const QList<double> *list : { &statLocal, &statRemote, &copyLocal, &copyRemote }) {
        if (list->contains(-1)) {
            std::fprintf(stderr, "a file operation failed\n");
            return 1;
        }
    }

    // Idle: a process sleeps in the helper and nothing happens.
    double requestsPerSecond = 0, ownCpu = 0, helperCpu = 0;
    {
        QThread relayThread;
        Relay relay(dir.filePath(QLatin1String("relay")), socket);
        relay.moveToThread(&relayThread);
        relayThread.start();
        // Blocks until the relay listens; otherwise the wrapper below could try to connect before
        // the socket exists.
        QMetaObject::invokeMethod(&relay, [&relay] { relay.start(); }, Qt::BlockingQueuedConnection);
        // From here the client is pointed at the relay's socket. The key stays the helper's, as
        // the relay only hands bytes through.
        RemoteClient::instance().init(dir.filePath(QLatin1String("relay")), key, Protocol::Debug,
            Protocol::User);
        RemoteClient::instance().setActive(true);
        {
            QProcessWrapper sleeper;
            // Sleeps five seconds longer than the measured window, so that the program's end does
            // not fall into it.
            sleeper.start(QLatin1String("/bin/sleep"), { QString::number(idleSeconds + 5) });
            if (!sleeper.waitForStarted()) {
                std::fprintf(stderr, "cannot start a process in the helper\n");
                return 1;
            }
            const qint64 self = QCoreApplication::applicationPid();
            // The starting values are taken after the process has started, which keeps the
            // requests of connecting and starting out of the idle figures.
            const qint64 packetsBefore = relay.packets;
            const double ownBefore = cpuMilliseconds(self);
            const double helperBefore = cpuMilliseconds(helper.processId());
            // An event loop instead of a plain sleep, so that timers and signals on this thread
            // keep running as in a real program.
            QEventLoop loop;
            QTimer::singleShot(idleSeconds * 1000, &loop, &QEventLoop::quit);
            loop.exec();
            // 30 packets in 10 idle seconds give 3.0 requests per second.
            requestsPerSecond = double(relay.packets - packetsBefore) / idleSeconds;
            // Covers the whole process, so the relay's thread is part of this figure.
            ownCpu = (cpuMilliseconds(self) - ownBefore) / idleSeconds;
            helperCpu = (cpuMilliseconds(helper.processId()) - helperBefore) / idleSeconds;
            sleeper.kill();
            sleeper.waitForFinished(5000);
        }
        RemoteClient::instance().setActive(false);
        // Comes after the block of the sleeper, whose last calls still need the relay. The thread
        // must have ended before the relay and the QThread are destroyed.
        relayThread.quit();
        relayThread.wait();
    }
    RemoteClient::instance().setActive(false);
    // Uses the helper's own socket, since the relay is gone by now.
    HelperProcess::shutdown(helper, socket, key);

    std::printf("%-40s %12s %12s %8s\n", "benchmark (median of 5 blocks)", "helper", "local", "ratio");
    // The ratio is helper time over local time: 0.200 s against 0.050 s prints 4.0.
    std::printf("%-40s %10.3f s %10.3f s %8.1f\n", qPrintable(QStringLiteral("stat of %1 files").arg(files)),
        median(statRemote), median(statLocal), median(statRemote) / median(statLocal));
    std::printf("%-40s %10.3f s %10.3f s %8.1f\n", qPrintable(QStringLiteral("copy of %1 files").arg(files)),
        median(copyRemote), median(copyLocal), median(copyRemote) / median(copyLocal));
    std::printf("idle process wrapper: %.1f requests/s, CPU %.2f ms/s here and %.2f ms/s in the helper\n",
        requestsPerSecond, ownCpu, helperCpu);
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("run") && arguments.size() == 5)
        return run(arguments.at(2), arguments.at(3).toInt(), arguments.at(4).toInt());
    std::fprintf(stderr, "usage: helperfilesbench run <pivra> <files> <idle seconds>\n");
    return 2;
}
