/*
 * Defines the shell of an asynchronous job, whose state lives in a private object. A subclass
 * starts its work in doStart() and reports the end through emitFinished() or
 * emitFinishedWithError(). The finished signal then drives onFinished(), which records the end,
 * stops the timer and schedules deletion if auto-delete is on.
 */
#ifndef TESSEL_JOB_H
#define TESSEL_JOB_H

#include <QtCore/QObject>
#include <QtCore/QString>

class JobPrivate;

// Base of long-running asynchronous work: queued start, optional cancel and
// time-out, an error code with text, progress amounts and blocking waits that
// spin a local event loop.
class Job : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Job)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

    friend class JobPrivate;

public:
    enum Capability {
        Cancelable = 0x1
    };
    Q_DECLARE_FLAGS(Capabilities, Capability)

    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    int error() const;
    QString errorString() const;

    Capabilities capabilities() const;
    bool hasCapability(Capability capability) const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

    // In milliseconds; a negative value, such as the initial -1, means no limit. Only a wait arms
    // the timer, and its expiry calls cancel(), which has no effect without Cancelable.
    int timeout() const;
    void setTimeout(int milliseconds);

    quint64 totalAmount() const;
    quint64 processedAmount() const;

    void waitForStarted();
    void waitForFinished();

Q_SIGNALS:
    void started(Job *job);
    void finished(Job *job);
    void infoMessage(Job *job, const QString &message);
    void progress(Job *job, quint64 processed, quint64 total);
    void totalProgress(quint64 total);

public Q_SLOTS:
    void start();
    void cancel();

protected:
    virtual void doStart() = 0;
    virtual void doCancel() = 0;

    void setCapabilities(Capabilities capabilities);
    void setError(int error);
    void setErrorString(const QString &errorString);

    void emitFinished();
    void emitFinishedWithError(int error, const QString &errorString);

    void setTotalAmount(quint64 total);
    void setProcessedAmount(quint64 processed);

private Q_SLOTS:
    void onFinished();

private:
    JobPrivate *const d;
    // Lets start() reach delayedStart() by name through its queued call.
    Q_PRIVATE_SLOT(d, void delayedStart())
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Job::Capabilities)

#endif // TESSEL_JOB_H
