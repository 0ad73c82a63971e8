/*
 * Creates a directory with its missing parents and on undo removes what it made. backup has to run
 * before performOperation: it records the topmost directory still missing, which can't be told
 * once the directories exist.
 */
#ifndef LUMOUPDATER_MKDIROPERATION_H
#define LUMOUPDATER_MKDIROPERATION_H

#include "updateoperation.h"

namespace LumoUpdater {

class MkdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::MkdirOperation)

public:
    explicit MkdirOperation(Tessel::PackageManagerCore *core = nullptr);
    ~MkdirOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QStringList createdPaths() override;
    QList<TouchedEntry> touchedEntries() override;

private:
    QStringList createdFolders(const QString &createdDir) const;
    bool removeCreatedFolders(const QString &createdDir);
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_MKDIROPERATION_H
