/*
 * Links a component's private data to the engine core and takes the component's wizard pages and
 * widgets down with it.
 */
#include "component_p.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QtCore/QCoreApplication>

namespace Tessel {

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *component)
    : m_owner(component)
    , m_core(core)
{
}

ComponentPrivate::~ComponentPrivate()
{
    // Pages and page items leave the wizard before their widgets are deleted below, so the core is
    // never asked to remove a widget that is already gone.
    const QStringList names = m_userInterfaces.keys();
    for (const QString &name : names) {
        m_core->removeWizardPage(m_owner, name);
        m_core->removeWizardPageItem(m_owner, name);
    }
    // A widget destroyed elsewhere has left a null QPointer, and deleting null does nothing.
    for (const QPointer<QWidget> &widget : std::as_const(m_userInterfaces))
        delete widget.data();
}

ScriptEngine *ComponentPrivate::scriptEngine() const
{
    return m_core->componentScriptEngine();
}

QString ComponentPrivate::invalidFileNameMessage(const QString &fileName, const QString &component)
{
    return QCoreApplication::translate("Tessel::Component",
        "The file name \"%1\" of component \"%2\" is not a plain file name.")
        .arg(fileName, component);
}

} // namespace Tessel
