#ifndef TESSEL_CONSOLELISTINGS_H
#define TESSEL_CONSOLELISTINGS_H

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace LumoUpdater {
struct LocalPackage;
class Update;
}

namespace Tessel {

class Component;
class ComponentAlias;

// Console listings on standard output, not log lines: no time stamp, never in the
// installation log. The logging handler's VeryVerbose level adds the detailed attributes.
void printUpdateInformation(const QList<Component *> &components);
void printLocalPackageInformation(const QList<LumoUpdater::LocalPackage> &packages);
void printPackageInformation(const QList<LumoUpdater::Update *> &updates,
    const QMap<QString, LumoUpdater::LocalPackage> &installed);
void printAliasInformation(const QList<ComponentAlias *> &aliases);

} // namespace Tessel

#endif // TESSEL_CONSOLELISTINGS_H
