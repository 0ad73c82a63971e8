#ifndef DISPLAYPROBE_H
#define DISPLAYPROBE_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

struct xcb_connection_t;

// Asks, before the window application is made, whether it can open a window. The
// toolkit aborts the process when none of the platforms it tries starts, which is what a
// start without a display (an ssh session, a mistyped command) would otherwise meet.
class DisplayProbe
{
    Q_DISABLE_COPY(DisplayProbe)

public:
    // Probes the platforms the toolkit will try, in its order: the -platform argument,
    // else QT_QPA_PLATFORM, else X11, after Wayland in a Wayland session.
    DisplayProbe(int argc, char **argv);
    ~DisplayProbe();

    // False only when every one of those platforms needs a display and none reaches
    // one. Platforms that need no display (offscreen, vnc, ...) are left to the toolkit.
    bool windowsCanOpen() const { return m_canOpen; }

    // Closes the probe's own connection; called once the toolkit holds its own. An X
    // server whose last client leaves resets, and refuses connections meanwhile.
    void release();

    // The one line a start shows when no window can open.
    static QString noDisplayText();

private:
    bool x11Reachable(int argc, char **argv);

    xcb_connection_t *m_x11 = nullptr;
    bool m_canOpen = false;
};

#endif // DISPLAYPROBE_H
