#include "mkdiroperation.h"

#include "entrywriters.h"
#include "errors.h"
#include "fileutils.h"
#include "packagemanagercore.h"
#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <cerrno>

namespace LumoUpdater {

static const QString scCreatedDir = QStringLiteral("createddir");

// Perform creates relative paths below the root directory; every step looks at
// the same place.
static QString directoryArgument(const QString &argument)
{
    if (argument.isEmpty())
        return argument;
    return QDir::root().absoluteFilePath(argument);
}

// Removes the tree as far as it holds nothing but (with force) files and links;
// links are removed, never followed.
static bool removeCreatedTree(const QString &path, QString *errorString, bool force,
                              const QStringList &ignoreFiles)
{
    const QDir::Filters filters = QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot;
    const QFileInfoList entries = QDir(path).entryInfoList(filters, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!entry.isDir() || entry.isSymLink()) {
            if (force && !ignoreFiles.contains(entry.absoluteFilePath())
                && !QFile::remove(entry.filePath())) {
                return false;
            }
        } else {
            removeCreatedTree(entry.filePath(), errorString, force, ignoreFiles);
        }
    }

    Tessel::removeSystemGeneratedFiles(path);
    // The reason comes from the engine that tried: through the helper errno tells nothing.
    const QString error = Tessel::removeEmptyDirectory(path);
    if (error.isEmpty())
        return true;
    // An empty folder that stays (made immutable, say) is not removed.
    if (!Tessel::entryExists(path)
        || (!ignoreFiles.isEmpty() && QDir(path).entryList(filters).count() == ignoreFiles.count())) {
        return true;
    }
    if (errorString)
        *errorString = error;
    return false;
}

MkdirOperation::MkdirOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Mkdir"));
}

MkdirOperation::~MkdirOperation() = default;

void MkdirOperation::backup()
{
    QString path = directoryArgument(arguments().value(0));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));

    // The topmost directory that perform will create.
    QDir createdDir = QDir::root();
    for (int e = 1; ; ++e) {
        const QString section = path.section(QLatin1Char('/'), 0, e);
        if (!QDir(section).exists()) {
            createdDir = QDir(section);
            break;
        }
        if (section == path)
            break;
    }
    setValue(scCreatedDir, createdDir.absolutePath());
}

bool MkdirOperation::performOperation()
{
    if (!checkArgumentCount(1, 3, tr("<directory to create> [UNDOOPERATION, \"\"]")))
        return false;

    const QString dirName = arguments().at(0);
    try {
        Tessel::mkpath(QDir::root().absoluteFilePath(dirName));
    } catch (const Tessel::Error &error) {
        setError(UserDefinedError, error.message());
        return false;
    }
    return true;
}

QStringList MkdirOperation::createdPaths()
{
    const QString createdDir = value(scCreatedDir).toString();
    if (createdDir.isEmpty() || value(QStringLiteral("uninstall-only")).toBool())
        return QStringList();
    return QStringList { QDir::cleanPath(createdDir) };
}

bool MkdirOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    QString createdDir = value(scCreatedDir).toString();
    if (Tessel::PackageManagerCore *core = packageManager())
        createdDir = Tessel::rebasePath(createdDir, core->value(QStringLiteral("TargetDir")));
    if (createdDir.isEmpty())
        createdDir = directoryArgument(arguments().value(0));

    const bool forceRemoval = value(QStringLiteral("forceremoval")).toBool();
    if (value(QStringLiteral("uninstall-only")).toBool())
        createdDir = directoryArgument(arguments().value(0));

    if (createdDir.isEmpty() || QDir(createdDir) == QDir::root())
        return true;
    if (!QDir(createdDir).exists())
        return true;

    if (!forceRemoval && !value(QStringLiteral("uninstall-only")).toBool())
        return removeCreatedFolders(createdDir);

    QString errorString;
    const bool result = removeCreatedTree(createdDir, &errorString, forceRemoval, QStringList());
    if (!result) {
        if (errorString.isEmpty())
            errorString = Tessel::systemErrorString(errno);
        setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(createdDir), errorString));
    }
    return result;
}

// The folders from the one asked for up to the topmost the step made.
QStringList MkdirOperation::createdFolders(const QString &createdDir) const
{
    const QString top = QDir::cleanPath(createdDir);
    QString folder = QDir::cleanPath(directoryArgument(arguments().value(0)));
    if (!Tessel::isPathInside(folder, top, true))
        return QStringList { top };
    QStringList folders;
    for (; folder != top; folder = QFileInfo(folder).absolutePath())
        folders.append(folder);
    folders.append(top);
    return folders;
}

// The folder asked for, then those the step made (another step may make them too).
auto MkdirOperation::touchedEntries() -> QList<TouchedEntry>
{
    QList<TouchedEntry> entries;
    const QString directory = parsePerformOperationArguments().value(0);
    if (!directory.isEmpty())
        entries.append({ TouchedEntry::Folder, QDir::root().absoluteFilePath(directory) });
    if (value(QStringLiteral("uninstall-only")).toBool())
        return entries;
    QString createdDir = value(scCreatedDir).toString();
    if (Tessel::PackageManagerCore *core = packageManager())
        createdDir = Tessel::rebasePath(createdDir, core->value(QStringLiteral("TargetDir")));
    if (createdDir.isEmpty() || QDir(createdDir) == QDir::root())
        return entries;
    const QStringList folders = createdFolders(createdDir);
    for (const QString &folder : folders)
        entries.append({ TouchedEntry::Written, folder });
    return entries;
}

// Deepest first, each only while it is empty and no later step asked for it:
// the folders others made beside or below stay, with the folders that hold them.
bool MkdirOperation::removeCreatedFolders(const QString &createdDir)
{
    const QStringList folders = createdFolders(createdDir);
    for (const QString &folder : folders) {
        if (!Tessel::entryExists(folder))
            continue;
        if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink()
            || EntryWriters::laterWriter(this, folder)) {
            return true;
        }
        Tessel::removeSystemGeneratedFiles(folder);
        const QDir::Filters filters = QDir::AllEntries | QDir::Hidden | QDir::System
            | QDir::NoDotAndDotDot;
        // Folders of others (a package's, the user's) keep it, and the ones above
        // it; anything else in it is named, as what the removal leaves.
        const QFileInfoList entries = QDir(folder).entryInfoList(filters, QDir::Unsorted);
        if (!entries.isEmpty() && std::all_of(entries.cbegin(), entries.cend(),
                [](const QFileInfo &entry) { return entry.isDir() && !entry.isSymLink(); })) {
            continue;
        }
        const QString error = Tessel::removeEmptyDirectory(folder);
        if (!error.isEmpty() && Tessel::entryExists(folder)) {
            setError(UserDefinedError, tr("Cannot remove directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(folder), error));
            return false;
        }
    }
    return true;
}

bool MkdirOperation::testOperation()
{
    return true;
}

} // namespace LumoUpdater
