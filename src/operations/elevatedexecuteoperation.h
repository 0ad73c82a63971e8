#ifndef TESSEL_ELEVATEDEXECUTEOPERATION_H
#define TESSEL_ELEVATEDEXECUTEOPERATION_H

#include "updateoperation.h"

#include <QtCore/QObject>

#include <memory>

namespace Tessel {

// Runs a program as an installation step, and another one after
// "UNDOEXECUTE" as its undo. Programs run with an argument vector, never
// through a shell.
class ElevatedExecuteOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)

public:
    explicit ElevatedExecuteOperation(PackageManagerCore *core = nullptr);
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

Q_SIGNALS:
    void cancelProcess();
    void outputTextChanged(const QString &text);

public Q_SLOTS:
    void cancelOperation();

private Q_SLOTS:
    void readProcessOutput();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Tessel

#endif // TESSEL_ELEVATEDEXECUTEOPERATION_H
