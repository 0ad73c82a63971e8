#ifndef TESSEL_TASKEXCEPTION_H
#define TESSEL_TASKEXCEPTION_H

#include "filetaskitem.h"
#include "messageexception.h"

#include <QtCore/QException>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtNetwork/QNetworkProxy>

namespace Tessel {

// How a file task fails; the text lives in message().
class TaskException : public MessageException<TaskException>
{
public:
    using MessageException::MessageException;
};

// A proxy or the server asked for credentials; carries what the waiting side
// needs to ask the user and try again.
class AuthenticationRequiredException : public TaskException
{
public:
    enum Type : qint32 {
        Proxy = 0,
        Server = 1
    };

    AuthenticationRequiredException(Type type, const QString &message)
        : TaskException(message)
        , m_type(type)
    {}
    AuthenticationRequiredException(const AuthenticationRequiredException &) = default;
    ~AuthenticationRequiredException() override = default;

    Type type() const { return m_type; }
    QNetworkProxy proxy() const { return m_proxy; }
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }
    FileTaskItem taskItem() const { return m_taskItem; }
    void setTaskItem(const FileTaskItem &item) { m_taskItem = item; }

    void raise() const override { AuthenticationRequiredException copy(*this); throw copy; }
    AuthenticationRequiredException *clone() const override
    {
        return new AuthenticationRequiredException(*this);
    }

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_taskItem;
};

// Deliberately not a TaskException: a handler for those does not catch it.
class MetaDownloadException : public MessageException<MetaDownloadException>
{
public:
    using MessageException::MessageException;
};

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::TaskException)

#endif // TESSEL_TASKEXCEPTION_H
