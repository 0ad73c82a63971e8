#ifndef TESSEL_LICENSEOPERATION_H
#define TESSEL_LICENSEOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Writes a component's licence texts into the installation's Licenses directory.
class LicenseOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::LicenseOperation)

public:
    explicit LicenseOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    QStringList createdPaths() override;
};

} // namespace Tessel

#endif // TESSEL_LICENSEOPERATION_H
