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
    LumoUpdater::DestinationBackup::discard(this);
}

void SimpleMoveFileOperation::backup()
{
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

    // What it replaces moves aside, for a rollback to put back.
    clearValue(LumoUpdater::DestinationBackup::key);
    if (entryExists(target)) {
        LumoUpdater::DestinationBackup::backup(this, target, scContext);
        setError(NoError);
        if (entryExists(target)) {
            clearValue(LumoUpdater::DestinationBackup::key);
            QFile::remove(target);
        }
    }
    if (entryExists(target)) {
        setError(UserDefinedError, tr("Cannot move file from \"%1\" to \"%2\", because the target "
            "path exists and is not removable.").arg(QDir::toNativeSeparators(source),
            QDir::toNativeSeparators(target)));
        return false;
    }

    QFile file(source);
    if (!file.rename(target)) {
        LumoUpdater::DestinationBackup::restore(this, target, "", scContext);
        clearValue(LumoUpdater::DestinationBackup::key);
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
    if (LumoUpdater::EntryWriters::laterWriter(this, target)) {
        LumoUpdater::DestinationBackup::discard(this);
        clearValue(LumoUpdater::DestinationBackup::key);
        return true;
    }
    QFile::rename(target, source);
    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".")
        .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(source)));
    return entryExists(target) || LumoUpdater::DestinationBackup::restore(this, target,
        QT_TRANSLATE_NOOP("Tessel::SimpleMoveFileOperation",
            "Cannot restore backup file for \"%1\": %2"),
        scContext);
}

QStringList SimpleMoveFileOperation::writtenEntries()
{
    return QStringList(parsePerformOperationArguments().value(1));
}

QDomDocument SimpleMoveFileOperation::toXml() const
{
    // The file it replaced lives only as long as this object: a later run has
    // nothing to put back.
    return UpdateOperation::toXml(QStringList(LumoUpdater::DestinationBackup::key));
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

} // namespace Tessel
