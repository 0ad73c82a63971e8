#ifndef PIVRA_H
#define PIVRA_H

#include "sdkapp.h"

#include <QtWidgets/QApplication>

// The application object of a graphical run: the installer's or the maintenance
// tool's wizard, driven by a person or by a control script.
class Pivra : public SDKApp<QApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(Pivra)

public:
    Pivra(int &argc, char *argv[]);
    ~Pivra() override;

    int run();
};

#endif // PIVRA_H
