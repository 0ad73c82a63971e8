/*
 * Forwards the operations on a checked directory to the helper and keeps the outcome of the last
 * open() for the accessors. A successful open() has to come first, since the other calls return
 * false without one.
 */
#include "checkeddirectorywrapper.h"

#include "errors.h"

#include <QtCore/QVariantMap>

#include <cerrno>

namespace Tessel {

CheckedDirectoryWrapper::CheckedDirectoryWrapper(QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::CheckedDirectory), parent)
{}

CheckedDirectoryWrapper::~CheckedDirectoryWrapper() = default;

bool CheckedDirectoryWrapper::open(const QString &path, CheckedDirectory::Making making,
    bool contents)
{
    // Everything is reset to a refusal before the helper is asked. If the call throws, the object
    // stays closed and shows no result of an earlier folder.
    m_path = path;
    m_made.clear();
    m_open = false;
    m_failure = CheckedDirectory::Failure::Unchecked;
    m_entry = path;
    m_owner.clear();
    m_error = EACCES;
    // There is no local fallback: without the helper the folder is not opened at all.
    if (!useServer(Protocol::CheckedDirectoryOpen))
        throw Error(unreachableError(QString::fromLatin1(Protocol::CheckedDirectoryOpen)));
    const auto result = callRemoteMethod<QPair<bool, QVariantMap>>(
        QString::fromLatin1(Protocol::CheckedDirectoryOpen), path, qint32(making), contents);
    const QVariantMap &state = result.second;
    // The reply pairs the success flag with a map of details; a key absent from the map reads as
    // zero or empty.
    m_open = result.first;
    m_failure = CheckedDirectory::Failure(state.value(QStringLiteral("failure")).toInt());
    m_entry = state.value(QStringLiteral("entry")).toString();
    m_owner = state.value(QStringLiteral("owner")).toString();
    m_error = state.value(QStringLiteral("error")).toInt();
    m_made = state.value(QStringLiteral("made")).toStringList();
    return m_open;
}

bool CheckedDirectoryWrapper::stillAtPath() const
{
    // The folder lives on this connection, whether or not remote mode is still on.
    if (!m_open || !socketConnected())
        return false;
    try {
        return callRemoteMethod<bool>(QString::fromLatin1(Protocol::CheckedDirectoryStillAtPath));
    } catch (const Error &) {
        // Only an answer from the helper can yield true, so a failed call counts as no.
        return false;
    }
}

bool CheckedDirectoryWrapper::write(const QString &name, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    if (!m_open || !socketConnected())
        return false;
    try {
        return callRemoteMethod<bool>(QString::fromLatin1(Protocol::CheckedDirectoryWrite), name,
            qint32(openMode), data);
    } catch (const Error &) {
        return false;
    }
}

} // namespace Tessel
