#ifndef TESSEL_REPLACEOPERATION_H
#define TESSEL_REPLACEOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Replaces every occurrence of a text, or every match of a regular expression,
// in a text file. The edit is not undone.
class ReplaceOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::ReplaceOperation)

public:
    explicit ReplaceOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
};

} // namespace Tessel

#endif // TESSEL_REPLACEOPERATION_H
