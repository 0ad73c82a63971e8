#ifndef TESSEL_COMPONENTMODELHELPER_H
#define TESSEL_COMPONENTMODELHELPER_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QMetaType>
#include <QtCore/QVariant>

namespace Tessel {

class Component;
class ComponentPrivate;

// Item data of a component in the component tree model, kept by role number.
class ComponentModelHelper
{
public:
    enum Roles {
        ItemFlagsRole = Qt::UserRole - 1,
        InstallActionRole = Qt::UserRole + 1,
        InstalledVersionRole,
        NewVersionRole,
        ReleaseDateRole,
        UncompressedSizeRole,
        ExpandedByDefaultRole
    };

    enum InstallAction : qint32 {
        Install,
        Uninstall,
        KeepInstalled,
        KeepUninstalled
    };

    ComponentModelHelper();

    void setPrivate(ComponentPrivate *componentPrivate);

    QVariant data(int role) const;
    void setData(const QVariant &value, int role);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    Qt::ItemFlags flags() const;
    void setFlags(Qt::ItemFlags flags);
    void changeFlags(bool enable, Qt::ItemFlags flags);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    bool isTristate() const;
    void setTristate(bool tristate);

    bool isCheckable() const;
    void setCheckable(bool checkable);

    void setSelectable(bool selectable);

    bool isExpandedByDefault() const;
    void setExpandedByDefault(bool expandedByDefault);

    InstallAction installAction() const;
    void setInstallAction(InstallAction action);

    int childCount() const;
    Component *childAt(int index) const;
    QList<Component *> childItems() const;

    // Translated tooltip of an install action, in the model's translation context;
    // empty for a value outside the enumeration.
    static QString installActionToolTip(InstallAction action);

private:
    const QList<Component *> &visibleChildren() const;

    QHash<int, QVariant> roleValues;
    ComponentPrivate *componentPrivate = nullptr;
};

// Icons of the install actions (QIcon values from the window module; none in a
// run without windows), one instance per process.
class IconCache
{
public:
    IconCache();
    QVariant icon(ComponentModelHelper::InstallAction action) const;

private:
    QMap<ComponentModelHelper::InstallAction, QVariant> m_icons;
};

const IconCache &iconCache();

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::ComponentModelHelper::InstallAction)

#endif // TESSEL_COMPONENTMODELHELPER_H
