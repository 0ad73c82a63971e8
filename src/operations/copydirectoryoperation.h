#ifndef TESSEL_COPYDIRECTORYOPERATION_H
#define TESSEL_COPYDIRECTORYOPERATION_H

#include "updateoperation.h"

#include <QtCore/QHash>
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
    ~CopyDirectoryOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    QStringList createdPaths() override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);

private:
    // The step that went under this one on file copies its own there again.
    bool writeAgainUnder(const QString &file);

    // Files an overwrite replaced, by their place, with where they wait aside.
    QHash<QString, QString> m_replaced;
};

} // namespace Tessel

#endif // TESSEL_COPYDIRECTORYOPERATION_H
