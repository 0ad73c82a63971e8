#ifndef TESSEL_REGISTERFILETYPEOPERATION_H
#define TESSEL_REGISTERFILETYPEOPERATION_H

#include "updateoperation.h"

#include <QtCore/QObject>

namespace Tessel {

// Registering file types with the desktop is not offered on this platform:
// the operation exists under its name and reports the limit when asked to act.
class RegisterFileTypeOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)

public:
    explicit RegisterFileTypeOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Tessel

#endif // TESSEL_REGISTERFILETYPEOPERATION_H
