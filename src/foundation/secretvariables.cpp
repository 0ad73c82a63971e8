/*
 * Masks the values of variables whose names suggest a secret, so that they can be logged.
 */
#include "secretvariables.h"

#include <QtCore/QStringList>

namespace Tessel {

bool isSecretVariableName(const QString &name)
{
    // The same words the command line masks in key=value arguments.
    static const QStringList markers = { QStringLiteral("pass"), QStringLiteral("pwd"),
        QStringLiteral("secret"), QStringLiteral("token"), QStringLiteral("key"),
        QStringLiteral("credential") };
    for (const QString &marker : markers) {
        // A plain substring test, so harmless names are masked too: "MonkeyCount" contains "key".
        if (name.contains(marker, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString loggableVariableValue(const QString &name, const QString &value)
{
    // An empty value is shown as it is; the mask has a fixed length and does not give away the
    // value's.
    if (value.isEmpty() || !isSecretVariableName(name))
        return value;
    return QStringLiteral("****");
}

} // namespace Tessel
