#ifndef TESSEL_SELFRESTARTOPERATION_H
#define TESSEL_SELFRESTARTOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Makes the maintenance tool start itself again when it quits.
class SelfRestartOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::SelfRestartOperation)

public:
    explicit SelfRestartOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Tessel

#endif // TESSEL_SELFRESTARTOPERATION_H
