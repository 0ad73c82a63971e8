#ifndef TESSEL_INSTALLICONSOPERATION_H
#define TESSEL_INSTALLICONSOPERATION_H

#include "updateoperation.h"

#include <QtCore/QObject>

namespace Tessel {

// Moves an icon tree into the first writable icons directory, optionally giving
// each file a vendor prefix; undo moves the icons back and restores what they replaced.
class InstallIconsOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)

public:
    explicit InstallIconsOperation(PackageManagerCore *core = nullptr);

    QString targetDirectory();

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);

private:
    bool failAndUndo(int code, const QString &message);
};

} // namespace Tessel

#endif // TESSEL_INSTALLICONSOPERATION_H
