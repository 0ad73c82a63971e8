#include "moveoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace LumoUpdater {

static const QString scBackupOfExistingDestination = QStringLiteral("backupOfExistingDestination");

MoveOperation::MoveOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    deleteFileNowOrLater(value(scBackupOfExistingDestination).toString());
}

void MoveOperation::backup()
{
    const QString destination = arguments().value(1);
    if (!QFile::exists(destination)) {
        clearValue(scBackupOfExistingDestination);
        return;
    }
    const QString backup = backupFileName(destination);
    setValue(scBackupOfExistingDestination, backup);
    if (!QFile::rename(destination, backup)) {
        setError(UserDefinedError, tr("Cannot backup file \"%1\".")
            .arg(QDir::toNativeSeparators(destination)));
    }
}

bool MoveOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<complete source file name> <complete destination file name> "
                                     "[UNDOOPERATION, \"\"]"))) {
        return false;
    }

    const QString source = arguments().at(0);
    const QString destination = arguments().at(1);

    QFile destinationFile(destination);
    if (destinationFile.exists() && !destinationFile.remove()) {
        setError(UserDefinedError, tr("Cannot remove file \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), destinationFile.errorString()));
        return false;
    }

    // A copy and a deletion instead of a rename: works across file systems,
    // and a source in use is deleted later.
    QFile sourceFile(source);
    if (!sourceFile.copy(destination)) {
        setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(
            QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination),
            sourceFile.errorString()));
        return false;
    }
    return deleteFileNowOrLater(source);
}

bool MoveOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QString source = arguments().value(0);
    const QString destination = arguments().value(1);

    QFile destinationFile(destination);
    if (!destinationFile.copy(source)) {
        setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(
            QDir::toNativeSeparators(destination), QDir::toNativeSeparators(source),
            destinationFile.errorString()));
        return false;
    }

    if (!deleteFileNowOrLater(destination)) {
        setError(UserDefinedError, tr("Cannot remove file \"%1\".")
            .arg(QDir::toNativeSeparators(destination)));
        return false;
    }

    if (!hasValue(scBackupOfExistingDestination))
        return true;

    QFile backupFile(value(scBackupOfExistingDestination).toString());
    if (!backupFile.rename(destination)) {
        setError(UserDefinedError, tr("Cannot restore backup file for \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), backupFile.errorString()));
        return false;
    }
    return true;
}

bool MoveOperation::testOperation()
{
    return true;
}

QDomDocument MoveOperation::toXml() const
{
    // The destructor deletes the backup, so a rebuilt Move must not look for it:
    // its undo would fail in every later run.
    return UpdateOperation::toXml(QStringList(scBackupOfExistingDestination));
}

} // namespace LumoUpdater
