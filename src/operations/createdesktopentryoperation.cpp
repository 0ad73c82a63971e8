/*
 * Writes a desktop entry and, on undo, takes it away and puts back the entry it replaced. A
 * relative name is resolved once against the first writable data directory, and the choice is kept
 * as an operation value that later calls share. The backup value names the file that returns when
 * this step goes; when several steps write the same entry, that file is handed between them so
 * that undoing them in either order ends with the original. Ownership is judged by content: an
 * entry differing from the step's text counts as someone else's and is left alone.
 */
#include "createdesktopentryoperation.h"

#include "entrywriters.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "permissions.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Tessel {

static const QString scDirectory = QStringLiteral("directory");
static const QString scBackup = QStringLiteral("backupOfExistingDesktopEntry");

// With XDG_DATA_HOME=/a:/b and no administrator rights the list is /a, /b, ~/.local/share. An
// unset variable adds nothing.
QStringList dataDirectoryCandidates(PackageManagerCore *core)
{
    QStringList candidates = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))
        .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates.append(QDir::home().absoluteFilePath(QLatin1String(".local/share")));
    if (core && core->hasAdminRights())
        candidates.prepend(QLatin1String("/usr/local/share"));
    return candidates;
}

QString writableDataDirectory(PackageManagerCore *core, const QString &subdirectory,
                              const QString &probeName)
{
    // Declared outside the loop so that the last directory tried is still there to return when
    // none passes the probe.
    QString directory;
    const QStringList candidates = dataDirectoryCandidates(core);
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        directory = QDir(QDir(candidate).absolutePath()).filePath(subdirectory);
        if (!QDir(directory).exists() && !QDir().mkpath(directory))
            continue;
        // The probe opens the real file name. ReadWrite does not truncate, so an entry already
        // there keeps its content, and only a file the probe itself made is removed.
        QFile probe(QDir(directory).filePath(probeName));
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::ReadWrite))
            continue;
        probe.close();
        if (!existed)
            probe.remove();
        return directory;
    }
    if (!directory.isEmpty() && !QDir(directory).exists())
        QDir().mkpath(directory);
    return directory;
}

CreateDesktopEntryOperation::CreateDesktopEntryOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateDesktopEntry"));
}

// The first call for a relative name has side effects: it may create directories and it stores the
// chosen one. Undo then finds the same file even if the environment or the rights have changed
// since.
QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QString filename = arguments().value(0);
    if (!QFileInfo(filename).isRelative())
        return filename;

    if (hasValue(scDirectory))
        return QDir(QDir(value(scDirectory).toString()).absolutePath()).filePath(filename);

    const QString directory = writableDataDirectory(packageManager(),
        QStringLiteral("applications"), filename);
    setValue(scDirectory, directory);
    return QDir(QDir(directory).absolutePath()).filePath(filename);
}

void CreateDesktopEntryOperation::backup()
{
    // Without a file name there is nothing to back up; perform refuses the count.
    if (arguments().value(0).isEmpty())
        return;

    const QString filename = absoluteFileName();
    if (!QFileInfo::exists(filename))
        return;

    QString backupName;
    try {
        // A failure is kept only as error text because backup() returns nothing;
        // performOperation() finds the copy missing and reports it.
        backupName = generateTemporaryFileName(filename);
    } catch (const Tessel::Error &e) {
        setErrorString(e.message());
        return;
    }
    // Stored before the copy starts, so createdPaths() can name a partly made copy. The value
    // alone therefore does not prove that the file exists.
    setValue(scBackup, backupName);

    QFile file(filename);
    if (!file.copy(backupName)) {
        setErrorString(tr("Cannot backup file \"%1\": %2")
            .arg(QDir::toNativeSeparators(filename), file.errorString()));
    }
}

// "Name=A\nExec=b" becomes "[Desktop Entry]\nName=A\nExec=b\n". Undo and createdPaths() compare
// files with these exact bytes, so a change here makes entries written earlier look foreign.
static QByteArray entryText(const QString &entry)
{
    QString text = QLatin1String("[Desktop Entry]\n");
    const QStringList lines = entry.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text.toUtf8();
}

// The entry while it holds what perform writes (a killed step's, or the user's
// own never), and the copy of the entry it replaced.
QStringList CreateDesktopEntryOperation::createdPaths()
{
    const QStringList args = arguments();
    // Without a stored directory absoluteFileName() would probe and create directories, which a
    // mere query must not do.
    if (args.size() != 2 || (QFileInfo(args.at(0)).isRelative() && !hasValue(scDirectory)))
        return QStringList();
    QStringList paths;
    const QString backupName = value(scBackup).toString();
    if (!backupName.isEmpty())
        paths.append(QDir::cleanPath(QFileInfo(backupName).absoluteFilePath()));
    const QString filename = absoluteFileName();
    QFile file(filename);
    if (!QFileInfo(filename).isSymLink() && file.open(QIODevice::ReadOnly)
        && file.readAll() == entryText(args.at(1))) {
        paths.append(QDir::cleanPath(QFileInfo(filename).absoluteFilePath()));
    }
    return paths;
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString filename = absoluteFileName();
    QFile file(filename);

    // The package's earlier step left the entry to another installed package's
    // later one: the entry stays that one's, which puts this one back when it goes.
    if (file.exists()) {
        // A later step of another type gives null here, and the entry is then replaced in the
        // normal way below.
        if (auto *later = dynamic_cast<CreateDesktopEntryOperation *>(
                LumoUpdater::EntryWriters::goUnder(this, filename))) {
            return later->keepUnder(this);
        }
    }

    if (file.exists()) {
        // Replacing an entry whose copy was not made would lose it for good.
        const QString backupName = value(scBackup).toString();
        if (backupName.isEmpty() || !QFileInfo::exists(backupName)) {
            // The backup is tried once more. The first reason is set aside, and is reported only
            // if the second attempt fails without giving one.
            const QString errorBefore = errorString();
            setErrorString(QString());
            backup();
            if (!QFileInfo::exists(value(scBackup).toString())) {
                const QString reason = errorString().isEmpty() ? errorBefore : errorString();
                setError(UserDefinedError, reason.isEmpty()
                    ? tr("Cannot backup file \"%1\".").arg(QDir::toNativeSeparators(filename))
                    : reason);
                return false;
            }
        }
        if (!file.remove()) {
            setError(UserDefinedError, tr("Failed to overwrite file \"%1\".")
                .arg(QDir::toNativeSeparators(filename)));
            return false;
        }
    }

    if (!file.open(QIODevice::WriteOnly)) {
        setError(UserDefinedError, tr("Cannot write desktop entry to \"%1\".")
            .arg(QDir::toNativeSeparators(filename)));
        return false;
    }
    setDefaultFilePermissions(filename, ExecutableFile);

    const QByteArray bytes = entryText(arguments().at(1));
    // Writes are buffered, so a full disk may show up only at the flush; the error state is
    // checked again after closing.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        setError(UserDefinedError, tr("Cannot write desktop entry to \"%1\".")
            .arg(QDir::toNativeSeparators(filename)));
        return false;
    }
    return true;
}

// Copies of an entry that hold what text says: once the step that wrote it is
// undone, no copy brings it back (another installation's backup included).
static void removeCopiesOf(const QString &filename, const QByteArray &text)
{
    const QFileInfo entry(filename);
    const QFileInfoList copies = entry.dir().entryInfoList(
        QStringList(entry.fileName() + QLatin1String(".tmp.*")),
        QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &copy : copies) {
        QFile file(copy.filePath());
        // The size is compared first, so that files which cannot match are not read. A link is
        // skipped because its target would be read instead.
        if (!copy.isSymLink() && copy.size() == text.size() && file.open(QIODevice::ReadOnly)
            && file.readAll() == text) {
            file.close();
            if (!file.remove()) {
                qCWarning(lcInstallerInstallLog) << "Cannot delete file" << file.fileName() << ":"
                    << file.errorString();
            }
        }
    }
}

// Say O was there, A wrote over it and B wrote over A: A's backup holds O and B's holds A's text.
// Undoing A deletes B's backup and gives B the one with O, so undoing B later restores O. If A had
// no backup, B ends with none and its undo just removes the entry. Clearing the earlier step's
// value leaves the file with one owner.
void CreateDesktopEntryOperation::takeOverBackupOf(CreateDesktopEntryOperation *earlier)
{
    const QString own = value(scBackup).toString();
    if (!own.isEmpty() && QFileInfo::exists(own))
        QFile::remove(own);
    if (earlier->hasValue(scBackup))
        setValue(scBackup, earlier->value(scBackup));
    else
        clearValue(scBackup);
    earlier->clearValue(scBackup);
}

// The entry on disk is not touched. The text of the step going under is written to a new file
// first, so a failure leaves the backups of both steps as they were.
bool CreateDesktopEntryOperation::keepUnder(CreateDesktopEntryOperation *under)
{
    const QString filename = absoluteFileName();
    QString copy;
    try {
        copy = generateTemporaryFileName(filename);
    } catch (const Tessel::Error &e) {
        // The error goes to the step being performed, since its performOperation() returns this
        // result.
        under->setError(UserDefinedError, e.message());
        return false;
    }
    QFile file(copy);
    const QByteArray bytes = entryText(under->arguments().at(1));
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
        && file.flush();
    file.close();
    if (!written) {
        file.remove();
        under->setError(UserDefinedError, tr("Cannot write desktop entry to \"%1\".")
            .arg(QDir::toNativeSeparators(copy)));
        return false;
    }
    // What was there before this step goes back when the one under it goes.
    under->takeOverBackupOf(this);
    // Must follow the handover above: set earlier, this value would give the lower step its own
    // text as its backup instead of what was there before both.
    setValue(scBackup, copy);
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    if (arguments().value(0).isEmpty())
        return true;

    const QString filename = absoluteFileName();
    const QByteArray written = entryText(arguments().value(1));

    // A later step of this installation wrote the entry since: it keeps it, and
    // what was there before this step goes back when that one is undone.
    if (auto *later = dynamic_cast<CreateDesktopEntryOperation *>(
            LumoUpdater::EntryWriters::laterWriter(this, filename))) {
        later->takeOverBackupOf(this);
        return true;
    }

    QFile file(filename);
    // Decided before anything is deleted. One changed byte is enough to make the entry someone
    // else's.
    const bool ours = !QFileInfo(filename).isSymLink() && file.open(QIODevice::ReadOnly)
        && file.readAll() == written;
    file.close();
    const QString backupName = value(scBackup).toString();
    // This step's own backup goes too if it holds the same text; the restore below then finds it
    // missing and only logs that.
    removeCopiesOf(filename, written);
    const bool present = entryExists(filename);
    if (present && !ours) {
        // Another installation or the user wrote it since: it stays theirs, and
        // what it replaced is no longer this step's to put back.
        if (!backupName.isEmpty() && QFileInfo::exists(backupName))
            QFile::remove(backupName);
        return true;
    }

    // Failures from here on are logged but still count as success, so they do not stop the undo.
    // The backup stays on disk in this case.
    if (present && !file.remove()) {
        qCWarning(lcInstallerInstallLog) << "Cannot delete file" << filename << ":" << file.errorString();
        return true;
    }

    if (backupName.isEmpty())
        return true;

    QFile backupFile(backupName);
    if (!backupFile.exists()) {
        qCWarning(lcInstallerInstallLog) << "Cannot restore original desktop entry at" << filename
            << ": Backup file" << backupFile.fileName() << "does not exist anymore.";
        return true;
    }

    // QFile::rename() does not overwrite, so this relies on the entry having been removed above.
    if (!backupFile.rename(filename))
        qCWarning(lcInstallerInstallLog) << "Cannot restore the file" << filename << ":"
            << backupFile.errorString();
    return true;
}

auto CreateDesktopEntryOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QStringList args = arguments();
    // Nothing has been resolved yet, and resolving could create directories.
    if (QFileInfo(args.value(0)).isRelative() && !hasValue(scDirectory))
        return {};
    // Perform refuses any count but two, so with another count the entry is not reported as
    // written by this step.
    return { { args.size() == 2 ? TouchedEntry::Written : TouchedEntry::Changed, absoluteFileName() } };
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

} // namespace Tessel
