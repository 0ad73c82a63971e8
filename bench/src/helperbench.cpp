// Calls through the privileged helper against a bare local socket pair:
//   helperbench run <pivra> <rounds> <transfers>  prints both and their ratios
//   helperbench echo <socket>                     the bare pair's other end
//   helperbench archive <pivra> <archive> <runs>  unpacks through the helper and locally
// The bare pair frames with a 4-byte length and answers a small message with
// itself and a large one with one byte, as little as any request-reply pair does.
#include "helperprocess.h"
#include "libarchivearchive.h"
#include "libarchivewrapper.h"
#include "protocol.h"
#include "remoteclient.h"
#include "remoteobject.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Tessel;

static constexpr int Payload = 1024 * 1024;

class Proxy : public RemoteObject
{
public:
    Proxy()
        : RemoteObject(QString::fromLatin1(Protocol::QProcess))
    {
    }
    bool connect() { return connectToServer(); }
    qint32 state() { return callRemoteMethod<qint32>(QString::fromLatin1(Protocol::QProcessGetState)); }
    // A command the helper reads whole and answers with its default reply: the
    // transport alone, without a process's pipe behind it.
    void write(const QByteArray &data)
    {
        callRemoteMethodDefaultReply(QStringLiteral("QProcess::transferProbe"), data);
    }
};

static bool readExactly(QLocalSocket &socket, char *buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(30000))
            return false;
        const qint64 got = socket.read(buffer + done, size - done);
        if (got < 0)
            return false;
        done += got;
    }
    return true;
}

static bool writeAll(QLocalSocket &socket, const QByteArray &bytes)
{
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(30000))
            return false;
    }
    return true;
}

static int echo(const QString &name)
{
    QLocalServer server;
    if (!server.listen(name))
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    if (!server.waitForNewConnection(30000))
        return 1;
    QLocalSocket *socket = server.nextPendingConnection();
    QByteArray buffer(Payload, '\0');
    for (;;) {
        qint32 length = 0;
        if (!readExactly(*socket, reinterpret_cast<char *>(&length), 4) || length < 0 || length > Payload
            || !readExactly(*socket, buffer.data(), length)) {
            return 0;
        }
        const QByteArray answer = length <= 64
            ? QByteArray(reinterpret_cast<const char *>(&length), 4) + buffer.left(length) : QByteArray(1, 'k');
        if (!writeAll(*socket, answer))
            return 1;
    }
}

static double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

static int run(const QString &pivra, int rounds, int transfers)
{
    QTemporaryDir dir;
    const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
    const QByteArray data(Payload, 'd');

    QProcess helper;
    const QString helperSocket = dir.filePath(QLatin1String("helper"));
    if (!HelperProcess::start(helper, pivra, helperSocket, key)) {
        std::fprintf(stderr, "cannot start the helper\n");
        return 1;
    }
    QProcess echoer;
    const QString bareSocket = dir.filePath(QLatin1String("bare"));
    if (!HelperProcess::startAndWait(echoer, QCoreApplication::applicationFilePath(),
            { QLatin1String("echo"), bareSocket },
            QByteArray())) {
        std::fprintf(stderr, "cannot start the echo server\n");
        return 1;
    }

    RemoteClient::instance().init(helperSocket, key, Protocol::Debug, Protocol::User);
    RemoteClient::instance().setActive(true);
    auto proxy = std::make_unique<Proxy>();
    if (!proxy->connect() || proxy->state() != qint32(QProcess::NotRunning)) {
        std::fprintf(stderr, "the helper does not answer\n");
        return 1;
    }
    QLocalSocket bare;
    bare.connectToServer(bareSocket);
    if (!bare.waitForConnected(5000))
        return 1;
    const auto frame = [](const QByteArray &payload) {
        const qint32 length = qint32(payload.size());
        return QByteArray(reinterpret_cast<const char *>(&length), 4) + payload;
    };
    const QByteArray small = frame(QByteArray("QProcess::state"));
    const QByteArray large = frame(data);
    QByteArray answer(64, '\0');

    // Blocks of both, taken in turn, so that the load of the machine falls on both alike.
    static constexpr int Blocks = 7;
    QList<double> oursRound, bareRound, oursTransfer, bareTransfer;
    QElapsedTimer timer;
    for (int block = 0; block < Blocks; ++block) {
        timer.start();
        for (int i = 0; i < rounds / Blocks; ++i)
            proxy->state();
        oursRound.append(double(timer.nsecsElapsed()) / (rounds / Blocks) / 1000.0);
        timer.start();
        for (int i = 0; i < rounds / Blocks; ++i) {
            if (!writeAll(bare, small) || !readExactly(bare, answer.data(), small.size()))
                return 1;
        }
        bareRound.append(double(timer.nsecsElapsed()) / (rounds / Blocks) / 1000.0);
        timer.start();
        for (int i = 0; i < transfers / Blocks; ++i)
            proxy->write(data);
        oursTransfer.append(double(transfers / Blocks) / (double(timer.nsecsElapsed()) / 1e9));
        timer.start();
        for (int i = 0; i < transfers / Blocks; ++i) {
            if (!writeAll(bare, large) || !readExactly(bare, answer.data(), 1))
                return 1;
        }
        bareTransfer.append(double(transfers / Blocks) / (double(timer.nsecsElapsed()) / 1e9));
    }
    proxy.reset();
    bare.disconnectFromServer();
    echoer.waitForFinished(10000);

    HelperProcess::shutdown(helper, helperSocket, key);

    const double round = median(oursRound), bareRoundTime = median(bareRound);
    const double transfer = median(oursTransfer), bareTransferRate = median(bareTransfer);
    std::printf("%-34s %12s %12s %8s\n", "benchmark (median of 7 blocks)", "helper", "bare pair", "ratio");
    std::printf("%-34s %9.1f us %9.1f us %8.2f  (goal <= 1.50)\n", "round trip of QProcess::state",
        round, bareRoundTime, round / bareRoundTime);
    std::printf("%-34s %7.0f MiB/s %7.0f MiB/s %8.2f  (goal >= 0.80)\n", "1 MiB transfers", transfer,
        bareTransferRate, transfer / bareTransferRate);
    return 0;
}

// Files and their bytes below root: two unpacks of one archive agree on both.
static QPair<qint64, qint64> treeSize(const QString &root)
{
    QPair<qint64, qint64> size(0, 0);
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++size.first;
        size.second += it.fileInfo().size();
    }
    return size;
}

// One unpack by the factory's handler into a fresh directory, as the Extract operation
// makes it (open, then extract; total 0 when the count is not known): its seconds, or -1.
static double unpackOnce(const QString &archivePath, const QString &target, quint64 total)
{
    QElapsedTimer timer;
    timer.start();
    LibArchiveWrapper archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly) || !(total == 0 ? archive.extract(target) : archive.extract(target, total))) {
        std::fprintf(stderr, "unpacking into %s failed: %s\n", qPrintable(target), qPrintable(archive.errorString()));
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

// Unpacks one archive in turn through the helper and locally, first without a known
// count (through the helper the count comes first, locally it runs alongside), then
// with the count given, as after a listing.
static int unpack(const QString &pivra, const QString &archivePath, int runs)
{
    QTemporaryDir dir;
    const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
    QProcess helper;
    const QString helperSocket = dir.filePath(QLatin1String("helper"));
    if (!HelperProcess::start(helper, pivra, helperSocket, key)) {
        std::fprintf(stderr, "cannot start the helper\n");
        return 1;
    }
    RemoteClient::instance().init(helperSocket, key, Protocol::Debug, Protocol::User);
    LibArchiveArchive counter(archivePath);
    const quint64 count = counter.open(QIODevice::ReadOnly) ? counter.totalFiles() : 0;

    // helper and local, without and with the count
    QList<double> times[2][2];
    QPair<qint64, qint64> size;
    // A first round warms the caches and is not counted.
    for (int round = 0; round <= runs; ++round) {
        for (int known = 0; known < 2; ++known) {
            for (int local = 0; local < 2; ++local) {
                const QString target = dir.filePath(QStringLiteral("t%1%2%3").arg(round).arg(known).arg(local));
                RemoteClient::instance().setActive(local == 0);
                const double seconds = unpackOnce(archivePath, target, known ? count : 0);
                if (seconds < 0)
                    return 1;
                const QPair<qint64, qint64> unpacked = treeSize(target);
                if (unpacked.first == 0 || (size.first != 0 && unpacked != size)) {
                    std::fprintf(stderr, "the unpacked trees differ\n");
                    return 1;
                }
                size = unpacked;
                QDir(target).removeRecursively();
                if (round > 0)
                    times[known][local].append(seconds);
            }
        }
        if (round > 0) {
            std::fprintf(stderr, "run %d: helper %.3f s, local %.3f s; count given: helper %.3f s, local %.3f s\n",
                round, times[0][0].last(), times[0][1].last(), times[1][0].last(), times[1][1].last());
        }
    }
    RemoteClient::instance().setActive(false);
    HelperProcess::shutdown(helper, helperSocket, key);

    const QString name = QStringLiteral("%1 (%2 MiB, %3 files)").arg(QFileInfo(archivePath).fileName())
        .arg(QFileInfo(archivePath).size() >> 20).arg(size.first);
    std::printf("%-44s %10s %10s %8s\n", "unpack (median)", "helper", "local", "ratio");
    for (int known = 0; known < 2; ++known) {
        const double ours = median(times[known][0]), reference = median(times[known][1]);
        std::printf("%-44s %8.3f s %8.3f s %8.2f  (goal <= 1.50)\n",
            qPrintable(name + (known ? QLatin1String(", count given") : QString())), ours, reference,
            ours / reference);
    }
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("echo") && arguments.size() == 3)
        return echo(arguments.at(2));
    if (arguments.value(1) == QLatin1String("run") && arguments.size() == 5)
        return run(arguments.at(2), arguments.at(3).toInt(), arguments.at(4).toInt());
    if (arguments.value(1) == QLatin1String("archive") && arguments.size() == 5)
        return unpack(arguments.at(2), arguments.at(3), arguments.at(4).toInt());
    std::fprintf(stderr, "usage: helperbench run <pivra> <rounds> <transfers> | echo <socket>"
        " | archive <pivra> <archive> <runs>\n");
    return 2;
}
