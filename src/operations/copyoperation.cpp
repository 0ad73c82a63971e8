#include "copyoperation.h"

#include "destinationbackup.h"
#include "entrywriters.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace LumoUpdater {

static const char scContext[] = "LumoUpdater::CopyOperation";

CopyOperation::CopyOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation()
{
    DestinationBackup::discard(this);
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
    // Under a later step of another package nothing is replaced.
    if (EntryWriters::goUnder(this, destinationPath())) {
        clearValue(DestinationBackup::key);
        return;
    }
    DestinationBackup::backup(this, destinationPath(), scContext);
}

bool CopyOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<source filename> <destination filename> [UNDOOPERATION, \"\"]")))
        return false;

    const QString source = sourcePath();
    const QString destination = destinationPath();

    if (!QFile::exists(source)) {
        setError(UserDefinedError, tr("Cannot copy a non-existent file: %1")
            .arg(QDir::toNativeSeparators(source)));
        return false;
    }

    // The entry stays the later step's, which writes this file when it goes.
    if (EntryWriters::isUnder(this, destination))
        return true;

    return DestinationBackup::removeExisting(this, destination,
            QT_TRANSLATE_NOOP("LumoUpdater::CopyOperation", "Cannot remove file \"%1\": %2"),
            scContext)
        && DestinationBackup::copy(this, source, destination, scContext);
}

bool CopyOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    QString destination = destinationPath();
    // Without a source name (a path registered for removal) the destination
    // itself goes, also when it is a link to a directory.
    const QString sourceName = QFileInfo(sourcePath()).fileName();
    if (!sourceName.isEmpty() && QFileInfo(destination).isDir())
        destination += QLatin1Char('/') + sourceName;
    // A later step of an installed package wrote it since: it is that one's now.
    if (EntryWriters::laterWriter(this, destination) || EntryWriters::isUnder(this, destination)) {
        DestinationBackup::discard(this);
        clearValue(DestinationBackup::key);
        return true;
    }

    if (!DestinationBackup::removeExisting(this, destination,
            QT_TRANSLATE_NOOP("LumoUpdater::CopyOperation", "Cannot delete file \"%1\": %2"),
            scContext)
        || !DestinationBackup::restore(this, destination,
            QT_TRANSLATE_NOOP("LumoUpdater::CopyOperation",
                "Cannot restore backup file into \"%1\": %2"),
            scContext)) {
        return false;
    }
    return EntryWriters::writeAgainUnder(this, destination);
}

bool CopyOperation::testOperation()
{
    return true;
}

auto CopyOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QString destination = arguments().value(1);
    const QString written = destinationPath();
    if (written == destination)
        return { { TouchedEntry::Written, written } };
    return { { TouchedEntry::Changed, destination }, { TouchedEntry::Written, written } };
}

QDomDocument CopyOperation::toXml() const
{
    // The backup lives only as long as this object; a later run has nothing to restore.
    return UpdateOperation::toXml(QStringList(DestinationBackup::key));
}

} // namespace LumoUpdater
