#ifndef TESSEL_QPROCESSSIGNALRECEIVER_H
#define TESSEL_QPROCESSSIGNALRECEIVER_H

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QVariant>

namespace Tessel {

// Records every signal of a process in the helper, so that the client can
// fetch them in order with its next poll. A child of the process it observes.
class QProcessSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    explicit QProcessSignalReceiver(QProcess *process);

    // The records so far, the queue left empty; one record is never split.
    QVariantList takeSignals();

private Q_SLOTS:
    void onBytesWritten(qint64 count);
    void onAboutToClose();
    void onReadChannelFinished();
    void onError(QProcess::ProcessError error);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyRead();
    void onStarted();
    void onStateChanged(QProcess::ProcessState newState);

private:
    void append(const char *name, const QVariantList &arguments = QVariantList());

    QMutex m_lock;
    QVariantList m_signals;
};

} // namespace Tessel

#endif // TESSEL_QPROCESSSIGNALRECEIVER_H
