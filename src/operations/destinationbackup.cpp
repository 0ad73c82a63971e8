/*
 * Moves a file that is in the way aside, puts it back or removes it, and copies files, reporting
 * failures as errors of the operation passed in. The class holds no state of its own: backup()
 * leaves the new name in the operation's value, where restore() and discard() look it up.
 */
#include "destinationbackup.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace LumoUpdater {

const QString DestinationBackup::key = QStringLiteral("backupOfExistingDestination");

static QString translated(const char *context, const char *text)
{
    // The placeholders are still in the returned text; callers fill them after the lookup, since
    // the untranslated text is the lookup key.
    return QCoreApplication::translate(context, text);
}

void DestinationBackup::backup(UpdateOperation *operation, const QString &destination,
    const char *context)
{
    if (!QFile::exists(destination)) {
        // Otherwise a name left from an earlier backup() would make restore() bring back an
        // outdated file.
        operation->clearValue(key);
        return;
    }
    const QString backup = backupFileName(destination);
    operation->setValue(key, backup);
    if (!QFile::rename(destination, backup)) {
        operation->setError(UpdateOperation::UserDefinedError,
            translated(context, "Cannot backup file \"%1\".")
                .arg(QDir::toNativeSeparators(destination)));
    }
}

bool DestinationBackup::restore(UpdateOperation *operation, const QString &destination,
    const char *failureText, const char *context)
{
    if (!operation->hasValue(key))
        return true;

    QFile backupFile(operation->value(key).toString());
    // QFile::rename() does not replace an existing file, so whatever now stands at the destination
    // must be removed before this call.
    if (!backupFile.rename(destination)) {
        operation->setError(UpdateOperation::UserDefinedError, translated(context, failureText)
            .arg(QDir::toNativeSeparators(destination), backupFile.errorString()));
        return false;
    }
    return true;
}

void DestinationBackup::discard(UpdateOperation *operation)
{
    operation->deleteFileNowOrLater(operation->value(key).toString());
}

bool DestinationBackup::removeExisting(UpdateOperation *operation, const QString &path,
    const char *failureText, const char *context)
{
    QFile file(path);
    // A path with no file counts as success.
    if (file.exists() && !file.remove()) {
        operation->setError(UpdateOperation::UserDefinedError, translated(context, failureText)
            .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    return true;
}

bool DestinationBackup::copy(UpdateOperation *operation, const QString &source,
    const QString &destination, const char *context)
{
    QFile sourceFile(source);
    // QFile::copy() fails on an existing destination, so the place must be cleared first.
    if (!sourceFile.copy(destination)) {
        operation->setError(UpdateOperation::UserDefinedError,
            translated(context, "Cannot copy file \"%1\" to \"%2\": %3").arg(
                QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination),
                sourceFile.errorString()));
        return false;
    }
    return true;
}

} // namespace LumoUpdater
