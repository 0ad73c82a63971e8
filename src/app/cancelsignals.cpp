#include "cancelsignals.h"

#include "errors.h"
#include "globals.h"

#include <QtCore/QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Tessel {

namespace {

volatile sig_atomic_t s_writeEnd = -1;

} // namespace

CancelSignals::CancelSignals(std::function<void()> handler)
    : m_handler(std::move(handler))
{
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcInstallerInstallLog) << "Cannot watch for interrupts:"
            << systemErrorString(errno);
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    s_writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char buffer[16];
        while (::read(m_pipe[0], buffer, sizeof buffer) > 0) {}
        m_handler();
    });

    struct sigaction action = {};
    action.sa_handler = &CancelSignals::handleSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and waits go on; the pipe tells the event loop.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        m_installed[i] = ::sigaction(Signals[i], &action, &m_previous[i]) == 0;
}

CancelSignals::~CancelSignals()
{
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        if (m_installed[i])
            ::sigaction(Signals[i], &m_previous[i], nullptr);
    }
    m_notifier.reset();
    s_writeEnd = -1;
    for (const int fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CancelSignals::handleSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    if (s_writeEnd >= 0 && ::write(s_writeEnd, &byte, 1) < 0) {
        // A full pipe holds an interrupt already.
    }
    errno = saved;
}

} // namespace Tessel
