#include "sysinfo.h"

#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace LumoUpdater {

VolumeInfo VolumeInfo::fromPath(const QString &path)
{
    return fromPath(path, mountedVolumes());
}

VolumeInfo VolumeInfo::fromPath(const QString &path, const QList<VolumeInfo> &volumes)
{
    const QString cleaned = QDir::cleanPath(QDir(path).absolutePath());

    // A path that does not exist yet, or names a file, belongs to the volume of
    // its nearest existing directory.
    QString existing = cleaned;
    while (existing != QDir::rootPath() && !QFileInfo(existing).isDir())
        existing = QFileInfo(existing).absolutePath();
    QString canonical = QDir(existing).canonicalPath();
    if (canonical.isEmpty())
        canonical = existing;

    // Of two mounts on the same path the later one is visible, so it goes first.
    QList<VolumeInfo> sorted = volumes;
    std::reverse(sorted.begin(), sorted.end());
    std::stable_sort(sorted.begin(), sorted.end(), PathLongerThan());

    for (const VolumeInfo &volume : qAsConst(sorted)) {
        if (volume.mountPath().isEmpty())
            continue;
        const QString mountPath = QDir::cleanPath(volume.mountPath());
        if (QDir(cleaned) == QDir(mountPath) || Tessel::isPathInside(canonical, mountPath, true))
            return volume;
    }
    return VolumeInfo();
}

QDebug operator<<(QDebug dbg, const VolumeInfo &volume)
{
    return dbg << "LumoUpdater::Volume(" << volume.mountPath() << ")";
}

QDebug operator<<(QDebug dbg, ProcessInfo process)
{
    return dbg << "LumoUpdater::ProcessInfo(" << process.id << ", " << process.name << ")";
}

} // namespace LumoUpdater
