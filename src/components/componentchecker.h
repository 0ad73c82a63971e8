#ifndef TESSEL_COMPONENTCHECKER_H
#define TESSEL_COMPONENTCHECKER_H

#include <QtCore/QStringList>

namespace Tessel {

class Component;

// Finds combinations of package values that the component model and the
// calculators handle badly; one readable warning per finding.
namespace ComponentChecker {

QStringList checkComponent(Component *component);

} // namespace ComponentChecker

} // namespace Tessel

#endif // TESSEL_COMPONENTCHECKER_H
