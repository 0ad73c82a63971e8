/*
 * Starts the privileged helper process on demand, hands it a key, keeps it alive from a second
 * thread and shuts it down again. init() records the settings but launches no helper;
 * setActive(true) leads to maybeStartServer(), which makes the socket path, launches the helper
 * and waits until it accepts the key. The outcome lands in m_serverStarted, which setActive()
 * copies into the flag that isActive() reports. Once a helper is lost, m_unresponsive keeps this
 * code from starting or stopping one until shutdown() replaces the private object.
 */
#include "remoteclient.h"

#include "adminauthorization.h"
#include "clientsocketdirectory.h"
#include "errors.h"
#include "globals.h"
#include "helperintervals.h"
#include "helperplatform.h"
#include "keepaliveobject.h"
#include "remoteclient_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTimer>

namespace Tessel {

RemoteClientPrivate::RemoteClientPrivate(RemoteClient *client)
    : RemoteObject(QStringLiteral("RemoteClientPrivate"))
    , q(client)
    , m_key(Protocol::defaultKey())
{
    m_thread.setObjectName(QStringLiteral("KeepAlive"));
}

RemoteClientPrivate::~RemoteClientPrivate()
{
    // Joining the keep-alive thread first matters twice: a QThread must not be destroyed while it
    // runs, and nothing on that thread then competes with the shutdown call.
    stopKeepAlive();
    maybeStopServer();
}

void RemoteClientPrivate::init(const QString &socketName, const QString &key,
    Protocol::Mode mode, Protocol::StartAs startAs)
{
    m_socketName = socketName;
    m_key = key;
    m_mode = mode;
    if (mode != Protocol::Production)
        return;

    m_startAs = startAs;
    m_serverCommand = QCoreApplication::applicationFilePath();
    // An empty name means the path is not known yet; makeSocketPath() then starts the keep-alive
    // itself, because the helper's arguments contain the path.
    if (!m_socketName.isEmpty())
        startKeepAlive();
}

void RemoteClientPrivate::setPrivateSocketName(const QString &socketName)
{
    m_privateSocketName = socketName;
}

void RemoteClientPrivate::startKeepAlive()
{
    // The key goes to the helper's standard input, never onto its command line.
    m_serverArguments = QStringList { QLatin1String("--start-server"),
        QStringLiteral("%1,%2,%3").arg(QLatin1String(Protocol::ModeProduction), m_socketName,
            QLatin1String("-")) };

    if (m_thread.isRunning())
        return;
    // Created without a parent, as an object with one cannot move to another thread; the
    // connection to finished() deletes it when the thread ends.
    auto *keepAlive = new KeepAliveObject;
    keepAlive->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::started, keepAlive, &KeepAliveObject::start);
    QObject::connect(&m_thread, &QThread::finished, keepAlive, &QObject::deleteLater);
    m_thread.start(QThread::InheritPriority);
}

// Made when a helper is started, not before: a run that never needs one leaves nothing.
bool RemoteClientPrivate::makeSocketPath()
{
    if (!m_socketName.isEmpty())
        return true;
    if (!m_socketDirectory)
        m_socketDirectory = std::make_unique<ClientSocketDirectory>(HelperPlatform::privateDirectoryBase());
    if (!m_socketDirectory->isValid()) {
        qCWarning(lcServer).noquote() << "Cannot create a private directory for the helper's socket:"
            << m_socketDirectory->errorString();
        return false;
    }
    m_socketName = m_socketDirectory->filePath(m_privateSocketName);
    startKeepAlive();
    return true;
}

// A helper that runs has the bound of a lost one to be ready: two keep-alive intervals.
bool RemoteClientPrivate::startHelper(bool elevate)
{
    const AdminAuthorization::Start start = AdminAuthorization::startAndWaitUntilReady(nullptr,
        m_serverCommand, m_serverArguments, m_key.toUtf8() + '\n', QByteArray(Protocol::ReadyLine),
        elevate, 2 * HelperIntervals::keepAlive());
    // Lost also sets m_unresponsive, which ends further attempts; any other outcome but Ready is a
    // plain false that the caller may answer with a retry or the fallback.
    if (start == AdminAuthorization::Start::Lost)
        helperLost("The privileged helper was killed or stopped as it started.");
    return start == AdminAuthorization::Start::Ready;
}

void RemoteClientPrivate::helperLost(const char *reason)
{
    qCWarning(lcServer).noquote() << reason;
    m_unresponsive.store(true);
}

// The command to run by hand names a file with the key, so the box never shows the key.
bool RemoteClientPrivate::offerFallback()
{
    // Beside the socket, in the directory whose owner the helper serves, whoever runs it.
    const QString keyFile = m_socketDirectory ? m_socketDirectory->filePath(QLatin1String("key"))
                                              : QString();
    // Without a private directory, as after init() with an absolute path, there is no place for
    // the key file and no fallback.
    if (keyFile.isEmpty())
        return false;
    QFile file(keyFile);
    file.remove();
    // The steps stop at the first failure: the file is narrowed to its owner while still empty,
    // and only then gets the key.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(m_key.toUtf8()) != m_key.toUtf8().size() || !file.flush()) {
        qCWarning(lcServer).noquote() << "Cannot write the helper's key file:" << file.errorString();
        file.remove();
        return false;
    }
    file.close();

    const QStringList arguments { QLatin1String("--start-server"),
        QStringLiteral("%1,%2,@%3").arg(QLatin1String(Protocol::ModeProduction), m_socketName,
            keyFile) };
    const QString command = m_serverCommand + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    const int answer = q->ask(QLatin1String("AuthorizationError"),
        QCoreApplication::translate("RemoteClient", "Cannot get authorization."),
        QCoreApplication::translate("RemoteClient", "Cannot get authorization that is needed for "
            "continuing the installation.\n Either abort the installation or use the fallback "
            "solution by running\n\n%1\n\nas a user with the appropriate rights and then clicking "
            "OK.").arg(command),
        RemoteClient::Ok | RemoteClient::Abort, RemoteClient::Ok);
    // After Ok the file must stay for the helper to read; maybeStartServer() removes it when the
    // wait is over.
    if (answer != RemoteClient::Ok)
        QFile::remove(keyFile);
    return answer == RemoteClient::Ok;
}

// The helper said it is ready: one that has not taken the key within the bound of
// a lost helper is lost. One started by hand from the fallback box keeps 30 s.
void RemoteClientPrivate::waitForAuthorization(bool byHand)
{
    const QDeadlineTimer deadline(byHand ? 30000 : 2 * HelperIntervals::keepAlive(), Qt::CoarseTimer);
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(100);
    // Each tick tries authorize() before looking at the deadline, so at least one attempt is made
    // even if the time is already up. Polling from a local event loop keeps other events of this
    // thread moving while the helper gets ready.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        m_serverStarted = authorize();
        if (m_serverStarted || m_unresponsive.load() || deadline.hasExpired())
            loop.quit();
    });
    timer.start();
    loop.exec();
    // Running out of time with a helper started by hand does not mark it lost, so a later
    // setActive(true) may offer the box again.
    if (!m_serverStarted && !byHand && !m_unresponsive.load())
        helperLost("The privileged helper did not take the key after it started.");
}

void RemoteClientPrivate::maybeStartServer()
{
    if (m_mode == Protocol::Debug) {
        m_serverStarted = true;
        return;
    }
    if (m_serverStarted)
        return;
    QMutexLocker locker(&m_mutex);
    // A helper lost as it started is not started again: its socket may still be there.
    if (m_serverStarted || m_unresponsive.load())
        return;
    m_serverStarted = false;
    if (!makeSocketPath())
        return;

    // started only says that a helper came up, or that the user confirmed running it by hand;
    // m_serverStarted becomes true in waitForAuthorization(), once the key is accepted.
    bool started = false;
    bool byHand = false;
    if (m_startAs == Protocol::SuperUser) {
        started = startHelper(true);
        // A helper lost as it started came up: no other way to start it is offered.
        const bool lost = m_unresponsive.load();
        if (!started && !lost && m_authorizationFallbackDisabled) {
            // With MaxAuthorizationRetries at 3 there are at most four elevation attempts: the one
            // above and three here. Abort, which ask() also returns when no handler is installed,
            // ends the loop.
            for (int retry = 0; !started && retry < RemoteClient::MaxAuthorizationRetries; ++retry) {
                const int answer = q->ask(QLatin1String("AuthorizationError"),
                    QCoreApplication::translate("RemoteClient", "Cannot get authorization."),
                    QCoreApplication::translate("RemoteClient", "Cannot get authorization that is "
                        "needed for continuing the installation.\n\nPlease start the setup program "
                        "as a user with the appropriate rights,\nor accept the elevation of access "
                        "rights if being asked."),
                    RemoteClient::Abort | RemoteClient::Retry, RemoteClient::Abort);
                if (answer != RemoteClient::Retry)
                    break;
                started = startHelper(true);
                if (m_unresponsive.load())
                    break;
            }
        } else if (!started && !lost) {
            started = byHand = offerFallback();
        }
    } else {
        started = startHelper(false);
    }

    if (started)
        waitForAuthorization(byHand);
    if (m_socketDirectory)
        QFile::remove(m_socketDirectory->filePath(QLatin1String("key")));
}

void RemoteClientPrivate::maybeStopServer()
{
    if (m_mode == Protocol::Debug) {
        m_serverStarted = false;
        return;
    }
    if (!m_serverStarted)
        return;
    QMutexLocker locker(&m_mutex);
    // A helper known lost is not waited for once more.
    if (!m_serverStarted || m_unresponsive.load() || !authorize())
        return;
    try {
        // Only a reply of true clears the flag. An Error is logged and goes no further, since
        // destructors call this method.
        if (callRemoteMethod<bool>(QString::fromLatin1(Protocol::Shutdown)))
            m_serverStarted = false;
    } catch (const Error &error) {
        qCDebug(lcServer).noquote() << error.message();
    }
}

void RemoteClientPrivate::stopKeepAlive()
{
    m_thread.quit();
    m_thread.wait();
}

static RemoteClient *s_instance = nullptr;

RemoteClient::RemoteClient()
    : d(std::make_unique<RemoteClientPrivate>(this))
{
}

RemoteClient::~RemoteClient()
{
    // Stopped while this is still the instance that the helper connection asks for.
    d->stopKeepAlive();
    d->maybeStopServer();
}

RemoteClient &RemoteClient::instance()
{
    if (!s_instance)
        s_instance = new RemoteClient;
    return *s_instance;
}

void RemoteClient::destroy()
{
    if (s_instance == this) {
        // The pointer is cleared only after the delete: if the destructor's shutdown work called
        // instance() with it already null, a second client would be created.
        delete this;
        s_instance = nullptr;
    }
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
                        Protocol::StartAs startAs)
{
    // A plain name in production is only remembered, and socketName() stays empty until a helper
    // is started. An absolute path is taken as it is, and in other modes a plain name such as
    // "sock" becomes "/tmp/sock" where /tmp is the temporary directory.
    if (mode == Protocol::Production && !socketName.startsWith(QLatin1Char('/'))) {
        d->setPrivateSocketName(socketName);
        d->init(QString(), key, mode, startAs);
    } else {
        d->init(socketPathName(socketName), key, mode, startAs);
    }
}

QString RemoteClient::socketName() const
{
    return d->m_socketName;
}

QString RemoteClient::authorizationKey() const
{
    return d->m_key;
}

QString RemoteClient::socketPathName(const QString &socketName) const
{
    if (socketName.startsWith(QLatin1Char('/')))
        return socketName;
    return QDir::tempPath() + QLatin1Char('/') + socketName;
}

bool RemoteClient::isActive() const
{
    return d->m_active;
}

void RemoteClient::setActive(bool active)
{
    // Switching on can block while the helper starts and questions are answered. Switching off
    // leaves the helper running, so switching on again finds m_serverStarted set and returns
    // quickly.
    if (active) {
        d->maybeStartServer();
        d->m_active = d->m_serverStarted;
    } else {
        d->m_active = false;
    }
}

bool RemoteClient::isUnresponsive() const
{
    return d->m_unresponsive.load();
}

void RemoteClient::setUnresponsive()
{
    d->m_unresponsive.store(true);
}

void RemoteClient::setAuthorizationFallbackDisabled(bool disabled)
{
    d->m_authorizationFallbackDisabled = disabled;
}

void RemoteClient::setQuestionHandler(const QuestionHandler &handler)
{
    m_questionHandler = handler;
}

int RemoteClient::ask(const QString &identifier, const QString &title, const QString &text,
    int buttons, int defaultButton) const
{
    if (!m_questionHandler)
        return defaultButton;
    return m_questionHandler(identifier, title, text, buttons, defaultButton);
}

void RemoteClient::shutdown()
{
    d->stopKeepAlive();
    d->maybeStopServer();
    // The new object starts with the defaults, Debug mode among them, so init() has to come before
    // another production start. The question handler is a member of this class and survives.
    d = std::make_unique<RemoteClientPrivate>(this);
}

} // namespace Tessel
