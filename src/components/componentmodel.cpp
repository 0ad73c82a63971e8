/*
 * Presents the component tree to Qt views and keeps the check states of parents and children
 * consistent. Each index carries a raw component pointer, from which the other methods get their
 * data. reset() replaces the roots, after which postModelReset() records the check states as the
 * baseline. Later changes arrive through setData() or setCheckedState(), pass through
 * updateCheckedState(), which updates the components and the current sets together, and end in
 * updateAndEmitModelState(), which compares those sets with the baseline. The index caches are
 * filled on first use and hold until the next reset().
 */
#include "componentmodel.h"

#include "component.h"
#include "componentmodelhelper.h"
#include "packagemanagercore.h"

#include "windowfrontend.h"

#include <algorithm>
#include <vector>

namespace Tessel {

namespace {

// Without a window frontend the result is an invalid variant, which tells a view to use its normal
// colour.
QVariant unstableColor()
{
    const WindowFrontend *frontend = WindowFrontend::instance();
    return frontend ? frontend->color(Qt::darkGray) : QVariant();
}

} // namespace

// The core becomes the QObject parent and so deletes the model with itself. It must not be null,
// as the methods call it without a check.
ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core)
    , m_core(core)
    , m_modelState(DefaultChecked)
{
    // The header list also defines the width of the model: with columns = 4 it holds four empty
    // entries and columnCount() returns 4. setHeaderData() replaces entries but cannot add
    // columns.
    m_headerData.insert(0, columns, QVariant());
    // The names are registered in fully qualified form, as the signal and slot signatures spell
    // them, so that the types can be found by name for queued delivery.
    qRegisterMetaType<ComponentModel::ModelState>("Tessel::ComponentModel::ModelState");
    qRegisterMetaType<ComponentModel::ModelStateFlag>("Tessel::ComponentModel::ModelStateFlag");
}

ComponentModel::~ComponentModel() = default;

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    if (Component *component = componentFromIndex(parent))
        return component->childCount();
    return m_rootComponentList.size();
}

int ComponentModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return m_headerData.size();
}

QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    if (Component *childComponent = componentFromIndex(child)) {
        // A root has no parent component and falls through to the invalid index, which is how Qt
        // marks a top-level item.
        if (Component *parentComponent = childComponent->parentComponent())
            return indexFromComponent(parentComponent);
    }
    return QModelIndex();
}

QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid()) {
        if (row < 0 || row >= rowCount(parent) || column < 0 || column >= columnCount())
            return QModelIndex();
        if (Component *component = componentFromIndex(parent)) {
            if (Component *child = component->childAt(row))
                return createIndex(row, column, child);
        }
        return QModelIndex();
    }
    if (row >= 0 && row < m_rootComponentList.size())
        return createIndex(row, column, m_rootComponentList.at(row));
    return QModelIndex();
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    Component *component = componentFromIndex(index);
    if (!component)
        return QVariant();

    if (index.column() > 0) {
        // Column 1 shows the install action as an icon with a tooltip; every other role is empty
        // there.
        if (index.column() == 1) {
            const auto action = component->installAction();
            if (role == Qt::ToolTipRole)
                return ComponentModelHelper::installActionToolTip(action);
            if (role == Qt::DecorationRole)
                return iconCache().icon(action);
            return QVariant();
        }
        // Later columns map to consecutive roles: column 2 reads Qt::UserRole + 2, which is
        // InstalledVersionRole, and column 3 reads NewVersionRole. The order of the Roles
        // enumeration therefore fixes the order of the columns.
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
            return component->data(Qt::UserRole + index.column());
        // An empty check state keeps the view from drawing a check box outside column 0.
        if (role == Qt::CheckStateRole)
            return QVariant();
        if (role == ComponentModelHelper::ExpandedByDefaultRole)
            return component->isExpandedByDefault();
        if (role == Qt::ForegroundRole && component->isUnstable())
            return unstableColor();
        return component->data(role);
    }

    if (role == ComponentModelHelper::ExpandedByDefaultRole)
        return component->isExpandedByDefault();
    if (role == Qt::CheckStateRole) {
        // Automatically installed components get no check box outside the updater.
        if (!component->isCheckable() || component->isUnstable())
            return QVariant();
        if (!m_core->isUpdater() && !component->autoDependencies().isEmpty())
            return QVariant();
    }
    if (role == Qt::ForegroundRole && component->isUnstable())
        return unstableColor();
    return component->data(role);
}

bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid())
        return false;
    Component *component = componentFromIndex(index);
    if (!component)
        return false;

    if (role == Qt::CheckStateRole) {
        if (index.column() != 0)
            return false;
        // The whole subtree takes part because a tristate parent derives its state from its
        // children; setting the parent alone would have no effect on it.
        QList<Component *> descendants = component->childItems();
        QSet<Component *> components(descendants.cbegin(), descendants.cend());
        components.insert(component);

        Qt::CheckState state = Qt::CheckState(value.toInt());
        // A request for the partial state is turned into a toggle, as that state can only result
        // from the children. A checked component becomes unchecked, and an unchecked or partial
        // one becomes checked.
        if (state == Qt::PartiallyChecked)
            state = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        const QList<Component *> changed = updateCheckedState(components, state);
        // The list can include ancestors and leaves out components that refused the change, so
        // views repaint just what differs.
        for (Component *changedComponent : changed) {
            const QModelIndex changedIndex = indexFromComponent(changedComponent);
            emit dataChanged(changedIndex, changedIndex);
        }
        updateAndEmitModelState();
        return true;
    }

    component->setData(value, role);
    emit dataChanged(index, index);
    return true;
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
        && role == Qt::DisplayRole) {
        return m_headerData.at(section);
    }
    return QVariant();
}

bool ComponentModel::setHeaderData(int section, Qt::Orientation orientation,
    const QVariant &value, int role)
{
    if (section >= 0 && section < columnCount() && orientation == Qt::Horizontal
        && (role == Qt::DisplayRole || role == Qt::EditRole)) {
        m_headerData.replace(section, value);
        emit headerDataChanged(orientation, section, section);
        return true;
    }
    return false;
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (Component *component = componentFromIndex(index))
        return component->flags();
    return Qt::NoItemFlags;
}

QSet<Component *> ComponentModel::checked() const
{
    return m_currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return m_currentCheckedState.value(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return m_currentCheckedState.value(Qt::Unchecked);
}

QSet<Component *> ComponentModel::uncheckable() const
{
    return m_uncheckable;
}

// An installer or updater needs at least one checked component. In the other modes the question is
// whether the selection differs from the baseline, since components that stay installed are
// checked from the start.
bool ComponentModel::componentsSelected() const
{
    if (m_core->isInstaller() || m_core->isUpdater())
        return !m_currentCheckedState.value(Qt::Checked).isEmpty();

    // For an empty model the state is -1, which has each bit set, so this test passes on to the
    // loop, which finds nothing, and the result is false.
    if (!m_modelState.testFlag(DefaultChecked))
        return true;
    // A forced component that is not installed yet is pending work even though the user has
    // changed nothing.
    for (const Component *component : m_uncheckable) {
        if (component->forcedInstallation() && !component->isInstalled())
            return true;
    }
    return false;
}

PackageManagerCore *ComponentModel::core() const
{
    return m_core;
}

ComponentModel::ModelState ComponentModel::checkedState() const
{
    return m_modelState;
}

void ComponentModel::buildIndexCaches() const
{
    // A filled name cache marks both caches as built. They are cleared together in reset(), so a
    // change to the visible tree needs a reset before rows and names are right again.
    if (!m_indexByNameCache.isEmpty())
        return;
    // Iterative, so that deep trees cannot exhaust the stack.
    std::vector<QModelIndex> pending;
    // Rows are pushed last to first, so the stack hands them out from row 0 on and each component
    // is followed by its own subtree.
    for (int row = m_rootComponentList.size() - 1; row >= 0; --row)
        pending.push_back(index(row, 0));
    while (!pending.empty()) {
        const QModelIndex current = pending.back();
        pending.pop_back();
        Component *component = componentFromIndex(current);
        m_indexByNameCache.insert(component->treeName(), QPersistentModelIndex(current));
        m_rowByComponent.insert(component, current.row());
        for (int row = component->childCount() - 1; row >= 0; --row) {
            if (component->childAt(row))
                pending.push_back(createIndex(row, 0, component->childAt(row)));
        }
    }
}

QModelIndex ComponentModel::indexFromComponentName(const QString &name) const
{
    buildIndexCaches();
    // An unknown name gives a default persistent index, which converts to an invalid index.
    return m_indexByNameCache.value(name);
}

// The views ask for parents all the time: a pointer lookup, no tree name.
QModelIndex ComponentModel::indexFromComponent(Component *component) const
{
    buildIndexCaches();
    const auto row = m_rowByComponent.constFind(component);
    // A component that cannot be reached from the shown roots, such as one under a hidden virtual
    // root, has no row and gets an invalid index.
    if (row == m_rowByComponent.cend())
        return QModelIndex();
    return createIndex(*row, 0, component);
}

Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    // The pointer is cast without a check of its origin, so the index must come from this model.
    if (index.isValid())
        return static_cast<Component *>(index.internalPointer());
    return nullptr;
}

void ComponentModel::reset(QList<Component *> rootComponents)
{
    // Views must be told before the lists change, because the old indexes hold pointers and rows
    // that are about to lose their meaning.
    beginResetModel();

    m_uncheckable.clear();
    m_indexByNameCache.clear();
    m_rowByComponent.clear();
    m_rootComponentList.clear();
    m_modelState = rootComponents.isEmpty() ? ModelState(-1) : ModelState(DefaultChecked);

    m_initialCheckedState.clear();
    // All three keys are created even when their sets stay empty. The hashes are compared as a
    // whole later, and a missing key would differ from a key with an empty set, so checking and
    // then unchecking a component would no longer match the baseline.
    m_initialCheckedState.insert(Qt::Checked, QSet<Component *>());
    m_initialCheckedState.insert(Qt::Unchecked, QSet<Component *>());
    m_initialCheckedState.insert(Qt::PartiallyChecked, QSet<Component *>());
    m_currentCheckedState = m_initialCheckedState;

    const bool showVirtual = m_core->isUpdater() || PackageManagerCore::virtualComponentsVisible();
    for (Component *component : std::as_const(rootComponents)) {
        // Hidden roots are connected too, so that one which stops being virtual can bring about
        // its own appearance. The unique connection keeps repeated resets from calling the slot
        // several times.
        connect(component, &Component::virtualStateChanged, this,
            &ComponentModel::onVirtualStateChanged, Qt::UniqueConnection);
        if (showVirtual || !component->isVirtual())
            m_rootComponentList.append(component);
    }

    endResetModel();
    postModelReset();
}

void ComponentModel::setCheckedState(ModelStateFlag state)
{
    switch (state) {
    case AllChecked:
        updateCheckedState(m_currentCheckedState.value(Qt::Unchecked), Qt::Checked);
        break;
    case AllUnchecked:
        updateCheckedState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        break;
    case DefaultChecked:
        // Clearing the current selection first removes what was checked beyond the baseline; the
        // second call then restores the baseline. Components that updateCheckedState() skips keep
        // their state through both.
        updateCheckedState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        updateCheckedState(m_initialCheckedState.value(Qt::Checked), Qt::Checked);
        break;
    default:
        break;
    }
    updateAndEmitModelState();
}

void ComponentModel::onVirtualStateChanged()
{
    // The rebuild also takes the check states of this moment as the new baseline.
    reset(m_core->components(PackageManagerCore::RootComponents));
}

void ComponentModel::postModelReset()
{
    QList<Component *> components = m_rootComponentList;
    // The updater works with the roots alone, while the other modes include all visible
    // descendants.
    if (!m_core->isUpdater()) {
        for (Component *root : std::as_const(m_rootComponentList))
            components.append(root->childItems());
    }

    QSet<Component *> checked;
    for (Component *component : std::as_const(components)) {
        if (component->checkState() == Qt::Checked)
            checked.insert(component);
        connect(component, &Component::virtualStateChanged, this,
            &ComponentModel::onVirtualStateChanged, Qt::UniqueConnection);
    }

    // The checked components already have this state, so the call serves to bring their ancestors
    // in line. It must come before the loop below, which records the settled states as the
    // baseline.
    updateCheckedState(checked, Qt::Checked);
    for (Component *component : std::as_const(components)) {
        if (!component->isCheckable())
            m_uncheckable.insert(component);
        m_initialCheckedState[component->checkState()].insert(component);
    }

    m_currentCheckedState = m_initialCheckedState;
    updateAndEmitModelState();
}

void ComponentModel::updateAndEmitModelState()
{
    if (m_rootComponentList.isEmpty()) {
        m_modelState = ModelState(-1);
        return;
    }

    m_modelState = DefaultChecked;
    // Any difference from the baseline replaces DefaultChecked with PartiallyChecked, even if no
    // single component is partially checked.
    if (m_initialCheckedState != m_currentCheckedState)
        m_modelState = PartiallyChecked;

    // The all-or-nothing flags replace PartiallyChecked but can join DefaultChecked. If nothing is
    // checked and that is the baseline, the result is 0x04 | 0x02 = 0x06; if it is not the
    // baseline, 0x08 is removed and 0x02 remains.
    if (m_currentCheckedState.value(Qt::Checked).isEmpty()
        && m_currentCheckedState.value(Qt::PartiallyChecked).isEmpty()) {
        m_modelState &= ~ModelState(PartiallyChecked);
        m_modelState |= AllUnchecked;
    }
    if (m_currentCheckedState.value(Qt::Unchecked).isEmpty()
        && m_currentCheckedState.value(Qt::PartiallyChecked).isEmpty()) {
        m_modelState &= ~ModelState(PartiallyChecked);
        m_modelState |= AllChecked;
    }
    emit checkStateChanged(m_modelState);
}

// Applies the state to the given components and brings their ancestors in line.
// Visiting the deepest nodes first handles every child before its parent.
QList<Component *> ComponentModel::updateCheckedState(const QSet<Component *> &components,
    Qt::CheckState state)
{
    QSet<Component *> seen;
    std::vector<std::pair<int, Component *>> sorted;
    sorted.reserve(components.size());
    for (Component *component : components) {
        for (Component *node = component; node; node = node->parentComponent()) {
            // If a node was seen before, its ancestors were added with it, so the climb can stop.
            if (seen.contains(node))
                break;
            seen.insert(node);
            int depth = 0;
            for (Component *up = node->parentComponent(); up; up = up->parentComponent())
                ++depth;
            sorted.emplace_back(depth, node);
        }
    }
    // For a chain of root, group and leaf the depths are 0, 1 and 2, and the order becomes leaf,
    // group, root.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const auto &a, const auto &b) { return a.first > b.first; });

    const bool updater = m_core->isUpdater();
    QList<Component *> changed;
    for (const auto &entry : sorted) {
        Component *const node = entry.second;
        // Nodes skipped here and below keep their state, but a tristate parent still counts them
        // when it derives its own.
        if (!node->isEnabled() || node->isUnstable())
            continue;
        // Outside the updater a forced component can be checked but not unchecked again.
        if (!updater && node->forcedInstallation() && node->checkState() != Qt::Unchecked)
            continue;
        if (!updater && !node->autoDependencies().isEmpty())
            continue;

        Qt::CheckState newState = state;
        // The requested state applies as it is to nodes without the tristate flag, ancestors
        // included. A tristate node ignores it and looks at its children: checked and unchecked
        // together give partial, as does one partial child or no children at all.
        if (node->isTristate()) {
            bool anyChecked = false;
            bool anyUnchecked = false;
            bool partially = false;
            const int count = node->childCount();
            for (int i = 0; i < count && !partially; ++i) {
                switch (node->childAt(i)->checkState()) {
                case Qt::Checked:
                    anyChecked = true;
                    break;
                case Qt::Unchecked:
                    anyUnchecked = true;
                    break;
                default:
                    partially = true;
                    break;
                }
                partially = partially || (anyChecked && anyUnchecked);
            }
            if (partially || count == 0)
                newState = Qt::PartiallyChecked;
            else
                newState = anyChecked ? Qt::Checked : Qt::Unchecked;
        }

        if (node->checkState() == newState)
            continue;
        // The state is stored at once because a parent later in the list reads it. Removing the
        // node from all three sets before the insert keeps it in exactly one.
        node->setCheckState(newState);
        changed.append(node);
        m_currentCheckedState[Qt::Checked].remove(node);
        m_currentCheckedState[Qt::Unchecked].remove(node);
        m_currentCheckedState[Qt::PartiallyChecked].remove(node);
        m_currentCheckedState[newState].insert(node);
    }
    return changed;
}

} // namespace Tessel
