/*
 * Answers questions about a component's state and keeps its displayed data in step with it. Nearly
 * all of the state is text in d->m_values, with flags held as "true" or "false"; the install state
 * and the update flag are separate members, and the selection is the item's check state. Requests
 * to install, update or remove are not stored but worked out from these on each call. Changes to
 * stored values reach the view through updateModelData(), which turns them into item roles.
 */
#include "component.h"

#include "component_p.h"
#include "consoleutils.h"
#include "errors.h"
#include "globals.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "utils.h"
#include "windowfrontend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaEnum>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QMessageBox>

namespace Tessel {

static const QLatin1String scTrue("true");
static const QLatin1String scFalse("false");

namespace {

// Repository text is shown as text; only http and https addresses become links.
QString toTooltipHtml(const QString &text)
{
    // The text is escaped before this pattern is applied. That works because toHtmlEscaped()
    // leaves single quotes and braces alone, and it means a captured address is already escaped
    // when it is put into the link.
    static const QRegularExpression externalLink(QLatin1String("\\{external-link\\}='(.*?)'"));
    const QString escaped = text.toHtmlEscaped();
    QString result;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = externalLink.globalMatch(escaped);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += escaped.mid(last, match.capturedStart() - last);
        const QString address = match.captured(1);
        if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            || address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
            result += QString::fromLatin1("<a href=\"%1\">%1</a>").arg(address);
        } else {
            result += address;
        }
        // Marks the end of the part already copied, so that the text between two matches, and
        // after the last one, is carried over.
        last = match.capturedEnd();
    }
    result += escaped.mid(last);
    return result;
}

} // namespace

// Returns the total for the component and everything below it and updates the displayed size on
// the way. A component's own size counts only if it will be present afterwards: if it is not
// selected but has children of 30 and 20 that are, the result is 50.
quint64 Component::updateUncompressedSize()
{
    quint64 size = 0;
    const bool counts = installAction() == ComponentModelHelper::Install
        || installAction() == ComponentModelHelper::KeepInstalled;
    if (counts)
        size = d->m_values.value(QStringLiteral("UncompressedSize")).toULongLong();

    for (Component *child : std::as_const(d->m_allChildComponents))
        size += child->updateUncompressedSize();

    // Every selection change recalculates the whole tree: leave unchanged rows alone.
    const QString sum = QString::number(size);
    // Tells a real zero from nothing to show: a counted component of size 0 displays its size,
    // while one that is not counted and has an empty sum gets a blank cell.
    const bool shown = size != 0 || counts;
    // The sum alone is not enough, as it can be "0" in both of those cases; the validity of the
    // role tells which one is on display.
    if (d->m_values.value(QStringLiteral("UncompressedSizeSum")) == sum
        && data(UncompressedSizeRole).isValid() == shown) {
        return size;
    }
    setValue(QStringLiteral("UncompressedSizeSum"), sum);
    if (shown)
        setData(humanReadableSize(qint64(size)), UncompressedSizeRole);
    else
        setData(QVariant(), UncompressedSizeRole);
    return size;
}

// Adds up the sizes for one action without changing anything. A component with another action
// contributes nothing itself, but its children are still visited.
quint64 Component::uncompressedSize(ComponentModelHelper::InstallAction action) const
{
    quint64 size = 0;
    if (installAction() == action)
        size = d->m_values.value(QStringLiteral("UncompressedSize")).toULongLong();
    for (const Component *child : std::as_const(d->m_allChildComponents))
        size += child->uncompressedSize(action);
    return size;
}

// Spreads the mark to the components that depend on this one, to their descendants and to its own
// descendants. A component reached by more than one of these ways is marked, and reported, each
// time.
void Component::setUnstable(Component::UnstableError error, const QString &message)
{
    // Collected before the marking below changes values and check states.
    const QList<Component *> dependees = d->m_core->dependees(this);
    markComponentUnstable(error, message);

    const QString dependentMessage = QLatin1String("Dependent on unstable component");
    const QString descendantMessage = QLatin1String("Descendant of unstable component");
    for (Component *dependee : dependees) {
        dependee->markComponentUnstable(Component::DepencyToUnstable, dependentMessage);
        const QList<Component *> descendants = dependee->descendantComponents();
        for (Component *descendant : descendants)
            descendant->markComponentUnstable(Component::DescendantOfUnstable, descendantMessage);
    }
    const QList<Component *> descendants = descendantComponents();
    for (Component *descendant : descendants)
        descendant->markComponentUnstable(Component::DescendantOfUnstable, descendantMessage);
}

void Component::markComponentUnstable(Component::UnstableError error, const QString &errorMessage)
{
    setValue(QLatin1String("Default"), scFalse);
    // Outside the installer and updater, unchecking an installed component would count as a
    // request to uninstall it, so there its check state is left alone.
    if (d->m_core->isInstaller() || !isInstalled() || d->m_core->isUpdater())
        setCheckState(Qt::Unchecked);
    // Must precede the tooltip update below, which asks isUnstable() whether to add the error
    // text.
    setValue(QLatin1String("Unstable"), scTrue);

    // Listeners receive the error as the name of its enum value, not as a number.
    const QMetaEnum metaEnum = QMetaEnum::fromType<Component::UnstableError>();
    emit d->m_core->unstableComponentFound(QLatin1String(metaEnum.valueToKey(error)),
        errorMessage, name());

    // The empty text is not shown: for this key the tooltip is rebuilt from the stored values.
    updateModelData(QLatin1String("Description"), QString());
}

static QStringList splitList(const QString &value)
{
    return splitCommaList(value);
}

void Component::addDependency(const QString &newDependency)
{
    // Dependencies are kept as one comma-separated text, so "a" followed by "b" becomes "a, b".
    // Nothing checks whether the name is listed already.
    const QString oldDependencies = d->m_values.value(QStringLiteral("Dependencies"));
    if (oldDependencies.isEmpty())
        setValue(QLatin1String("Dependencies"), newDependency);
    else
        setValue(QLatin1String("Dependencies"), oldDependencies + QLatin1String(", ") + newDependency);
}

QStringList Component::dependencies() const
{
    return splitList(d->m_values.value(QStringLiteral("Dependencies")));
}

QStringList Component::localDependencies() const
{
    return splitList(d->m_values.value(QStringLiteral("LocalDependencies")));
}

// A component that is to be installed or updated needs what its new version asks for; one that
// stays as it is needs what was recorded for the installed version.
QStringList Component::currentDependencies() const
{
    if (!isInstalled() || updateRequested())
        return dependencies();
    return localDependencies();
}

void Component::addAutoDependOn(const QString &newDependOn)
{
    const QString oldDependOn = d->m_values.value(QStringLiteral("AutoDependOn"));
    if (oldDependOn.isEmpty())
        setValue(QLatin1String("AutoDependOn"), newDependOn);
    else
        setValue(QLatin1String("AutoDependOn"), oldDependOn + QLatin1String(", ") + newDependOn);
}

QStringList Component::autoDependencies() const
{
    return splitList(d->m_values.value(QStringLiteral("AutoDependOn")));
}

bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    QStringList autoDependOnList = autoDependencies();
    // Without this exit an empty list would pass the loop at the end and select the component
    // every time.
    if (autoDependOnList.isEmpty())
        return false;

    // During an essential update the test is stricter: each name must be in the install set, being
    // installed already is not enough, and at least one must be essential or a forced update. This
    // keeps ordinary automatic components out of that run.
    if (d->m_core->foundEssentialUpdate()) {
        const QSet<QString> names(autoDependOnList.cbegin(), autoDependOnList.cend());
        for (const QString &name : names) {
            if (!componentsToInstall.contains(name))
                return false;
        }
        for (const QString &name : names) {
            const Component *component = d->m_core->componentByName(name);
            // The lookup may find no component, so a name that passed the first loop can still
            // count for nothing here.
            if (component && (component->isEssential() || component->isForcedUpdate()))
                return true;
        }
        return false;
    }

    // Every name it depends on is either being installed or installed already.
    const QMap<QString, LumoUpdater::LocalPackage> installed = d->m_core->localInstalledPackages();
    for (const QString &name : std::as_const(autoDependOnList)) {
        if (!componentsToInstall.contains(name) && !installed.contains(name))
            return false;
    }
    return true;
}

void Component::setInstalled()
{
    d->m_installState = 1;
}

bool Component::isDefault() const
{
    // A virtual component is never preselected, whatever its "Default" value says, and its script
    // is not asked.
    if (isVirtual())
        return false;

    const QString defaultValue = d->m_values.value(QStringLiteral("Default"));
    // Without the special value "script", only "true" in any letter case means yes; an empty value
    // means no.
    if (defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) != 0)
        return defaultValue.compare(scTrue, Qt::CaseInsensitive) == 0;

    QJSValue result;
    try {
        // A failing hook must not stop the selection: an exception is shown to the user, and the
        // component counts as not preselected.
        result = callScriptMethod(QLatin1String("isDefault"));
    } catch (const Error &error) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("isDefaultError"),
            QCoreApplication::translate("Tessel::Component", "Cannot resolve isDefault in %1")
                .arg(name()),
            error.message(), QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    // Checked before the conversion, because an error is an object and would convert to true.
    if (result.isError()) {
        const QString text = result.toString();
        qCWarning(lcDeveloperBuild).noquote() << "Value from script is not valid."
            << (text.isEmpty() ? QLatin1String("Unknown error.") : text);
        return false;
    }
    return result.toBool();
}

bool Component::isInstalled(const QString &version) const
{
    // Without a version the install state decides. With one, only the recorded version is compared
    // and the install state plays no part.
    if (version.isEmpty())
        return d->m_installState == 1;
    return d->m_values.value(QStringLiteral("InstalledVersion")) == version;
}

bool Component::installationRequested() const
{
    return installAction() == ComponentModelHelper::Install;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

void Component::setUninstalled()
{
    d->m_installState = 0;
}

bool Component::isUninstalled() const
{
    // Tests for 0 itself instead of negating isInstalled(), so a state other than 0 or 1 is
    // neither installed nor uninstalled.
    return d->m_installState == 0;
}

bool Component::uninstallationRequested() const
{
    // In the updater an unchecked component is merely not updated, so it never counts as a
    // removal.
    if (d->m_core->isUpdater())
        return false;
    return isInstalled() && checkState() == Qt::Unchecked;
}

bool Component::isFromOnlineRepository() const
{
    return !repositoryUrl().isEmpty();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    d->m_updateAvailable = isUpdateAvailable;
}

bool Component::isUpdateAvailable() const
{
    // An unstable component hides its update without losing the flag.
    return d->m_updateAvailable && !isUnstable();
}

bool Component::updateRequested() const
{
    return d->m_updateAvailable && isSelected() && !isUnstable();
}

bool Component::componentChangeRequested() const
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

bool Component::isForcedUpdate() const
{
    // Without an installed version there is nothing to update, so the stored value alone is not
    // enough.
    return isInstalled()
        && d->m_values.value(QStringLiteral("ForcedUpdate"), scFalse).toLower() == scTrue;
}

bool Component::isVirtual() const
{
    return d->m_values.value(QStringLiteral("Virtual"), scFalse).toLower() == scTrue;
}

bool Component::isSelected() const
{
    // A partially checked component counts as selected too.
    return checkState() != Qt::Unchecked;
}

bool Component::forcedInstallation() const
{
    return d->m_values.value(QStringLiteral("ForcedInstallation")).compare(scTrue,
               Qt::CaseInsensitive) == 0;
}

bool Component::isEssential() const
{
    return d->m_values.value(QStringLiteral("Essential")).compare(scTrue, Qt::CaseInsensitive)
        == 0;
}

bool Component::isUnstable() const
{
    // Compares exactly, without folding case; markComponentUnstable() writes the same constant.
    return d->m_values.value(QStringLiteral("Unstable")) == scTrue;
}

// Carries a changed value over to the item's roles. For the size and the tooltip it reads
// d->m_values rather than the argument, so the new value must be stored before this is called.
void Component::updateModelData(const QString &key, const QString &data)
{
    if (key == QLatin1String("Virtual")) {
        const WindowFrontend *frontend = WindowFrontend::instance();
        setData(frontend ? frontend->componentFont(data.toLower() == scTrue) : QVariant(),
            Qt::FontRole);
        if (Component *parent = d->m_parentComponent) {
            // Filed again, so that the child moves between the parent's two lists.
            parent->removeComponent(this);
            parent->appendComponent(this);
        }
        // Sent after the move, so that listeners find the component in its new list.
        emit virtualStateChanged();
    }

    if (key == QLatin1String("RemoteDisplayVersion"))
        setData(data, NewVersionRole);
    if (key == QLatin1String("DisplayName"))
        setData(data, Qt::DisplayRole);
    if (key == QLatin1String("DisplayVersion"))
        setData(data, InstalledVersionRole);
    if (key == QLatin1String("ReleaseDate"))
        setData(data, ReleaseDateRole);

    if (key == QLatin1String("UncompressedSize")) {
        // The size shown is the sum with all children, not the component's own value that was
        // passed in.
        const quint64 size = d->m_values.value(QStringLiteral("UncompressedSizeSum")).toULongLong();
        setData(humanReadableSize(qint64(size)), UncompressedSizeRole);
    }

    // Both keys rebuild the whole tooltip, as it may combine the two texts. The update text
    // appears only in the updater and only if there is one.
    if (key == QLatin1String("Description") || key == QLatin1String("UpdateText")) {
        const QString description = d->m_values.value(QStringLiteral("Description"));
        const QString updateText = d->m_values.value(QStringLiteral("UpdateText"));
        QString tooltipText;
        if (d->m_core->isUpdater() && !updateText.isEmpty()) {
            tooltipText = toTooltipHtml(description) + QLatin1String("<br><br>")
                + QCoreApplication::translate("Tessel::Component", "Update Info: ")
                + toTooltipHtml(updateText);
        } else {
            tooltipText = QString::fromLatin1("<html><body>%1</body></html>")
                .arg(toTooltipHtml(description));
        }
        if (isUnstable()) {
            tooltipText += QLatin1String("<br>")
                + QCoreApplication::translate("Tessel::Component",
                    "There was an error loading the selected component. This component cannot be installed.");
        }
        setData(tooltipText, Qt::ToolTipRole);
    }
}

} // namespace Tessel
