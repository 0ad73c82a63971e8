#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "adminauthorization.h"
#include "binarycontent.h"
#include "errors.h"
#include "globals.h"

#include <QtCore/QMetaType>
#include <QtCore/QSettings>

namespace Tessel {

// -- PackageManagerCorePrivate

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core)
    : m_status(PackageManagerCore::Unfinished)
    , m_core(core)
    , m_magicBinaryMarker(0)
{
}

PackageManagerCorePrivate::~PackageManagerCorePrivate() = default;

PackageManagerCorePrivate *PackageManagerCorePrivate::get(PackageManagerCore *core)
{
    return core->d.get();
}

void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    m_error = error;
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog) << m_error;
    if (m_status != status) {
        m_status = status;
        emit m_core->statusChanged(PackageManagerCore::Status(m_status));
    }
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    return m_status == PackageManagerCore::Canceled || m_status == PackageManagerCore::Failure;
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicBinaryMarker == InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicBinaryMarker == UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicBinaryMarker == UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicBinaryMarker == PackageManagerMarker;
}

QString PackageManagerCorePrivate::replaceVariables(const QString &str) const
{
    return m_data.replaceVariables(str);
}

QByteArray PackageManagerCorePrivate::replaceVariables(const QByteArray &str) const
{
    return m_data.replaceVariables(str);
}

// -- PackageManagerCore

PackageManagerCore::PackageManagerCore()
    : d(std::make_unique<PackageManagerCorePrivate>(this))
{
    qRegisterMetaType<PackageManagerCore::Status>("Tessel::PackageManagerCore::Status");
    qRegisterMetaType<PackageManagerCore::WizardPage>("Tessel::PackageManagerCore::WizardPage");
}

PackageManagerCore::~PackageManagerCore() = default;

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->m_status);
}

QString PackageManagerCore::error() const
{
    return d->m_error;
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isMaintainer() const
{
    return isPackageManager() || isUpdater();
}

void PackageManagerCore::setInstaller()
{
    d->m_magicBinaryMarker = InstallerMarker;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setUninstaller()
{
    d->m_magicBinaryMarker = UninstallerMarker;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setUpdater()
{
    d->m_magicBinaryMarker = UpdaterMarker;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicBinaryMarker = PackageManagerMarker;
    emit installerBinaryMarkerChanged(d->m_magicBinaryMarker);
}

bool PackageManagerCore::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    QSettings confInternal(QStringLiteral(":/metadata/config/config-internal.ini"),
        QSettings::IniFormat);
    return confInternal.value(QStringLiteral("offlineOnly"), false).toBool();
}

bool PackageManagerCore::hasAdminRights() const
{
    return AdminAuthorization::hasAdminRights();
}

bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    // Starting the privileged helper joins here with its client; until then
    // the rights cannot be raised.
    throw Error(tr("Error while elevating access rights."));
}

void PackageManagerCore::dropAdminRights()
{
    // Switches the privileged helper off once there is one; the process's own
    // rights are never dropped.
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue,
                                  const int &format) const
{
    return d->m_data.value(key, defaultValue, QSettings::Format(format)).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toStringList();
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    const QString normalized = replaceVariables(value);
    if (d->m_data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

QString PackageManagerCore::key(const QString &value) const
{
    return d->m_data.key(value);
}

QString PackageManagerCore::replaceVariables(const QString &str) const
{
    return d->replaceVariables(str);
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &str) const
{
    return d->replaceVariables(str);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &str) const
{
    QStringList result;
    result.reserve(str.size());
    for (const QString &s : str)
        result.append(d->replaceVariables(s));
    return result;
}

Settings &PackageManagerCore::settings() const
{
    return d->m_data.settings();
}

void PackageManagerCore::setPivraBinary(const QString &path)
{
    d->m_pivraBinary = path;
}

QString PackageManagerCore::pivraBinary() const
{
    return d->m_pivraBinary;
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->m_filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->m_filesForDelayedDeletion.append(files);
}

void PackageManagerCore::setCanceled()
{
    // Canceling the metadata job joins here once the engine owns one.
    d->setStatus(PackageManagerCore::Canceled);
}

} // namespace Tessel
