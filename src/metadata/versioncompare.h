#ifndef LUMOUPDATER_VERSIONCOMPARE_H
#define LUMOUPDATER_VERSIONCOMPARE_H

#include <QtCore/QString>

namespace LumoUpdater {

// -1, 0 or +1. Separators ".", "-" and "_" are equivalent, numeric parts
// compare by value and a part "x" matches anything. Antisymmetric, but not
// transitive: test the sign, never sort with it.
int compareVersion(const QString &first, const QString &second);

} // namespace LumoUpdater

#endif // LUMOUPDATER_VERSIONCOMPARE_H
