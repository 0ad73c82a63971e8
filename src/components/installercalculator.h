#ifndef TESSEL_INSTALLERCALCULATOR_H
#define TESSEL_INSTALLERCALCULATOR_H

#include "calculatorbase.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Tessel {

class ComponentAlias;

// Turns the selected components and aliases into the ordered list of
// components to install, with the reason each one joined.
class InstallerCalculator : public CalculatorBase
{
public:
    InstallerCalculator(PackageManagerCore *core,
        const QHash<QString, QStringList> &autoDependencyHash);

    bool solve();
    bool solve(const QList<ComponentAlias *> &aliases);
    bool solve(const QList<Component *> &components) override;

    QString resolutionText(Component *component) const override;

protected:
    bool solveComponent(Component *component, const QString &version = QString()) override;

private:
    void addComponentForInstall(Component *component, const QString &version = QString());
    QList<Component *> autodependencyComponents();
    bool addComponentsFromAlias(ComponentAlias *alias);
    bool solveAlias(ComponentAlias *alias);
    bool updateCheckState(Component *component, Qt::CheckState state);
    QString recursionError(Component *component) const;
    void appendError(const QString &message);

    QList<const Component *> m_newlyAddedComponents;
    QSet<const Component *> m_newlyAddedSet;
    QSet<QString> m_resolvedAliases;
    QHash<QString, QStringList> m_autoDependencyHash;
    // Components whose walk has finished, by the version they were walked with;
    // walking one again would change nothing.
    QSet<QPair<const Component *, QString>> m_walked;
    QSet<QString> m_installedPackages;
    bool m_installedPackagesRead = false;
};

} // namespace Tessel

#endif // TESSEL_INSTALLERCALCULATOR_H
