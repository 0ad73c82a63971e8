#include "job.h"

#include "globals.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

class JobPrivate
{
    Q_DISABLE_COPY(JobPrivate)

public:
    explicit JobPrivate(Job *job)
        : q(job)
    {
        QObject::connect(&timer, &QTimer::timeout, q, &Job::cancel);
    }

    void delayedStart()
    {
        // Canceled before its queued start came round: the job is over and
        // must not begin (and finish a second time).
        if (hasFinished)
            return;
        q->doStart();
        hasStarted = true;
        emit q->started(q);
    }

    // Runs a local event loop until `signal` (or the end of the job) is
    // emitted. Returns at once when that state was reached already: a job
    // that finishes inside doStart() emits finished before started, and a
    // later waitForFinished() would otherwise wait for a signal that never
    // comes again; a job canceled before its start never emits started.
    template <typename Signal>
    void wait(Signal signal, const bool *reached)
    {
        if (*reached || hasFinished)
            return;

        QEventLoop loop;
        QObject::connect(q, signal, &loop, &QEventLoop::quit);
        QObject::connect(q, &Job::finished, &loop, &QEventLoop::quit);
        if (timeout < 0)
            timer.stop();
        else
            timer.start(timeout);

        // An auto-delete job may be gone when the loop returns: touch
        // nothing of it afterwards.
        loop.exec();
    }

    Job *const q;
    int error = 0;
    QString errorString;
    Job::Capabilities capabilities;
    bool autoDelete = true;
    quint64 totalAmount = 0;
    quint64 processedAmount = 0;
    int timeout = -1;
    QTimer timer;

    // State of the current run; reset by start().
    bool hasStarted = false;
    bool hasFinished = false;
};

Job::Job(QObject *parent)
    : QObject(parent)
    , d(new JobPrivate(this))
{
    connect(this, &Job::finished, this, &Job::onFinished);
}

Job::~Job()
{
    d->timer.stop();
    delete d;
}

void Job::start()
{
    d->hasStarted = false;
    d->hasFinished = false;
    QMetaObject::invokeMethod(this, "delayedStart", Qt::QueuedConnection);
}

void Job::cancel()
{
    if (!hasCapability(Cancelable)) {
        qCDebug(Tessel::lcInstallerInstallLog)
            << "The current job cannot be canceled, missing \"Cancelable\" capability.";
        return;
    }
    // Canceling a finished job would turn its result into "Canceled" and
    // announce the end a second time.
    if (d->hasFinished)
        return;

    doCancel();
    if (d->error == 0) {
        d->error = 1;
        d->errorString = tr("Canceled");
    }
    if (!d->hasFinished)
        emit finished(this);
}

void Job::waitForStarted()
{
    d->wait(&Job::started, &d->hasStarted);
}

void Job::waitForFinished()
{
    d->wait(&Job::finished, &d->hasFinished);
}

int Job::error() const
{
    return d->error;
}

QString Job::errorString() const
{
    return d->errorString;
}

Job::Capabilities Job::capabilities() const
{
    return d->capabilities;
}

bool Job::hasCapability(Capability capability) const
{
    return d->capabilities.testFlag(capability);
}

bool Job::autoDelete() const
{
    return d->autoDelete;
}

void Job::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

int Job::timeout() const
{
    return d->timeout;
}

void Job::setTimeout(int milliseconds)
{
    d->timeout = milliseconds;
}

quint64 Job::totalAmount() const
{
    return d->totalAmount;
}

quint64 Job::processedAmount() const
{
    return d->processedAmount;
}

void Job::setCapabilities(Capabilities capabilities)
{
    d->capabilities = capabilities;
}

void Job::setError(int error)
{
    d->error = error;
}

void Job::setErrorString(const QString &errorString)
{
    d->errorString = errorString;
}

void Job::emitFinished()
{
    emit finished(this);
}

void Job::emitFinishedWithError(int error, const QString &errorString)
{
    d->error = error;
    d->errorString = errorString;
    emit finished(this);
}

void Job::setTotalAmount(quint64 total)
{
    d->totalAmount = total;
    emit totalProgress(total);
}

void Job::setProcessedAmount(quint64 processed)
{
    if (d->processedAmount == processed)
        return;
    d->processedAmount = processed;
    emit progress(this, processed, d->totalAmount);
}

void Job::onFinished()
{
    d->hasFinished = true;
    d->timer.stop();
    if (d->autoDelete)
        deleteLater();
}

#include "moc_job.cpp"
