#ifndef TESSEL_ERRORS_H
#define TESSEL_ERRORS_H

#include <QtCore/QException>
#include <QtCore/QString>

namespace Tessel {

// The one exception that library code raises. Derived from QException so
// that an error raised on a pool thread reaches the waiting thread.
// what() is deliberately not overridden: catchers report message().
class Error : public QException
{
public:
    explicit Error(const QString &message = QString())
        : m_message(message)
    {}
    Error(const Error &other) = default;
    ~Error() override = default;

    QString message() const { return m_message; }

    void raise() const override { Error copy(*this); throw copy; }
    Error *clone() const override { return new Error(*this); }

private:
    QString m_message;
};

// The system's text for an error number (errno, a spawn result, a library's
// error number). Safe on any thread, unlike strerror.
QString systemErrorString(int error);

} // namespace Tessel

#endif // TESSEL_ERRORS_H
