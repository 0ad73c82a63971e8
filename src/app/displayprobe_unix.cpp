#include "displayprobe.h"

#include "commandlineoptions.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtGui/qpa/qplatformintegrationfactory_p.h>

#include <xcb/xcb.h>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace CommandLineOptions;

namespace {

// A toolkit option as the toolkit reads it: one or two dashes, the value in the next
// argument, the last one given winning.
QByteArray toolkitOption(int argc, char **argv, const char *name)
{
    QByteArray value;
    for (int i = 1; i + 1 < argc; ++i) {
        QByteArray argument(argv[i]);
        if (argument.startsWith("--"))
            argument.remove(0, 1);
        if (argument == name)
            value = argv[++i];
    }
    return value;
}

// The compositor's socket, found as a Wayland client finds it.
bool waylandReachable()
{
    // A compositor that started the program handed it a connection.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return true;
    QByteArray path = qgetenv("WAYLAND_DISPLAY");
    if (path.isEmpty())
        path = "wayland-0";
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + path;
    }
    sockaddr_un address {};
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return false;
    const bool reachable = ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(descriptor);
    return reachable;
}

} // namespace

DisplayProbe::DisplayProbe(int argc, char **argv)
{
    // The toolkit's own choice, in its order.
    QByteArray platforms = toolkitOption(argc, argv, "-platform");
    if (platforms.isEmpty())
        platforms = qgetenv("QT_QPA_PLATFORM");
    if (platforms.isEmpty()) {
        platforms = "xcb";
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
            platforms.prepend("wayland;");
    }
    QString pluginPath = QString::fromLocal8Bit(toolkitOption(argc, argv, "-platformpluginpath"));
    if (pluginPath.isEmpty())
        pluginPath = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    // Only the plugins' descriptions are read: nothing is loaded or connected.
    const QStringList installed = QPlatformIntegrationFactory::keys(pluginPath);

    for (const QByteArray &entry : platforms.split(';')) {
        // Arguments of a platform follow its name after a colon.
        const QString name = QString::fromLocal8Bit(entry).section(QLatin1Char(':'), 0, 0);
        if (name.isEmpty())
            continue;
        const bool x11 = name.compare(QLatin1String("xcb"), Qt::CaseInsensitive) == 0;
        if (!x11 && !name.startsWith(QLatin1String("wayland"), Qt::CaseInsensitive))
            m_canOpen = true; // needs no display: the toolkit's to judge
        else if (installed.contains(name, Qt::CaseInsensitive))
            m_canOpen = x11 ? x11Reachable(argc, argv) : waylandReachable();
        if (m_canOpen)
            return;
    }
}

DisplayProbe::~DisplayProbe()
{
    release();
}

void DisplayProbe::release()
{
    if (m_x11)
        xcb_disconnect(m_x11);
    m_x11 = nullptr;
}

// Connects as the X11 platform does, with the same library and the same authorisation, and
// stays connected until release().
bool DisplayProbe::x11Reachable(int argc, char **argv)
{
    release();
    const QByteArray display = toolkitOption(argc, argv, "-display");
    m_x11 = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (xcb_connection_has_error(m_x11) == 0)
        return true;
    release();
    return false;
}

QString DisplayProbe::noDisplayText()
{
    const QStringList commands { scInstallLong, scUpdateLong, scRemoveLong, scPurgeLong, scListLong,
        scSearchLong, scCheckUpdatesLong, scCreateOfflineLong, scClearCacheLong };
    return QCoreApplication::translate("DisplayProbe", "No display can be reached to show a window. "
        "The console commands (%1) need none; see --help.").arg(commands.join(QLatin1String(", ")));
}
