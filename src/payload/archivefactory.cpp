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

ArchiveFactory::ArchiveFactory()
{
    // Archives are handled in-process while work does not go through the
    // privileged helper (RemoteClient::instance().isActive()); the handler that
    // forwards to the helper takes this place together with its connection.
    registerArchive<LibArchiveArchive>(QLatin1String("LibArchive"), QStringList {
        QLatin1String("tar"), QLatin1String("tar.gz"), QLatin1String("tar.bz2"),
        QLatin1String("tar.xz"), QLatin1String("zip"), QLatin1String("7z"), QLatin1String("vorb") });
}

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

QStringList ArchiveFactory::supportedTypes()
{
    QStringList types;
    for (const auto &type : instance().m_types)
        types.append(type.second);
    return types;
}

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
