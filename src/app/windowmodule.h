#ifndef WINDOWMODULE_H
#define WINDOWMODULE_H

#include <QtCore/QString>

// The windows of a graphical run: the wizard, the dialogs and the widget
// application, in a module that the program carries inside itself and opens
// only when a window is to be shown. Every copy of the program (an installer,
// its maintenance tool, an offline installer made from either) thus has them,
// and a console run maps none of the window libraries.
class WindowModule
{
public:
    // Opens the module and runs the graphical front end; throws Tessel::Error
    // when the module cannot be opened.
    static int runGraphical(int &argc, char **argv);

private:
    static void *open(QString *error);
};

#endif // WINDOWMODULE_H
