/*
 * Notes before a text edit whether the file existed, and at undo searches the file for the bytes
 * of the added text and cuts them out. The notes live in the operation's values; the functions
 * here hold no state, so backup() has to run on the same operation before its undo can tell a
 * created file from an older one. The temporary name chosen at backup is used again for the undo's
 * own write, and is checked against the edited file before anything under it is removed.
 */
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
    Q_UNUSED(context)
    // Known before anything is written.
    if (operation->value(scTemporaryFile).toString().isEmpty()) {
        const QString name = backupFileName(fileName);
        // An empty name is not recorded, so the next backup() asks for one again.
        if (!name.isEmpty())
            operation->setValue(scTemporaryFile, name);
    }
    // Backed up again (performed again after an undo cut short): the file as it
    // first was decides.
    if (operation->hasValue(scCreatedFile) || operation->hasValue(scBackupOfFile))
        return;
    // No copy of the whole file: the undo takes out the step's own text, which
    // keeps what later steps and the user wrote since.
    operation->setValue(scCreatedFile, !QFile::exists(fileName));
}

// The copy an earlier release kept beside the file; it is never put back.
static void removeOldCopy(UpdateOperation *operation)
{
    const QString backup = operation->value(scBackupOfFile).toString();
    if (!backup.isEmpty() && Tessel::entryExists(backup))
        operation->deleteFileNowOrLater(backup);
}

bool FileEditHistory::undo(UpdateOperation *operation, const QString &fileName,
    const QString &text, Position position, const char *context)
{
    // Comes before the check for the file, so that the remains of a killed write go even when the
    // file itself is gone.
    const QString temporary = temporaryFile(operation, fileName);
    if (!QFile::exists(fileName)) {
        removeOldCopy(operation);
        return true;
    }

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
    // The leading mark stays out of the search and is put back when the file is rewritten. A file
    // holding nothing but the mark thus counts as empty below.
    QByteArray body = data.mid(encoding.bomSize);
    // Where the step put it, as far as later edits moved it: steps after it and
    // the user add around it.
    const qsizetype at = added.isEmpty() ? -1
        : (created || position == AtStart) ? body.indexOf(added) : body.lastIndexOf(added);
    // For text "X" in body "XaX", AtEnd finds offset 2 in a file that existed before; AtStart, or
    // a created file, gives offset 0. A negative offset means the text is empty or was edited
    // away: the step still counts as undone.
    if (at < 0) {
        if (!added.isEmpty()) {
            qCWarning(Tessel::lcInstallerInstallLog).noquote()
                << "Cannot find the added text in" << QDir::toNativeSeparators(fileName)
                << "any more; the file stays as it is.";
        }
        removeOldCopy(operation);
        return true;
    }
    // Takes out this one occurrence; an equal text elsewhere in the file stays.
    body.remove(at, added.size());
    // A file that existed before the step is written back even when nothing is left in it.
    if (created && body.isEmpty()) {
        if (!operation->deleteFileNowOrLater(fileName)) {
            operation->setError(UpdateOperation::UserDefinedError,
                translated(context, "Cannot restore backup file for \"%1\".")
                    .arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
        removeOldCopy(operation);
        return true;
    }
    // The old copy is removed only after this write succeeded, so a failed undo leaves it in
    // place.
    if (!Tessel::rewriteFile(fileName, data.left(encoding.bomSize) + body, &errorText, temporary)) {
        operation->setError(UpdateOperation::UserDefinedError,
            translated(context, "Cannot restore backup file for \"%1\": %2")
                .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    removeOldCopy(operation);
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
    // For "/etc/app.conf", "/etc/app.conf.tmp.a1" passes; a name in another directory or made for
    // another file gives an empty string, and the callers then neither remove nor list it.
    if (name.isEmpty() || fileName.isEmpty()
        || QDir::cleanPath(temporary.absolutePath()) != QDir::cleanPath(file.absolutePath())
        || !temporary.fileName().startsWith(file.fileName() + QLatin1String(".tmp."))) {
        return QString();
    }
    return name;
}

// Returns an empty string when no usable name is recorded or the leftover cannot be removed;
// undo() hands the result to rewriteFile() as it is.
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
    // Listed without a look at the disk, unlike the temporary file above.
    const QString backup = operation->value(scBackupOfFile).toString();
    if (!backup.isEmpty())
        paths.append(QDir::cleanPath(QFileInfo(backup).absoluteFilePath()));
    QByteArray data;
    QString errorText;
    // A single byte added by someone else makes the comparison fail, and the file is no longer
    // listed as the operation's own. A symbolic link is left out whatever it points to.
    if (operation->value(scCreatedFile).toBool() && !fileName.isEmpty()
        && !QFileInfo(fileName).isSymLink() && Tessel::readWholeFile(fileName, &data, &errorText)
        && data == Tessel::encodeText(text, Tessel::detectEncoding(data), false)) {
        paths.append(QDir::cleanPath(QFileInfo(fileName).absoluteFilePath()));
    }
    return paths;
}

} // namespace LumoUpdater
