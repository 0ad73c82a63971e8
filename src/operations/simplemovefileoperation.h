#ifndef TESSEL_SIMPLEMOVEFILEOPERATION_H
#define TESSEL_SIMPLEMOVEFILEOPERATION_H

#include "updateoperation.h"

#include <QtCore/QObject>

namespace Tessel {

// Moves one file by renaming it, replacing an existing target; undo renames it back.
class SimpleMoveFileOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)

public:
    explicit SimpleMoveFileOperation(PackageManagerCore *core = nullptr);
    ~SimpleMoveFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    QDomDocument toXml() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Tessel

#endif // TESSEL_SIMPLEMOVEFILEOPERATION_H
