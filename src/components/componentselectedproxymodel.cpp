/*
 * Narrows the component tree to what the core currently plans to install or uninstall and fills in
 * the sizes. The mode picks which of the core's two name sets applies, and both the row filter and
 * the size column test against that set. The names are fetched from the core on each call, so no
 * copy is kept here that could go stale.
 */
#include "componentselectedproxymodel.h"

#include "component.h"
#include "componentmodel.h"
#include "packagemanagercore.h"
#include "utils.h"

namespace Tessel {

static const int scSizeColumn = 5;

ComponentSelectedProxyModel::ComponentSelectedProxyModel(PackageManagerCore *core,
    SelectionMode mode, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_core(core)
    , m_mode(mode)
{
    // Keeps the parents of accepted rows visible, so that a selected component can still be
    // reached in the tree.
    setRecursiveFilteringEnabled(true);
}

QSet<QString> ComponentSelectedProxyModel::selectedNames() const
{
    return m_mode == Installation ? m_core->componentsToInstallNames()
                                  : m_core->componentsToUninstallNames();
}

Component *ComponentSelectedProxyModel::sourceComponent(const QModelIndex &sourceIndex) const
{
    auto *model = qobject_cast<ComponentModel *>(sourceModel());
    // Gives null if the source is not a ComponentModel; callers then reject the row or return an
    // empty value.
    return model ? model->componentFromIndex(sourceIndex) : nullptr;
}

bool ComponentSelectedProxyModel::filterAcceptsRow(int sourceRow,
    const QModelIndex &sourceParent) const
{
    if (!sourceModel())
        return false;
    Component *component = sourceComponent(sourceModel()->index(sourceRow, 0, sourceParent));
    if (!component)
        return false;
    const QSet<QString> names = selectedNames();
    return names.contains(component->name()) || childSelected(component, names);
}

// Lets an installed component pass because of a selected descendant. For one that is not installed
// the answer is false, and it stays visible only through the recursive filter, with an empty size
// cell.
bool ComponentSelectedProxyModel::childSelected(Component *component,
    const QSet<QString> &names) const
{
    if (!component->isInstalled())
        return false;
    const QList<Component *> descendants = component->descendantComponents();
    for (const Component *descendant : descendants) {
        if (names.contains(descendant->name()))
            return true;
    }
    return false;
}

QVariant ComponentSelectedProxyModel::data(const QModelIndex &index, int role) const
{
    if (index.column() != scSizeColumn)
        return QSortFilterProxyModel::data(index, role);

    Component *component = sourceComponent(mapToSource(index));
    if (!component)
        return QVariant();
    const QSet<QString> names = selectedNames();
    if (names.contains(component->name()) || childSelected(component, names)) {
        const auto action = m_mode == Installation ? ComponentModelHelper::Install
                                                   : ComponentModelHelper::Uninstall;
        // The size covers the component and its descendants, counting only those with the matching
        // action.
        return humanReadableSize(component->uncompressedSize(action), 2);
    }
    return QVariant();
}

} // namespace Tessel
