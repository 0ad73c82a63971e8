/*
 * Replaces a variable's value with four asterisks when its name contains one of a few marker
 * words, in any letter case.
 */
#include "secretvariables.h"

#include <QtCore/QStringList>

namespace Tessel {

bool isSecretVariableName(const QString &name)
{
    static const QStringList markers = { QStringLiteral("password"), QStringLiteral("key"),
        QStringLiteral("token") };
    for (const QString &marker : markers) {
        // Matches anywhere in the name, so "Keyboard" counts as well.
        if (name.contains(marker, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString loggableVariableValue(const QString &name, const QString &value)
{
    if (value.isEmpty() || !isSecretVariableName(name))
        return value;
    return QStringLiteral("****");
}

} // namespace Tessel
