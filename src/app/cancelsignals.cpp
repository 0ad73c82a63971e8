/*
 * Carries signals from an asynchronous handler into the event loop through a non-blocking pipe.
 * handleSignal() sets a flag and writes a byte; a notifier on the read end drains the pipe and
 * calls the stored handler. Pipe and flag belong to the process, not to an object, so a byte
 * written early is still there when a notifier is first attached.
 */
#include "cancelsignals.h"

#include "errors.h"
#include "globals.h"

#include <QtCore/QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Tessel {

namespace {

// One pipe for the life of the process: a signal written before a handler exists
// waits there for it.
int s_pipe[2] = { -1, -1 };
// Stays -1 until the pipe exists, so the signal handler can tell whether there is anything to
// write to.
volatile sig_atomic_t s_writeEnd = -1;
volatile sig_atomic_t s_received = 0;

bool openPipe()
{
    if (s_pipe[0] >= 0)
        return true;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcInstallerInstallLog) << "Cannot watch for interrupts:"
            << systemErrorString(errno);
        s_pipe[0] = s_pipe[1] = -1;
        return false;
    }
    s_writeEnd = s_pipe[1];
    return true;
}

} // namespace

CancelSignals::CancelSignals(std::function<void()> handler)
    : m_handler(std::move(handler))
{
    if (!openPipe())
        return;
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char buffer[16];
        // Signals that piled up become one call. The loop ends when the empty non-blocking pipe
        // makes read() fail.
        while (::read(s_pipe[0], buffer, sizeof buffer) > 0) {}
        m_handler();
    });
    install(m_previous, m_installed);
}

CancelSignals::~CancelSignals()
{
    // Only signals whose handler was installed have an earlier action to restore.
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        if (m_installed[i])
            ::sigaction(Signals[i], &m_previous[i], nullptr);
    }
    m_notifier.reset();
}

void CancelSignals::catchFromNowOn()
{
    if (!openPipe())
        return;
    // The earlier actions are dropped, so this handling is not undone here.
    struct sigaction previous[std::size(Signals)] = {};
    bool installed[std::size(Signals)] = {};
    install(previous, installed);
}

bool CancelSignals::received()
{
    return s_received != 0;
}

bool CancelSignals::install(struct sigaction *previous, bool *installed)
{
    struct sigaction action = {};
    action.sa_handler = &CancelSignals::handleSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and waits go on; the pipe tells the event loop.
    action.sa_flags = SA_RESTART;
    bool all = true;
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        installed[i] = ::sigaction(Signals[i], &action, &previous[i]) == 0;
        all = all && installed[i];
    }
    return all;
}

void CancelSignals::handleSignal(int)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    s_received = 1;
    const char byte = 1;
    if (s_writeEnd >= 0 && ::write(s_writeEnd, &byte, 1) < 0) {
        // A full pipe holds an interrupt already.
    }
    errno = saved;
}

} // namespace Tessel
