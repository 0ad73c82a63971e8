#ifndef TESSEL_CREATELOCALREPOSITORYOPERATION_H
#define TESSEL_CREATELOCALREPOSITORYOPERATION_H

#include "updateoperation.h"

#include <QtCore/QObject>

namespace Tessel {

// Writes the repository an offline installer carries (its metadata and payload)
// as an ordinary repository directory; undo removes what it wrote.
class CreateLocalRepositoryOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)

public:
    explicit CreateLocalRepositoryOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &message);

private:
    bool buildRepository(const QString &installerPath, const QString &stagingPath,
                         const QString &repositoryPath, QStringList *files);
};

} // namespace Tessel

#endif // TESSEL_CREATELOCALREPOSITORYOPERATION_H
