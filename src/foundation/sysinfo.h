#ifndef LUMOUPDATER_SYSINFO_H
#define LUMOUPDATER_SYSINFO_H

#include <QtCore/QDebug>
#include <QtCore/QList>
#include <QtCore/QString>

namespace LumoUpdater {

class VolumeInfo
{
public:
    VolumeInfo() = default;

    // The volume among the mounted ones that holds path; the empty value when none does.
    static VolumeInfo fromPath(const QString &path);
    // The same lookup among the given volumes.
    static VolumeInfo fromPath(const QString &path, const QList<VolumeInfo> &volumes);

    QString mountPath() const { return m_mountPath; }
    void setMountPath(const QString &path) { m_mountPath = path; }

    QString fileSystemType() const { return m_fileSystemType; }
    void setFileSystemType(const QString &type) { m_fileSystemType = type; }

    QString volumeDescriptor() const { return m_volumeDescriptor; }
    void setVolumeDescriptor(const QString &descriptor) { m_volumeDescriptor = descriptor; }

    quint64 size() const { return m_size; }
    void setSize(const quint64 &size) { m_size = size; }

    quint64 availableSize() const { return m_availableSize; }
    void setAvailableSize(const quint64 &available) { m_availableSize = available; }

    bool operator==(const VolumeInfo &other) const
    {
        return m_volumeDescriptor == other.m_volumeDescriptor;
    }
    bool operator!=(const VolumeInfo &other) const { return !(*this == other); }

private:
    QString m_mountPath;
    QString m_fileSystemType;
    QString m_volumeDescriptor;
    quint64 m_size = 0;
    quint64 m_availableSize = 0;
};

struct ProcessInfo
{
    quint32 id = 0;
    QString name;
    // The effective user id the process runs as; -1 when it cannot be told.
    qint64 userId = -1;
};

// Orders volumes by the length of their mount path, longest first.
struct PathLongerThan
{
    bool operator()(const VolumeInfo &a, const VolumeInfo &b) const
    {
        return a.mountPath().length() > b.mountPath().length();
    }
};

QList<VolumeInfo> mountedVolumes();
QList<ProcessInfo> runningProcesses();
quint64 installedMemory();
// Memory that can be taken without swapping; installedMemory() where the system does not say.
quint64 availableMemory();
bool pathIsOnLocalDevice(const QString &path);
// The running user's home directory as the user database names it, whatever
// HOME says; empty when the database has no entry.
QString userHomeDirectory();
// The name the user database gives the user id, or the id as text.
QString userName(qint64 userId);
// Asks the process to terminate, waits up to msecs, then kills it; true when it has ended.
bool killProcess(const ProcessInfo &process, int msecs);

QDebug operator<<(QDebug dbg, const VolumeInfo &volume);
QDebug operator<<(QDebug dbg, ProcessInfo process);

} // namespace LumoUpdater

#endif // LUMOUPDATER_SYSINFO_H
