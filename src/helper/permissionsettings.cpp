#include "permissionsettings.h"

#include <QtCore/QFile>

namespace Tessel {

PermissionSettings::~PermissionSettings()
{
    const QString name = fileName();
    if (name.isEmpty())
        return;
    sync();
    QFile file(name);
    // Best effort: the file may be missing or belong to someone else.
    file.setPermissions(file.permissions() | QFile::ReadGroup | QFile::ReadOther);
}

} // namespace Tessel
