#include "moveoperation.h"

#include "destinationbackup.h"
#include "entrywriters.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace LumoUpdater {

static const char scContext[] = "LumoUpdater::MoveOperation";

MoveOperation::MoveOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    DestinationBackup::discard(this);
}

void MoveOperation::backup()
{
    // Under a later step of another package nothing is replaced.
    if (EntryWriters::goUnder(this, arguments().value(1))) {
        clearValue(DestinationBackup::key);
        return;
    }
    DestinationBackup::backup(this, arguments().value(1), scContext);
}

bool MoveOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<complete source file name> <complete destination file name> "
                                     "[UNDOOPERATION, \"\"]"))) {
        return false;
    }

    const QString source = arguments().at(0);
    const QString destination = arguments().at(1);
    // The entry stays the later step's, which moves this file there when it goes.
    if (EntryWriters::isUnder(this, destination))
        return true;

    if (!DestinationBackup::removeExisting(this, destination,
            QT_TRANSLATE_NOOP("LumoUpdater::MoveOperation", "Cannot remove file \"%1\": %2"),
            scContext)) {
        return false;
    }

    // A copy and a deletion instead of a rename: works across file systems,
    // and a source in use is deleted later.
    if (!DestinationBackup::copy(this, source, destination, scContext))
        return false;
    return deleteFileNowOrLater(source);
}

bool MoveOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QString source = arguments().value(0);
    const QString destination = arguments().value(1);
    // A later step of an installed package wrote the destination since: what it
    // holds is that one's, not what this step moved.
    if (EntryWriters::laterWriter(this, destination) || EntryWriters::isUnder(this, destination)) {
        DestinationBackup::discard(this);
        clearValue(DestinationBackup::key);
        return true;
    }

    if (!DestinationBackup::copy(this, destination, source, scContext))
        return false;

    if (!deleteFileNowOrLater(destination)) {
        setError(UserDefinedError, tr("Cannot remove file \"%1\".")
            .arg(QDir::toNativeSeparators(destination)));
        return false;
    }

    return DestinationBackup::restore(this, destination,
               QT_TRANSLATE_NOOP("LumoUpdater::MoveOperation",
                   "Cannot restore backup file for \"%1\": %2"),
               scContext)
        && EntryWriters::writeAgainUnder(this, destination);
}

bool MoveOperation::testOperation()
{
    return true;
}

auto MoveOperation::touchedEntries() -> QList<TouchedEntry>
{
    return { { TouchedEntry::MovedFrom, arguments().value(0) },
        { TouchedEntry::Written, arguments().value(1) } };
}

QDomDocument MoveOperation::toXml() const
{
    // The destructor deletes the backup, so a rebuilt Move must not look for it:
    // its undo would fail in every later run.
    return UpdateOperation::toXml(QStringList(DestinationBackup::key));
}

} // namespace LumoUpdater
