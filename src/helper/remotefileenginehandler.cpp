#include "remotefileenginehandler.h"

#include "remoteclient.h"
#include "remotefileengine.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {

static thread_local bool t_creating = false;

// There the user's own rights serve (the download cache, the home, the runtime
// folder): root never creates or changes an entry in such a folder, so no later
// run of the user meets a file of root's.
bool RemoteFileEngineHandler::insideOwnFolder(const QString &fileName)
{
    // By string and system calls alone: a file name object here would come back
    // to the handler.
    QString path = QDir::cleanPath(fileName.startsWith(QLatin1Char('/')) ? fileName
        : QDir::currentPath() + QLatin1Char('/') + fileName);
    const uid_t user = ::geteuid();
    while (path.size() > 1) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return false;
        path.truncate(qMax<qsizetype>(slash, 1));
        struct stat info {};
        // A folder the user cannot look at is not the user's; its parent tells.
        if (::stat(QFile::encodeName(path).constData(), &info) == 0)
            return S_ISDIR(info.st_mode) && info.st_uid == user;
    }
    return false;
}

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    // Asked about every file name of the process, from any thread: the cheap
    // refusals come first. File access made while this thread builds an engine
    // or opens a helper connection stays local, so nothing loops.
    if (t_creating || RemoteObject::connectingOnThisThread() || !RemoteClient::instance().isActive())
        return nullptr;
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char(':'))
        || fileName.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive)) {
        return nullptr;
    }
    // Names with a scheme are not files of the helper's file system.
    static const QRegularExpression scheme(QStringLiteral("^[a-z0-9]*://.*$"));
    if (scheme.match(fileName).hasMatch())
        return nullptr;
    if (fileName == RemoteClient::instance().socketName())
        return nullptr;
    if (insideOwnFolder(fileName))
        return nullptr;

    t_creating = true;
    const auto done = qScopeGuard([] { t_creating = false; });
    auto engine = std::make_unique<RemoteFileEngine>();
    engine->setFileName(fileName);
    // An engine that could not reach the helper is returned all the same: its
    // calls fail with the reason instead of touching the file as the user.
    return engine.release();
}

} // namespace Tessel
