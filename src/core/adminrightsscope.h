#ifndef TESSEL_ADMINRIGHTSSCOPE_H
#define TESSEL_ADMINRIGHTSSCOPE_H

#include <QtCore/QtGlobal>

namespace Tessel {

class PackageManagerCore;

// Raises the engine's rights for a scope when they are needed and not held yet, and
// drops them again on leaving only when it raised them: a caller that already held
// rights keeps them.
class AdminRightsScope
{
    Q_DISABLE_COPY(AdminRightsScope)

public:
    // May throw Tessel::Error when asking for the rights fails.
    AdminRightsScope(PackageManagerCore *core, bool needed);
    ~AdminRightsScope();

    bool gained() const { return m_gained; }

private:
    PackageManagerCore *m_core;
    bool m_gained = false;
};

} // namespace Tessel

#endif // TESSEL_ADMINRIGHTSSCOPE_H
