/*
 * Gives files one of a few fixed modes, with every change going through the QFile overload. For a
 * secret, prepareFileForContent has to run before the content is written.
 */
#include "permissions.h"

#include "globals.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Tessel {

bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions)
{
    if (!file->exists()) {
        qCWarning(lcInstallerInstallLog) << "Target" << file->fileName() << "does not exists.";
        return false;
    }

    // The enum already uses Qt's layout, one hex digit each for owner, user, group and other:
    // 0x6644 is read and write for the first two and read for the rest.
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

bool prepareFileForContent(const QString &fileName, bool holdsSecret)
{
    if (!holdsSecret)
        return true;
    // Exclusive create, so never through a link; through the helper while rights are held.
    QFile file(QFileInfo(fileName).absoluteFilePath());
    // The mode is given at creation, so a new file is not readable by others even briefly.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
            QFileDevice::Permissions(int(OwnerOnlyFile)))) {
        return true;
    }
    // Reached when the file already exists; if it could not be created either, this returns false.
    return setDefaultFilePermissions(fileName, OwnerOnlyFile);
}

} // namespace Tessel
