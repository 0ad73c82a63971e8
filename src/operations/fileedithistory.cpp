#include "fileedithistory.h"

#include "globals.h"
#include "textfileedit.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace LumoUpdater {

static const QString scBackupOfFile = QStringLiteral("backupOfFile");
static const QString scCreatedFile = QStringLiteral("createdFile");

static QString translated(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

void FileEditHistory::backup(UpdateOperation *operation, const QString &fileName,
    const char *context)
{
    operation->clearValue(scBackupOfFile);
    operation->clearValue(scCreatedFile);
    if (!QFile::exists(fileName)) {
        operation->setValue(scCreatedFile, true);
        return;
    }
    const QString backup = backupFileName(fileName);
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
    if (!Tessel::rewriteFile(fileName, data.left(encoding.bomSize) + rest, &errorText)) {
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

} // namespace LumoUpdater
