/*
 * Declares an operation that deletes a file and restores it on undo from a backup copy.
 */
#ifndef LUMOUPDATER_DELETEOPERATION_H
#define LUMOUPDATER_DELETEOPERATION_H

#include "updateoperation.h"

namespace LumoUpdater {

class DeleteOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::DeleteOperation)

public:
    explicit DeleteOperation(Tessel::PackageManagerCore *core = nullptr);
    // Deletes the backup file, which ends the chance to restore it from this object.
    ~DeleteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

    QDomDocument toXml() const override;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_DELETEOPERATION_H
