/*
 * Decides which rows pass the search and can tell a row's own match from one inherited from an
 * ancestor. The view's filter and the search for direct matches both go through acceptsRow(), so
 * they cannot disagree.
 */
#include "componentsortfilterproxymodel.h"

namespace Tessel {

ComponentSortFilterProxyModel::ComponentSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

QModelIndexList ComponentSortFilterProxyModel::directlyAcceptedIndexes() const
{
    // The indexes belong to this proxy, not to the source model, and become invalid when the
    // filter changes.
    QModelIndexList list;
    for (int row = 0; row < rowCount(); ++row)
        findDirectlyAcceptedIndexes(index(row, 0), list);
    return list;
}

bool ComponentSortFilterProxyModel::acceptsRow(int sourceRow, const QModelIndex &sourceParent,
    AcceptType *type) const
{
    if (type)
        *type = NotAccepted;
    if (QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent)) {
        if (type)
            *type = AcceptedDirectly;
        return true;
    }
    // Ancestors count only in recursive mode; otherwise a row has to match by itself.
    if (!isRecursiveFilteringEnabled())
        return false;

    // Walks from the parent up to the root and stops at the first match, so the children of a
    // matching row remain visible even if their own text does not match.
    for (QModelIndex current = sourceParent; current.isValid(); current = current.parent()) {
        if (QSortFilterProxyModel::filterAcceptsRow(current.row(), current.parent())) {
            if (type)
                *type = AcceptedByAncestor;
            return true;
        }
    }
    return false;
}

bool ComponentSortFilterProxyModel::filterAcceptsRow(int sourceRow,
    const QModelIndex &sourceParent) const
{
    return acceptsRow(sourceRow, sourceParent);
}

// Lists the deepest directly matching rows of each branch, children before the
// later siblings of their parents.
bool ComponentSortFilterProxyModel::findDirectlyAcceptedIndexes(const QModelIndex &index,
    QModelIndexList &list) const
{
    bool childFound = false;
    const int children = rowCount(index);
    for (int row = 0; row < children; ++row) {
        if (findDirectlyAcceptedIndexes(this->index(row, 0, index), list))
            childFound = true;
    }
    // A match further down hides this row from the list, even if it matches too: if "Tools" and
    // its child "Tools Extra" both match, only the child is listed.
    if (children > 0 && childFound)
        return true;

    // acceptsRow() works on source rows, so the proxy index has to be mapped first.
    const QModelIndex sourceIndex = mapToSource(index);
    AcceptType type = NotAccepted;
    acceptsRow(sourceIndex.row(), sourceIndex.parent(), &type);
    if (type == AcceptedDirectly) {
        list.append(index);
        return true;
    }
    return childFound;
}

} // namespace Tessel
