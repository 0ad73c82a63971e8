/*
 * Turns each signal of a QProcess into a record in the inherited queue: a name from Protocol,
 * followed by the signal's arguments if it has any. The constructor makes all the connections, and
 * each slot appends one record. QProcessWrapper::processSignals() picks the signal by that name
 * and takes as many values after it as the slot here appended, so a change to a record must be
 * made on both sides.
 */
#include "qprocesssignalreceiver.h"

#include "protocol.h"

#include <QtCore/QMutexLocker>

namespace Tessel {

QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process)
    : SignalRecordQueue(process)
{
    connect(process, &QIODevice::bytesWritten, this, &QProcessSignalReceiver::onBytesWritten);
    connect(process, &QIODevice::aboutToClose, this, &QProcessSignalReceiver::onAboutToClose);
    connect(process, &QIODevice::readChannelFinished, this,
        &QProcessSignalReceiver::onReadChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessSignalReceiver::onError);
    connect(process, &QProcess::readyReadStandardOutput, this,
        &QProcessSignalReceiver::onReadyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
        &QProcessSignalReceiver::onReadyReadStandardError);
    connect(process, &QProcess::finished, this, &QProcessSignalReceiver::onFinished);
    connect(process, &QIODevice::readyRead, this, &QProcessSignalReceiver::onReadyRead);
    connect(process, &QProcess::started, this, &QProcessSignalReceiver::onStarted);
    connect(process, &QProcess::stateChanged, this, &QProcessSignalReceiver::onStateChanged);
}

void QProcessSignalReceiver::onBytesWritten(qint64 count)
{
    append(Protocol::QProcessSignalBytesWritten, { count });
}

void QProcessSignalReceiver::onAboutToClose()
{
    append(Protocol::QProcessSignalAboutToClose);
}

void QProcessSignalReceiver::onReadChannelFinished()
{
    append(Protocol::QProcessSignalReadChannelFinished);
}

void QProcessSignalReceiver::onError(QProcess::ProcessError error)
{
    // The enum goes in as a plain int, since the reader takes it back with toInt() and casts it.
    append(Protocol::QProcessSignalError, { int(error) });
}

void QProcessSignalReceiver::onReadyReadStandardOutput()
{
    append(Protocol::QProcessSignalReadyReadStandardOutput);
}

void QProcessSignalReceiver::onReadyReadStandardError()
{
    append(Protocol::QProcessSignalReadyReadStandardError);
}

void QProcessSignalReceiver::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // The exit code must come before the status, because the reader takes them in that order. A
    // normal exit with code 3 gives the name, then 3, then 0.
    append(Protocol::QProcessSignalFinished, { exitCode, int(exitStatus) });
}

void QProcessSignalReceiver::onReadyRead()
{
    append(Protocol::QProcessSignalReadyRead);
}

void QProcessSignalReceiver::onStarted()
{
    append(Protocol::QProcessSignalStarted);
}

void QProcessSignalReceiver::onStateChanged(QProcess::ProcessState newState)
{
    append(Protocol::QProcessSignalStateChanged, { int(newState) });
}

} // namespace Tessel
