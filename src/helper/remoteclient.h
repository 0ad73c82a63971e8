#ifndef TESSEL_REMOTECLIENT_H
#define TESSEL_REMOTECLIENT_H

#include "protocol.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

namespace Tessel {

class RemoteClientPrivate;

// The process-wide switch and starter of the privileged helper: holds the socket
// path and key every proxy uses, and starts, keeps and stops the helper.
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    // The buttons of the question asked when elevation fails; the values are
    // those of the message boxes' standard buttons.
    enum Answer {
        Ok = 0x00000400,
        Abort = 0x00040000,
        Retry = 0x00080000
    };
    // Asks identifier's question with buttons (a combination of Answer) and returns
    // the button chosen. The layer with the message boxes installs it.
    using QuestionHandler = std::function<int(const QString &identifier, const QString &title,
        const QString &text, int buttons, int defaultButton)>;

    // An unattended Retry of a refused elevation is not repeated without end.
    static constexpr int MaxAuthorizationRetries = 3;

    static RemoteClient &instance();
    void destroy();

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
              Protocol::StartAs startAs);

    QString socketName() const;
    QString authorizationKey() const;
    QString socketPathName(const QString &socketName) const;

    bool isActive() const;
    void setActive(bool active);
    // Set once the helper stopped answering: every later call fails at once
    // instead of waiting for it again. A restarted client starts clear.
    bool isUnresponsive() const;
    void setUnresponsive();
    void setAuthorizationFallbackDisabled(bool disabled);
    void setQuestionHandler(const QuestionHandler &handler);
    int ask(const QString &identifier, const QString &title, const QString &text, int buttons,
        int defaultButton) const;
    void shutdown();

private:
    RemoteClient();
    ~RemoteClient();

    std::unique_ptr<RemoteClientPrivate> d;
    QuestionHandler m_questionHandler;
};

} // namespace Tessel

#endif // TESSEL_REMOTECLIENT_H
