#ifndef TESSEL_CREATESHORTCUTOPERATION_H
#define TESSEL_CREATESHORTCUTOPERATION_H

#include "updateoperation.h"

namespace Tessel {

// Prepares the place of a shortcut: creates its directory and clears the file
// there. No shortcut file is written on this platform; desktop entries are the
// way to reach programs here.
class CreateShortcutOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::CreateShortcutOperation)

public:
    explicit CreateShortcutOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

private:
    void ensureOptionalArgumentsRead();

    bool m_optionalArgumentsRead = false;
    QString m_iconId;
    QString m_iconPath;
    QString m_workingDirectory;
    QString m_description;
};

} // namespace Tessel

#endif // TESSEL_CREATESHORTCUTOPERATION_H
