#include "fileedithistory.h"

#include "atomicfile.h"
#include "globals.h"
#include "pathutils.h"
#include "textfileedit.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace LumoUpdater {

static const QString scBackupOfFile = QStringLiteral("backupOfFile");
static const QString scCreatedFile = QStringLiteral("createdFile");
static const QString scTemporaryFile = QStringLiteral("temporaryFile");

static QString translated(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

void FileEditHistory::backup(UpdateOperation *operation, const QString &fileName,
    const char *context)
{
    // Known before anything is written, as the backup's name is.
    if (operation->value(scTemporaryFile).toString().isEmpty()) {
        const QString name = backupFileName(fileName);
        if (!name.isEmpty())
            operation->setValue(scTemporaryFile, name);
    }
    const QString earlier = operation->value(scBackupOfFile).toString();
    // Backed up again (performed again after an undo cut short): the copy of the
    // file as it first was stays, named as every stored form of the step names it.
    if (!earlier.isEmpty() && Tessel::entryExists(earlier))
        return;
    operation->clearValue(scBackupOfFile);
    operation->clearValue(scCreatedFile);
    if (!QFile::exists(fileName)) {
        operation->setValue(scCreatedFile, true);
        return;
    }
    // The name an earlier form of the step stored, its copy gone with its undo.
    const QString backup = earlier.isEmpty() ? backupFileName(fileName) : earlier;
    operation->setValue(scBackupOfFile, backup);
    QFile file(fileName);
    if (!file.copy(backup)) {
        operation->setError(UpdateOperation::UserDefinedError,
            translated(context, "Cannot backup file \"%1\": %2")
                .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        operation->clearValue(scBackupOfFile);
    }
}

bool FileEditHistory::undo(UpdateOperation *operation, const QString &fileName,
    const QString &text, Position position, bool missingBackupIsError, const char *context)
{
    const QString temporary = temporaryFile(operation, fileName);
    const QString backup = operation->value(scBackupOfFile).toString();
    if (!backup.isEmpty()) {
        if (!QFile::exists(backup)) {
            if (missingBackupIsError) {
                operation->setError(UpdateOperation::UserDefinedError,
                    translated(context, "Cannot find backup file for \"%1\".")
                        .arg(QDir::toNativeSeparators(fileName)));
                return false;
            }
            qCWarning(Tessel::lcInstallerInstallLog).noquote()
                << translated(context, "Warning: Cannot find backup file for \"%1\". Undo will be skipped.")
                       .arg(QDir::toNativeSeparators(fileName));
            return true;
        }
        // In one step: a kill never leaves the file gone and its backup beside it.
        if (Tessel::renameOverwrite(backup, fileName))
            return true;
        if (!operation->deleteFileNowOrLater(fileName)) {
            operation->setError(UpdateOperation::UserDefinedError,
                translated(context, "Cannot restore backup file for \"%1\".")
                    .arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
        QFile file(backup);
        if (!file.rename(fileName)) {
            operation->setError(UpdateOperation::UserDefinedError,
                translated(context, "Cannot restore backup file for \"%1\": %2")
                    .arg(QDir::toNativeSeparators(fileName), file.errorString()));
            return false;
        }
        return true;
    }

    if (!QFile::exists(fileName))
        return true;

    QByteArray data;
    QString errorText;
    if (!Tessel::readWholeFile(fileName, &data, &errorText)) {
        operation->setError(UpdateOperation::UserDefinedError,
            translated(context, "Cannot restore backup file for \"%1\": %2")
                .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    const bool created = operation->value(scCreatedFile).toBool();
    const Tessel::TextEncoding encoding = Tessel::detectEncoding(data);
    const QByteArray added = Tessel::encodeText(text, encoding, false);
    // Text added to a file that did not exist stands at its start.
    const bool atStart = created || position == AtStart;
    const QByteArray body = data.mid(encoding.bomSize);
    if (!(atStart ? body.startsWith(added) : body.endsWith(added))) {
        qCWarning(Tessel::lcInstallerInstallLog).noquote()
            << "Cannot find the added text in" << QDir::toNativeSeparators(fileName)
            << "any more; the file stays as it is.";
        return true;
    }
    const QByteArray rest = atStart ? body.mid(added.size()) : body.chopped(added.size());
    if (created && rest.isEmpty()) {
        if (!operation->deleteFileNowOrLater(fileName)) {
            operation->setError(UpdateOperation::UserDefinedError,
                translated(context, "Cannot restore backup file for \"%1\".")
                    .arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
        return true;
    }
    if (!Tessel::rewriteFile(fileName, data.left(encoding.bomSize) + rest, &errorText, temporary)) {
        operation->setError(UpdateOperation::UserDefinedError,
            translated(context, "Cannot restore backup file for \"%1\": %2")
                .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    return true;
}

void FileEditHistory::dropBackupIfUndoSkipped(UpdateOperation *operation, bool skipUndo)
{
    if (skipUndo)
        operation->deleteFileNowOrLater(operation->value(scBackupOfFile).toString());
}

// Only a name of the form the operation gives, beside the file: the stored form
// decides what is removed.
static QString ownTemporaryFile(const UpdateOperation *operation, const QString &fileName)
{
    const QString name = operation->value(scTemporaryFile).toString();
    const QFileInfo temporary(name);
    const QFileInfo file(fileName);
    if (name.isEmpty() || fileName.isEmpty()
        || QDir::cleanPath(temporary.absolutePath()) != QDir::cleanPath(file.absolutePath())
        || !temporary.fileName().startsWith(file.fileName() + QLatin1String(".tmp."))) {
        return QString();
    }
    return name;
}

QString FileEditHistory::temporaryFile(UpdateOperation *operation, const QString &fileName)
{
    const QString name = ownTemporaryFile(operation, fileName);
    if (!name.isEmpty() && Tessel::entryExists(name) && !QFile::remove(name))
        return QString();
    return name;
}

QStringList FileEditHistory::createdPaths(const UpdateOperation *operation,
    const QString &fileName, const QString &text)
{
    QStringList paths;
    const QString temporary = ownTemporaryFile(operation, fileName);
    if (!temporary.isEmpty() && Tessel::entryExists(temporary))
        paths.append(QDir::cleanPath(QFileInfo(temporary).absoluteFilePath()));
    const QString backup = operation->value(scBackupOfFile).toString();
    if (!backup.isEmpty())
        paths.append(QDir::cleanPath(QFileInfo(backup).absoluteFilePath()));
    QByteArray data;
    QString errorText;
    if (operation->value(scCreatedFile).toBool() && !fileName.isEmpty()
        && !QFileInfo(fileName).isSymLink() && Tessel::readWholeFile(fileName, &data, &errorText)
        && data == Tessel::encodeText(text, Tessel::detectEncoding(data), false)) {
        paths.append(QDir::cleanPath(QFileInfo(fileName).absoluteFilePath()));
    }
    return paths;
}

} // namespace LumoUpdater
