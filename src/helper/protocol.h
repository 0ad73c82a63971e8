#ifndef TESSEL_PROTOCOL_H
#define TESSEL_PROTOCOL_H

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <type_traits>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Tessel {
namespace Protocol {

enum Mode {
    Debug = 0,
    Production = 1
};

enum StartAs {
    User = 0,
    SuperUser = 1
};

// The build may set another key; the default stays what both sides expect.
#ifndef ORVO_HELPER_DEFAULT_KEY
#define ORVO_HELPER_DEFAULT_KEY "PlainSocketGuardTokenXy"
#endif
inline constexpr char DefaultKey[] = ORVO_HELPER_DEFAULT_KEY;
inline QString defaultKey() { return QString::fromLatin1(DefaultKey); }

inline constexpr char DefaultSocket[] = "puiv_rbb";
inline constexpr char ModeDebug[] = "DEBUG";
inline constexpr char ModeProduction[] = "PRODUCTION";

inline constexpr char Authorize[] = "Authorize";
inline constexpr char Create[] = "Create";
inline constexpr char Shutdown[] = "Shutdown";
inline constexpr char Reply[] = "Reply";
inline constexpr char DefaultReply[] = "DefaultReply";
inline constexpr char GetQProcessSignals[] = "GetQProcessSignals";
inline constexpr char GetAbstractArchiveSignals[] = "GetAbstractArchiveSignals";

inline constexpr char QProcess[] = "QProcess";

inline constexpr char QProcessSignalBytesWritten[] = "QProcess::bytesWritten";
inline constexpr char QProcessSignalAboutToClose[] = "QProcess::aboutToClose";
inline constexpr char QProcessSignalReadChannelFinished[] = "QProcess::readChannelFinished";
inline constexpr char QProcessSignalError[] = "QProcess::errorOccurred";
inline constexpr char QProcessSignalReadyReadStandardOutput[] = "QProcess::readyReadStandardOutput";
inline constexpr char QProcessSignalReadyReadStandardError[] = "QProcess::readyReadStandardError";
inline constexpr char QProcessSignalFinished[] = "QProcess::finished";
inline constexpr char QProcessSignalReadyRead[] = "QProcess::readyRead";
inline constexpr char QProcessSignalStarted[] = "QProcess::started";
inline constexpr char QProcessSignalStateChanged[] = "QProcess::stateChanged";

inline constexpr char QProcessStart3Arg[] = "QProcess::start3";
inline constexpr char QProcessStart2Arg[] = "QProcess::start2";
inline constexpr char QProcessSetProcessChannelMode[] = "QProcess::setProcessChannelMode";
inline constexpr char QProcessProcessChannelMode[] = "QProcess::processChannelMode";
inline constexpr char QProcessSetReadChannel[] = "QProcess::setReadChannel";
inline constexpr char QProcessReadChannel[] = "QProcess::readChannel";
inline constexpr char QProcessSetWorkingDirectory[] = "QProcess::setWorkingDirectory";
inline constexpr char QProcessWorkingDirectory[] = "QProcess::workingDirectory";
inline constexpr char QProcessSetEnvironment[] = "QProcess::setEnvironment";
inline constexpr char QProcessEnvironment[] = "QProcess::environment";
inline constexpr char QProcessWaitForStarted[] = "QProcess::waitForStarted";
inline constexpr char QProcessWaitForFinished[] = "QProcess::waitForFinished";
inline constexpr char QProcessWrite[] = "QProcess::write";
inline constexpr char QProcessCloseWriteChannel[] = "QProcess::closeWriteChannel";
inline constexpr char QProcessReadAll[] = "QProcess::readAll";
inline constexpr char QProcessReadAllStandardOutput[] = "QProcess::readAllStandardOutput";
inline constexpr char QProcessReadAllStandardError[] = "QProcess::readAllStandardError";
inline constexpr char QProcessState[] = "QProcess::state";
inline constexpr char QProcessExitCode[] = "QProcess::exitCode";
inline constexpr char QProcessExitStatus[] = "QProcess::exitStatus";
inline constexpr char QProcessErrorString[] = "QProcess::errorString";
inline constexpr char QProcessTerminate[] = "QProcess::terminate";
inline constexpr char QProcessKill[] = "QProcess::kill";
inline constexpr char QProcessStartDetached[] = "QProcess::startDetached";
inline constexpr char QProcessStartDetached2[] = "QProcess::startDetached2";
inline constexpr char QSettings[] = "QSettings";

inline constexpr char QSettingsAllKeys[] = "QSettings::allKeys";
inline constexpr char QSettingsApplicationName[] = "QSettings::applicationName";
inline constexpr char QSettingsBeginGroup[] = "QSettings::beginGroup";
inline constexpr char QSettingsBeginReadArray[] = "QSettings::beginReadArray";
inline constexpr char QSettingsBeginWriteArray[] = "QSettings::beginWriteArray";
inline constexpr char QSettingsChildGroups[] = "QSettings::childGroups";
inline constexpr char QSettingsChildKeys[] = "QSettings::childKeys";
inline constexpr char QSettingsClear[] = "QSettings::clear";
inline constexpr char QSettingsContains[] = "QSettings::contains";
inline constexpr char QSettingsEndArray[] = "QSettings::endArray";
inline constexpr char QSettingsEndGroup[] = "QSettings::endGroup";
inline constexpr char QSettingsFallbacksEnabled[] = "QSettings::fallbacksEnabled";
inline constexpr char QSettingsFileName[] = "QSettings::fileName";
inline constexpr char QSettingsGroup[] = "QSettings::group";
inline constexpr char QSettingsIsWritable[] = "QSettings::isWritable";
inline constexpr char QSettingsOrganizationName[] = "QSettings::organizationName";
inline constexpr char QSettingsRemove[] = "QSettings::remove";
inline constexpr char QSettingsSetArrayIndex[] = "QSettings::setArrayIndex";
inline constexpr char QSettingsSetFallbacksEnabled[] = "QSettings::setFallbacksEnabled";
inline constexpr char QSettingsSetValue[] = "QSettings::setValue";
inline constexpr char QSettingsStatus[] = "QSettings::status";
inline constexpr char QSettingsSync[] = "QSettings::sync";
inline constexpr char QSettingsValue[] = "QSettings::value";

inline constexpr char QAbstractFileEngine[] = "QAbstractFileEngine";

inline constexpr char QAbstractFileEngineOpen[] = "QAbstractFileEngine::open";
inline constexpr char QAbstractFileEngineClose[] = "QAbstractFileEngine::close";
inline constexpr char QAbstractFileEngineFlush[] = "QAbstractFileEngine::flush";
inline constexpr char QAbstractFileEngineSyncToDisk[] = "QAbstractFileEngine::syncToDisk";
inline constexpr char QAbstractFileEngineSize[] = "QAbstractFileEngine::size";
inline constexpr char QAbstractFileEnginePos[] = "QAbstractFileEngine::pos";
inline constexpr char QAbstractFileEngineSeek[] = "QAbstractFileEngine::seek";
inline constexpr char QAbstractFileEngineIsSequential[] = "QAbstractFileEngine::isSequential";
inline constexpr char QAbstractFileEngineRemove[] = "QAbstractFileEngine::remove";
inline constexpr char QAbstractFileEngineCopy[] = "QAbstractFileEngine::copy";
inline constexpr char QAbstractFileEngineRename[] = "QAbstractFileEngine::rename";
inline constexpr char QAbstractFileEngineRenameOverwrite[] = "QAbstractFileEngine::renameOverwrite";
inline constexpr char QAbstractFileEngineLink[] = "QAbstractFileEngine::link";
inline constexpr char QAbstractFileEngineMkdir[] = "QAbstractFileEngine::mkdir";
inline constexpr char QAbstractFileEngineRmdir[] = "QAbstractFileEngine::rmdir";
inline constexpr char QAbstractFileEngineSetSize[] = "QAbstractFileEngine::setSize";
inline constexpr char QAbstractFileEngineCaseSensitive[] = "QAbstractFileEngine::caseSensitive";
inline constexpr char QAbstractFileEngineIsRelativePath[] = "QAbstractFileEngine::isRelativePath";
inline constexpr char QAbstractFileEngineFileFlags[] = "QAbstractFileEngine::fileFlags";
inline constexpr char QAbstractFileEngineSetPermissions[] = "QAbstractFileEngine::setPermissions";
inline constexpr char QAbstractFileEngineFileName[] = "QAbstractFileEngine::fileName";
inline constexpr char QAbstractFileEngineOwnerId[] = "QAbstractFileEngine::ownerId";
inline constexpr char QAbstractFileEngineOwner[] = "QAbstractFileEngine::owner";
inline constexpr char QAbstractFileEngineFileTime[] = "QAbstractFileEngine::fileTime";
inline constexpr char QAbstractFileEngineSetFileName[] = "QAbstractFileEngine::setFileName";
inline constexpr char QAbstractFileEngineHandle[] = "QAbstractFileEngine::handle";
inline constexpr char QAbstractFileEngineEntryList[] = "QAbstractFileEngine::entryList";
inline constexpr char QAbstractFileEngineRead[] = "QAbstractFileEngine::read";
inline constexpr char QAbstractFileEngineReadLine[] = "QAbstractFileEngine::readLine";
inline constexpr char QAbstractFileEngineWrite[] = "QAbstractFileEngine::write";
inline constexpr char QAbstractFileEngineAtEnd[] = "QAbstractFileEngine::atEnd";
inline constexpr char QAbstractFileEngineError[] = "QAbstractFileEngine::error";
inline constexpr char QAbstractFileEngineErrorString[] = "QAbstractFileEngine::errorString";
inline constexpr char QAbstractFileEngineExtension[] = "QAbstractFileEngine::extension";
inline constexpr char QAbstractFileEngineSupportsExtension[] = "QAbstractFileEngine::supportsExtension";
// A read or write crosses in pieces of at most this size, far below the packet bound.
inline constexpr qint64 FileEngineChunkSize = 1024 * 1024;

inline constexpr char AbstractArchive[] = "AbstractArchive";

inline constexpr char AbstractArchiveOpen[] = "AbstractArchive::open";
inline constexpr char AbstractArchiveClose[] = "AbstractArchive::close";
inline constexpr char AbstractArchiveSetFilename[] = "AbstractArchive::setFilename";
inline constexpr char AbstractArchiveErrorString[] = "AbstractArchive::errorString";
inline constexpr char AbstractArchiveExtract[] = "AbstractArchive::extract";
// An extraction started before the count is known; the count follows by SetTotalFiles.
inline constexpr char AbstractArchiveExtractPendingTotal[] = "AbstractArchive::extractPendingTotal";
inline constexpr char AbstractArchiveSetTotalFiles[] = "AbstractArchive::setTotalFiles";
inline constexpr char AbstractArchiveCreate[] = "AbstractArchive::create";
inline constexpr char AbstractArchiveList[] = "AbstractArchive::list";
inline constexpr char AbstractArchiveIsSupported[] = "AbstractArchive::isSupported";
inline constexpr char AbstractArchiveSetCompressionLevel[] = "AbstractArchive::setCompressionLevel";
inline constexpr char AbstractArchiveAddDataBlock[] = "AbstractArchive::addDataBlock";
inline constexpr char AbstractArchiveSetClientDataAtEnd[] = "AbstractArchive::setClientDataAtEnd";
inline constexpr char AbstractArchiveSetFilePosition[] = "AbstractArchive::setFilePosition";
inline constexpr char AbstractArchiveWorkerStatus[] = "AbstractArchive::workerStatus";
inline constexpr char AbstractArchiveCancel[] = "AbstractArchive::cancel";

inline constexpr char AbstractArchiveSignalCurrentEntryChanged[] = "AbstractArchive::currentEntryChanged";
inline constexpr char AbstractArchiveSignalCompletedChanged[] = "AbstractArchive::completedChanged";
inline constexpr char AbstractArchiveSignalDataBlockRequested[] = "AbstractArchive::dataBlockRequested";
inline constexpr char AbstractArchiveSignalSeekRequested[] = "AbstractArchive::seekRequested";
inline constexpr char AbstractArchiveSignalWorkerFinished[] = "AbstractArchive::workerFinished";
// The most one data block of an extraction carries.
inline constexpr qint64 AbstractArchiveBlockSize = 1024 * 1024;

// Whole lists of entries below one directory, looked at, moved or removed by the helper.
inline constexpr char EntryBatch[] = "EntryBatch";
inline constexpr char EntryBatchLook[] = "EntryBatch::look";
inline constexpr char EntryBatchMove[] = "EntryBatch::move";
inline constexpr char EntryBatchRemove[] = "EntryBatch::remove";
inline constexpr char EntryBatchBelow[] = "EntryBatch::below";

// A lock file the helper takes and holds for its client until the client
// unlocks it or the connection ends.
inline constexpr char LockFile[] = "LockFile";
inline constexpr char LockFileLock[] = "LockFile::lock";
inline constexpr char LockFileUnlock[] = "LockFile::unlock";

// A folder the helper makes or opens below folders it checked (those of root and of
// its client) and holds open for its client: asked whether its path still leads
// there, and a file written into it by name.
inline constexpr char CheckedDirectory[] = "CheckedDirectory";
inline constexpr char CheckedDirectoryOpen[] = "CheckedDirectory::open";
inline constexpr char CheckedDirectoryStillAtPath[] = "CheckedDirectory::stillAtPath";
inline constexpr char CheckedDirectoryWrite[] = "CheckedDirectory::write";

// The line the helper writes to its standard output once it listens.
inline constexpr char ReadyLine[] = "READY";

// Until a connection has presented the right key it may send only small
// packets; afterwards a packet is still bounded so that a length field cannot
// make either side allocate without limit.
inline constexpr qint32 MaxUnauthorizedPacketSize = 4 * 1024;
inline constexpr qint32 MaxPacketSize = 64 * 1024 * 1024;

// Writes a value as both sides read it: enumerations as 32-bit integers, pairs
// field by field, everything else with its own stream operator.
template<typename T>
void writeValue(QDataStream &stream, const T &value)
{
    if constexpr (std::is_enum_v<T>)
        stream << qint32(value);
    else
        stream << value;
}

template<typename A, typename B>
void writeValue(QDataStream &stream, const QPair<A, B> &value)
{
    writeValue(stream, value.first);
    writeValue(stream, value.second);
}

} // namespace Protocol

// A packet is a native 32-bit length, the command, 0x00 and the data. beginPacket
// starts one in packet (emptied first, its memory kept), finishPacket fills in the
// length once the data is appended.
void beginPacket(QByteArray *packet, const QByteArray &command);
void finishPacket(QByteArray *packet);
// Writes all bytes unless the device refuses a write altogether (a closed socket).
void writeAll(QIODevice *device, const QByteArray &bytes);

// Writes one packet.
void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

// Takes one complete packet from the bytes the device has; consumes nothing and
// returns false while the packet is incomplete. A packet longer than maxLength
// is not read: false is returned and *tooLarge is set.
bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data,
    qint32 maxLength = Protocol::MaxPacketSize, bool *tooLarge = nullptr);

} // namespace Tessel

#endif // TESSEL_PROTOCOL_H
