#include "permissions.h"

#include "globals.h"

#include <QtCore/QFile>

#include <fcntl.h>
#include <unistd.h>

namespace Tessel {

bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions)
{
    if (!file->exists()) {
        qCWarning(lcInstallerInstallLog) << "Target" << file->fileName() << "does not exists.";
        return false;
    }

    const QFileDevice::Permissions wanted(static_cast<int>(permissions));
    if (file->permissions() == wanted)
        return true;

    if (!file->setPermissions(wanted)) {
        qCWarning(lcInstallerInstallLog) << "Cannot set default permissions for target"
            << file->fileName() << ":" << file->errorString();
        return false;
    }
    return true;
}

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions)
{
    QFile file(fileName);
    return setDefaultFilePermissions(&file, permissions);
}

bool setFilePermissionsForContent(const QString &fileName, bool holdsSecret)
{
    return setDefaultFilePermissions(fileName, holdsSecret ? OwnerOnlyFile : RegularFile);
}

bool setFilePermissionsForContent(QFileDevice *file, bool holdsSecret)
{
    const QFileDevice::Permissions wanted(static_cast<int>(holdsSecret ? OwnerOnlyFile
                                                                       : RegularFile));
    if (file->permissions() == wanted || file->setPermissions(wanted))
        return true;
    qCWarning(lcInstallerInstallLog) << "Cannot set default permissions for target"
        << file->fileName() << ":" << file->errorString();
    return false;
}

bool prepareFileForContent(const QString &fileName, bool holdsSecret)
{
    if (!holdsSecret)
        return true;
    const int fd = ::open(QFile::encodeName(fileName).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return setDefaultFilePermissions(fileName, OwnerOnlyFile);
}

} // namespace Tessel
