#include "displayprobe.h"
#include "pivra.h"

#include <QtCore/QtGlobal>

#include <cstdio>

// The window module's entry: the graphical run, on the program's engine.
extern "C" Q_DECL_EXPORT int orvoRunGraphical(int *argc, char **argv)
{
    // The toolkit would abort without a display: say what runs without one instead.
    DisplayProbe display(*argc, argv);
    if (!display.windowsCanOpen()) {
        const QByteArray line = DisplayProbe::noDisplayText().toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return 1;
    }
    Pivra app(*argc, argv);
    display.release();
    return app.run();
}
