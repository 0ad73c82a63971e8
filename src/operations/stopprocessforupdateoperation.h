#ifndef TESSEL_STOPPROCESSFORUPDATEOPERATION_H
#define TESSEL_STOPPROCESSFORUPDATEOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Ends the listed executables before files are replaced, on perform and undo.
class StopProcessForUpdateOperation : public Operation
{
public:
    explicit StopProcessForUpdateOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // How long a process gets to end after it was asked to; 5000 ms.
    static void setTerminationTimeout(int msecs);
};

} // namespace Tessel

#endif // TESSEL_STOPPROCESSFORUPDATEOPERATION_H
