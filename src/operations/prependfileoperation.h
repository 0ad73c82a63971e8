#ifndef LUMOUPDATER_PREPENDFILEOPERATION_H
#define LUMOUPDATER_PREPENDFILEOPERATION_H

#include "updateoperation.h"

namespace LumoUpdater {

// Puts a text in front of an existing file's content; undo puts the copy of
// the file as it was back in its place.
class PrependFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::PrependFileOperation)

public:
    explicit PrependFileOperation(Tessel::PackageManagerCore *core = nullptr);
    ~PrependFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    QStringList createdPaths() override;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_PREPENDFILEOPERATION_H
