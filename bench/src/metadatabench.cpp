// Times the metadata readers and writers for bench/metadata.sh. Prints nothing
// on success (like xmllint --noout), so the runner can compare outputs; a
// result that is not the expected one fails the run.
//
//   metadatabench parse <Updates.xml> <packages>
//   metadatabench find <repository directory> <packages>
//   metadatabench components-write <components.xml> <packages>
//   metadatabench components-read <components.xml> <packages>
//   metadatabench components <components.xml> <packages>      (write, then read)
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QUrl>

#include <cstdio>
#include <memory>

#include "localpackagehub.h"
#include "packagesource.h"
#include "updatefinder.h"
#include "updatesinfo.h"

using namespace LumoUpdater;

// Checks how fast package metadata is read and written, with the amount of data set by the count
// on the command line. main picks the mode and passes the path and count on. Each mode that reads
// compares the number of packages it got with that count, so a run that read too little can't pass
// as a fast one. Errors go through fail, whose 1 becomes the exit code. The combined mode writes
// and reads with two separate hubs, which share nothing but the file at the path.
static int fail(const QString &message)
{
    std::fprintf(stderr, "metadatabench: %s\n", qPrintable(message));
    return 1;
}

static bool writeComponents(const QString &path, int count)
{
    // Nothing of an earlier run may be left at the path when the hub is given its name, or old
    // packages could mix with the new ones.
    QFile::remove(path);
    LocalPackageHub hub;
    hub.setFileName(path);
    hub.setApplicationName(QLatin1String("Bench"));
    hub.setApplicationVersion(QLatin1String("1.0.0"));
    for (int i = 0; i < count; ++i) {
        // Padded to five digits: 7 gives org.bench.component00007. From 100000 on the names get
        // longer but stay unique.
        const QString name = QString::fromLatin1("org.bench.component%1").arg(i, 5, 10, QLatin1Char('0'));
        // Some values vary with i: 250 gives 50, true and 1024000. The cast comes before the
        // multiplication, as an int would overflow from i = 524288.
        hub.addPackage(name, QLatin1String("1.2.3-1"), QLatin1String("Component ") + name,
            { QString(), false }, QLatin1String("A component installed for the benchmark."),
            i % 100, { QLatin1String("org.bench.base"), QLatin1String("org.bench.runtime") }, {},
            false, i % 10 == 0, quint64(i) * 4096, QString(), true, false,
            QLatin1String("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    }
    return hub.writeToDisk();
}

static int readComponents(const QString &path, int count)
{
    LocalPackageHub hub;
    hub.setFileName(path);
    // Checked before the count, so that an unreadable file is reported with its own cause and not
    // as a wrong number of packages.
    if (hub.error() != LocalPackageHub::NoError)
        return fail(hub.errorString());
    if (hub.packageInfoCount() != count)
        return fail(QString::fromLatin1("read %1 packages, expected %2").arg(hub.packageInfoCount()).arg(count));
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return fail(QLatin1String("usage: metadatabench parse|find|components-write|components-read|components <path> <packages>"));
    const QString mode = args.at(1);
    const QString path = args.at(2);
    // Text that is no number becomes 0, and the modes then work with zero packages.
    const int count = args.at(3).toInt();

    if (mode == QLatin1String("parse")) {
        UpdatesInfo info;
        info.setFileName(path);
        info.parseFile();
        if (!info.isValid())
            return fail(info.errorString());
        if (info.updateInfoCount() != count)
            return fail(QString::fromLatin1("parsed %1 packages, expected %2").arg(info.updateInfoCount()).arg(count));
        return 0;
    }
    if (mode == QLatin1String("find")) {
        // No package is added to this hub, so every package of the repository is expected to come
        // out as an update.
        auto hub = std::make_shared<LocalPackageHub>();
        hub->setApplicationName(QLatin1String("Bench"));
        UpdateFinder finder;
        // The finder lives on the stack and must not delete itself after the run.
        finder.setAutoDelete(false);
        finder.setLocalPackageHub(hub);
        finder.setPackageSources({ Tessel::PackageSource(QUrl::fromLocalFile(path), 0) });
        finder.run();
        if (!finder.isFinished())
            return fail(finder.errorString());
        if (finder.updates().size() != count)
            return fail(QString::fromLatin1("found %1 updates, expected %2").arg(finder.updates().size()).arg(count));
        return 0;
    }
    if (mode == QLatin1String("components-write"))
        return writeComponents(path, count) ? 0 : fail(QLatin1String("cannot write ") + path);
    if (mode == QLatin1String("components-read"))
        return readComponents(path, count);
    if (mode == QLatin1String("components")) {
        if (!writeComponents(path, count))
            return fail(QLatin1String("cannot write ") + path);
        return readComponents(path, count);
    }
    return fail(QLatin1String("unknown mode ") + mode);
}
