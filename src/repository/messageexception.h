#ifndef TESSEL_MESSAGEEXCEPTION_H
#define TESSEL_MESSAGEEXCEPTION_H

#include <QtCore/QException>
#include <QtCore/QString>

namespace Tessel {

// Base of the exceptions that tasks report through their futures: one message
// text (what() is not overridden), and raise()/clone() that keep the dynamic
// type Derived when the exception crosses from a pool thread to the waiter.
template <typename Derived, typename Base = QException>
class MessageException : public Base
{
public:
    explicit MessageException(const QString &message = QString())
        : m_message(message)
    {}
    MessageException(const MessageException &) = default;
    ~MessageException() override = default;

    QString message() const { return m_message; }

    void raise() const override
    {
        Derived copy(static_cast<const Derived &>(*this));
        throw copy;
    }
    Base *clone() const override { return new Derived(static_cast<const Derived &>(*this)); }

private:
    QString m_message;
};

} // namespace Tessel

#endif // TESSEL_MESSAGEEXCEPTION_H
