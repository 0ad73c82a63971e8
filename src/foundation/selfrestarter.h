#ifndef TESSEL_SELFRESTARTER_H
#define TESSEL_SELFRESTARTER_H

#include <QtCore/QScopedPointer>

struct SelfRestarterPrivate;

// Remembers how the program was started and, when asked to, starts it again
// with the same arguments and working directory as the restarter goes.
class SelfRestarter
{
public:
    SelfRestarter(int argc, char *argv[]);
    ~SelfRestarter();

    static bool restartOnQuit();
    static void setRestartOnQuit(bool restart);

private:
    Q_DISABLE_COPY(SelfRestarter)
    QScopedPointer<SelfRestarterPrivate> d;
};

#endif // TESSEL_SELFRESTARTER_H
