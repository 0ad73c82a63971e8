// Calls through the privileged helper against a bare local socket pair:
//   helperbench run <pivra> <rounds> <transfers>  prints both and their ratios
//   helperbench echo <socket>                     the bare pair's other end
//   helperbench archive <pivra> <archive> <runs>  unpacks through the helper and locally, by
//                                                 the handler and by the Extract operation
// The bare pair frames with a 4-byte length and answers a small message with
// itself and a large one with one byte, as little as any request-reply pair does.
#include "archivefactory.h"
#include "extractarchiveoperation.h"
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
    qint32 state() { return callRemoteMethod<qint32>(QString::fromLatin1(Protocol::QProcessState)); }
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

// The Extract operation as an install runs it (backup, then perform) into a fresh
// directory; with occupied, the directory holds a file that is not in the archive, so
// that a local extraction lists first as well. Leaves the unpacked tree alone in target.
static double extractOnce(const QString &archivePath, const QString &target, bool occupied,
    double *backupSeconds)
{
    const QString before = target + QLatin1String("/installed-before");
    if (occupied) {
        QDir().mkpath(target);
        QFile file(before);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return -1;
    }
    QElapsedTimer timer;
    timer.start();
    ExtractArchiveOperation operation;
    operation.setArguments({ archivePath, target });
    operation.backup();
    *backupSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (operation.error() != 0 || !operation.performOperation()) {
        std::fprintf(stderr, "the Extract operation into %s failed: %s\n", qPrintable(target),
            qPrintable(operation.errorString()));
        return -1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Not unpacked: the operation's record of its files and what was there before.
    QDir(target + QLatin1String("/installerResources")).removeRecursively();
    QFile::remove(before);
    return seconds;
}

// The listing an Extract operation through the helper makes before it extracts into an
// occupied directory.
static double listOnce(const QString &archivePath, qint64 *entries)
{
    QElapsedTimer timer;
    timer.start();
    LibArchiveWrapper archive(archivePath);
    *entries = archive.open(QIODevice::ReadOnly) ? archive.list().size() : 0;
    return double(timer.nsecsElapsed()) / 1e9;
}

// Unpacks one archive in turn through the helper and locally: by the handler without
// a known count (on both sides it is counted alongside the extraction) and with the count given, as after a listing; then by the Extract operation into an
// empty directory and into one that holds a file. The listing alone is timed locally.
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
    // As the program registers it: the operation's archives go through the helper when it is active.
    LibArchiveWrapper::registerInArchiveFactory();
    if (!qobject_cast<LibArchiveWrapper *>(std::unique_ptr<AbstractArchive>(
            ArchiveFactory::instance().create(archivePath)).get())) {
        std::fprintf(stderr, "the archive factory does not hand out the helper's handler\n");
        return 1;
    }
    LibArchiveArchive counter(archivePath);
    const quint64 count = counter.open(QIODevice::ReadOnly) ? counter.totalFiles() : 0;

    enum Way { Uncounted, Counted, Operation, OperationOccupied, Ways };
    static const char *const wayNames[Ways] = { "handler", "handler, count given", "Extract operation",
        "Extract operation, occupied target" };
    // [way][local]
    QList<double> times[Ways][2];
    // The operation's backup alone, into an empty directory: [local]
    QList<double> backups[2];
    QList<double> listings;
    QPair<qint64, qint64> size;
    // A first round warms the caches and is not counted.
    for (int round = 0; round <= runs; ++round) {
        for (int way = 0; way < Ways; ++way) {
            for (int local = 0; local < 2; ++local) {
                const QString target = dir.filePath(QStringLiteral("t%1%2%3").arg(round).arg(way).arg(local));
                RemoteClient::instance().setActive(local == 0);
                double backup = 0;
                const double seconds = way >= Operation
                    ? extractOnce(archivePath, target, way == OperationOccupied, &backup)
                    : unpackOnce(archivePath, target, way == Counted ? count : 0);
                if (seconds < 0)
                    return 1;
                // A fast wrong unpack never counts: every way leaves the same tree.
                const QPair<qint64, qint64> unpacked = treeSize(target);
                if (unpacked.first == 0 || (size.first != 0 && unpacked != size)) {
                    std::fprintf(stderr, "the unpacked trees differ (%s)\n", wayNames[way]);
                    return 1;
                }
                size = unpacked;
                QDir(target).removeRecursively();
                if (round > 0)
                    times[way][local].append(seconds);
                if (round > 0 && way == Operation)
                    backups[local].append(backup);
            }
        }
        RemoteClient::instance().setActive(false);
        qint64 entries = 0;
        const double listing = listOnce(archivePath, &entries);
        if (quint64(entries) != count) {
            std::fprintf(stderr, "the listing holds %lld entries, the count %llu\n", entries,
                static_cast<unsigned long long>(count));
            return 1;
        }
        if (round == 0)
            continue;
        listings.append(listing);
        std::fprintf(stderr, "run %d (helper/local):", round);
        for (int way = 0; way < Ways; ++way)
            std::fprintf(stderr, " %s %.3f/%.3f s;", wayNames[way], times[way][0].last(), times[way][1].last());
        std::fprintf(stderr, " its backup %.3f/%.3f s; listing %.3f s\n", backups[0].last(), backups[1].last(),
            listing);
    }
    RemoteClient::instance().setActive(false);
    HelperProcess::shutdown(helper, helperSocket, key);

    std::printf("%s (%lld MiB, %lld files)\n", qPrintable(QFileInfo(archivePath).fileName()),
        QFileInfo(archivePath).size() >> 20, size.first);
    std::printf("%-40s %10s %10s %8s\n", "unpack (median)", "helper", "local", "ratio");
    for (int way = 0; way < Ways; ++way) {
        const double ours = median(times[way][0]), reference = median(times[way][1]);
        std::printf("%-40s %8.3f s %8.3f s %8.2f  (goal <= 1.50)\n", wayNames[way], ours, reference,
            ours / reference);
    }
    // Into an empty directory the operation reads the first header only in its backup and
    // counts alongside the extraction, through the helper as locally.
    std::printf("%-40s %8.3f s %8.3f s\n", "Extract operation: its backup", median(backups[0]),
        median(backups[1]));
    std::printf("%-40s %10s %8.3f s\n", "listing alone", "", median(listings));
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
