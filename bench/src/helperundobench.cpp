// Removal and adding back of a component through the privileged helper against the
// same without it, in turn in one run:
//   helperundobench <pivra> <archive> <runs> [helper|local]
// (one side alone, for a tool that pairs whole processes)
// The Extract operation of the component unpacks into a target that holds another
// file (so that adding lists first, as in a maintenance run), is undone (removal), is
// performed again after its backup (adding back), and is undone into a set-aside
// directory and put back (an update that is rolled back). Every way must leave the
// same tree.
#include "archivefactory.h"
#include "extractarchiveoperation.h"
#include "helperprocess.h"
#include "libarchivewrapper.h"
#include "remoteclient.h"
#include "remotefileenginehandler.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <algorithm>
#include <cstdio>

using namespace Tessel;

static double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Counted by this process itself, as the tree is.
static qint64 filesBelow(const QString &root)
{
    const bool active = RemoteClient::instance().isActive();
    RemoteClient::instance().setActive(false);
    qint64 count = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    RemoteClient::instance().setActive(active);
    return count;
}

static double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

enum Step { Remove, Add, SetAside, PutBack, Steps };
static const char *const stepNames[Steps] = { "removal (undo)", "adding back (backup, perform)",
    "removal into a set-aside directory", "putting back" };

// One round in a fresh target: installed untimed, then each step timed. False on a failure.
static bool round(const QString &archive, const QString &target, qint64 expected, double *times)
{
    QDir().mkpath(target);
    QFile other(target + QLatin1String("/installed-before"));
    if (!other.open(QIODevice::WriteOnly) || other.write("x") != 1)
        return false;
    other.close();
    ExtractArchiveOperation operation;
    operation.setArguments({ archive, target });
    const auto fail = [&](const char *what) {
        std::fprintf(stderr, "%s in %s failed: %s\n", what, qPrintable(target),
            qPrintable(operation.errorString()));
        return false;
    };
    operation.backup();
    if (operation.error() != 0 || !operation.performOperation())
        return fail("the first install");

    QElapsedTimer timer;
    timer.start();
    if (!operation.undoOperation())
        return fail("the removal");
    times[Remove] = seconds(timer);
    if (filesBelow(target) != 1)
        return fail("the removal left files:");

    timer.restart();
    operation.backup();
    if (operation.error() != 0 || !operation.performOperation())
        return fail("adding back");
    times[Add] = seconds(timer);
    if (filesBelow(target) != expected + 2)
        return fail("adding back left another tree:");

    // As an update makes it: one directory of root's for the run, one inside it per operation.
    const QString aside = target + QLatin1String("/components.xml.aside");
    if (!QDir().mkdir(aside) || !QFile::setPermissions(aside, QFileDevice::ReadOwner
            | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        return fail("making the set-aside directory");
    }
    operation.setAsideOnUndo(aside + QLatin1String("/0"));
    timer.restart();
    if (!operation.undoOperation())
        return fail("the removal into the set-aside directory");
    times[SetAside] = seconds(timer);
    timer.restart();
    if (!operation.performOperation())
        return fail("putting back");
    times[PutBack] = seconds(timer);
    if (filesBelow(target) != expected + 2)
        return fail("putting back left another tree:");
    // The benchmark's own clean-up, not measured: by this process, as the helper is its user.
    RemoteClient::instance().setActive(false);
    QDir(target).removeRecursively();
    return true;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString side = arguments.value(4);
    if (arguments.size() < 4 || arguments.size() > 5
        || (!side.isEmpty() && side != QLatin1String("helper") && side != QLatin1String("local"))) {
        std::fprintf(stderr, "usage: helperundobench <pivra> <archive> <runs> [helper|local]\n");
        return 2;
    }
    const QString pivra = arguments.at(1);
    const QString archive = QFileInfo(arguments.at(2)).absoluteFilePath();
    const int runs = arguments.at(3).toInt();

    QTemporaryDir dir;
    const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
    QProcess helper;
    const QString helperSocket = dir.filePath(QLatin1String("helper"));
    if (!HelperProcess::start(helper, pivra, helperSocket, key)) {
        std::fprintf(stderr, "cannot start the helper\n");
        return 1;
    }
    RemoteClient::instance().init(helperSocket, key, Protocol::Debug, Protocol::User);
    // As the program registers them: files and archives go through the helper while it is active.
    LibArchiveWrapper::registerInArchiveFactory();
    const RemoteFileEngineHandler handler;

    // The tree the archive makes, counted once locally.
    const QString probe = dir.filePath(QLatin1String("probe"));
    {
        std::unique_ptr<AbstractArchive> unpacker(ArchiveFactory::instance().create(archive));
        if (!unpacker || !unpacker->open(QIODevice::ReadOnly) || !unpacker->extract(probe)) {
            std::fprintf(stderr, "cannot unpack %s\n", qPrintable(archive));
            return 1;
        }
    }
    const qint64 expected = filesBelow(probe);
    QDir(probe).removeRecursively();

    // [step][local]
    QList<double> times[Steps][2];
    // A first round warms the caches and is not counted.
    for (int n = 0; n <= runs; ++n) {
        double round_[2][Steps] = {};
        for (int local = 0; local < 2; ++local) {
            if ((side == QLatin1String("helper") && local == 1) || (side == QLatin1String("local") && local == 0))
                continue;
            RemoteClient::instance().setActive(local == 0);
            const QString target = dir.filePath(QStringLiteral("t%1%2").arg(n).arg(local));
            const bool done = round(archive, target, expected, round_[local]);
            RemoteClient::instance().setActive(false);
            if (!done)
                return 1;
            for (int step = 0; step < Steps && n > 0; ++step)
                times[step][local].append(round_[local][step]);
        }
        if (!side.isEmpty()) {
            if (n > 0)
                std::fprintf(stderr, "run %d done\n", n);
            continue;
        }
        if (n == 0)
            continue;
        std::fprintf(stderr, "run %d (helper/local):", n);
        for (int step = 0; step < Steps; ++step)
            std::fprintf(stderr, " %s %.3f/%.3f s;", stepNames[step], round_[0][step], round_[1][step]);
        std::fprintf(stderr, "\n");
    }
    HelperProcess::shutdown(helper, helperSocket, key);
    if (!side.isEmpty())
        return 0;

    std::printf("%s (%lld files)\n", qPrintable(QFileInfo(archive).fileName()), expected);
    std::printf("%-40s %10s %10s %8s\n", "step (median)", "helper", "local", "ratio");
    double helperTotal = 0;
    double localTotal = 0;
    for (int step = 0; step < Steps; ++step) {
        const double ours = median(times[step][0]), reference = median(times[step][1]);
        std::printf("%-40s %8.3f s %8.3f s %8.2f\n", stepNames[step], ours, reference, ours / reference);
        if (step == Remove || step == Add) {
            helperTotal += ours;
            localTotal += reference;
        }
    }
    std::printf("%-40s %8.3f s %8.3f s %8.2f  (goal <= 3.00)\n", "removal and adding back", helperTotal,
        localTotal, helperTotal / localTotal);
    return 0;
}
