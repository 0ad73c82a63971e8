#ifndef TESSEL_COPYDIRECTORYOPERATION_H
#define TESSEL_COPYDIRECTORYOPERATION_H

#include "updateoperation.h"

#include <QtCore/QObject>

namespace Tessel {

// Copies a directory tree with its links and records what it created, so that
// undo removes exactly that.
class CopyDirectoryOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)

public:
    explicit CopyDirectoryOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    QStringList createdPaths() override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Tessel

#endif // TESSEL_COPYDIRECTORYOPERATION_H
