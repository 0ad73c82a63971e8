#ifndef TESSEL_QPROCESSSIGNALRECEIVER_H
#define TESSEL_QPROCESSSIGNALRECEIVER_H

#include "signalrecordqueue.h"

#include <QtCore/QObject>
#include <QtCore/QProcess>
#include <QtCore/QVariant>

namespace Tessel {

// Records every signal of a process in the helper, so that the client can
// fetch them in order with its next poll. A child of the process it observes.
class QProcessSignalReceiver : public SignalRecordQueue
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    explicit QProcessSignalReceiver(QProcess *process);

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
};

} // namespace Tessel

#endif // TESSEL_QPROCESSSIGNALRECEIVER_H
