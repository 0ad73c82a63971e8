#ifndef TESSEL_REMOTESERVERCONNECTION_H
#define TESSEL_REMOTESERVERCONNECTION_H

#include <QtCore/QDataStream>
#include <QtCore/QThread>

#include <memory>

QT_BEGIN_NAMESPACE
class QFSFileEngine;
class QProcess;
QT_END_NAMESPACE

namespace LumoUpdater {
class LockFile;
}

namespace Tessel {

class AbstractArchiveSignalReceiver;
class CheckedDirectory;
class LibArchiveArchive;
class PermissionSettings;
class QProcessSignalReceiver;
class RemoteServerReply;

// One client connection of the helper, served on a thread of its own: it
// authorizes, creates the connection's objects and hands every other command
// to the handler of its family.
class RemoteServerConnection : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServerConnection)

public:
    RemoteServerConnection(qintptr socketDescriptor, const QString &authorizationKey,
        QObject *parent);
    ~RemoteServerConnection() override;

    void run() override;

Q_SIGNALS:
    void shutdownRequested();
    // The client presented the right key; pid is its process as the kernel knows it.
    void authorized(qint64 pid);

private:
    void handleCreate(QDataStream &data, std::unique_ptr<PermissionSettings> &settings);
    void handleQProcess(RemoteServerReply *reply, const QString &command, QDataStream &data);
    void handleQSettings(RemoteServerReply *reply, const QString &command, QDataStream &data,
        PermissionSettings *settings);
    void handleQFSFileEngine(RemoteServerReply *reply, const QString &command, QDataStream &data);
    void handleArchive(RemoteServerReply *reply, const QString &command, QDataStream &data);
    void handleLockFile(RemoteServerReply *reply, const QString &command);
    void handleEntryBatch(RemoteServerReply *reply, const QString &command, QDataStream &data);
    void handleCheckedDirectory(RemoteServerReply *reply, const QString &command, QDataStream &data);
    void createArchive();
    void releaseArchive();

    qintptr m_socketDescriptor;
    QString m_authorizationKey;
    std::unique_ptr<QProcess> m_process;
    // A child of m_process; goes with it.
    QProcessSignalReceiver *m_processSignals = nullptr;
    std::unique_ptr<QFSFileEngine> m_engine;
    // The file-system engine keeps no reason for a failed mkdir or rmdir: the
    // system's text of the last such call, until the next command.
    QString m_directoryError;
    std::unique_ptr<LibArchiveArchive> m_archive;
    // A child of m_archive; goes with it.
    AbstractArchiveSignalReceiver *m_archiveSignals = nullptr;
    std::unique_ptr<LumoUpdater::LockFile> m_lock;
    std::unique_ptr<CheckedDirectory> m_checkedDirectory;
    // Who the client is, as the kernel knows it: the folders it made are trusted as root's.
    uint m_peerUid = 0;
};

} // namespace Tessel

#endif // TESSEL_REMOTESERVERCONNECTION_H
