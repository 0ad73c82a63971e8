/*
 * Notes at construction whether the settings file is already there, and on destruction widens the
 * mode only if it was not. The constructors differ just in how QSettings picks the file.
 */
#include "permissionsettings.h"

#include "pathutils.h"

#include <QtCore/QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace Tessel {

PermissionSettings::PermissionSettings(const QString &organization, const QString &application)
    : QSettings(organization, application)
    , m_creates(!entryExists(fileName()))
{}

PermissionSettings::PermissionSettings(Scope scope, const QString &organization,
        const QString &application)
    : QSettings(scope, organization, application)
    , m_creates(!entryExists(fileName()))
{}

PermissionSettings::PermissionSettings(Format format, Scope scope, const QString &organization,
        const QString &application)
    : QSettings(format, scope, organization, application)
    , m_creates(!entryExists(fileName()))
{}

// Here the bare name would be the parameter; this->fileName() asks QSettings for the path it
// really uses.
PermissionSettings::PermissionSettings(const QString &fileName, Format format)
    : QSettings(fileName, format)
    , m_creates(!entryExists(this->fileName()))
{}

PermissionSettings::~PermissionSettings()
{
    const QString name = fileName();
    if (name.isEmpty())
        return;
    // Left to the base destructor, the write would come after this body, too late for the mode
    // change below.
    sync();
    if (!m_creates)
        return;
    // Best effort, and never through a link: the mode is the link target's.
    const QByteArray encoded = QFile::encodeName(name);
    struct stat st;
    // The mask keeps the permission bits and drops the file type; a mode of 0600 becomes 0644.
    if (::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmodat(AT_FDCWD, encoded.constData(), (st.st_mode & 07777) | S_IRGRP | S_IROTH,
            AT_SYMLINK_NOFOLLOW);
    }
}

} // namespace Tessel
