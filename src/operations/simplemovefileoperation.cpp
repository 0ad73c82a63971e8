/*
 * Moves a file to a target path, replacing what is there, and reverses this on undo. backup()
 * keeps the existing target aside, performOperation() deletes it and renames the source, and
 * undoOperation() renames the file back before restoring the kept target. backup() therefore has
 * to run first, because performOperation() destroys the original. If the target belongs to a later
 * step, as EntryWriters reports, both perform and undo leave the files alone.
 */
#include "simplemovefileoperation.h"

#include "destinationbackup.h"
#include "entrywriters.h"
#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace Tessel {

static const char scContext[] = "Tessel::SimpleMoveFileOperation";

SimpleMoveFileOperation::SimpleMoveFileOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("SimpleMoveFile"));
}

SimpleMoveFileOperation::~SimpleMoveFileOperation()
{
    // The kept copy serves this object alone, so it is given up with it.
    LumoUpdater::DestinationBackup::discard(this);
}

// What the move replaces is kept aside while the step lives, for its rollback.
void SimpleMoveFileOperation::backup()
{
    const QStringList args = parsePerformOperationArguments();
    const QString target = args.value(1);
    // goUnder() stands last so that it is asked only about usable arguments. In each of these
    // cases the key is cleared, and no backup from an earlier call remains on record.
    if (args.size() != 2 || target.isEmpty() || args.at(0).isEmpty()
        || LumoUpdater::EntryWriters::goUnder(this, target)) {
        clearValue(LumoUpdater::DestinationBackup::key);
        return;
    }
    LumoUpdater::DestinationBackup::backup(this, target, scContext);
}

bool SimpleMoveFileOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString source = args.at(0);
    const QString target = args.at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(UserDefinedError, tr("None of the arguments can be empty: source \"%1\", "
            "target \"%2\".").arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
        return false;
    }
    // The target stays a later step's, which moves this file there when it goes.
    if (LumoUpdater::EntryWriters::isUnder(this, target))
        return true;

    // QFile::rename() does not overwrite an existing file, so the target has to go first.
    if (entryExists(target) && !QFile::remove(target)) {
        setError(UserDefinedError, tr("Cannot move file from \"%1\" to \"%2\", because the target "
            "path exists and is not removable.").arg(QDir::toNativeSeparators(source),
            QDir::toNativeSeparators(target)));
        return false;
    }

    QFile file(source);
    if (!file.rename(target)) {
        setError(UserDefinedError, tr("Cannot move file \"%1\" to \"%2\": %3")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                 file.errorString()));
        return false;
    }
    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".")
        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QStringList args = parsePerformOperationArguments();
    if (args.size() < 2)
        return true;
    const QString source = args.at(0);
    const QString target = args.at(1);
    // A later step of an installed package wrote the target since: it stays that one's.
    if (LumoUpdater::EntryWriters::laterWriter(this, target)
        || LumoUpdater::EntryWriters::isUnder(this, target)) {
        // Restoring the kept copy would overwrite the later step's file, so the copy is dropped
        // and its key cleared.
        LumoUpdater::DestinationBackup::discard(this);
        clearValue(LumoUpdater::DestinationBackup::key);
        return true;
    }
    // The moved file has to leave the target path before the kept copy can return there.
    QFile::rename(target, source);
    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".")
        .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(source)));
    // writeAgainUnder() runs only after a successful restore, and undo succeeds only if both do.
    return LumoUpdater::DestinationBackup::restore(this, target,
               QT_TRANSLATE_NOOP("Tessel::SimpleMoveFileOperation",
                   "Cannot restore backup file into \"%1\": %2"),
               scContext)
        && LumoUpdater::EntryWriters::writeAgainUnder(this, target);
}

auto SimpleMoveFileOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QStringList args = parsePerformOperationArguments();
    // Both paths are reported, since the move takes a file away from one and writes the other;
    // value() leaves a missing argument empty.
    return { { TouchedEntry::MovedFrom, args.value(0) }, { TouchedEntry::Written, args.value(1) } };
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

QDomDocument SimpleMoveFileOperation::toXml() const
{
    // The backup lives only as long as this object; a later run has nothing to restore.
    return UpdateOperation::toXml(QStringList(LumoUpdater::DestinationBackup::key));
}

} // namespace Tessel
