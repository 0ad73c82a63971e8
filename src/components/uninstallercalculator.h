#ifndef TESSEL_UNINSTALLERCALCULATOR_H
#define TESSEL_UNINSTALLERCALCULATOR_H

#include "calculatorbase.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Tessel {

// Works out which installed components a change removes, in removal order:
// a component comes after everything installed that depends on it.
class UninstallerCalculator : public CalculatorBase
{
public:
    UninstallerCalculator(PackageManagerCore *core,
        const QHash<QString, QStringList> &autoDependencyHash,
        const QHash<QString, QStringList> &localDependencyHash,
        const QStringList &localVirtualComponents);

    bool solve(const QList<Component *> &components) override;
    QString resolutionText(Component *component) const override;

protected:
    bool solveComponent(Component *component, const QString &version = QString()) override;

private:
    QList<Component *> virtualComponentsToUninstall();
    bool isRequiredVirtualPackage(Component *component);
    QStringList localDependants(const Component *component) const;

    QHash<QString, QStringList> m_autoDependencyHash;
    QHash<QString, QStringList> m_localDependencyHash;
    QStringList m_localVirtualComponents;
    // Local dependency entries by the bare name they name, so that entries
    // written with a version requirement are found as well.
    QHash<QString, QStringList> m_localDependantsByName;
    QSet<const Component *> m_toInstall;
};

} // namespace Tessel

#endif // TESSEL_UNINSTALLERCALCULATOR_H
