// The licences the user accepts before a run, grouped by priority.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "installercalculator.h"

namespace Tessel {

void PackageManagerCore::addLicenseItem(const QHash<QString, QVariantMap> &licenses)
{
    for (auto it = licenses.constBegin(); it != licenses.constEnd(); ++it) {
        // A licence several components share is shown once, as the first one brought it.
        if (!d->m_licenseItems.contains(it.key()))
            d->m_licenseItems.insert(it.key(), it.value());
    }
}

QHash<QString, QMap<QString, QString>> PackageManagerCore::sortedLicenses()
{
    QHash<QString, QMap<QString, QString>> result;
    for (auto it = d->m_licenseItems.constBegin(); it != d->m_licenseItems.constEnd(); ++it) {
        const QString priority = it.value().value(QStringLiteral("priority")).toString();
        result[priority].insert(it.key(), it.value().value(QStringLiteral("content")).toString());
    }
    return result;
}

void PackageManagerCore::clearLicenses()
{
    d->m_licenseItems.clear();
}

bool PackageManagerCore::hasLicenses() const
{
    const QList<Component *> resolved = d->installerCalculator()->resolvedComponents();
    for (const Component *component : resolved) {
        if (isMaintainer() && component->isInstalled())
            continue;
        if (!component->licenses().isEmpty())
            return true;
    }
    return false;
}

} // namespace Tessel
