/*
 * Copies one file, keeping a backup of what the destination held so that undo can put it back;
 * that backup is discarded with the object and left out of the saved XML.
 */
#ifndef LUMOUPDATER_COPYOPERATION_H
#define LUMOUPDATER_COPYOPERATION_H

#include "updateoperation.h"

namespace LumoUpdater {

class CopyOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::CopyOperation)

public:
    explicit CopyOperation(Tessel::PackageManagerCore *core = nullptr);
    ~CopyOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

    QDomDocument toXml() const override;

private:
    QString sourcePath() const;
    QString destinationPath() const;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_COPYOPERATION_H
