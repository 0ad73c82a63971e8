/*
 * Declares the step that removes an empty directory and, on undo, creates it again.
 */
#ifndef LUMOUPDATER_RMDIROPERATION_H
#define LUMOUPDATER_RMDIROPERATION_H

#include "updateoperation.h"

namespace LumoUpdater {

// Perform and undo are linked by a stored flag, so undo acts only after a successful removal.
class RmdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::RmdirOperation)

public:
    explicit RmdirOperation(Tessel::PackageManagerCore *core = nullptr);
    ~RmdirOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_RMDIROPERATION_H
