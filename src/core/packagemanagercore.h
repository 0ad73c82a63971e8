#ifndef TESSEL_PACKAGEMANAGERCORE_H
#define TESSEL_PACKAGEMANAGERCORE_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace Tessel {

class PackageManagerCorePrivate;
class Settings;

// The engine facade. Its state lives in PackageManagerCorePrivate; the facade
// grows with the subsystems that use it.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(Tessel::PackageManagerCore::Status status READ status NOTIFY statusChanged)

public:
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5,
        EssentialUpdated = 6,
        NoPackagesFound = 7,
        MetaDownloadFailure = 8
    };
    Q_ENUM(Status)

    enum WizardPage {
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };
    Q_ENUM(WizardPage)

    PackageManagerCore();
    ~PackageManagerCore() override;

    Status status() const;
    QString error() const;

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    bool isMaintainer() const;

    void setInstaller();
    void setUninstaller();
    void setUpdater();
    void setPackageManager();

    bool isOfflineOnly() const;

    bool hasAdminRights() const;
    bool gainAdminRights();
    void dropAdminRights();

    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString(),
                              const int &format = 0) const;
    Q_INVOKABLE QStringList values(const QString &key,
                                   const QStringList &defaultValue = QStringList()) const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE bool containsValue(const QString &key) const;
    Q_INVOKABLE QString key(const QString &value) const;

    QString replaceVariables(const QString &str) const;
    QByteArray replaceVariables(const QByteArray &str) const;
    QStringList replaceVariables(const QStringList &str) const;

    Settings &settings() const;

    void setPivraBinary(const QString &path);
    QString pivraBinary() const;

    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

public Q_SLOTS:
    void setCanceled();

Q_SIGNALS:
    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Tessel::PackageManagerCore::Status);
    void installerBinaryMarkerChanged(qint64 magicMarker);

private:
    friend class PackageManagerCorePrivate;
    std::unique_ptr<PackageManagerCorePrivate> d;
};

} // namespace Tessel

#endif // TESSEL_PACKAGEMANAGERCORE_H
