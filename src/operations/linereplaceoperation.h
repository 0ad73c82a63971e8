#ifndef TESSEL_LINEREPLACEOPERATION_H
#define TESSEL_LINEREPLACEOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Replaces every line of a text file that starts with a search text (leading
// blanks aside) by a replacement line. The edit is not undone.
class LineReplaceOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::LineReplaceOperation)

public:
    explicit LineReplaceOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
};

} // namespace Tessel

#endif // TESSEL_LINEREPLACEOPERATION_H
