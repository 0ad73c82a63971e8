#ifndef TESSEL_ENVIRONMENTVARIABLEOPERATION_H
#define TESSEL_ENVIRONMENTVARIABLEOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Sets a variable for the programs that later installation steps start; the
// installer's own environment and the user's settings stay as they are.
class EnvironmentVariableOperation : public Operation
{
public:
    explicit EnvironmentVariableOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Tessel

#endif // TESSEL_ENVIRONMENTVARIABLEOPERATION_H
