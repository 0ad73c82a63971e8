#ifndef TESSEL_CANCELSIGNALS_H
#define TESSEL_CANCELSIGNALS_H

#include <QtCore/QtGlobal>

#include <functional>
#include <iterator>
#include <memory>

#include <signal.h>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

namespace Tessel {

// Ctrl-C, a shutdown, a logout and a closed terminal (SIGINT, SIGTERM, SIGHUP) reach
// the event loop as a call of the handler instead of ending the process half way, so
// that a run can cancel and roll back. The signal handler only writes to a pipe.
// One at a time; the earlier handling comes back with the destructor.
class CancelSignals
{
    Q_DISABLE_COPY(CancelSignals)

public:
    explicit CancelSignals(std::function<void()> handler);
    ~CancelSignals();

private:
    static void handleSignal(int);

    static constexpr int Signals[] = { SIGINT, SIGTERM, SIGHUP };
    std::function<void()> m_handler;
    int m_pipe[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[std::size(Signals)] = {};
    bool m_installed[std::size(Signals)] = {};
};

} // namespace Tessel

#endif // TESSEL_CANCELSIGNALS_H
