/*
 * Declares the wizard page and the calls scripts may make on it, while the widgets and models stay
 * behind the d pointer.
 */
#ifndef TESSEL_COMPONENTSELECTIONPAGE_H
#define TESSEL_COMPONENTSELECTIONPAGE_H

#include "packagemanagerpage.h"

#include <QtCore/QSet>

namespace Tessel {

// Forward declarations are enough here; the code generated by moc gets the full Component through
// Q_MOC_INCLUDE.
class Component;
class ComponentModel;
class ComponentSelectionPagePrivate;

// The tree of components to install, update or remove.
class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_MOC_INCLUDE("component.h")
    Q_DISABLE_COPY_MOVE(ComponentSelectionPage)

public:
    explicit ComponentSelectionPage(PackageManagerCore *core);
    ~ComponentSelectionPage() override;

    bool validatePage() override;
    bool isComplete() const override;

    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void selectDefault();
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);
    Q_INVOKABLE bool addVirtualComponentToUninstall(const QString &name);

    void setAllowCreateOfflineInstaller(bool allow);

Q_SIGNALS:
    void componentsSelected(const QSet<Tessel::Component *> &components);

protected:
    void entering() override;
    void leaving() override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void setModified(bool modified);

private:
    // The private object calls the private slot setModified, which needs this friendship.
    friend class ComponentSelectionPagePrivate;
    ComponentSelectionPagePrivate *const d;
};

} // namespace Tessel

// The macro specializes a Qt template, so it stands outside the namespace and spells the type in
// full.
Q_DECLARE_METATYPE(QSet<Tessel::Component *>)

#endif // TESSEL_COMPONENTSELECTIONPAGE_H
