/*
 * Moves a file by copying it and then deleting the source. backup comes before performOperation,
 * which removes an existing destination; undo copies the file back and then restores what was
 * replaced.
 */
#ifndef LUMOUPDATER_MOVEOPERATION_H
#define LUMOUPDATER_MOVEOPERATION_H

#include "updateoperation.h"

namespace LumoUpdater {

class MoveOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::MoveOperation)

public:
    explicit MoveOperation(Tessel::PackageManagerCore *core = nullptr);
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

    QDomDocument toXml() const override;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_MOVEOPERATION_H
