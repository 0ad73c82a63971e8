#ifndef TESSELTOOLS_TOOLARGUMENTS_H
#define TESSELTOOLS_TOOLARGUMENTS_H

#include "packforgeargs.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

// Command-line reading shared by the tool programs. Errors throw Tessel::Error.
namespace TesselTools {

// The value after the option at index i, which then points at the value.
QString takeOptionValue(const QStringList &arguments, qsizetype &i);

// A comma-separated list, empty items dropped.
QStringList splitCommaList(const QString &text);

// The package filter of -i/--include and -e/--exclude: one of them, once.
class PackageFilterOption
{
public:
    void set(FilterType type, const QString &list, FilterType *filterType, QStringList *packages);

private:
    bool m_given = false;
};

} // namespace TesselTools

#endif // TESSELTOOLS_TOOLARGUMENTS_H
