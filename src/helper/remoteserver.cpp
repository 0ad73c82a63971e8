/*
 * Runs a socket server on a worker thread and decides when the helper ends. init() must come
 * before start(), which leaves the outcome in the private object for isListening() and
 * errorString(). Every ending goes through deleteLater(), so it needs a running event loop in this
 * object's thread, and the destructor then stops the worker.
 */
#include "remoteserver.h"

#include "globals.h"
#include "helperplatform.h"
#include "remoteserver_p.h"

#include <QtCore/QDir>

namespace Tessel {

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , d(new RemoteServerPrivate(this))
{
}

RemoteServer::~RemoteServer()
{
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number. Waiting for the thread keeps the private data alive until the worker is done.
    d->m_clientWatch.reset();
    HelperPlatform::closeDescriptor(d->m_clientDescriptor);
    d->m_thread.quit();
    d->m_thread.wait();
}

void RemoteServer::init(const QString &socketName, const QString &authorizationKey,
    Protocol::Mode mode)
{
    d->m_socketName = socketPathName(socketName);
    d->m_key = authorizationKey;
    d->m_mode = mode;
}

void RemoteServer::start()
{
    // A failed directory check leaves this null, so a later call tries again, with the same
    // directory object unless setSocketDirectory() replaced it.
    if (d->m_localServer)
        return;

    // A production helper serves the owner of the private directory its socket lies
    // in; a debug one, started by hand, its own user wherever it is told.
    if (d->m_mode == Protocol::Production) {
        if (!d->m_socketDirectory)
            d->m_socketDirectory = std::make_unique<HelperSocketDirectory>(d->m_socketName);
        if (d->m_socketDirectory->isValid())
            d->m_localServer = new LocalServer(std::move(d->m_socketDirectory), d->m_key);
        else
            d->m_error = d->m_socketDirectory->errorString();
    } else {
        d->m_localServer = new LocalServer(d->m_socketName, d->m_key, HelperPlatform::callerUserId());
    }
    if (!d->m_localServer) {
        d->m_listening = false;
        return;
    }
    d->m_listening = d->m_localServer->isListening();
    if (!d->m_listening)
        d->m_error = d->m_localServer->startError();
    // From here on the server's signals are emitted off this thread and arrive queued, so the
    // slots below touch the timers in the thread they belong to.
    d->m_localServer->moveToThread(&d->m_thread);

    // The server has no parent; this deletion as the thread finishes is what frees it.
    connect(&d->m_thread, &QThread::finished, d->m_localServer, &QObject::deleteLater);
    connect(d->m_localServer, &LocalServer::newIncomingConnection, this,
        &RemoteServer::restartWatchdog);
    connect(d->m_localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    if (d->m_mode == Protocol::Production) {
        connect(d->m_localServer, &LocalServer::clientAuthorized, this, &RemoteServer::watchClient);
    }

    d->m_thread.start(QThread::InheritPriority);

    if (d->m_mode == Protocol::Production) {
        connect(d->m_watchdog.get(), &QTimer::timeout, this, &QObject::deleteLater);
        d->m_watchdog->start();
        // New connections push the watchdog back but not this deadline: only watchClient() stops
        // it, so connections that never authorize cannot keep the helper alive.
        connect(&d->m_authorizationDeadline, &QTimer::timeout, this, [this] {
            qCDebug(lcServer) << "No client authorized in time; ending the helper.";
            deleteLater();
        });
        d->m_authorizationDeadline.start();
    }
}

void RemoteServer::setSocketDirectory(std::unique_ptr<HelperSocketDirectory> directory)
{
    d->m_socketDirectory = std::move(directory);
}

bool RemoteServer::isListening() const
{
    return d->m_listening;
}

QString RemoteServer::errorString() const
{
    return d->m_error;
}

QString RemoteServer::socketName() const
{
    return d->m_socketName;
}

QString RemoteServer::authorizationKey() const
{
    return d->m_key;
}

QString RemoteServer::socketPathName(const QString &socketName) const
{
    // An absolute "/run/a" stays as it is; "a" becomes "/tmp/a" where the temporary folder is
    // /tmp.
    if (socketName.startsWith(QLatin1Char('/')))
        return socketName;
    return QDir::tempPath() + QLatin1Char('/') + socketName;
}

void RemoteServer::restartWatchdog()
{
    if (d->m_watchdog)
        d->m_watchdog->start();
}

void RemoteServer::watchClient(qint64 pid)
{
    d->m_authorizationDeadline.stop();
    // The first client watched stays the one watched; later authorizations change nothing.
    if (d->m_clientWatch || pid <= 0)
        return;
    // The client is told it is authorized before this runs, so it may have ended
    // (and been reaped) already: then nobody is left to serve.
    bool gone = false;
    d->m_clientDescriptor = HelperPlatform::watchProcess(pid, &gone);
    if (gone) {
        qCDebug(lcServer) << "The client has ended; ending the helper.";
        deleteLater();
        return;
    }
    // Without a descriptor the client's end goes unnoticed here, and the watchdog or a shutdown
    // request ends the helper.
    if (d->m_clientDescriptor < 0)
        return;
    d->m_clientWatch = std::make_unique<QSocketNotifier>(qintptr(d->m_clientDescriptor),
        QSocketNotifier::Read);
    connect(d->m_clientWatch.get(), &QSocketNotifier::activated, this, [this] {
        // Deletion waits for the event loop, and a descriptor that stays readable would fire again
        // until then.
        d->m_clientWatch->setEnabled(false);
        qCDebug(lcServer) << "The client has ended; ending the helper.";
        deleteLater();
    });
}

} // namespace Tessel
