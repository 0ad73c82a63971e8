#ifndef TESSEL_CUTUPDATE_H
#define TESSEL_CUTUPDATE_H

#include <QtCore/QCoreApplication>

namespace Tessel {

class PackageManagerCorePrivate;

// An update or add/remove run that ended before it completed (a kill, a power
// loss) as its set-aside folder records it: the next run that changes the
// installation puts back the earlier version, or finishes the update when the
// new versions were recorded, before it does anything else.
class CutUpdate
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)

public:
    // Lists the components as the cut update found them, changing nothing on
    // disk; true, with a warning, when there is such an update.
    static bool show(PackageManagerCorePrivate *d);
    // Makes the installation whole; the caller holds the run lock. Throws
    // Tessel::Error when the stored data cannot be written.
    static void recover(PackageManagerCorePrivate *d);
    // The same for a run that finds nothing to change: under the run lock, for
    // as long as it takes; a failure is only logged.
    static void recoverUnderLock(PackageManagerCorePrivate *d);
};

} // namespace Tessel

#endif // TESSEL_CUTUPDATE_H
