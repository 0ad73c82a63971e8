#include "pivra.h"

#include <QtCore/QtGlobal>

// The window module's entry: the graphical run, on the program's engine.
extern "C" Q_DECL_EXPORT int orvoRunGraphical(int *argc, char **argv)
{
    Pivra app(*argc, argv);
    return app.run();
}
