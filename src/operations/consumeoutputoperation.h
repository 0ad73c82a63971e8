#ifndef TESSEL_CONSUMEOUTPUTOPERATION_H
#define TESSEL_CONSUMEOUTPUTOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Runs a query program and keeps what it prints as an installer variable.
class ConsumeOutputOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::ConsumeOutputOperation)

public:
    explicit ConsumeOutputOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

    // How long one attempt may run; 10000 ms.
    static void setAttemptTimeout(int msecs);
};

} // namespace Tessel

#endif // TESSEL_CONSUMEOUTPUTOPERATION_H
