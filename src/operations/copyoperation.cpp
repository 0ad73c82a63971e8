#include "copyoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace LumoUpdater {

static const QString scBackupOfExistingDestination = QStringLiteral("backupOfExistingDestination");

CopyOperation::CopyOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation()
{
    deleteFileNowOrLater(value(scBackupOfExistingDestination).toString());
}

QString CopyOperation::sourcePath() const
{
    return arguments().value(0);
}

QString CopyOperation::destinationPath() const
{
    const QString destination = arguments().value(1);
    if (QFileInfo(destination).isDir())
        return QDir(destination).filePath(QFileInfo(sourcePath()).fileName());
    return destination;
}

void CopyOperation::backup()
{
    const QString destination = destinationPath();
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

bool CopyOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<source filename> <destination filename> [UNDOOPERATION, \"\"]")))
        return false;

    const QString source = sourcePath();
    const QString destination = destinationPath();

    QFile sourceFile(source);
    if (!sourceFile.exists()) {
        setError(UserDefinedError, tr("Cannot copy a non-existent file: %1")
            .arg(QDir::toNativeSeparators(source)));
        return false;
    }

    QFile destinationFile(destination);
    if (destinationFile.exists() && !destinationFile.remove()) {
        setError(UserDefinedError, tr("Cannot remove file \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), destinationFile.errorString()));
        return false;
    }

    if (!sourceFile.copy(destination)) {
        setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(
            QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination),
            sourceFile.errorString()));
        return false;
    }
    return true;
}

bool CopyOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    QString destination = destinationPath();
    if (QFileInfo(destination).isDir())
        destination += QLatin1Char('/') + QFileInfo(sourcePath()).fileName();

    QFile destinationFile(destination);
    if (destinationFile.exists() && !destinationFile.remove()) {
        setError(UserDefinedError, tr("Cannot delete file \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), destinationFile.errorString()));
        return false;
    }

    if (!hasValue(scBackupOfExistingDestination))
        return true;

    QFile backupFile(value(scBackupOfExistingDestination).toString());
    if (!backupFile.rename(destination)) {
        setError(UserDefinedError, tr("Cannot restore backup file into \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), backupFile.errorString()));
        return false;
    }
    return true;
}

bool CopyOperation::testOperation()
{
    return true;
}

QDomDocument CopyOperation::toXml() const
{
    // The backup lives only as long as this object; a later run has nothing to restore.
    return UpdateOperation::toXml(QStringList(scBackupOfExistingDestination));
}

} // namespace LumoUpdater
