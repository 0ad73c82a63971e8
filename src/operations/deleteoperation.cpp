/*
 * Removes one file and can bring it back. backup() copies the file under a free name and keeps
 * that name in the operation's value, performOperation() deletes the original, and undoOperation()
 * copies the backup to the old place. The backup belongs to this object, so undo can restore the
 * file only while the object that ran backup() still exists.
 */
#include "deleteoperation.h"

#include "globals.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace LumoUpdater {

static const QString scBackupOfExistingFile = QStringLiteral("backupOfExistingFile");

DeleteOperation::DeleteOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    deleteFileNowOrLater(value(scBackupOfExistingFile).toString());
}

void DeleteOperation::backup()
{
    const QString fileName = arguments().value(0);
    const QString backup = backupFileName(fileName);
    setValue(scBackupOfExistingFile, backup);

    // A copy, not a rename, so the original stays in place until performOperation() runs.
    QFile file(fileName);
    if (!file.copy(backup)) {
        setError(UserDefinedError, tr("Cannot create backup of file \"%1\": %2")
            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    }
}

bool DeleteOperation::performOperation()
{
    if (!checkArgumentCount(1, 3, tr("<file to remove> [UNDOOPERATION, \"\"]")))
        return false;
    return deleteFileNowOrLater(arguments().at(0));
}

bool DeleteOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QString fileName = arguments().value(0);
    if (!hasValue(scBackupOfExistingFile)) {
        // Rebuilt in a later run: the backup went with the object that made it.
        qCDebug(Tessel::lcInstallerInstallLog) << "No backup to restore for deleted file"
            << QDir::toNativeSeparators(fileName);
        return true;
    }

    QFile backupFile(value(scBackupOfExistingFile).toString());
    // QFile::copy() does not overwrite, so undo fails with an error if a file has since appeared
    // at the old place.
    if (backupFile.copy(fileName) && deleteFileNowOrLater(backupFile.fileName()))
        return true;
    setError(UserDefinedError, tr("Cannot restore backup file for \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), backupFile.errorString()));
    return false;
}

bool DeleteOperation::testOperation()
{
    return true;
}

QDomDocument DeleteOperation::toXml() const
{
    return UpdateOperation::toXml(QStringList(scBackupOfExistingFile));
}

auto DeleteOperation::touchedEntries() -> QList<TouchedEntry>
{
    return { { TouchedEntry::Removed, parsePerformOperationArguments().value(0) } };
}

} // namespace LumoUpdater
