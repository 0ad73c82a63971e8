#ifndef TESSEL_REMOTEOBJECT_H
#define TESSEL_REMOTEOBJECT_H

#include "helpersocket.h"
#include "protocol.h"

#include <QtCore/QAnyStringView>
#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QVariant>

#include <memory>
#include <type_traits>

namespace Tessel {

// Base of every client-side proxy of the privileged helper: one socket, one
// connection, one object on the helper's side. The socket is not tied to a
// thread: a proxy may be used from any thread, one thread at a time.
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

public:
    explicit RemoteObject(const QString &type, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    bool isConnectedToServer() const;

    // True while this thread opens a helper connection: file access made
    // meanwhile must not be routed back into the helper.
    static bool connectingOnThisThread();

    // The one text of a helper lost however it was lost: stopped, killed, or gone
    // from the connection.
    static QString lostHelperText();
    // The text of a call that could not reach the helper; with remote mode on, the
    // helper counts as lost from then on.
    static QString unreachableError(const QString &command);

protected:
    bool authorize();
    bool connectToServer(const QVariantList &arguments = QVariantList());
    // False outside remote mode; true once the helper's object is reached. Throws
    // when remote mode is on and the helper cannot be reached: a lost helper never
    // turns into silent local access.
    bool useServer(const char *command, const QVariantList &arguments = QVariantList());
    // The socket is still open, whether or not remote mode is on now.
    bool socketConnected() const;
    // Whether the helper answers a fresh connection within the keep-alive interval;
    // once it did not, it counts as gone for the rest of the run.
    static bool helperAnswers();

    template<typename... Args>
    void writeData(const QString &command, const Args &...args) const
    {
        // The packet is built in one buffer that is kept: large requests cost no
        // fresh memory each time.
        throwIfHelperLost(command);
        beginPacket(&m_packet, command.toLatin1());
        {
            QDataStream stream(&m_packet, QIODevice::WriteOnly | QIODevice::Append);
            (void)std::initializer_list<int> { writeObject(stream, args)... };
        }
        finishPacket(&m_packet);
        writePacket();
    }

    template<typename T>
    int writeObject(QDataStream &stream, const T &value) const
    {
        if constexpr (std::is_same_v<T, QAnyStringView>)
            stream << value.toString();
        else
            Protocol::writeValue(stream, value);
        return 0;
    }

    template<typename T>
    T readData(const QString &command) const
    {
        QByteArray command_;
        QByteArray data;
        for (;;) {
            bool tooLarge = false;
            if (receivePacket(m_socket.get(), &command_, &data, Protocol::MaxPacketSize, &tooLarge)) {
                T result {};
                QDataStream stream(data);
                readObject(stream, result);
                return result;
            }
            if (tooLarge || !m_socket->waitForReadyRead(-1))
                throwReadError(command);
        }
    }

    template<typename... Args>
    void callRemoteMethodDefaultReply(const QString &command, const Args &...args) const
    {
        writeData(command, args...);
        waitForWritten(command);
        readData<QString>(command);
    }

    template<typename T, typename... Args>
    T callRemoteMethod(const QString &command, const Args &...args) const
    {
        writeData(command, args...);
        waitForWritten(command);
        return readData<T>(command);
    }

private:
    template<typename T>
    static void readObject(QDataStream &stream, T &value)
    {
        if constexpr (std::is_enum_v<T>) {
            qint32 number = 0;
            stream >> number;
            value = T(number);
        } else {
            stream >> value;
        }
    }

    template<typename A, typename B>
    static void readObject(QDataStream &stream, QPair<A, B> &value)
    {
        readObject(stream, value.first);
        readObject(stream, value.second);
    }

    void throwIfHelperLost(const QString &command) const;
    void writePacket() const;
    // Throws when the request could not be sent whole (writes block until it is).
    void waitForWritten(const QString &command) const;
    [[noreturn]] void throwReadError(const QString &command) const;

    QString m_type;
    std::unique_ptr<HelperSocket> m_socket;
    mutable QByteArray m_packet;
};

} // namespace Tessel

#endif // TESSEL_REMOTEOBJECT_H
