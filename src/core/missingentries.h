#ifndef TESSEL_MISSINGENTRIES_H
#define TESSEL_MISSINGENTRIES_H

#include <QtCore/QCoreApplication>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace LumoUpdater {
struct LocalPackage;
}

namespace Tessel {

class PackageManagerCorePrivate;

// What the stored steps of each listed component put down, looked at on disk: a
// component that lost files (moved away by hand, say) is not listed as whole
// without a word. One look per entry, nothing read.
class MissingEntries
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::MissingEntries)

public:
    // Warns once per listed component that misses entries, naming the first few.
    static void warn(PackageManagerCorePrivate *d,
        const QMap<QString, LumoUpdater::LocalPackage> &listed);
};

} // namespace Tessel

#endif // TESSEL_MISSINGENTRIES_H
