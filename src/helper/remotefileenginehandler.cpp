#include "remotefileenginehandler.h"

#include "remoteclient.h"
#include "remotefileengine.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>

#include <memory>

namespace Tessel {

static thread_local bool t_creating = false;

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

    t_creating = true;
    const auto done = qScopeGuard([] { t_creating = false; });
    auto engine = std::make_unique<RemoteFileEngine>();
    engine->setFileName(fileName);
    // An engine that could not reach the helper is returned all the same: its
    // calls fail with the reason instead of touching the file as the user.
    return engine.release();
}

} // namespace Tessel
