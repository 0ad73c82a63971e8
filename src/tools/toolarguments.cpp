/*
 * Reads option values and package filters from a tool's argument list, throwing Tessel::Error on
 * misuse.
 */
#include "toolarguments.h"

#include "consoleutils.h"
#include "errors.h"

#include <QtCore/QRegularExpression>

namespace TesselTools {

QString takeOptionValue(const QStringList &arguments, qsizetype &i)
{
    if (i + 1 >= arguments.size())
        throw Tessel::Error(QString::fromLatin1("Error: %1 needs a value.").arg(arguments.at(i)));
    // Leaves i on the value, so a caller's loop steps on to the next option.
    return arguments.at(++i);
}

QStringList splitCommaList(const QString &text)
{
    return Tessel::splitCommaList(text);
}

void PackageFilterOption::set(FilterType type, const QString &list, FilterType *filterType,
    QStringList *packages)
{
    // Checked before anything is written, so a refused second call leaves the first filter intact.
    if (m_given)
        throw Tessel::Error(QStringLiteral("Error: --include and --exclude cannot be combined."));
    m_given = true;
    *filterType = type;
    *packages = splitCommaList(list);
}

} // namespace TesselTools
