// Install and uninstall calculation and a full check and uncheck of the model
// root on generated component trees; see bench/resolution.sh.

#include "component.h"
#include "componentmodel.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTextStream>

#include <cstdio>

using namespace Tessel;

namespace {

// A null parent makes the component a top-level one. The pointer is returned so that callers can
// add dependency values or a check state afterwards.
Component *add(PackageManagerCore *core, Component *parent, const QString &name)
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
    if (parent)
        parent->appendComponent(component);
    else
        core->appendRootComponent(component);
    return component;
}

// Marks the component itself as installed and also records it in the core's local package hub. The
// record receives the dependency lists as they stand at this moment, so callers set the dependency
// values first.
void install(PackageManagerCore *core, Component *component)
{
    component->setInstalled();
    component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
    PackageManagerCorePrivate::get(core)->localPackageHub().addPackage(component->name(),
        QStringLiteral("1.0"), component->name(), { QString(), false }, QString(), 0,
        component->localDependencies(), component->autoDependencies(), false, false, 0,
        QString(), true, false, QString());
}

QString name(int i)
{
    return QStringLiteral("c%1").arg(i);
}

// Install trees: a chain c0 -> c1 -> ... ; a fan-in of every component onto
// one base; every component automatically following the base; a chain in
// which each component automatically follows the one before.
void buildInstall(PackageManagerCore *core, const QString &shape, int count)
{
    core->setInstaller();
    if (shape == QLatin1String("chain")) {
        // With a count of 3, c0 depends on c1 and c1 on c2; c2 gets no dependency, since c3 would
        // not exist.
        for (int i = 0; i < count; ++i) {
            Component *component = add(core, nullptr, name(i));
            if (i + 1 < count)
                component->setValue(QStringLiteral("Dependencies"), name(i + 1));
        }
        // Only the head is checked, so the rest can join the result only by way of the
        // dependencies.
        core->componentByName(name(0))->setCheckState(Qt::Checked);
    } else if (shape == QLatin1String("fanin")) {
        // The base stays unchecked and is reached through its dependents. Together with count - 1
        // of them it makes count components.
        add(core, nullptr, QStringLiteral("base"));
        for (int i = 0; i < count - 1; ++i) {
            Component *component = add(core, nullptr, name(i));
            component->setValue(QStringLiteral("Dependencies"), QStringLiteral("base"));
            component->setCheckState(Qt::Checked);
        }
    } else if (shape == QLatin1String("autochain")) {
        // Each later component names the one before it, so a single checked c0 has to pull in the
        // others one after another.
        add(core, nullptr, name(0))->setCheckState(Qt::Checked);
        for (int i = 1; i < count; ++i)
            add(core, nullptr, name(i))->setValue(QStringLiteral("AutoDependOn"), name(i - 1));
    } else {
        // Handles "auto", and with it any shape not matched above. Here the base is checked and
        // the followers are not, the reverse of the fan-in.
        add(core, nullptr, QStringLiteral("base"))->setCheckState(Qt::Checked);
        for (int i = 0; i < count - 1; ++i) {
            Component *component = add(core, nullptr, name(i));
            component->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("base"));
        }
    }
}

// The same shapes installed, with c0 (or the base) deselected.
void buildUninstall(PackageManagerCore *core, const QString &shape, int count)
{
    core->setPackageManager();
    if (shape == QLatin1String("chain")) {
        for (int i = 0; i < count; ++i) {
            Component *component = add(core, nullptr, name(i));
            // c0 has no predecessor and stays unchecked, which makes it the start of the removal:
            // with a count of 3, c2 needs c1 and c1 needs c0.
            if (i > 0) {
                component->setValue(QStringLiteral("LocalDependencies"), name(i - 1));
                component->setCheckState(Qt::Checked);
            }
            install(core, component);
        }
    } else {
        // The base is installed but never checked, while everything that refers to it is.
        install(core, add(core, nullptr, QStringLiteral("base")));
        // There is no separate branch for "autochain" here: it builds the same tree as "auto",
        // with every component following the base.
        const QString key = shape == QLatin1String("fanin") ? QStringLiteral("LocalDependencies")
                                                             : QStringLiteral("AutoDependOn");
        for (int i = 0; i < count - 1; ++i) {
            Component *component = add(core, nullptr, name(i));
            component->setValue(key, QStringLiteral("base"));
            component->setCheckState(Qt::Checked);
            install(core, component);
        }
    }
}

// One root, groups of ten leaves below it.
void buildTree(PackageManagerCore *core, int count)
{
    core->setInstaller();
    Component *root = add(core, nullptr, QStringLiteral("root"));
    Component *group = nullptr;
    for (int i = 1; i < count; ++i) {
        // A group takes up one index itself, so the total stays at count. For 25: the root, then
        // g1 with leaves 2 to 11, g12 with leaves 13 to 22, and g23 with leaf 24.
        if (!group || group->childCount() == 10) {
            group = add(core, root, QStringLiteral("root.g%1").arg(i));
            continue;
        }
        add(core, group, group->name() + QStringLiteral(".l%1").arg(i));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name counts as the first argument, so "model" needs a shape too, although
    // buildTree() takes none.
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: %s install|uninstall|model chain|fanin|auto|autochain|root COUNT\n",
            qPrintable(args.value(0)));
        return 2;
    }
    const QString kind = args.at(1);
    const QString shape = args.at(2);
    const int count = args.at(3).toInt();

    PackageManagerCore core;
    QElapsedTimer timer;
    timer.start();
    if (kind == QLatin1String("install"))
        buildInstall(&core, shape, count);
    else if (kind == QLatin1String("uninstall"))
        buildUninstall(&core, shape, count);
    else
        buildTree(&core, count);
    // Returns the build time and starts the clock again for the calculation.
    const qint64 built = timer.restart();

    qsizetype result = 0;
    bool ok = true;
    if (kind == QLatin1String("install")) {
        ok = core.calculateComponentsToInstall();
        result = core.orderedComponentsToInstall().size();
    } else if (kind == QLatin1String("uninstall")) {
        // The uninstall calculation runs only if the install calculation succeeded.
        ok = core.calculateComponentsToInstall() && core.calculateComponentsToUninstall();
        result = core.componentsToUninstall().size();
    } else {
        ComponentModel *model = core.defaultComponentModel();
        // The model is filled from the finished tree, inside the timed part, so its reset counts
        // as calculation time.
        model->reset(core.components(PackageManagerCore::RootComponents));
        const QModelIndex root = model->index(0, 0);
        model->setData(root, Qt::Checked, Qt::CheckStateRole);
        // Taken while the root is still checked, because the uncheck below is expected to leave
        // nothing to count.
        result = model->checked().size();
        model->setData(root, Qt::Unchecked, Qt::CheckStateRole);
        ok = model->checked().isEmpty();
    }
    const qint64 solved = timer.elapsed();
    if (!ok) {
        std::fprintf(stderr, "calculation failed: %s\n",
            qPrintable(core.componentsToInstallError() + core.componentsToUninstallError()));
        return 1;
    }
    // Timings go to standard error, so standard output carries just the result size, a value that
    // does not depend on the speed of the run.
    std::fprintf(stderr, "%s %s %d: build %lld ms, calculation %lld ms\n", qPrintable(kind),
        qPrintable(shape), count, static_cast<long long>(built), static_cast<long long>(solved));
    // The cast matches %lld on platforms where qsizetype is narrower.
    std::printf("%lld\n", static_cast<long long>(result));
    return 0;
}
