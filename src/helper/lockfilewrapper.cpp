#include "lockfilewrapper.h"

#include "errors.h"

namespace Tessel {

LockFileWrapper::LockFileWrapper(const QString &path, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::LockFile), parent)
    , m_path(path)
    , m_local(path)
{}

LockFileWrapper::~LockFileWrapper() = default;

bool LockFileWrapper::lock()
{
    if (m_heldByHelper)
        return true;
    m_error.clear();
    try {
        if (!useServer(Protocol::LockFileLock, { m_path })) {
            const bool locked = m_local.lock();
            m_error = m_local.errorString();
            return locked;
        }
        const auto result = callRemoteMethod<QPair<bool, QString>>(
            QString::fromLatin1(Protocol::LockFileLock));
        m_heldByHelper = result.first;
        m_error = result.second;
    } catch (const Error &error) {
        m_error = error.message();
    }
    return m_heldByHelper;
}

bool LockFileWrapper::unlock()
{
    m_error.clear();
    if (!m_heldByHelper) {
        const bool unlocked = m_local.unlock();
        m_error = m_local.errorString();
        return unlocked;
    }
    // Whether or not remote mode is still on: the lock lives on this connection.
    // A connection that is gone took the helper's lock with it.
    if (socketConnected()) {
        try {
            const auto result = callRemoteMethod<QPair<bool, QString>>(
                QString::fromLatin1(Protocol::LockFileUnlock));
            if (!result.first) {
                m_error = result.second;
                return false;
            }
        } catch (const Error &) {
            // The connection broke, and the helper's lock went with it.
        }
    }
    m_heldByHelper = false;
    return true;
}

QString LockFileWrapper::errorString() const
{
    return m_error;
}

} // namespace Tessel
