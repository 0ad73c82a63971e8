#ifndef TESSEL_PERMISSIONS_H
#define TESSEL_PERMISSIONS_H

#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Tessel {

// Permission sets in QFileDevice::Permissions layout, given explicitly to every file
// the system writes for the user, whatever the umask.
enum DefaultFilePermissions {
    RegularFile = 0x6644,    // 0644
    ExecutableFile = 0x7755, // 0755
    OwnerOnlyFile = 0x6600,  // 0600
    OwnerOnlyExecutable = 0x7700 // 0700
};

bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions);
bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions);
// A file holding a secret (a password, URL user info) is for its owner only;
// any other gets the default mode.
bool setFilePermissionsForContent(const QString &fileName, bool holdsSecret);
// Creates the file if it is missing, owner-only when it is to hold a secret, or
// makes an existing one owner-only: a writer that keeps the mode of the file it
// replaces (QSaveFile, QSettings) then never shows the secret to others.
bool prepareFileForContent(const QString &fileName, bool holdsSecret);

} // namespace Tessel

#endif // TESSEL_PERMISSIONS_H
