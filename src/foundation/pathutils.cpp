#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Tessel {

bool isPlainPathSegment(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}

bool isPathInside(const QString &path, const QString &directory, bool inclusive)
{
    if (path.isEmpty() || directory.isEmpty())
        return false;
    const QString cleanedPath = QDir::cleanPath(path);
    const QString cleanedDir = QDir::cleanPath(directory);
    if (cleanedPath == cleanedDir)
        return inclusive;
    if (!cleanedPath.startsWith(cleanedDir))
        return false;
    // Only the root keeps its trailing separator after cleaning.
    return cleanedDir.endsWith(QLatin1Char('/'))
        || cleanedPath.at(cleanedDir.size()) == QLatin1Char('/');
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace Tessel
