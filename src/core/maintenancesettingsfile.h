#ifndef TESSEL_MAINTENANCESETTINGSFILE_H
#define TESSEL_MAINTENANCESETTINGSFILE_H

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
class QXmlStreamReader;
QT_END_NAMESPACE

namespace Tessel {

class PackageManagerCoreData;

// The maintenance tool's settings in the target directory: the ini file (variables,
// default repositories, files for delayed deletion) and "network.xml" (proxies, user
// repositories, cache path). Holds the files whose deletion waits for a later start.
class MaintenanceSettingsFile
{
    // The engine's texts keep the engine's translation context.
    Q_DECLARE_TR_FUNCTIONS(Tessel::PackageManagerCorePrivate)
    Q_DISABLE_COPY(MaintenanceSettingsFile)

public:
    explicit MaintenanceSettingsFile(PackageManagerCoreData &data);

    // Throws Tessel::Error when the ini file cannot be written.
    void write(const QString &targetDir) const;
    void read(const QString &targetDir);
    // Deletes what waited, inside the target directory only; what cannot be deleted
    // waits again.
    void processDelayedDeletions(const QString &targetDir);

    QStringList filesForDelayedDeletion() const { return m_filesForDelayedDeletion; }
    void setFilesForDelayedDeletion(const QStringList &files) { m_filesForDelayedDeletion = files; }
    void addFilesForDelayedDeletion(const QStringList &files) { m_filesForDelayedDeletion += files; }

    // The proxy of an Ftp or Http element; a port outside 1..65535 leaves error set.
    static QNetworkProxy readProxy(QXmlStreamReader &reader, QString *error = nullptr);

private:
    void writeIniFile(const QString &targetDir) const;
    void writeNetworkFile(const QString &targetDir) const;
    void readIniFile(const QString &targetDir);
    void readNetworkFile(const QString &targetDir);
    void readNetworkElement(QXmlStreamReader &reader);

    PackageManagerCoreData &m_data;
    QStringList m_filesForDelayedDeletion;
};

} // namespace Tessel

#endif // TESSEL_MAINTENANCESETTINGSFILE_H
