#include "windowmodule.h"

#include "errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>

#include <cerrno>
#include <cstring>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

// The module's bytes, placed in the program by windowmoduledata.cpp.
extern "C" const char orvo_window_module_begin[];
extern "C" const char orvo_window_module_end[];

namespace {

using RunGraphical = int (*)(int *argc, char **argv);

QString systemError(const char *what)
{
    return QString::fromLatin1("%1: %2").arg(QLatin1String(what),
        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

void *WindowModule::open(QString *error)
{
    // An anonymous file in memory: nothing is written to disk, nothing is left
    // behind, and no other process can put another module in its place.
    const int descriptor = memfd_create("orvo-window-module", MFD_CLOEXEC);
    if (descriptor < 0) {
        *error = systemError("memfd_create");
        return nullptr;
    }
    const char *data = orvo_window_module_begin;
    size_t left = size_t(orvo_window_module_end - orvo_window_module_begin);
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = systemError("write");
            ::close(descriptor);
            return nullptr;
        }
        data += written;
        left -= size_t(written);
    }
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(descriptor);
    // Resolved at once: a symbol the module misses fails here, not in the middle of a run.
    void *handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        *error = QString::fromLocal8Bit(dlerror());
    // The mapping keeps the file; the descriptor is no longer needed.
    ::close(descriptor);
    return handle;
}

int WindowModule::runGraphical(int &argc, char **argv)
{
    QString error;
    void *handle = open(&error);
    RunGraphical run = nullptr;
    if (handle) {
        run = reinterpret_cast<RunGraphical>(dlsym(handle, "orvoRunGraphical"));
        if (!run)
            error = QString::fromLocal8Bit(dlerror());
    }
    if (!run) {
        throw Tessel::Error(QCoreApplication::translate("WindowModule",
            "Cannot open the window module: %1").arg(error));
    }
    // The module stays loaded to the end of the process: objects it made may
    // still be destroyed at exit.
    return run(&argc, argv);
}
