/*
 * Inspects one component for property values that clash and returns a readable sentence for each
 * clash; nothing is changed. Values needed by several tests are read once at the top, then the
 * tests run in two groups. Those on archives and auto dependencies run in every mode, while those
 * on the check state and on the dependencies of parent components run just for an installer. The
 * tests do not exclude each other, so one component can yield several warnings.
 */
#include "componentchecker.h"

#include "component.h"
#include "packagemanagercore.h"

namespace Tessel {

QStringList ComponentChecker::checkComponent(Component *component)
{
    QStringList checkResult;
    // A null component, or one without a core, gives an empty list. That is also the result for a
    // component without findings, so a caller cannot tell the cases apart.
    if (!component)
        return checkResult;
    PackageManagerCore *core = component->packageManagerCore();
    if (!core)
        return checkResult;

    const QString name = component->name();
    const bool hasChildren = component->childCount() > 0;
    const QStringList autoDependencies = component->autoDependencies();
    const QString defaultValue = component->variables().value(QLatin1String("Default"));
    // Both comparisons ignore case, so "TRUE" counts as true. One value cannot equal both words,
    // so at most one of the two flags is set; any other value leaves both false.
    const bool defaultPropertyScriptValue = defaultValue.compare(QLatin1String("script"),
        Qt::CaseInsensitive) == 0;
    const bool defaultPropertyTrue = defaultValue.compare(QLatin1String("true"),
        Qt::CaseInsensitive) == 0;
    const bool hasDependees = !core->dependees(component).isEmpty();

    if (hasChildren && !component->archives().isEmpty()) {
        checkResult << QString::fromLatin1("Component %1 contains data to be installed while having "
            "child components. This may not work properly.").arg(name);
    }

    if (!autoDependencies.isEmpty()) {
        if (component->forcedInstallation()) {
            checkResult << QString::fromLatin1("Component %1 specifies \"ForcedInstallation\" property "
                "together with \"AutoDependOn\" list. This combination of states may not work "
                "properly.").arg(name);
        }
        if (defaultPropertyScriptValue) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for \"Default\" "
                "property together with \"AutoDependOn\" list. This combination of states may not "
                "work properly.").arg(name);
        }
        if (defaultPropertyTrue) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property together "
                "with \"AutoDependOn\" list. This combination of states may not work properly.")
                    .arg(name);
        }
        if (hasDependees) {
            checkResult << QString::fromLatin1("Other components depend on auto dependent "
                "component %1. This may not work properly.").arg(name);
        }
    }

    // Outside an installer the list ends here with the findings made so far.
    if (!core->isInstaller())
        return checkResult;

    if (component->isTristate()) {
        if (defaultPropertyScriptValue) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for \"Default\" "
                "property while not being a leaf node. The \"Default\" property will get a "
                "\"false\" value.").arg(name);
        }
        if (defaultPropertyTrue) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property while not "
                "being a leaf node. The \"Default\" property will get a \"false\" value.").arg(name);
        }
    }
    if (!component->isCheckable()) {
        if (defaultPropertyScriptValue) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for \"Default\" "
                "property while being not checkable. The \"Default\" property will get a "
                "\"false\" value.").arg(name);
        }
        if (defaultPropertyTrue) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property while being "
                "not checkable. The \"Default\" property will get a \"false\" value.").arg(name);
        }
    }
    // These tests are independent: a parent with auto dependencies, ordinary dependencies and
    // dependees collects three warnings here, besides the dependee warning already added in the
    // auto dependency block.
    if (hasChildren) {
        if (!autoDependencies.isEmpty()) {
            checkResult << QString::fromLatin1("Component %1 auto depends on other components while "
                "having child components. This will not work properly.").arg(name);
        }
        if (!component->dependencies().isEmpty()) {
            checkResult << QString::fromLatin1("Component %1 depends on other components while "
                "having child components. This will not work properly.").arg(name);
        }
        if (hasDependees) {
            checkResult << QString::fromLatin1("Other components depend on component %1 which has "
                "child components. This will not work properly.").arg(name);
        }
    }

    // The full list is fetched once and searched for each name. A lookup that gives null is passed
    // over without a warning.
    const QList<Component *> all = core->components(PackageManagerCore::AllComponents);
    for (const QString &autoDependency : autoDependencies) {
        Component *other = PackageManagerCore::componentByName(autoDependency, all);
        if (other && other->childCount() > 0) {
            // The two-argument form of arg() fills both places in one pass, so a component name
            // that itself contains "%2" is not expanded again.
            checkResult << QString::fromLatin1("Component %1 auto depends on component %2 which has "
                "children components. This will not work properly.").arg(name, other->name());
        }
    }
    return checkResult;
}

} // namespace Tessel
