/*
 * Removes one empty directory and creates it again on undo. performOperation() stores whether the
 * removal worked, and undoOperation() acts on that stored flag alone, so a directory this step did
 * not remove is not created.
 */
#include "rmdiroperation.h"

#include "errors.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cerrno>

namespace LumoUpdater {

static const QString scRemoved = QStringLiteral("removed");

RmdirOperation::RmdirOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Rmdir"));
    // Starting at false makes an undo without a successful perform do nothing.
    setValue(scRemoved, false);
}

RmdirOperation::~RmdirOperation() = default;

void RmdirOperation::backup()
{
}

bool RmdirOperation::performOperation()
{
    if (!checkArgumentCount(1, 3, tr("<file to remove> [UNDOOPERATION, \"\"]")))
        return false;

    const QString dirName = arguments().at(0);
    QDir dir(dirName);
    if (!dir.exists()) {
        setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(dirName), tr("The directory does not exist.")));
        return false;
    }

    // Cleared first so that an error left by an earlier call is not reported, and copied right
    // after the call, before other calls can change it.
    errno = 0;
    const bool removed = QDir().rmdir(dirName);
    const int error = errno;
    setValue(scRemoved, removed);
    if (!removed) {
        setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(dirName), Tessel::systemErrorString(error)));
    }
    return removed;
}

bool RmdirOperation::undoOperation()
{
    if (!value(scRemoved).toBool())
        return true;
    if (skipUndoOperation())
        return true;

    const QFileInfo fi(arguments().value(0));
    errno = 0;
    // mkdir() makes a single level: for "/opt/a/b" it creates "b" inside "/opt/a", which must
    // still exist.
    const bool created = fi.dir().mkdir(fi.fileName());
    const int error = errno;
    if (!created) {
        setError(UserDefinedError, tr("Cannot recreate directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(fi.fileName()), Tessel::systemErrorString(error)));
    }
    return created;
}

bool RmdirOperation::testOperation()
{
    return true;
}

auto RmdirOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QString directory = parsePerformOperationArguments().value(0);
    // An empty name would otherwise resolve to the root directory itself.
    if (directory.isEmpty())
        return {};
    return { { TouchedEntry::Removed, QDir::root().absoluteFilePath(directory) } };
}

} // namespace LumoUpdater
