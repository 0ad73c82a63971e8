// What scripts call on the engine besides its slots: the requests to the wizard, the
// selection of components, and raising rights, which must not throw into a script.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "adminauthorization.h"
#include "component.h"
#include "errors.h"
#include "globals.h"
#include "remoteclient.h"
#include "remoteobject.h"
#include "scriptengine.h"

#include <QtQml/QJSValue>

namespace Tessel {

bool PackageManagerCorePrivate::scriptOnStack(ScriptEngine *engine)
{
    if (!engine)
        return false;
    // A stack trace taken in the engine now holds the frames of any of its scripts that
    // called down to here (signal handlers included); taken in an idle engine it holds
    // the probe's own frame only.
    const QJSValue stack = engine->evaluate(QStringLiteral("(new Error()).stack"));
    if (stack.isError())
        return true;
    return stack.toString().trimmed().contains(QLatin1Char('\n'));
}

namespace {

bool raiseAdminRights(PackageManagerCore *core, PackageManagerCorePrivate *d)
{
    if (core->isCommandLineInstance()) {
        throw Error(PackageManagerCore::tr("Cannot elevate access rights while running from "
            "command line. Please restart the application as administrator."));
    }
    if (d->calledFromComponentScript() && !RemoteClient::instance().isActive()
        && !d->componentScriptMayRaiseRights()) {
        throw Error(PackageManagerCore::tr("A component script may not raise access rights "
            "without your consent."));
    }
    RemoteClient::instance().setActive(true);
    if (RemoteClient::instance().isActive())
        return true;
    // Lost as it started or since: the run learns the one text for a lost helper.
    if (RemoteClient::instance().isUnresponsive())
        throw Error(RemoteObject::lostHelperText());
    throw Error(PackageManagerCore::tr("Error while elevating access rights."));
}

} // namespace

bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    try {
        return raiseAdminRights(this, d.get());
    } catch (const Error &error) {
        // An exception cannot pass through the script engine: it skips the script's own
        // handlers and leaves the engine broken. A script calling here gets a script
        // error instead; the engine's own callers get the exception.
        for (ScriptEngine *engine : { d->m_componentScriptEngine, d->m_controlScriptEngine }) {
            if (PackageManagerCorePrivate::scriptOnStack(engine)) {
                qCWarning(lcInstallerInstallLog).noquote() << error.message();
                engine->throwError(error.message());
                return false;
            }
        }
        throw;
    }
}

QList<Component *> PackageManagerCore::components(const QString &regexp) const
{
    return components(AllComponents, regexp);
}

bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip wizard page addition:" << name;
        return false;
    }
    if (QWidget *widget = component ? component->userInterface(name) : nullptr) {
        emit wizardPageInsertionRequested(widget, WizardPage(page));
        return true;
    }
    return false;
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip wizard page removal:" << name;
        return false;
    }
    if (QWidget *widget = component ? component->userInterface(name) : nullptr) {
        emit wizardPageRemovalRequested(widget);
        return true;
    }
    return false;
}

bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page,
    int position)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip wizard page item addition:"
            << name;
        return false;
    }
    if (QWidget *widget = component ? component->userInterface(name) : nullptr) {
        emit wizardWidgetInsertionRequested(widget, WizardPage(page), position);
        return true;
    }
    return false;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    if (isCommandLineInstance())
        return false;
    if (QWidget *widget = component ? component->userInterface(name) : nullptr) {
        emit wizardWidgetRemovalRequested(widget);
        return true;
    }
    return false;
}

bool PackageManagerCore::addWizardPageWarning(const QString &message, WizardPage page,
    const QString &id, int position)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip warning page item addition:"
            << id;
        return false;
    }
    emit wizardPageWarningInsertionRequested(message, page, id, position);
    return true;
}

bool PackageManagerCore::removeWizardPageWarning(const QString &id)
{
    if (isCommandLineInstance())
        return false;
    emit wizardPageWarningRemovalRequested(id);
    return true;
}

bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    emit wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name,
    const QString &callbackName)
{
    emit setValidatorForCustomPageRequested(component, name, callbackName);
}

void PackageManagerCore::selectComponent(const QString &id)
{
    d->setComponentSelection(id, Qt::Checked);
}

void PackageManagerCore::deselectComponent(const QString &id)
{
    d->setComponentSelection(id, Qt::Unchecked);
}

} // namespace Tessel
