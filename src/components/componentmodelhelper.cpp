/*
 * Keeps the item data of one component as variants in a hash keyed by role, with typed accessors
 * on top. Flags are packed into one integer, and the single flag setters go through changeFlags(),
 * which reads, alters and stores that integer. Child access does not use the hash: it reads the
 * lists of the attached ComponentPrivate, picked by the global visibility of virtual components.
 * The icons for install actions sit in one cache shared by the whole process.
 */
#include "componentmodelhelper.h"

#include "component.h"
#include "component_p.h"
#include "packagemanagercore.h"
#include "windowfrontend.h"

#include <QtCore/QCoreApplication>

namespace Tessel {

ComponentModelHelper::ComponentModelHelper()
{
    // A new item starts unchecked, selectable, checkable and enabled, but not tristate.
    roleValues.insert(Qt::CheckStateRole, int(Qt::Unchecked));
    roleValues.insert(ItemFlagsRole,
        int(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
}

void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    // Until this pointer is set the item has no children, and setCheckable() changes the flags
    // alone.
    this->componentPrivate = componentPrivate;
}

QVariant ComponentModelHelper::data(int role) const
{
    // Edit and display share one entry, here and in setData(), so a value written under either
    // role is read back under both.
    return roleValues.value(role == Qt::EditRole ? Qt::DisplayRole : role);
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    roleValues.insert(role == Qt::EditRole ? Qt::DisplayRole : role, value);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    bool ok = false;
    const int state = roleValues.value(Qt::CheckStateRole).toInt(&ok);
    // A missing or non-numeric value, or one outside 0 to 2, counts as unchecked, so the cast
    // below always gets a valid state.
    if (!ok || state < Qt::Unchecked || state > Qt::Checked)
        return Qt::Unchecked;
    return Qt::CheckState(state);
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    roleValues.insert(Qt::CheckStateRole, int(state));
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    const QVariant value = roleValues.value(ItemFlagsRole);
    if (!value.isValid())
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemFlags(value.toInt());
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    roleValues.insert(ItemFlagsRole, int(flags));
}

void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    Qt::ItemFlags current = flags();
    // With the starting flags 1 | 16 | 32 = 49, clearing Qt::ItemIsEnabled (32) leaves 17; the
    // other bits are not touched.
    if (enable)
        current |= itemFlags;
    else
        current &= ~itemFlags;
    setFlags(current);
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsAutoTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsAutoTristate);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    // A state stored earlier is kept when the item becomes checkable again; only a missing one is
    // filled in.
    if (checkable && !isCheckable() && !roleValues.contains(Qt::CheckStateRole))
        setCheckState(Qt::Unchecked);
    changeFlags(checkable, Qt::ItemIsUserCheckable);
    // Straight into the table: this must not look like a value change.
    if (componentPrivate)
        componentPrivate->m_values.insert(QLatin1String("Checkable"),
            checkable ? QLatin1String("true") : QLatin1String("false"));
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

bool ComponentModelHelper::isExpandedByDefault() const
{
    return roleValues.value(ExpandedByDefaultRole).toBool();
}

void ComponentModelHelper::setExpandedByDefault(bool expandedByDefault)
{
    roleValues.insert(ExpandedByDefaultRole, expandedByDefault);
}

ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    const QVariant value = roleValues.value(InstallActionRole);
    // An item whose action was never set reports Install.
    if (!value.isValid())
        return Install;
    return value.value<InstallAction>();
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    roleValues.insert(InstallActionRole, QVariant::fromValue(action));
}

const QList<Component *> &ComponentModelHelper::visibleChildren() const
{
    // The method returns a reference, so the empty case needs a list that outlives the call.
    static const QList<Component *> none;
    if (!componentPrivate)
        return none;
    // The setting is read on each call, so switching it changes counts and rows at once. Indexes
    // that the model has already handed out or cached do not follow.
    return PackageManagerCore::virtualComponentsVisible() ? componentPrivate->m_allChildComponents
                                                          : componentPrivate->m_childComponents;
}

int ComponentModelHelper::childCount() const
{
    return visibleChildren().size();
}

Component *ComponentModelHelper::childAt(int index) const
{
    const QList<Component *> &children = visibleChildren();
    // An index outside the visible children gives null, so callers can probe without checking the
    // count first.
    if (index < 0 || index >= children.size())
        return nullptr;
    return children.at(index);
}

QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> items;
    // Each child is followed by its own descendants: for children B and D, where B holds C, the
    // result is B, C, D. The component itself is not included, which is why the model adds it
    // separately.
    for (Component *child : visibleChildren()) {
        items.append(child);
        items.append(child->childItems());
    }
    return items;
}

QString ComponentModelHelper::installActionToolTip(InstallAction action)
{
    // The literals serve as lookup keys for the translations, so changing one of them loses its
    // translated text. The switch has no default label, which lets a compiler warn about an action
    // that is not handled.
    switch (action) {
    case Install:
        return QCoreApplication::translate("Tessel::ComponentModel",
            "Component is marked for installation.");
    case Uninstall:
        return QCoreApplication::translate("Tessel::ComponentModel",
            "Component is marked for uninstallation.");
    case KeepInstalled:
        return QCoreApplication::translate("Tessel::ComponentModel",
            "Component is installed.");
    case KeepUninstalled:
        return QCoreApplication::translate("Tessel::ComponentModel",
            "Component is not installed.");
    }
    return QString();
}

IconCache::IconCache()
{
    const WindowFrontend *frontend = WindowFrontend::instance();
    // Without a frontend the map stays empty, and icon() returns an invalid variant for each
    // action.
    if (!frontend)
        return;
    m_icons.insert(ComponentModelHelper::Install, frontend->icon(QLatin1String(":/install.png")));
    m_icons.insert(ComponentModelHelper::Uninstall,
        frontend->icon(QLatin1String(":/uninstall.png")));
    m_icons.insert(ComponentModelHelper::KeepInstalled,
        frontend->icon(QLatin1String(":/keepinstalled.png")));
    m_icons.insert(ComponentModelHelper::KeepUninstalled,
        frontend->icon(QLatin1String(":/keepuninstalled.png")));
}

QVariant IconCache::icon(ComponentModelHelper::InstallAction action) const
{
    return m_icons.value(action);
}

const IconCache &iconCache()
{
    // Built on the first call and kept for the life of the process. The frontend must exist by
    // then, as a cache built without it is not filled later.
    static const IconCache cache;
    return cache;
}

} // namespace Tessel
