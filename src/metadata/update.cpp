/*
 * Pairs one package's values with its source; looking up a missing name returns the caller's
 * default.
 */
#include "update.h"

namespace LumoUpdater {

Update::Update(const Tessel::PackageSource &packageSource, const UpdateInfo &updateInfo)
    : m_packageSource(packageSource)
    , m_updateInfo(updateInfo)
{
}

QVariant Update::data(const QString &name, const QVariant &defaultValue) const
{
    return m_updateInfo.data.value(name, defaultValue);
}

} // namespace LumoUpdater
