#ifndef LUMOUPDATER_APPENDFILEOPERATION_H
#define LUMOUPDATER_APPENDFILEOPERATION_H

#include "updateoperation.h"

namespace LumoUpdater {

// Adds a text at the end of a file, creating it when missing; undo puts the
// copy of the file as it was back in its place.
class AppendFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::AppendFileOperation)

public:
    explicit AppendFileOperation(Tessel::PackageManagerCore *core = nullptr);
    ~AppendFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    QStringList createdPaths() override;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_APPENDFILEOPERATION_H
