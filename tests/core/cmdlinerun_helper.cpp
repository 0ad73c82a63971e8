// Runs one console question or the console run of a small installer on the real
// standard streams, and reports "RESULT <n>" and "STATUS <n>" on standard error.
//   licences <name>:<priority>,...  [--accept-licenses]   acceptLicenseAgreements
//   confirm                                               askUserConfirmCommand
//   run [--accept-licenses] [--confirm] [--no-space]      calculateComponentsAndRun
//   purge [--confirm]                                     removeInstallationSilently
#include "componentgraph.h"
#include "errors.h"
#include "packagemanagercore_p.h"
#include "settings.h"
#include "sysinfo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cstdio>

using namespace Tessel;

namespace {

// Each licence comes with a component of its own, all of them to be installed,
// each of them a megabyte in size.
QStringList componentLines(const QStringList &licences)
{
    QStringList lines;
    for (int i = 0; i < licences.size(); ++i)
        lines.append(QStringLiteral("C%1 checked UncompressedSize=1048576").arg(i));
    return lines;
}

bool addLicence(Component *component, const QString &folder, const QString &entry)
{
    const QString name = entry.section(QLatin1Char(':'), 0, 0);
    const QString priority = entry.section(QLatin1Char(':'), 1);
    QFile file(folder + QLatin1Char('/') + name + QLatin1String(".txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write("text of " + name.toUtf8()) <= 0)
        return false;
    file.close();
    QVariantMap values { { QStringLiteral("file"), name + QLatin1String(".txt") } };
    if (!priority.isEmpty())
        values.insert(QStringLiteral("priority"), priority);
    component->loadLicenses(folder + QLatin1Char('/'), { { name, values } });
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString scenario = args.value(0);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;

    const QStringList licences = scenario == QLatin1String("licences")
        ? args.value(1).split(QLatin1Char(','), Qt::SkipEmptyParts)
        : (scenario == QLatin1String("run") ? QStringList { QStringLiteral("L:0") }
                                            : QStringList());
    ComponentGraph graph(ComponentGraph::Installer, componentLines(licences));
    PackageManagerCore *core = graph.core.get();
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
    core->setCommandLineInstance(true);
    core->disableWriteMaintenanceTool();
    core->setValue(QStringLiteral("TargetDir"), dir.filePath(QStringLiteral("target")));
    core->settings().setLocalCachePath(dir.filePath(QStringLiteral("cache")));
    for (int i = 0; i < licences.size(); ++i) {
        if (!addLicence(graph[QStringLiteral("C%1").arg(i)], dir.path(), licences.at(i)))
            return 2;
    }
    if (args.contains(QLatin1String("--accept-licenses")))
        core->setAutoAcceptLicenses();
    if (args.contains(QLatin1String("--confirm")))
        core->setAutoConfirmCommand();
    if (args.contains(QLatin1String("--no-space"))) {
        // A volume with one byte left, whatever the run needs.
        d->setVolumeLookup([](const QString &) {
            LumoUpdater::VolumeInfo volume;
            volume.setVolumeDescriptor(QStringLiteral("full"));
            volume.setMountPath(QStringLiteral("/mnt/full"));
            volume.setSize(quint64(1) << 30);
            volume.setAvailableSize(1);
            return volume;
        });
    }

    // As after a good fetch of the tree: whatever stops the run has to say so.
    d->setStatus(PackageManagerCore::Success);
    int result = -1;
    try {
        if (scenario == QLatin1String("licences")) {
            core->recalculateAllComponents();
            result = d->acceptLicenseAgreements();
        } else if (scenario == QLatin1String("confirm")) {
            result = d->askUserConfirmCommand();
        } else if (scenario == QLatin1String("run")) {
            result = d->calculateComponentsAndRun();
        } else if (scenario == QLatin1String("purge")) {
            core->setUninstaller();
            result = core->removeInstallationSilently();
        } else {
            return 2;
        }
    } catch (const Error &error) {
        fprintf(stderr, "ERROR %s\n", qPrintable(error.message()));
    }
    fprintf(stderr, "RESULT %d\nSTATUS %d\n", result, int(core->status()));
    return 0;
}
