#ifndef TESSEL_PERMISSIONSETTINGS_H
#define TESSEL_PERMISSIONSETTINGS_H

#include <QtCore/QSettings>

namespace Tessel {

// A settings store that, when it goes, writes its pending changes and makes a
// file it created readable by group and others, so that a file written with
// administrator rights stays readable for everyone else. A file that was there
// before keeps the mode its owner gave it.
class PermissionSettings : public QSettings
{
    Q_OBJECT
    Q_DISABLE_COPY(PermissionSettings)

public:
    PermissionSettings(const QString &organization, const QString &application);
    PermissionSettings(Scope scope, const QString &organization, const QString &application);
    PermissionSettings(Format format, Scope scope, const QString &organization,
        const QString &application);
    PermissionSettings(const QString &fileName, Format format);
    ~PermissionSettings() override;

private:
    bool m_creates;
};

} // namespace Tessel

#endif // TESSEL_PERMISSIONSETTINGS_H
