#ifndef TESSEL_SECRETVARIABLES_H
#define TESSEL_SECRETVARIABLES_H

#include <QtCore/QString>

namespace Tessel {

// Whether an installer variable holds a secret: its name contains "pass", "pwd",
// "secret", "token", "key" or "credential" in any case.
bool isSecretVariableName(const QString &name);

// The value as a log line or a trace may show it: masked for a secret variable.
QString loggableVariableValue(const QString &name, const QString &value);

} // namespace Tessel

#endif // TESSEL_SECRETVARIABLES_H
