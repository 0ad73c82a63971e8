/*
 * Pairs one gainAdminRights() with one dropAdminRights(); m_gained keeps the result of the gain
 * and decides whether the destructor drops.
 */
#include "adminrightsscope.h"

#include "packagemanagercore.h"

namespace Tessel {

AdminRightsScope::AdminRightsScope(PackageManagerCore *core, bool needed)
    : m_core(core)
{
    if (needed && !m_core->hasAdminRights())
        m_gained = m_core->gainAdminRights();
}

AdminRightsScope::~AdminRightsScope()
{
    if (m_gained)
        m_core->dropAdminRights();
}

} // namespace Tessel
