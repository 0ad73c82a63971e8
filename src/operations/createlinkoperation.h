#ifndef TESSEL_CREATELINKOPERATION_H
#define TESSEL_CREATELINKOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Creates a symbolic link holding an absolute target; undo removes the link
// again when this operation made it.
class CreateLinkOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::CreateLinkOperation)

public:
    explicit CreateLinkOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    QStringList createdPaths() override;
};

} // namespace Tessel

#endif // TESSEL_CREATELINKOPERATION_H
