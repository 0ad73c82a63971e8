/*
 * Picks an archive handler by file name suffix. The single factory keeps a list of type names with
 * their suffixes; create() searches it for a name and has the generic factory build the product
 * registered under that name.
 */
#include "archivefactory.h"

#include "libarchivearchive.h"

#include <QtCore/QFileInfo>

namespace Tessel {

namespace {

// Everything after the first dot of the last path component.
QString completeSuffix(const QString &filename)
{
    return QFileInfo(filename).completeSuffix();
}

} // namespace

ArchiveFactory &ArchiveFactory::instance()
{
    static ArchiveFactory factory;
    return factory;
}

QStringList ArchiveFactory::libArchiveSuffixes()
{
    return QStringList { QLatin1String("tar"), QLatin1String("tar.gz"), QLatin1String("tar.bz2"),
        QLatin1String("tar.xz"), QLatin1String("zip"), QLatin1String("7z"), QLatin1String("vorb") };
}

ArchiveFactory::ArchiveFactory()
{
    // In-process extraction until a program that may go through the privileged
    // helper puts its forwarding handler here (registerLibArchiveHandler).
    registerLibArchiveHandler<LibArchiveArchive>();
}

// The suffix is compared by its end because it starts at the first dot: "data-1.2.tar.gz" gives
// "2.tar.gz", which still ends with "tar.gz". The outer loop runs on after a match, so of two
// types that claim a suffix the one registered last wins.
AbstractArchive *ArchiveFactory::create(const QString &filename, QObject *parent) const
{
    const QString suffix = completeSuffix(filename);
    QString name;
    for (const auto &type : m_types) {
        for (const QString &candidate : type.second) {
            if (suffix.endsWith(candidate, Qt::CaseInsensitive)) {
                name = type.first;
                break;
            }
        }
    }
    if (name.isEmpty())
        return nullptr;
    return GenericFactory::create(name, filename, parent);
}

// The suffixes come without a leading dot.
QStringList ArchiveFactory::supportedTypes()
{
    QStringList types;
    for (const auto &type : instance().m_types)
        types.append(type.second);
    return types;
}

// Uses the same comparison as create(); keep the two in step.
bool ArchiveFactory::isSupportedType(const QString &filename)
{
    const QString suffix = completeSuffix(filename);
    for (const auto &type : instance().m_types) {
        for (const QString &candidate : type.second) {
            if (suffix.endsWith(candidate, Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

} // namespace Tessel
