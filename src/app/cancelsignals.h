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

    // From the start of a run on: a signal that comes before there is a handler is
    // kept for the first one, and the process goes on. Also where an ignored SIGINT
    // was inherited (a background job of a shell).
    static void catchFromNowOn();
    // A signal came since catchFromNowOn() or the first handler.
    static bool received();

private:
    static void handleSignal(int);
    static bool install(struct sigaction *previous, bool *installed);

    static constexpr int Signals[] = { SIGINT, SIGTERM, SIGHUP };
    std::function<void()> m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[std::size(Signals)] = {};
    bool m_installed[std::size(Signals)] = {};
};

} // namespace Tessel

#endif // TESSEL_CANCELSIGNALS_H
