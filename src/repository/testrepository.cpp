/*
 * Tests one repository by downloading its Updates.xml and parsing it. doStart hands a new download
 * task to the future watcher, whose finished signal leads to downloadCompleted; that ends the job
 * or, when credentials were asked for, stores them and queues doStart again. A time-out or cancel
 * ends the job at once while the download may still be winding down, and the job's error code
 * tells the late finished signal to do nothing. The task object is owned here and must outlive its
 * run, so a new attempt and the destructor both wait for the old one.
 */
#include "testrepository.h"

#include "consoleutils.h"
#include "downloadfiletask.h"
#include "joberror.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "taskexception.h"
#include "updatesxmlindex.h"
#include "windowfrontend.h"
#include "metadatajob_tasks.h"

#include <QtCore/QScopeGuard>

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

namespace Tessel {

TestRepository::TestRepository(PackageManagerCore *parent)
    : Job(parent)
    , m_core(parent)
{
    setAutoDelete(false);
    setCapabilities(Cancelable);
    m_timeoutTimer.setSingleShot(true);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &TestRepository::onTimeout);
    connect(&m_xmlTask, &QFutureWatcherBase::finished, this, &TestRepository::downloadCompleted);
}

TestRepository::~TestRepository()
{
    // m_downloadTask is declared after m_xmlTask and so destroyed first; without the wait its run
    // could still be using it. Cancelling first lets the run stop early.
    reset();
    waitForDownload();
}

void TestRepository::waitForDownload()
{
    // The task must outlive its run; how that run ended is of no interest here.
    try {
        // Rethrows what the task threw, which must not leave the destructor.
        m_xmlTask.waitForFinished();
    } catch (...) {
    }
}

void TestRepository::reset()
{
    m_timeoutTimer.stop();
    setError(0);
    setErrorString(QString());
    if (m_xmlTask.isRunning())
        m_xmlTask.cancel();
}

QString TestRepository::displayName() const
{
    // Without a name of its own the repository is named by its address, which
    // may carry credentials: they stay out of the message.
    const QString name = m_repository.displayname();
    return name.isEmpty() || name == m_repository.url().toString()
        ? m_repository.url().toString(QUrl::RemoveUserInfo) : name;
}

void TestRepository::doStart()
{
    reset();
    if (!m_core) {
        emitFinishedWithError(1, tr("Missing package manager core engine."));
        return;
    }
    if (m_repository.url().isEmpty()) {
        emitFinishedWithError(InvalidInput, tr("Empty repository URL."));
        return;
    }
    // A previous attempt's download must end before its task goes.
    waitForDownload();

    QAuthenticator authenticator;
    authenticator.setUser(m_repository.username());
    authenticator.setPassword(m_repository.password());
    FileTaskItem item;
    // The random query gives each attempt an address of its own, so a cache on the way has no
    // stored answer for it.
    item.insert(SourceFile, m_repository.url().toString() + QLatin1String("/Updates.xml?")
        + QString::number(QRandomGenerator::global()->generate()));
    item.insert(Authenticator, QVariant::fromValue(authenticator));

    m_timeoutTimer.start(m_attemptTimeout);
    m_downloadTask.reset(new DownloadFileTask(item));
    m_downloadTask->setProxyFactory(m_core->proxyFactory());
    m_xmlTask.setFuture(runTask<FileTaskResult>(m_downloadTask.get()));
}

void TestRepository::onTimeout()
{
    // Reset comes first because it clears the error; finishing then sets the code that makes
    // downloadCompleted return early. doCancel keeps the same order.
    reset();
    emitFinishedWithError(1, tr("Timeout while testing repository \"%1\".").arg(displayName()));
}

void TestRepository::doCancel()
{
    reset();
    emitFinishedWithError(1, tr("Download canceled."));
}

void TestRepository::downloadCompleted()
{
    // A time-out or a cancel has finished the job already.
    if (error() != 0)
        return;
    try {
        // The run has ended, so this does not block; it rethrows the task's exception here, for
        // the handlers below.
        m_xmlTask.waitForFinished();
        m_timeoutTimer.stop();
        const QList<FileTaskResult> results = m_xmlTask.future().results();
        const FileTaskResult result = results.isEmpty() ? FileTaskResult() : results.first();
        QFile file(result.target());
        // The download task keeps its temporary file; this attempt is its last user.
        const auto removeFile = qScopeGuard([&file] {
            if (!file.fileName().isEmpty())
                file.remove();
        });
        if (!file.open(QIODevice::ReadOnly)) {
            emitFinishedWithError(DownloadError,
                tr("Cannot open Updates.xml for reading: %1").arg(file.errorString()));
            return;
        }
        UpdatesXmlIndex index;
        if (!index.read(&file)) {
            emitFinishedWithError(AuthenticationError, tr("Cannot parse Updates.xml: %1").arg(index.errorString()));
            return;
        }
        emitFinishedWithError(0, QString());
    } catch (const AuthenticationRequiredException &exception) {
        // Stopped before asking: the timer could otherwise end the job while the user is still
        // typing.
        m_timeoutTimer.stop();
        if (exception.type() == AuthenticationRequiredException::Type::Proxy) {
            // The caller owns what proxyFactory() returns: it goes back to the core when
            // credentials were given, or is deleted here on refusal.
            std::unique_ptr<PackageManagerProxyFactory> factory(m_core->proxyFactory());
            if (factory->askProxyCredentials(exception.proxy())) {
                m_core->setProxyFactory(factory.release());
                // Queued, so that the restart replaces the task and the watcher's future only
                // after this slot and its exception handler are done.
                QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(this, "doCancel", Qt::QueuedConnection);
            }
        } else if (exception.type() == AuthenticationRequiredException::Type::Server) {
            QString user;
            QString password;
            if (m_core->isCommandLineInstance()) {
                askForCredentials(&user, &password, QLatin1String("Username: "),
                    QLatin1String("Password: "));
            } else {
                if (WindowFrontend *frontend = WindowFrontend::instance()) {
                    frontend->askServerCredentials(exception.message(),
                        exception.taskItem().sourceWithCredentials(), &user, &password);
                }
            }
            // An empty user name stands for refusal and for no frontend to ask; an empty password
            // is accepted.
            if (user.isEmpty()) {
                QMetaObject::invokeMethod(this, "doCancel", Qt::QueuedConnection);
                return;
            }
            m_repository.setUsername(user);
            m_repository.setPassword(password);
            QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
        } else {
            emitFinishedWithError(DownloadError, tr("Authentication failed."));
        }
    } catch (const TaskException &exception) {
        // This handler has to follow the one for AuthenticationRequiredException, which is a
        // TaskException too and would end here without anyone being asked.
        m_timeoutTimer.stop();
        emitFinishedWithError(DownloadError, exception.message());
    } catch (const QUnhandledException &exception) {
        m_timeoutTimer.stop();
        emitFinishedWithError(DownloadError, MetadataJobTasks::unhandledText(exception));
    } catch (...) {
        m_timeoutTimer.stop();
        emitFinishedWithError(DownloadError,
            tr("Unknown error while testing repository \"%1\".").arg(displayName()));
    }
}

} // namespace Tessel
