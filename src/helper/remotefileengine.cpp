/*
 * Runs file operations on a local engine in this process or on an engine in the privileged helper,
 * as route() decides for each call. The first operation made while remote mode is on connects and
 * binds the object; after that its file access does not fall back to the local engine, even when
 * the connection is gone. Simple operations pass through forward() or forwardResult(), while
 * opening, listing, reading and writing act on the route themselves. Errors from either side are
 * turned into return values and this object's own error state. The file name is held both here
 * and, in absolute form, in the helper.
 */
#include "remotefileengine.h"

#include "errors.h"
#include "remoteclient.h"
#include "remotefileenginehandler.h"
#include "remotefileengineiterator.h"

#include <cstring>

namespace Tessel {

RemoteFileEngine::RemoteFileEngine()
    : RemoteObject(QString::fromLatin1(Protocol::QAbstractFileEngine))
{
}

RemoteFileEngine::~RemoteFileEngine() = default;

// An engine that found remote mode on is bound to the helper for its life; one
// that never did works locally.
RemoteFileEngine::Route RemoteFileEngine::route(const char *command) const
{
    const QString name = QString::fromLatin1(command);
    if (m_bound) {
        if (socketConnected())
            return Route::Remote;
        fail(unreachableError(name));
        return Route::Lost;
    }
    // Asked before m_lost is looked at: an engine that failed to connect works locally again once
    // remote mode is off, but stays lost while it is on.
    if (!RemoteClient::instance().isActive())
        return Route::Local;
    auto *self = const_cast<RemoteFileEngine *>(this);
    try {
        // m_lost keeps a failed connection from being tried anew, and perhaps waited for, on every
        // call.
        if (!m_lost && self->connectToServer()) {
            m_bound = true;
            // The helper's engine learns the name before its first operation.
            if (!m_fileName.isEmpty()) {
                callRemoteMethodDefaultReply(
                    QString::fromLatin1(Protocol::QAbstractFileEngineSetFileName), remoteName());
            }
            return Route::Remote;
        }
    } catch (const Error &error) {
        m_lost = true;
        fail(error.message());
        return Route::Lost;
    }
    m_lost = true;
    fail(unreachableError(name));
    return Route::Lost;
}

// The local action is a callable, so the local engine is touched only on the local route. failed
// is returned when the helper is lost or the call throws, and its type also fixes the reply's
// type, which is why callers write qint64(-1) or qint32(0).
template<typename T, typename Local, typename... Args>
T RemoteFileEngine::forward(T failed, const char *command, Local local, const Args &...args) const
{
    switch (route(command)) {
    case Route::Local:
        return local();
    case Route::Lost:
        return failed;
    case Route::Remote:
        break;
    }
    return call<T>(failed, command, args...);
}

// Like forward(), for operations where false means that an error must be copied into this object.
// A lost helper needs no copy, because route() has already set the error.
template<typename Local, typename... Args>
bool RemoteFileEngine::forwardResult(const char *command, Local local, const Args &...args) const
{
    switch (route(command)) {
    case Route::Local:
        return localResult(local());
    case Route::Lost:
        return false;
    case Route::Remote:
        break;
    }
    return remoteResult(call<bool>(false, command, args...));
}

// Users of a file engine look at return values and the error state, so an Error from the
// connection stops here and becomes both.
template<typename T, typename... Args>
T RemoteFileEngine::call(T failed, const char *command, const Args &...args) const
{
    try {
        return callRemoteMethod<T>(QString::fromLatin1(command), args...);
    } catch (const Error &error) {
        fail(error.message());
        return failed;
    }
}

// The helper runs in a directory of its own: a relative name means the same file
// there only once it is made absolute here.
QString RemoteFileEngine::remoteName() const
{
    if (m_fileName.startsWith(QLatin1Char('/')))
        return m_fileName;
    return QDir::currentPath() + QLatin1Char('/') + m_fileName;
}

void RemoteFileEngine::fail(const QString &message) const
{
    const_cast<RemoteFileEngine *>(this)->setError(QFile::UnspecifiedError, message);
}

bool RemoteFileEngine::remoteResult(bool result) const
{
    // After a failure two more calls fetch the helper's error code and text. If the connection
    // breaks on the way, call() has already recorded that error, and the checks keep an empty text
    // from replacing it.
    if (result)
        return true;
    const qint32 code = call<qint32>(qint32(QFile::UnspecifiedError),
        Protocol::QAbstractFileEngineError);
    if (!socketConnected())
        return false;
    const QString text = call<QString>(QString(), Protocol::QAbstractFileEngineErrorString);
    if (socketConnected())
        const_cast<RemoteFileEngine *>(this)->setError(QFile::FileError(code), text);
    return false;
}

bool RemoteFileEngine::localResult(bool result) const
{
    // The local engine is a separate object with an error state of its own, which callers of this
    // one would not see.
    if (!result) {
        const_cast<RemoteFileEngine *>(this)->setError(m_localEngine.error(),
            m_localEngine.errorString());
    }
    return result;
}

qint64 RemoteFileEngine::localResult(qint64 result) const
{
    localResult(result >= 0);
    return result;
}

bool RemoteFileEngine::open(QIODevice::OpenMode mode, std::optional<QFile::Permissions> permissions)
{
    const QIODevice::OpenMode unbuffered = mode | QIODevice::Unbuffered;
    switch (route(Protocol::QAbstractFileEngineOpen)) {
    case Route::Local:
        return localResult(m_localEngine.open(unbuffered, permissions));
    case Route::Lost:
        return false;
    case Route::Remote:
        break;
    }
    // The requested permissions travel along: a file asked for as 0600 is 0600
    // when the helper creates it.
    const qint32 perms = permissions ? qint32(permissions->toInt()) : -1;
    // perms is -1 when the caller gave no permissions; 0 could not stand for that, as it is a real
    // set that grants nothing.
    return remoteResult(call<bool>(false, Protocol::QAbstractFileEngineOpen, qint32(unbuffered),
        perms));
}

bool RemoteFileEngine::close()
{
    return forwardResult(Protocol::QAbstractFileEngineClose, [&] { return m_localEngine.close(); });
}

bool RemoteFileEngine::flush()
{
    return forwardResult(Protocol::QAbstractFileEngineFlush, [&] { return m_localEngine.flush(); });
}

bool RemoteFileEngine::syncToDisk()
{
    return forwardResult(Protocol::QAbstractFileEngineSyncToDisk,
        [&] { return m_localEngine.syncToDisk(); });
}

bool RemoteFileEngine::seek(qint64 offset)
{
    return forwardResult(Protocol::QAbstractFileEngineSeek,
        [&] { return m_localEngine.seek(offset); }, offset);
}

bool RemoteFileEngine::remove()
{
    return forwardResult(Protocol::QAbstractFileEngineRemove,
        [&] { return m_localEngine.remove(); });
}

// The helper makes nothing in a folder of the user's own: the toolkit then copies
// by reading here and writing as the user.
bool RemoteFileEngine::refusedDestination(const QString &newName) const
{
    // A bound engine keeps working in the helper even after remote mode was switched off, so
    // m_bound is asked too. Local work is not restricted.
    if (!m_bound && !RemoteClient::instance().isActive())
        return false;
    if (!RemoteFileEngineHandler::insideOwnFolder(newName))
        return false;
    const_cast<RemoteFileEngine *>(this)->setError(QFile::PermissionsError,
        tr("The privileged helper makes nothing in a folder of the user's own: %1").arg(newName));
    return true;
}

bool RemoteFileEngine::copy(const QString &newName)
{
    if (refusedDestination(newName))
        return false;
    return forwardResult(Protocol::QAbstractFileEngineCopy,
        [&] { return m_localEngine.copy(newName); }, newName);
}

bool RemoteFileEngine::rename(const QString &newName)
{
    if (refusedDestination(newName))
        return false;
    return forwardResult(Protocol::QAbstractFileEngineRename,
        [&] { return m_localEngine.rename(newName); }, newName);
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    if (refusedDestination(newName))
        return false;
    return forwardResult(Protocol::QAbstractFileEngineRenameOverwrite,
        [&] { return m_localEngine.renameOverwrite(newName); }, newName);
}

bool RemoteFileEngine::link(const QString &newName)
{
    if (refusedDestination(newName))
        return false;
    return forwardResult(Protocol::QAbstractFileEngineLink,
        [&] { return m_localEngine.link(newName); }, newName);
}

bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories,
    std::optional<QFile::Permissions> permissions) const
{
    return forwardResult(Protocol::QAbstractFileEngineMkdir,
        [&] { return m_localEngine.mkdir(dirName, createParentDirectories, permissions); }, dirName,
        createParentDirectories, permissions ? qint32(permissions->toInt()) : qint32(-1));
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    return forwardResult(Protocol::QAbstractFileEngineRmdir,
        [&] { return m_localEngine.rmdir(dirName, recurseParentDirectories); }, dirName,
        recurseParentDirectories);
}

bool RemoteFileEngine::setSize(qint64 size)
{
    return forwardResult(Protocol::QAbstractFileEngineSetSize,
        [&] { return m_localEngine.setSize(size); }, size);
}

bool RemoteFileEngine::setPermissions(uint perms)
{
    return forwardResult(Protocol::QAbstractFileEngineSetPermissions,
        [&] { return m_localEngine.setPermissions(perms); }, quint32(perms));
}

qint64 RemoteFileEngine::size() const
{
    return forward(qint64(-1), Protocol::QAbstractFileEngineSize,
        [&] { return m_localEngine.size(); });
}

qint64 RemoteFileEngine::pos() const
{
    return forward(qint64(-1), Protocol::QAbstractFileEnginePos,
        [&] { return m_localEngine.pos(); });
}

bool RemoteFileEngine::isSequential() const
{
    return forward(false, Protocol::QAbstractFileEngineIsSequential,
        [&] { return m_localEngine.isSequential(); });
}

// What follows from the name alone is answered here: the helper knows the name
// only in its absolute form.
bool RemoteFileEngine::caseSensitive() const
{
    return m_localEngine.caseSensitive();
}

bool RemoteFileEngine::isRelativePath() const
{
    return m_localEngine.isRelativePath();
}

QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    // A lost helper gives 0, and without the exists flag the file looks absent.
    return FileFlags(forward(qint32(0), Protocol::QAbstractFileEngineFileFlags,
        [&] { return qint32(m_localEngine.fileFlags(type).toInt()); }, qint32(type.toInt())));
}

QString RemoteFileEngine::fileName(FileName file) const
{
    // For a file named dir/a.txt, DefaultName has to stay dir/a.txt, while the helper would give
    // the absolute name. Other forms, such as a link's target, need the disk and go through
    // forward().
    switch (file) {
    case DefaultName:
    case BaseName:
    case PathName:
    case AbsoluteName:
    case AbsolutePathName:
        return m_localEngine.fileName(file);
    default:
        break;
    }
    return forward(QString(), Protocol::QAbstractFileEngineFileName,
        [&] { return m_localEngine.fileName(file); }, qint32(file));
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    return forward(uint(-2), Protocol::QAbstractFileEngineOwnerId,
        [&] { return m_localEngine.ownerId(owner); }, qint32(owner));
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    return forward(QString(), Protocol::QAbstractFileEngineOwner,
        [&] { return m_localEngine.owner(owner); }, qint32(owner));
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    return forward(QDateTime(), Protocol::QAbstractFileEngineFileTime,
        [&] { return m_localEngine.fileTime(time); }, qint32(time));
}

int RemoteFileEngine::handle() const
{
    return forward(qint32(-1), Protocol::QAbstractFileEngineHandle,
        [&] { return qint32(m_localEngine.handle()); });
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters, const QStringList &nameFilters) const
{
    return forward(QStringList(), Protocol::QAbstractFileEngineEntryList,
        [&] { return m_localEngine.entryList(filters, nameFilters); }, qint32(filters.toInt()), nameFilters);
}

void RemoteFileEngine::setFileName(const QString &fileName)
{
    // Both copies are set before routing: route() reads m_fileName when it binds, and the local
    // engine answers the questions about the name alone on either route.
    m_fileName = fileName;
    m_localEngine.setFileName(fileName);
    // Binding sends the name itself.
    if (!m_bound) {
        route(Protocol::QAbstractFileEngineSetFileName);
        return;
    }
    if (route(Protocol::QAbstractFileEngineSetFileName) != Route::Remote)
        return;
    try {
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QAbstractFileEngineSetFileName),
            remoteName());
    } catch (const Error &error) {
        fail(error.message());
    }
}

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(QDir::Filters filters,
    const QStringList &nameFilters)
{
    switch (route(Protocol::QAbstractFileEngineEntryList)) {
    case Route::Local:
        return m_localEngine.beginEntryList(filters, nameFilters);
    case Route::Lost:
        // An iterator over no names instead of null, so a caller that walks the list meets an
        // empty directory; route() has set the error.
        return new RemoteFileEngineIterator(filters, nameFilters, QStringList());
    case Route::Remote:
        break;
    }
    // Every entry, as the system's own iterator gives them: the directory iterator
    // applies the filters itself and must see the directories to go into them.
    QStringList names = entryList(QDir::AllEntries | QDir::Hidden | QDir::System, QStringList());
    names.removeAll(QString());
    return new RemoteFileEngineIterator(filters, nameFilters, names);
}

QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    return nullptr;
}

// Serves read() and readLine(), with line set for the latter. If the chunk were 4 bytes, a read of
// 10 from a file with 7 left would take 4, then ask for 4 and get 3, and return 7 without a third
// trip.
qint64 RemoteFileEngine::readRemote(const char *command, bool line, char *data, qint64 maxlen)
{
    // One trip moves at most one chunk, and only the bytes read come back; a
    // line read ends at the first trip that stops short.
    qint64 total = 0;
    while (total < maxlen) {
        const qint64 wanted = qMin(maxlen - total, Protocol::FileEngineChunkSize);
        const auto reply = call<QPair<qint64, QByteArray>>(qMakePair(qint64(-1), QByteArray()),
            command, wanted);
        const qint64 count = reply.first;
        // The count in the reply is checked before the copy: more than was asked for could run
        // past the end of data, and more than the bytes received would read past the reply.
        if (count > 0 && (count > wanted || reply.second.size() < count)) {
            fail(tr("The privileged helper answered a read of %1 bytes with %2 bytes.")
                     .arg(wanted).arg(reply.second.size()));
            return -1;
        }
        if (count <= 0) {
            // Bytes from earlier trips are handed out first as a short read. The end or the error
            // can then show up on the next call, when its first trip brings 0 or a negative count.
            if (total > 0)
                return total;
            if (count < 0)
                remoteResult(false);
            return count;
        }
        std::memcpy(data + total, reply.second.constData(), size_t(count));
        total += count;
        if (count < wanted)
            break;
        // A full chunk may end exactly at the line break; without this test the next trip would
        // append the start of the following line.
        if (line && data[total - 1] == '\n')
            break;
    }
    return total;
}

qint64 RemoteFileEngine::read(char *data, qint64 maxlen)
{
    switch (route(Protocol::QAbstractFileEngineRead)) {
    case Route::Local:
        return localResult(m_localEngine.read(data, maxlen));
    case Route::Lost:
        return -1;
    case Route::Remote:
        break;
    }
    return readRemote(Protocol::QAbstractFileEngineRead, false, data, maxlen);
}

qint64 RemoteFileEngine::readLine(char *data, qint64 maxlen)
{
    switch (route(Protocol::QAbstractFileEngineReadLine)) {
    case Route::Local:
        return localResult(m_localEngine.readLine(data, maxlen));
    case Route::Lost:
        return -1;
    case Route::Remote:
        break;
    }
    return readRemote(Protocol::QAbstractFileEngineReadLine, true, data, maxlen);
}

qint64 RemoteFileEngine::write(const char *data, qint64 len)
{
    switch (route(Protocol::QAbstractFileEngineWrite)) {
    case Route::Local:
        return localResult(m_localEngine.write(data, len));
    case Route::Lost:
        return -1;
    case Route::Remote:
        break;
    }
    qint64 total = 0;
    while (total < len) {
        const qint64 piece = qMin(len - total, Protocol::FileEngineChunkSize);
        // The array points into data without copying it, which holds because data outlives the
        // call that waits for the reply.
        const qint64 written = call<qint64>(-1, Protocol::QAbstractFileEngineWrite,
            QByteArray::fromRawData(data + total, piece));
        if (written < 0) {
            // Once a piece has been written, the count so far is returned instead of the error, so
            // the caller knows where to go on. -1 is returned only if the first piece failed.
            if (total > 0)
                return total;
            remoteResult(false);
            return -1;
        }
        total += written;
        // A short piece ends the loop and leaves the rest to the caller: with pieces of 4 bytes
        // for a length of 10, replies of 4 and 2 give 6.
        if (written < piece)
            break;
    }
    return total;
}

bool RemoteFileEngine::extension(Extension extension, const ExtensionOption *option,
    ExtensionReturn *output)
{
    // An extension such as memory mapping works on the engine's own open file, and once bound the
    // file is open in the helper, not in m_localEngine. route() is not asked, so using an
    // extension does not bind the engine.
    if (m_bound)
        return false;
    return m_localEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    // Has to agree with extension(), so that callers do not rely on one that is then refused.
    if (m_bound)
        return false;
    return m_localEngine.supportsExtension(extension);
}

} // namespace Tessel
