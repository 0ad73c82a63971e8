#ifndef TESSEL_TASKEXCEPTION_H
#define TESSEL_TASKEXCEPTION_H

#include "filetaskitem.h"

#include <QtCore/QException>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtNetwork/QNetworkProxy>

namespace Tessel {

// How a file task fails. The text lives in message(); what() is not
// overridden. raise() and clone() keep the dynamic type across a future.
class TaskException : public QException
{
public:
    TaskException() = default;
    explicit TaskException(const QString &message)
        : m_message(message)
    {}
    TaskException(const TaskException &) = default;
    ~TaskException() override = default;

    QString message() const { return m_message; }

    void raise() const override { TaskException copy(*this); throw copy; }
    TaskException *clone() const override { return new TaskException(*this); }

private:
    QString m_message;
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
class MetaDownloadException : public QException
{
public:
    MetaDownloadException() = default;
    explicit MetaDownloadException(const QString &message)
        : m_message(message)
    {}
    MetaDownloadException(const MetaDownloadException &) = default;
    ~MetaDownloadException() override = default;

    QString message() const { return m_message; }

    void raise() const override { MetaDownloadException copy(*this); throw copy; }
    MetaDownloadException *clone() const override { return new MetaDownloadException(*this); }

private:
    QString m_message;
};

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::TaskException)

#endif // TESSEL_TASKEXCEPTION_H
