/*
 * Declares the tree model, its summary flags and the state behind them. The baseline and current
 * sets hold components by check state, and the summary in m_modelState is worked out from
 * comparing the two. Both lookup caches are mutable because const methods fill them on demand.
 */
#ifndef TESSEL_COMPONENTMODEL_H
#define TESSEL_COMPONENTMODEL_H

#include <QtCore/QAbstractItemModel>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QSet>
#include <QtCore/QVariant>

namespace Tessel {

class Component;
class PackageManagerCore;

// The tree model over the engine's components with tristate check states.
// Item data lives in each component's model helper; the model never owns a
// component.
class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    // The values are separate bits because they can be combined: 0x06 means that nothing is
    // checked and that this is the default. An empty model uses -1 instead, so test the root list
    // before reading single flags.
    enum ModelStateFlag {
        AllChecked = 0x01,
        AllUnchecked = 0x02,
        DefaultChecked = 0x04,
        PartiallyChecked = 0x08
    };
    Q_ENUM(ModelStateFlag)
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)
    Q_FLAG(ModelState)

    ComponentModel(int columns, PackageManagerCore *core);
    ~ComponentModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
        int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
        int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QSet<Component *> checked() const;
    QSet<Component *> partially() const;
    QSet<Component *> unchecked() const;
    QSet<Component *> uncheckable() const;

    bool componentsSelected() const;
    PackageManagerCore *core() const;
    ModelState checkedState() const;

    QModelIndex indexFromComponentName(const QString &name) const;
    Component *componentFromIndex(const QModelIndex &index) const;

public Q_SLOTS:
    // Calling it without an argument empties the model.
    void reset(QList<Tessel::Component *> rootComponents = QList<Tessel::Component *>());
    void setCheckedState(Tessel::ComponentModel::ModelStateFlag state);
    void onVirtualStateChanged();

Q_SIGNALS:
    // Sent after each recalculation, even if the flags stay the same, but not while the model has
    // no roots.
    void checkStateChanged(Tessel::ComponentModel::ModelState state);

private:
    void postModelReset();
    void updateAndEmitModelState();
    // Returns just the components whose state really changed, deepest first.
    QList<Component *> updateCheckedState(const QSet<Component *> &components,
        Qt::CheckState state);
    void buildIndexCaches() const;
    QModelIndex indexFromComponent(Component *component) const;

    PackageManagerCore *m_core;
    ModelState m_modelState;
    // Collected during a reset, so a later change of the checkable flag does not show here until
    // the next one.
    QSet<Component *> m_uncheckable;
    QList<QVariant> m_headerData;
    // Holds the shown roots; virtual ones are left out unless the updater or the visibility
    // setting admits them.
    QList<Component *> m_rootComponentList;
    // The baseline that DefaultChecked stands for; it is written only during a reset.
    QHash<Qt::CheckState, QSet<Component *>> m_initialCheckedState;
    QHash<Qt::CheckState, QSet<Component *>> m_currentCheckedState;
    mutable QHash<QString, QPersistentModelIndex> m_indexByNameCache;
    // Row of each component among its visible siblings, valid until the next reset.
    mutable QHash<const Component *, int> m_rowByComponent;
};

} // namespace Tessel

Q_DECLARE_OPERATORS_FOR_FLAGS(Tessel::ComponentModel::ModelState)

#endif // TESSEL_COMPONENTMODEL_H
