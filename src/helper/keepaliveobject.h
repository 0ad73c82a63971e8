#ifndef TESSEL_KEEPALIVEOBJECT_H
#define TESSEL_KEEPALIVEOBJECT_H

#include <QtCore/QObject>

QT_BEGIN_NAMESPACE
class QLocalSocket;
class QTimer;
QT_END_NAMESPACE

namespace Tessel {

// Connects to the helper every few seconds and closes at once: each connection
// restarts the helper's idle watchdog, so the helper lives while the client does.
class KeepAliveObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(KeepAliveObject)

public:
    KeepAliveObject();

public Q_SLOTS:
    void start();

private:
    QTimer *m_timer = nullptr;
    QLocalSocket *m_socket = nullptr;
};

} // namespace Tessel

#endif // TESSEL_KEEPALIVEOBJECT_H
