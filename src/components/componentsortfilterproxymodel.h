#ifndef TESSEL_COMPONENTSORTFILTERPROXYMODEL_H
#define TESSEL_COMPONENTSORTFILTERPROXYMODEL_H

#include <QtCore/QModelIndexList>
#include <QtCore/QSortFilterProxyModel>

namespace Tessel {

// The search filter of the component selection: a row passes when it or one of
// its ancestors matches; with recursive filtering the toolkit also keeps every
// row that has a matching descendant.
class ComponentSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSortFilterProxyModel)

public:
    enum AcceptType {
        AcceptedDirectly = 0,
        AcceptedByAncestor,
        NotAccepted
    };

    explicit ComponentSortFilterProxyModel(QObject *parent = nullptr);

    QModelIndexList directlyAcceptedIndexes() const;
    bool acceptsRow(int sourceRow, const QModelIndex &sourceParent, AcceptType *type = nullptr) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool findDirectlyAcceptedIndexes(const QModelIndex &index, QModelIndexList &list) const;
};

} // namespace Tessel

#endif // TESSEL_COMPONENTSORTFILTERPROXYMODEL_H
