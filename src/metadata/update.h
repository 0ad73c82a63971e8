#ifndef LUMOUPDATER_UPDATE_H
#define LUMOUPDATER_UPDATE_H

#include "packagesource.h"
#include "updatesinfo.h"

namespace LumoUpdater {

// One package offered by a package source: the source and the values of
// the package's PackageUpdate element.
class Update
{
public:
    Update(const Tessel::PackageSource &packageSource, const UpdateInfo &updateInfo);

    Tessel::PackageSource packageSource() const { return m_packageSource; }
    QVariant data(const QString &name, const QVariant &defaultValue = QVariant()) const;

private:
    Tessel::PackageSource m_packageSource;
    UpdateInfo m_updateInfo;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_UPDATE_H
