/*
 * Carries out file, process, settings, archive, lock and directory work on behalf of a client that
 * sends named commands over a local socket. run() reads one packet at a time, insists on the right
 * key first, and passes the command name and a stream over its arguments to a handler chosen by
 * the start of that name. Create commands make the objects, which stay with the connection so that
 * later commands work on the same process, settings, engine or archive. Results go back through a
 * reply object made for each command, while signals are queued and fetched by polling. When the
 * loop ends, processes, workers and locks are ended on the same thread.
 */
#include "remoteserverconnection.h"

#include "abstractarchivesignalreceiver.h"
#include "checkeddirectory.h"
#include "entrybatch.h"
#include "errors.h"
#include "globals.h"
#include "helperintervals.h"
#include "helperplatform.h"
#include "libarchivearchive.h"
#include "lockfile.h"
#include "loggingutils.h"
#include "permissionsettings.h"
#include "protocol.h"
#include "qprocesssignalreceiver.h"
#include "remoteserverreply.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/private/qfsfileengine_p.h>
#include <QtNetwork/QLocalSocket>

#include <cerrno>

namespace Tessel {

namespace {

// The toolkit's engine copies nothing on this platform, and a client's QFile::copy
// would then make its temporary file beside the target with the client's own rights:
// the helper copies the whole file itself, the mode with it, as QFile::copy does.
class CopyingFileEngine : public QFSFileEngine
{
public:
    // Copies from the name this engine was given to newName, through a separate QFile. The
    // engine's own open file and position are therefore left alone. QFile::copy does not
    // overwrite, so an existing target makes this return false.
    bool copy(const QString &newName) override
    {
        QFile source(fileName(DefaultName));
        if (source.copy(newName))
            return true;
        // The failure happened in the local QFile, which is gone after the return. Moving its
        // error into the engine lets the client's later error and errorString commands report why
        // the copy failed.
        setError(source.error(), source.errorString());
        return false;
    }
};

} // namespace

// Compares without leaving the position of the first difference in the timing.
static bool sameKey(const QString &given, const QString &expected)
{
    // The loop below indexes both strings with one counter, so equal lengths are its precondition.
    if (given.size() != expected.size())
        return false;
    // Collects the differing bits of every character pair and has no early exit. For "ab" against
    // "ac" the first pair gives 0, the second gives 0x62 ^ 0x63 = 1, so the result is 1 and the
    // keys differ. Returning at the first mismatch would undo the purpose of this function.
    ushort difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= given.at(i).unicode() ^ expected.at(i).unicode();
    return difference == 0;
}

// Only stores the descriptor and the key. The socket itself is made in run(), because a
// QLocalSocket belongs to the thread that creates it and this constructor runs on the thread of
// the caller.
RemoteServerConnection::RemoteServerConnection(qintptr socketDescriptor,
        const QString &authorizationKey, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_authorizationKey(authorizationKey)
{
    // The name carries the descriptor, for example RemoteServerConnection(17), so that log lines
    // of connections open at the same time can be told apart.
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

// By the time run() has finished, it has already released the process and the archive, so of these
// three only the engine can still be there. The destructor has to be defined here, where the types
// that the header merely declares are complete.
RemoteServerConnection::~RemoteServerConnection()
{
    m_archive.reset();
    m_engine.reset();
    m_process.reset();
}

// The thread runs this loop instead of exec(), so nothing delivers events except the
// processEvents() call on the idle path. Objects created by the handlers belong to this thread and
// are used from here, which is why they are also released at the end of this method and not left
// to the destructor.
void RemoteServerConnection::run()
{
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState,
            QIODevice::ReadWrite)) {
        return;
    }
    bool authorized = false;
    std::unique_ptr<PermissionSettings> settings;
    // Runs from the start of the connection and is not restarted by arriving bytes, so a client
    // that sends its first packet in small pieces gains no extra time.
    const QDeadlineTimer firstPacket(HelperIntervals::firstPacket());

    // Kept across requests, so that large requests reuse one buffer.
    QByteArray commandBytes;
    QByteArray data;
    while (socket.state() == QLocalSocket::ConnectedState) {
        bool tooLarge = false;
        // Chosen anew for each packet, so the larger limit applies from the first packet after a
        // successful authorization.
        const qint32 limit = authorized ? Protocol::MaxPacketSize
                                        : Protocol::MaxUnauthorizedPacketSize;
        // False has two meanings: with tooLarge set the packet went over the limit and the
        // connection ends; otherwise no complete packet is there yet and the loop waits for more.
        if (!receivePacket(&socket, &commandBytes, &data, limit, &tooLarge)) {
            if (tooLarge) {
                qCDebug(lcServer) << "Packet too large, closing connection" << objectName();
                socket.close();
                break;
            }
            if (!authorized && firstPacket.hasExpired()) {
                qCDebug(lcServer) << "No authorization in time, closing connection" << objectName();
                socket.close();
                break;
            }
            // Waits at most 250 ms, and less when data arrives. The bound matters: it lets the
            // authorization deadline be checked again and gives the events of this thread, such as
            // those of a running QProcess, a regular turn even when the client is silent.
            socket.waitForReadyRead(250);
            QCoreApplication::processEvents();
            continue;
        }

        const QString command = QString::fromLatin1(commandBytes);
        QDataStream stream(data);
        // One reply object serves one pass of the loop. A handler that returns without sending
        // leaves the answer to the default reply, so commands without a result need no send of
        // their own.
        RemoteServerReply reply(&socket);

        // The same command from a client without authorization does not match here; it falls
        // through to the check further down, which closes the connection.
        if (authorized && command == QLatin1String(Protocol::Shutdown)) {
            authorized = false;
            reply.send(true);
            socket.close();
            emit shutdownRequested();
            break;
        }
        // Accepted at any time, not just as the first packet. A later Authorize with a wrong key
        // takes the authorization away again and ends the connection.
        if (command == QLatin1String(Protocol::Authorize)) {
            QString key;
            stream >> key;
            authorized = sameKey(key, m_authorizationKey);
            reply.send(authorized);
            if (!authorized) {
                // Gives the refusal up to one second to leave the socket before it is closed, so
                // that the client can read a clear answer instead of just losing the connection.
                socket.waitForBytesWritten(1000);
                socket.close();
                break;
            }
            HelperPlatform::Peer peer;
            // The identity is asked of the platform for this descriptor and not taken from the
            // packet, so the client cannot state a uid or pid of its choice. If it cannot be found
            // out, the connection stays authorized but the authorized signal is not emitted.
            if (HelperPlatform::peer(m_socketDescriptor, &peer)) {
                m_peerUid = peer.uid;
                // The this-> is needed: the local bool of the same name hides the signal.
                emit this->authorized(peer.pid);
            } else {
                // Unknown: nobody but root is trusted for the folders it makes.
                m_peerUid = 0;
            }
            continue;
        }
        // Everything below relies on this check. A new command that must not be open to everyone
        // belongs after it.
        if (!authorized) {
            socket.close();
            qCDebug(lcServer) << "Authorization failed.";
            break;
        }

        // Whole names are compared first, then the start of the name picks the family, and the
        // first match wins. A new family whose prefix begins with an existing prefix has to be
        // tested before that one, or its commands would go to the wrong handler.
        if (command == QLatin1String(Protocol::Create)) {
            handleCreate(stream, settings);
        } else if (command == QLatin1String(Protocol::GetQProcessSignals)) {
            if (m_processSignals)
                reply.send(m_processSignals->takeSignals());
        } else if (command == QLatin1String(Protocol::GetAbstractArchiveSignals)) {
            // Without a signal queue of that kind the default reply answers.
            if (m_archiveSignals)
                reply.send(m_archiveSignals->takeSignals());
        } else if (command.isEmpty()) {
            // Answered by the default reply alone.
        } else if (command.startsWith(QLatin1String(Protocol::QProcess))) {
            handleQProcess(&reply, command, stream);
        } else if (command.startsWith(QLatin1String(Protocol::QSettings))) {
            handleQSettings(&reply, command, stream, settings.get());
        } else if (command.startsWith(QLatin1String(Protocol::QAbstractFileEngine))) {
            handleQFSFileEngine(&reply, command, stream);
        } else if (command.startsWith(QLatin1String(Protocol::AbstractArchive))) {
            handleArchive(&reply, command, stream);
        } else if (command.startsWith(QLatin1String(Protocol::EntryBatch))) {
            handleEntryBatch(&reply, command, stream);
        } else if (command.startsWith(QLatin1String(Protocol::LockFile))) {
            handleLockFile(&reply, command);
        } else if (command.startsWith(QLatin1String(Protocol::CheckedDirectory))) {
            handleCheckedDirectory(&reply, command, stream);
        } else {
            // An unknown command is logged and the connection goes on; it does not count as a
            // reason to close.
            qCDebug(lcServer) << "Unknown command:" << command;
        }
    }
    settings.reset();
    // The process belongs to this thread; ending it here also ends its child.
    m_processSignals = nullptr;
    m_process.reset();
    // Also cancels a worker that is still extracting when the client disappears, so it has to run
    // before the thread ends.
    releaseArchive();
    // The client that held the lock is gone, whether it unlocked or not.
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
    m_checkedDirectory.reset();
}

// Reads the type name and then the arguments that belong to that type. There is one slot for each
// kind of object, so a second Create of the same kind replaces the first. The settings are passed
// in by reference because they are a local of run(), unlike the other objects, which are members.
// There is no reply parameter: a client learns of trouble from the commands that follow.
void RemoteServerConnection::handleCreate(QDataStream &data,
    std::unique_ptr<PermissionSettings> &settings)
{
    QString type;
    data >> type;
    if (type == QLatin1String(Protocol::QProcess)) {
        // Cleared before the old process goes, because the receiver is its child and is deleted
        // with it. The pointer would otherwise dangle until the new receiver is set.
        m_processSignals = nullptr;
        m_process = std::make_unique<QProcess>();
        m_processSignals = new QProcessSignalReceiver(m_process.get());
    } else if (type == QLatin1String(Protocol::QSettings)) {
        QVariant application, organization, scope, format, fileName;
        // All five values are read in this fixed order, whichever constructor is used afterwards.
        // Leaving one out would shift the meaning of the rest.
        data >> application >> organization >> scope >> format >> fileName;
        // Whatever the format or scope, the new object takes the place of the old one:
        // later commands never reach the store of an earlier Create. A format this
        // build cannot read or write reports it through status().
        const auto formatNumber = QSettings::Format(format.toInt());
        std::unique_ptr<PermissionSettings> created;
        // A file name decides alone: with "/etc/example.ini" the organization, application and
        // scope are ignored. With an empty name these three choose the store instead.
        if (!fileName.toString().isEmpty()) {
            created = std::make_unique<PermissionSettings>(fileName.toString(), formatNumber);
        } else {
            created = std::make_unique<PermissionSettings>(formatNumber, QSettings::Scope(scope.toInt()),
                organization.toString(), application.toString());
        }
        settings = std::move(created);
    } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
        m_engine = std::make_unique<CopyingFileEngine>();
    } else if (type == QLatin1String(Protocol::AbstractArchive)) {
        createArchive();
    } else if (type == QLatin1String(Protocol::EntryBatch)) {
        // Nothing to keep: every call names its root and its entries.
    } else if (type == QLatin1String(Protocol::CheckedDirectory)) {
        // Opened by its own call, which answers how it went.
    } else if (type == QLatin1String(Protocol::LockFile)) {
        QVariant path;
        data >> path;
        // An earlier lock is given up before the new object takes its place, so a connection holds
        // at most one. Taking the new lock is left to a separate LockFileLock command.
        if (m_lock)
            m_lock->unlock();
        m_lock = std::make_unique<LumoUpdater::LockFile>(path.toString());
    } else {
        qCDebug(lcServer) << "Unknown type for Create command:" << type;
    }
}

// Result and error text travel in one pair, so the client needs no second request to learn why
// locking failed. An unknown LockFile command is answered too, with false.
void RemoteServerConnection::handleLockFile(RemoteServerReply *reply, const QString &command)
{
    if (!m_lock) {
        qCDebug(lcServer) << "LockFile command without a lock file:" << command;
        return;
    }
    bool done = false;
    if (command == QLatin1String(Protocol::LockFileLock))
        done = m_lock->lock();
    else if (command == QLatin1String(Protocol::LockFileUnlock))
        done = m_lock->unlock();
    else
        qCDebug(lcServer) << "Unknown LockFile command:" << command;
    reply->send(qMakePair(done, m_lock->errorString()));
}

// Open puts a directory into the connection, and the other two commands work on that one. Without
// a successful Open before them they answer false instead of failing.
void RemoteServerConnection::handleCheckedDirectory(RemoteServerReply *reply,
    const QString &command, QDataStream &data)
{
    if (command == QLatin1String(Protocol::CheckedDirectoryOpen)) {
        QString path;
        qint32 making = 0;
        bool contents = false;
        data >> path >> making >> contents;
        auto folder = std::make_unique<CheckedDirectory>();
        // Made by the caller's road exactly as by root's: below folders of root and of
        // the client only, and, where asked, nothing inside another user could change.
        const bool opened = folder->open(path, m_peerUid, making == qint32(CheckedDirectory::Making::MakeMissing)
                ? CheckedDirectory::Making::MakeMissing : CheckedDirectory::Making::OpenExisting)
            && (!contents || folder->judgeContents());
        // Filled for success and failure alike, and before the folder is moved or dropped, since
        // its details are read from the object. After a failed Open the directory of an earlier
        // Open is dropped as well, so later writes cannot land in the previous folder.
        QVariantMap state;
        state.insert(QStringLiteral("failure"), qint32(folder->failure()));
        state.insert(QStringLiteral("entry"), folder->entry());
        state.insert(QStringLiteral("owner"), folder->owner());
        state.insert(QStringLiteral("error"), folder->error());
        state.insert(QStringLiteral("made"), folder->made());
        if (opened)
            m_checkedDirectory = std::move(folder);
        else
            m_checkedDirectory.reset();
        reply->send(qMakePair(opened, state));
    } else if (command == QLatin1String(Protocol::CheckedDirectoryStillAtPath)) {
        reply->send(m_checkedDirectory && m_checkedDirectory->stillAtPath());
    } else if (command == QLatin1String(Protocol::CheckedDirectoryWrite)) {
        QString name;
        qint32 openMode = 0;
        QByteArray bytes;
        data >> name >> openMode >> bytes;
        bool written = false;
        // Asked again for each write, because the folder may have been moved or replaced since it
        // was opened. The output then works from the held descriptor and does not look the path up
        // anew.
        if (m_checkedDirectory && m_checkedDirectory->stillAtPath()) {
            DirectoryVerboseWriterOutput output(m_checkedDirectory->descriptor());
            written = output.write(name, QIODevice::OpenMode(openMode), bytes);
        }
        reply->send(written);
    } else {
        qCDebug(lcServer) << "Unknown CheckedDirectory command:" << command;
    }
}

// Keeps no state between calls: root and paths arrive together in each packet and the outcome goes
// back in the reply. The order in which values are read from the stream is the packet layout and
// has to match what the client writes.
void RemoteServerConnection::handleEntryBatch(RemoteServerReply *reply, const QString &command,
    QDataStream &data)
{
    // Each path is judged against the root of its call (whole components, no link on
    // the way) before anything is looked at or touched.
    QString root;
    if (command == QLatin1String(Protocol::EntryBatchLook)) {
        QStringList paths;
        data >> root >> paths;
        reply->send(EntryBatch::look(root, paths));
    } else if (command == QLatin1String(Protocol::EntryBatchMove)) {
        QString destinationRoot;
        QList<QPair<QString, QString>> moves;
        qint32 mode = 0;
        data >> root >> destinationRoot >> moves >> mode;
        // A number outside the range from Exact to Replace is treated as Exact, so the cast below
        // never yields a mode outside it. A new mode has to lie between these two, or this test
        // has to change with it.
        if (mode < qint32(EntryBatch::MoveMode::Exact) || mode > qint32(EntryBatch::MoveMode::Replace))
            mode = qint32(EntryBatch::MoveMode::Exact);
        reply->send(EntryBatch::move(root, destinationRoot, moves, EntryBatch::MoveMode(mode)));
    } else if (command == QLatin1String(Protocol::EntryBatchRemove)) {
        QStringList paths;
        data >> root >> paths;
        reply->send(EntryBatch::remove(root, paths));
    } else if (command == QLatin1String(Protocol::EntryBatchBelow)) {
        QString directory;
        data >> root >> directory;
        reply->send(EntryBatch::below(root, directory));
    } else {
        qCDebug(lcServer) << "Unknown EntryBatch command:" << command;
    }
}

// Detached starts come first because they need no process object; the remaining commands work on
// the one made by Create. Commands that only change something send nothing here, those with a
// result send it, with enums widened to qint32 for the stream.
void RemoteServerConnection::handleQProcess(RemoteServerReply *reply, const QString &command,
    QDataStream &data)
{
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };
    if (is(Protocol::QProcessStartDetached) || is(Protocol::QProcessStartDetached2)) {
        QString program, workingDirectory;
        QStringList arguments;
        data >> program >> arguments >> workingDirectory;
        qint64 pid = -1;
        // The two commands take the same arguments and give the same kind of answer; they differ
        // in whether the program's own startDetached or the one of QProcess does the start.
        const bool started = is(Protocol::QProcessStartDetached)
            ? Tessel::startDetached(program, arguments, workingDirectory, &pid)
            : QProcess::startDetached(program, arguments, workingDirectory, &pid);
        reply->send(qMakePair(started, pid));
        return;
    }
    // The client sends process commands only after creating its process.
    if (!m_process) {
        qCDebug(lcServer) << "QProcess command without a process:" << command;
        return;
    }
    QProcess *process = m_process.get();
    // Shared by the branches below as open mode, channel or timeout, depending on the command.
    // Each branch that uses it reads it from the stream first.
    qint32 number = 0;
    if (is(Protocol::QProcessStart3Arg)) {
        QString program;
        QStringList arguments;
        data >> program >> arguments >> number;
        // Returns before it is known whether the program runs. The client finds out through
        // waitForStarted, the state, or the queued signals.
        process->start(program, arguments, QIODevice::OpenMode(number));
    } else if (is(Protocol::QProcessStart2Arg)) {
        QString program;
        data >> program >> number;
        process->start(program, QStringList(), QIODevice::OpenMode(number));
    } else if (is(Protocol::QProcessSetProcessChannelMode)) {
        data >> number;
        process->setProcessChannelMode(QProcess::ProcessChannelMode(number));
    } else if (is(Protocol::QProcessProcessChannelMode)) {
        reply->send(qint32(process->processChannelMode()));
    } else if (is(Protocol::QProcessSetReadChannel)) {
        data >> number;
        process->setReadChannel(QProcess::ProcessChannel(number));
    } else if (is(Protocol::QProcessReadChannel)) {
        reply->send(qint32(process->readChannel()));
    } else if (is(Protocol::QProcessSetWorkingDirectory)) {
        QString dir;
        data >> dir;
        process->setWorkingDirectory(dir);
    } else if (is(Protocol::QProcessWorkingDirectory)) {
        reply->send(process->workingDirectory());
    } else if (is(Protocol::QProcessSetEnvironment)) {
        QStringList environment;
        data >> environment;
        process->setEnvironment(environment);
    } else if (is(Protocol::QProcessEnvironment)) {
        reply->send(process->environment());
    } else if (is(Protocol::QProcessWaitForStarted)) {
        data >> number;
        // Blocks this thread for up to the given number of milliseconds, and with -1 without a
        // limit. During that time no other command of this client is read, while other connections
        // go on, each having its own thread.
        reply->send(process->waitForStarted(number));
    } else if (is(Protocol::QProcessWaitForFinished)) {
        data >> number;
        reply->send(process->waitForFinished(number));
    } else if (is(Protocol::QProcessWrite)) {
        QByteArray bytes;
        data >> bytes;
        // The answer is the number of bytes accepted, or -1 on an error; it does not say that the
        // child has read them.
        reply->send(qint64(process->write(bytes)));
    } else if (is(Protocol::QProcessCloseWriteChannel)) {
        process->closeWriteChannel();
    } else if (is(Protocol::QProcessReadAll)) {
        reply->send(process->readAll());
    } else if (is(Protocol::QProcessReadAllStandardOutput)) {
        reply->send(process->readAllStandardOutput());
    } else if (is(Protocol::QProcessReadAllStandardError)) {
        reply->send(process->readAllStandardError());
    } else if (is(Protocol::QProcessState)) {
        reply->send(qint32(process->state()));
    } else if (is(Protocol::QProcessExitCode)) {
        reply->send(qint32(process->exitCode()));
    } else if (is(Protocol::QProcessExitStatus)) {
        reply->send(qint32(process->exitStatus()));
    } else if (is(Protocol::QProcessErrorString)) {
        reply->send(process->errorString());
    } else if (is(Protocol::QProcessTerminate)) {
        process->terminate();
    } else if (is(Protocol::QProcessKill)) {
        process->kill();
    } else {
        qCDebug(lcServer) << "Unknown QProcess command:" << command;
    }
}

// Works on the settings that run() keeps between packets. The current group and array position
// live in that object, so the commands depend on their order: a key sent after BeginGroup is taken
// relative to that group until EndGroup arrives.
void RemoteServerConnection::handleQSettings(RemoteServerReply *reply, const QString &command,
    QDataStream &data, PermissionSettings *settings)
{
    // The client sends settings commands only after creating its settings.
    if (!settings) {
        qCDebug(lcServer) << "QSettings command without settings:" << command;
        return;
    }
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };
    QString key;
    QVariant value;
    qint32 number = 0;
    if (is(Protocol::QSettingsAllKeys)) {
        reply->send(settings->allKeys());
    } else if (is(Protocol::QSettingsApplicationName)) {
        reply->send(settings->applicationName());
    } else if (is(Protocol::QSettingsBeginGroup)) {
        data >> key;
        settings->beginGroup(key);
    } else if (is(Protocol::QSettingsBeginReadArray)) {
        data >> key;
        reply->send(qint32(settings->beginReadArray(key)));
    } else if (is(Protocol::QSettingsBeginWriteArray)) {
        data >> key >> number;
        settings->beginWriteArray(key, number);
    } else if (is(Protocol::QSettingsChildGroups)) {
        reply->send(settings->childGroups());
    } else if (is(Protocol::QSettingsChildKeys)) {
        reply->send(settings->childKeys());
    } else if (is(Protocol::QSettingsClear)) {
        settings->clear();
    } else if (is(Protocol::QSettingsContains)) {
        data >> key;
        reply->send(settings->contains(key));
    } else if (is(Protocol::QSettingsEndArray)) {
        settings->endArray();
    } else if (is(Protocol::QSettingsEndGroup)) {
        settings->endGroup();
    } else if (is(Protocol::QSettingsFallbacksEnabled)) {
        reply->send(settings->fallbacksEnabled());
    } else if (is(Protocol::QSettingsFileName)) {
        reply->send(settings->fileName());
    } else if (is(Protocol::QSettingsGroup)) {
        reply->send(settings->group());
    } else if (is(Protocol::QSettingsIsWritable)) {
        reply->send(settings->isWritable());
    } else if (is(Protocol::QSettingsOrganizationName)) {
        reply->send(settings->organizationName());
    } else if (is(Protocol::QSettingsRemove)) {
        data >> key;
        settings->remove(key);
    } else if (is(Protocol::QSettingsSetArrayIndex)) {
        data >> number;
        settings->setArrayIndex(number);
    } else if (is(Protocol::QSettingsSetFallbacksEnabled)) {
        bool enabled = false;
        data >> enabled;
        settings->setFallbacksEnabled(enabled);
    } else if (is(Protocol::QSettingsSetValue)) {
        data >> key >> value;
        // Sends no result; a client that needs to know how the store fares asks with the Status
        // command.
        settings->setValue(key, value);
    } else if (is(Protocol::QSettingsStatus)) {
        reply->send(qint32(settings->status()));
    } else if (is(Protocol::QSettingsSync)) {
        settings->sync();
    } else if (is(Protocol::QSettingsValue)) {
        data >> key;
        // The default value is optional in the packet. With a key alone the stream is at its end,
        // value stays an invalid QVariant, and that is what comes back for a missing key.
        if (!data.atEnd())
            data >> value;
        reply->send(settings->value(key, value));
    } else {
        qCDebug(lcServer) << "Unknown QSettings command:" << command;
    }
}

// Applies each command to the single engine of the connection, which keeps its file name, open
// file and position between packets. The client therefore sends SetFileName before the commands
// that work on a file.
void RemoteServerConnection::handleQFSFileEngine(RemoteServerReply *reply, const QString &command,
    QDataStream &data)
{
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };
    if (is(Protocol::QAbstractFileEngineExtension)
        || is(Protocol::QAbstractFileEngineSupportsExtension)) {
        return;
    }
    // The client creates its engine first; a command without one gets the default reply.
    if (!m_engine) {
        qCDebug(lcServer) << "QAbstractFileEngine command without an engine:" << command;
        return;
    }
    QFSFileEngine *engine = m_engine.get();
    // The two error queries are left out so that a client can ask for the reason after a failed
    // mkdir or rmdir. Any other command that gets this far makes the old text obsolete.
    if (!is(Protocol::QAbstractFileEngineError) && !is(Protocol::QAbstractFileEngineErrorString))
        m_directoryError.clear();
    // Called with the result of the system work as its argument, so errno is read right after that
    // work. A call placed in between could overwrite the number.
    const auto directoryResult = [this](bool done) {
        if (!done)
            m_directoryError = Tessel::systemErrorString(errno);
        return done;
    };
    // A negative number means that the client gave no permissions, which leaves the choice to the
    // engine. So -1 becomes an empty optional, while 0x6000 becomes read and write for the owner.
    const auto permissions = [](qint32 bits) {
        return bits < 0 ? std::optional<QFile::Permissions>()
                        : std::optional<QFile::Permissions>(QFile::Permissions::fromInt(bits));
    };
    QString name;
    qint32 number = 0;
    qint32 perms = -1;
    qint64 size = 0;
    bool flag = false;
    if (is(Protocol::QAbstractFileEngineOpen)) {
        data >> number >> perms;
        reply->send(engine->open(QIODevice::OpenMode(number), permissions(perms)));
    } else if (is(Protocol::QAbstractFileEngineClose)) {
        reply->send(engine->close());
    } else if (is(Protocol::QAbstractFileEngineFlush)) {
        reply->send(engine->flush());
    } else if (is(Protocol::QAbstractFileEngineSyncToDisk)) {
        reply->send(engine->syncToDisk());
    } else if (is(Protocol::QAbstractFileEngineSize)) {
        reply->send(qint64(engine->size()));
    } else if (is(Protocol::QAbstractFileEnginePos)) {
        reply->send(qint64(engine->pos()));
    } else if (is(Protocol::QAbstractFileEngineSeek)) {
        data >> size;
        reply->send(engine->seek(size));
    } else if (is(Protocol::QAbstractFileEngineIsSequential)) {
        reply->send(engine->isSequential());
    } else if (is(Protocol::QAbstractFileEngineRemove)) {
        reply->send(engine->remove());
    } else if (is(Protocol::QAbstractFileEngineCopy)) {
        data >> name;
        // Virtual, so this reaches the copy() of CopyingFileEngine although the pointer is of the
        // base type.
        reply->send(engine->copy(name));
    } else if (is(Protocol::QAbstractFileEngineRename)) {
        data >> name;
        reply->send(engine->rename(name));
    } else if (is(Protocol::QAbstractFileEngineRenameOverwrite)) {
        data >> name;
        reply->send(engine->renameOverwrite(name));
    } else if (is(Protocol::QAbstractFileEngineLink)) {
        data >> name;
        reply->send(engine->link(name));
    } else if (is(Protocol::QAbstractFileEngineMkdir)) {
        data >> name >> flag >> perms;
        // Cleared first, so that a number left by some earlier call is not taken for the reason of
        // this one. The same holds for rmdir below.
        errno = 0;
        reply->send(directoryResult(engine->mkdir(name, flag, permissions(perms))));
    } else if (is(Protocol::QAbstractFileEngineRmdir)) {
        data >> name >> flag;
        errno = 0;
        reply->send(directoryResult(engine->rmdir(name, flag)));
    } else if (is(Protocol::QAbstractFileEngineSetSize)) {
        data >> size;
        reply->send(engine->setSize(size));
    } else if (is(Protocol::QAbstractFileEngineCaseSensitive)) {
        reply->send(engine->caseSensitive());
    } else if (is(Protocol::QAbstractFileEngineIsRelativePath)) {
        reply->send(engine->isRelativePath());
    } else if (is(Protocol::QAbstractFileEngineFileFlags)) {
        data >> number;
        reply->send(qint32(engine->fileFlags(
            QAbstractFileEngine::FileFlags::fromInt(number)).toInt()));
    } else if (is(Protocol::QAbstractFileEngineSetPermissions)) {
        quint32 bits = 0;
        data >> bits;
        reply->send(engine->setPermissions(bits));
    } else if (is(Protocol::QAbstractFileEngineFileName)) {
        data >> number;
        reply->send(engine->fileName(QAbstractFileEngine::FileName(number)));
    } else if (is(Protocol::QAbstractFileEngineOwnerId)) {
        data >> number;
        reply->send(engine->ownerId(QAbstractFileEngine::FileOwner(number)));
    } else if (is(Protocol::QAbstractFileEngineOwner)) {
        data >> number;
        reply->send(engine->owner(QAbstractFileEngine::FileOwner(number)));
    } else if (is(Protocol::QAbstractFileEngineFileTime)) {
        data >> number;
        reply->send(engine->fileTime(QAbstractFileEngine::FileTime(number)));
    } else if (is(Protocol::QAbstractFileEngineSetFileName)) {
        data >> name;
        engine->setFileName(name);
    } else if (is(Protocol::QAbstractFileEngineHandle)) {
        // The number is a descriptor of the helper's process; it names nothing in the client's own
        // process and cannot be used there for reading or writing.
        reply->send(qint32(engine->handle()));
    } else if (is(Protocol::QAbstractFileEngineEntryList)) {
        QStringList nameFilters;
        data >> number >> nameFilters;
        reply->send(engine->entryList(QDir::Filters::fromInt(number), nameFilters));
    } else if (is(Protocol::QAbstractFileEngineRead) || is(Protocol::QAbstractFileEngineReadLine)) {
        // The size comes from the client and is brought into range before memory is taken: -5
        // becomes 0, and anything above FileEngineChunkSize becomes that size. A client that wants
        // more has to ask again, going by the count it got.
        data >> size;
        // A request never makes the helper hold more than one piece.
        QByteArray bytes(int(qBound<qint64>(0, size, Protocol::FileEngineChunkSize)), '\0');
        const qint64 count = is(Protocol::QAbstractFileEngineRead)
            ? engine->read(bytes.data(), bytes.size())
            : engine->readLine(bytes.data(), bytes.size());
        // A count of -1 gives an empty array, but the pair still carries the -1, so the client can
        // tell a failed read from one that found nothing.
        bytes.resize(int(qMax<qint64>(count, 0)));
        reply->send(qMakePair(count, bytes));
    } else if (is(Protocol::QAbstractFileEngineWrite)) {
        QByteArray bytes;
        data >> bytes;
        reply->send(qint64(engine->write(bytes.constData(), bytes.size())));
    } else if (is(Protocol::QAbstractFileEngineAtEnd)) {
        reply->send(engine->atEnd());
    } else if (is(Protocol::QAbstractFileEngineError)) {
        reply->send(qint32(engine->error()));
    } else if (is(Protocol::QAbstractFileEngineErrorString)) {
        reply->send(m_directoryError.isEmpty() ? engine->errorString() : m_directoryError);
    } else {
        qCDebug(lcServer) << "Unknown QAbstractFileEngine command:" << command;
    }
}

// Releases the old archive explicitly instead of letting the assignment replace it, since a plain
// replacement would skip the cancelling of its worker.
void RemoteServerConnection::createArchive()
{
    releaseArchive();
    m_archive = std::make_unique<LibArchiveArchive>();
    m_archiveSignals = new AbstractArchiveSignalReceiver(m_archive.get());
}

// Used when a new archive is created and when the connection ends, and does nothing harmful if
// there is none. The order counts: the receiver pointer is cleared before its parent goes, then
// the worker is cancelled, and only then is the archive destroyed.
void RemoteServerConnection::releaseArchive()
{
    m_archiveSignals = nullptr;
    if (!m_archive)
        return;
    // A worker still waiting for data would hold the engine's end for its whole wait.
    m_archive->workerCancel();
    m_archive.reset();
}

// Extraction spans many commands: Extract starts the worker, the client polls for its signals, and
// data blocks, file positions and the end of the data arrive as commands of their own. This works
// only because the worker commands return to the loop, where the next packet can be read.
void RemoteServerConnection::handleArchive(RemoteServerReply *reply, const QString &command,
    QDataStream &data)
{
    // The client creates its archive before it sends archive commands.
    if (!m_archive) {
        qCDebug(lcServer) << "AbstractArchive command without an archive:" << command;
        return;
    }
    LibArchiveArchive *const archive = m_archive.get();
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };
    qint32 number = 0;
    if (is(Protocol::AbstractArchiveOpen)) {
        data >> number;
        reply->send(archive->open(QIODevice::OpenMode(number)));
    } else if (is(Protocol::AbstractArchiveClose)) {
        archive->close();
    } else if (is(Protocol::AbstractArchiveSetFilename)) {
        QString filename;
        data >> filename;
        archive->setFilename(filename);
    } else if (is(Protocol::AbstractArchiveErrorString)) {
        reply->send(archive->errorString());
    } else if (is(Protocol::AbstractArchiveExtract)) {
        QString directory;
        quint64 total = 0;
        data >> directory >> total;
        // Answered at once: the worker's requests for data follow by polling.
        archive->workerExtract(directory, total);
    } else if (is(Protocol::AbstractArchiveExtractPendingTotal)) {
        QString directory;
        data >> directory;
        // Starts without a number of files: zero is passed along with the flag, and the number
        // follows in a SetTotalFiles command.
        archive->workerExtract(directory, 0, true);
    } else if (is(Protocol::AbstractArchiveSetTotalFiles)) {
        quint64 total = 0;
        data >> total;
        archive->workerSetTotalFiles(total);
    } else if (is(Protocol::AbstractArchiveCreate)) {
        QStringList paths;
        data >> paths;
        // Unlike extraction, the result is sent from this call, so the client's next command is
        // read only once create() has returned. The same goes for list().
        reply->send(archive->create(paths));
    } else if (is(Protocol::AbstractArchiveList)) {
        reply->send(archive->list());
    } else if (is(Protocol::AbstractArchiveIsSupported)) {
        reply->send(archive->isSupported());
    } else if (is(Protocol::AbstractArchiveSetCompressionLevel)) {
        data >> number;
        archive->setCompressionLevel(AbstractArchive::CompressionLevel(number));
    } else if (is(Protocol::AbstractArchiveAddDataBlock)) {
        QByteArray block;
        data >> block;
        archive->workerAddDataBlock(block);
    } else if (is(Protocol::AbstractArchiveSetClientDataAtEnd)) {
        archive->workerSetDataAtEnd();
    } else if (is(Protocol::AbstractArchiveSetFilePosition)) {
        qint64 position = 0;
        data >> position;
        archive->workerSetFilePosition(position);
    } else if (is(Protocol::AbstractArchiveWorkerStatus)) {
        reply->send(qint32(archive->workerStatus()));
    } else if (is(Protocol::AbstractArchiveCancel)) {
        // Stops the worker but keeps the archive, so the client can still ask for its status or
        // error text afterwards.
        archive->workerCancel();
    } else {
        qCDebug(lcServer) << "Unknown AbstractArchive command:" << command;
    }
}

} // namespace Tessel
