/*
 * Moves the files below a source folder into an icon folder, keeping their relative paths and,
 * with a vendor given, replacing the first part of each file name. Perform walks the tree and
 * records every created directory, backup and moved file in the operation's values as it goes.
 * Undo works from these records alone, which lets perform call it to roll back a step that stopped
 * halfway. It moves the icons back, then restores the replaced files, then removes the created
 * directories, and the order matters because each stage needs the paths the one before has
 * cleared.
 */
#include "installiconsoperation.h"

#include "createdesktopentryoperation.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>

namespace Tessel {

static const QString scDirectory = QStringLiteral("directory");
// Pairs in one flat list: source, target, source, target.
static const QString scFiles = QStringLiteral("files");
// Pairs again, but with the target first and then the copy holding its old content.
static const QString scBackupFiles = QStringLiteral("backupfiles");
static const QString scCreatedDirectories = QStringLiteral("createddirectories");

// "hicolor-app.png" with vendor "acme" becomes "acme-app.png": the vendor, the
// base name from its first "-" on, then the complete suffix.
static QString vendorFileName(const QFileInfo &file, const QString &vendor)
{
    const QString baseName = file.baseName();
    // Without a dash only the vendor remains: "logo.png" becomes "acme.png". The base name ends at
    // the first dot, so "a-b.tar.gz" gives "acme-b.tar.gz".
    const int dash = baseName.indexOf(QLatin1Char('-'));
    const QString rest = dash < 0 ? QString() : baseName.mid(dash);
    return vendor + rest + QLatin1Char('.') + file.completeSuffix();
}

InstallIconsOperation::InstallIconsOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("InstallIcons"));
}

QString InstallIconsOperation::targetDirectory()
{
    // The folder is chosen once and recorded, so performing again uses the same one even if
    // another would be picked by then.
    if (hasValue(scDirectory))
        return value(scDirectory).toString();

    const QString directory = writableDataDirectory(packageManager(), QStringLiteral("icons"),
        QStringLiteral("tmpfile"));
    setValue(scDirectory, directory);
    return directory;
}

void InstallIconsOperation::backup()
{
}

// Returns false for perform to pass on. The undo logs its problems and sets no error of its own,
// so the message set here stays the one reported.
bool InstallIconsOperation::failAndUndo(int code, const QString &message)
{
    setError(code, message);
    undoOperation();
    return false;
}

bool InstallIconsOperation::performOperation()
{
    if (!checkArgumentCount(1, 2, QLatin1String("<source path> [vendor prefix]")))
        return false;

    const QStringList args = arguments();
    const QString source = args.at(0);
    // Empty when the argument is missing; the icons then keep their names.
    const QString vendor = args.value(1);
    if (source.isEmpty()) {
        setError(InvalidArguments, tr("Invalid Argument: source directory must not be empty."));
        return false;
    }

    const QString targetRoot = targetDirectory();
    const QDir sourceDir(source);
    // Undo does not see these local lists, so each change to them has to be stored with setValue()
    // before the next step that can fail.
    QStringList files;
    QStringList backupFiles;
    QStringList createdDirectories;
    // Without a core there is no status to ask, and the walk goes on to its end.
    PackageManagerCore *const core = packageManager();

    QDirIterator it(sourceDir.absolutePath(), QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // A canceled or failed installation must not look like a finished step.
        if (core && core->status() == PackageManagerCore::Canceled) {
            return failAndUndo(UserDefinedError, tr("Installation of icons from \"%1\" was canceled.")
                .arg(QDir::toNativeSeparators(source)));
        }
        if (core && core->status() == PackageManagerCore::Failure) {
            return failAndUndo(UserDefinedError, tr("Installation of icons from \"%1\" stopped: "
                "the installation has failed.").arg(QDir::toNativeSeparators(source)));
        }

        const QString sourcePath = it.next();
        const QFileInfo info = it.fileInfo();
        // With source "/s" and target root "/t", "/s/16x16/a.png" maps to "/t/16x16/a.png".
        QString target = QDir(targetRoot).filePath(sourceDir.relativeFilePath(sourcePath));
        emit outputTextChanged(target);

        if (info.isDir() && !info.isSymLink()) {
            // A directory that was there before is not recorded, so undo leaves it alone.
            if (QDir(target).exists())
                continue;
            if (!QDir().mkpath(target)) {
                setErrorString(tr("Cannot create directory \"%1\": %2")
                    .arg(QDir::toNativeSeparators(target), systemErrorString(errno)));
                undoOperation();
                return false;
            }
            // In front, so that undo meets a child before its parent: "16x16" and then
            // "16x16/apps" are created, and the list reads "16x16/apps", "16x16".
            createdDirectories.prepend(target);
            setValue(scCreatedDirectories, createdDirectories);
            continue;
        }

        if (!vendor.isEmpty()) {
            const QString name = vendorFileName(info, vendor);
            // The vendor comes from the package: the new name stays in its directory.
            if (!isPlainPathSegment(name)) {
                return failAndUndo(InvalidArguments, tr("Invalid Argument: vendor prefix \"%1\" "
                    "does not give a file name for \"%2\".").arg(vendor,
                    QDir::toNativeSeparators(sourcePath)));
            }
            target = QFileInfo(target).path() + QLatin1Char('/') + name;
        }

        // Renaming can bring two icons together: with vendor "acme", "a-app.png" and "b-app.png"
        // both become "acme-app.png". Unchecked, the second would replace the first as if it were
        // an older file. Targets sit at the odd indexes.
        for (int i = 1; i < files.size(); i += 2) {
            if (files.at(i) == target) {
                return failAndUndo(UserDefinedError, tr("Icons \"%1\" and \"%2\" would both be "
                    "installed as \"%3\".").arg(QDir::toNativeSeparators(files.at(i - 1)),
                    QDir::toNativeSeparators(sourcePath), QDir::toNativeSeparators(target)));
            }
        }

        // exists() follows links, so a link that points nowhere needs the second test to count as
        // an occupied target.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
            QString backupPath;
            try {
                backupPath = generateTemporaryFileName(target);
            } catch (const Tessel::Error &e) {
                return failAndUndo(UserDefinedError, tr("Cannot prepare to backup file \"%1\": %2")
                    .arg(QDir::toNativeSeparators(target), e.message()));
            }
            QFile targetFile(target);
            if (!targetFile.copy(backupPath)) {
                return failAndUndo(UserDefinedError, tr("Cannot backup file \"%1\": %2")
                    .arg(QDir::toNativeSeparators(target), targetFile.errorString()));
            }
            // Recorded before the target is deleted, so that from here on undo can bring the old
            // content back.
            backupFiles << target << backupPath;
            setValue(scBackupFiles, backupFiles);

            QString removeError;
            if (!deleteFileNowOrLater(target, &removeError)) {
                return failAndUndo(UserDefinedError, tr("Failed to overwrite \"%1\": %2")
                    .arg(QDir::toNativeSeparators(target), removeError));
            }
        }

        QFile sourceFile(sourcePath);
        // QFile::copy() does not overwrite, which is why an existing target had to go first.
        if (!sourceFile.copy(target)) {
            return failAndUndo(UserDefinedError, tr("Failed to copy file \"%1\": %2")
                .arg(QDir::toNativeSeparators(target), sourceFile.errorString()));
        }
        deleteFileNowOrLater(sourcePath);
        // Recorded only once the copy has worked: with a pair for a failed copy, undo would move
        // back a file this step did not put there.
        files << sourcePath << target;
        setValue(scFiles, files);
    }

    try {
        // The icons are in place by now, so a source folder that cannot be removed does not fail
        // the step.
        removeDirectory(source, false);
    } catch (const Tessel::Error &) {
    }
    return true;
}

bool InstallIconsOperation::undoOperation()
{
    // Only what could not be undone stays recorded: a second undo (perform
    // undoes itself on failure, a rollback may follow) must not move icons
    // that the first one already put back.
    QStringList problems;

    const QStringList files = value(scFiles).toStringList();
    QStringList filesLeft;
    // The i + 1 test keeps a list of odd length from being read past its end.
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString source = files.at(i);
        const QString target = files.at(i + 1);
        // Perform may have removed the source folder, so it is made again before the icon is
        // copied back.
        QDir().mkpath(QFileInfo(source).path());
        QFile targetFile(target);
        // A target that no longer exists is passed over and its pair forgotten. If the copy back
        // or the removal fails, the pair stays recorded.
        if (targetFile.exists() && (!targetFile.copy(source) || !targetFile.remove())) {
            problems.append(QString::fromLatin1("Cannot move file from \"%1\" to \"%2\": %3)")
                .arg(target, source, targetFile.errorString()));
            filesLeft << source << target;
        }
    }
    setValue(scFiles, filesLeft);

    const QStringList backupFiles = value(scBackupFiles).toStringList();
    QStringList backupFilesLeft;
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        const QString target = backupFiles.at(i);
        const QString backupPath = backupFiles.at(i + 1);
        // With the copy gone another undo could not restore it either, so the pair is dropped and
        // only the problem noted.
        if (!QFileInfo::exists(backupPath)) {
            problems.append(QString::fromLatin1("Cannot restore the backup \"%1\" to \"%2\".")
                .arg(backupPath, target));
            continue;
        }
        if (QFileInfo::exists(target))
            deleteFileNowOrLater(target);
        if (!QFile::copy(backupPath, target)) {
            problems.append(QString::fromLatin1("Cannot restore the backup \"%1\" to \"%2\".")
                .arg(backupPath, target));
            backupFilesLeft << target << backupPath;
            continue;
        }
        // The old file is back at this point; a copy that cannot be removed is logged, but its
        // pair is not kept.
        if (!deleteFileNowOrLater(backupPath))
            problems.append(QString::fromLatin1("Cannot remove the backup \"%1\".").arg(backupPath));
    }
    setValue(scBackupFiles, backupFilesLeft);

    const QStringList createdDirectories = value(scCreatedDirectories).toStringList();
    QStringList directoriesLeft;
    for (const QString &directory : createdDirectories) {
        removeSystemGeneratedFiles(directory);
        // rmdir() takes only empty directories, so one that has since received other files stays,
        // and stays recorded.
        if (QDir(directory).exists() && !QDir().rmdir(directory)) {
            problems.append(QString::fromLatin1("Cannot remove directory \"%1\".").arg(directory));
            directoriesLeft.append(directory);
        }
    }
    setValue(scCreatedDirectories, directoriesLeft);

    // Problems end up in the log only: the undo returns true in every case, and the shortened
    // lists are what tells that something was left.
    if (!problems.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Undo of operation" << name() << "with arguments"
            << arguments().join(QLatin1String(", ")) << "had some problems.";
        for (const QString &problem : std::as_const(problems))
            qCWarning(lcInstallerInstallLog).noquote() << problem;
    }
    return true;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

// The icons are moved from the source folder, which goes, into the icon folder;
// undo moves them back and restores what they replaced.
auto InstallIconsOperation::touchedEntries() -> QList<TouchedEntry>
{
    QList<TouchedEntry> entries;
    const QString source = arguments().value(0);
    if (!source.isEmpty())
        entries.append({ TouchedEntry::MovedFrom, source });
    // Until the step chose its folder: the first one it would try.
    const QString directory = hasValue(scDirectory) ? value(scDirectory).toString()
        : QDir(dataDirectoryCandidates(packageManager()).value(0)).filePath(QStringLiteral("icons"));
    entries.append({ TouchedEntry::Folder, directory });
    // Both halves of each pair are listed, so sources, targets and backup copies are all reported;
    // nothing is added here while no file is recorded.
    for (const QString &name : { scFiles, scBackupFiles }) {
        const QStringList pairs = value(name).toStringList();
        for (const QString &path : pairs)
            entries.append({ TouchedEntry::Changed, path });
    }
    return entries;
}

} // namespace Tessel
