#ifndef TESSEL_SIGNALRECORDQUEUE_H
#define TESSEL_SIGNALRECORDQUEUE_H

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QVariant>

namespace Tessel {

// What the helper's signal receivers share: signals recorded as name and
// arguments, in order, until the client's next poll takes them.
class SignalRecordQueue : public QObject
{
    Q_DISABLE_COPY(SignalRecordQueue)

public:
    // The records so far, the queue left empty; one record is never split.
    QVariantList takeSignals()
    {
        QMutexLocker locker(&m_lock);
        QVariantList taken;
        taken.swap(m_signals);
        return taken;
    }

protected:
    explicit SignalRecordQueue(QObject *parent)
        : QObject(parent)
    {}

    void append(const char *name, const QVariantList &arguments = QVariantList())
    {
        QMutexLocker locker(&m_lock);
        m_signals.append(QString::fromLatin1(name));
        m_signals.append(arguments);
    }

private:
    QMutex m_lock;
    QVariantList m_signals;
};

} // namespace Tessel

#endif // TESSEL_SIGNALRECORDQUEUE_H
