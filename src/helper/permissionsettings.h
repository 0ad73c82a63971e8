#ifndef TESSEL_PERMISSIONSETTINGS_H
#define TESSEL_PERMISSIONSETTINGS_H

#include <QtCore/QSettings>

namespace Tessel {

// A settings store that, when it goes, writes its pending changes and makes its
// file readable by group and others, so that a file written with administrator
// rights stays readable for everyone else.
class PermissionSettings : public QSettings
{
    Q_OBJECT
    Q_DISABLE_COPY(PermissionSettings)

public:
    using QSettings::QSettings;
    ~PermissionSettings() override;
};

} // namespace Tessel

#endif // TESSEL_PERMISSIONSETTINGS_H
