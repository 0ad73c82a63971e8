#ifndef TESSEL_CREATEDESKTOPENTRYOPERATION_H
#define TESSEL_CREATEDESKTOPENTRYOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// The data directories to try, in order: XDG_DATA_HOME (split at ":"), then
// ~/.local/share, with /usr/local/share first for an engine with administrator rights.
QStringList dataDirectoryCandidates(PackageManagerCore *core);

// The first candidate whose directory `subdirectory` exists or can be created and
// lets probeName be opened for writing; else the last one tried. An existing
// probe file is left as it was.
QString writableDataDirectory(PackageManagerCore *core, const QString &subdirectory,
                              const QString &probeName);

// Writes a desktop entry file; undo removes it while it holds what the step
// wrote and puts back the entry it replaced.
class CreateDesktopEntryOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::CreateDesktopEntryOperation)

public:
    explicit CreateDesktopEntryOperation(PackageManagerCore *core = nullptr);

    QString absoluteFileName();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    QStringList createdPaths() override;

private:
    // Undoing earlier, which a later write of the same entry by this step
    // replaced: what was there before earlier now goes back with this step.
    void takeOverBackupOf(CreateDesktopEntryOperation *earlier);
    // under goes under this step: this one's backup becomes under's entry.
    bool keepUnder(CreateDesktopEntryOperation *under);
};

} // namespace Tessel

#endif // TESSEL_CREATEDESKTOPENTRYOPERATION_H
