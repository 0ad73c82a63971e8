/*
 * Declares a filtered view that is tied to one mode for its whole life: install and uninstall
 * lists need one instance each, set on the same kind of source model.
 */
#ifndef TESSEL_COMPONENTSELECTEDPROXYMODEL_H
#define TESSEL_COMPONENTSELECTEDPROXYMODEL_H

#include <QtCore/QSet>
#include <QtCore/QSortFilterProxyModel>

namespace Tessel {

class Component;
class PackageManagerCore;

// Chooses both the name set used for filtering and the action whose sizes are added up.
enum SelectionMode {
    Installation = 0,
    Uninstallation
};

// The components that the current calculation installs or removes, each with
// the size that goes with it.
class ComponentSelectedProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectedProxyModel)

public:
    ComponentSelectedProxyModel(PackageManagerCore *core, SelectionMode mode,
        QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool childSelected(Component *component, const QSet<QString> &names) const;
    QSet<QString> selectedNames() const;
    Component *sourceComponent(const QModelIndex &sourceIndex) const;

    // Held but not owned; the core must outlive this model, as every filter pass asks it for
    // names.
    PackageManagerCore *m_core;
    SelectionMode m_mode;
};

} // namespace Tessel

#endif // TESSEL_COMPONENTSELECTEDPROXYMODEL_H
