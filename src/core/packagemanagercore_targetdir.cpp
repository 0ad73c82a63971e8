// Checks of an installation directory before it is accepted.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "checkeddirectory.h"
#include "checkeddirectorywrapper.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "pathutils.h"
#include "recordjournal.h"
#include "remoteclient.h"
#include "remoteobject.h"
#include "settings.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <QtCore/QSet>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {

namespace {

// The two sets differ only in the blank. The slash is in neither, so path separators pass, while a
// backslash is refused in both. Each expression is built once, on first use.
const QRegularExpression &forbiddenCharacters(bool allowSpace)
{
    static const QRegularExpression withSpace(QStringLiteral("[~<>|?*!@#$%^&:,; \\\\]"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression withoutSpace(QStringLiteral("[~<>|?*!@#$%^&:,;\\\\]"),
        QRegularExpression::CaseInsensitiveOption);
    return allowSpace ? withoutSpace : withSpace;
}

// Whether this process can write the directory, or make it in its nearest
// existing parent, without asking for more rights. Parents are taken off by name
// and looked at by the system, so that a ".." after a link counts where it leads.
bool writableWithoutRights(const QString &directory)
{
    // A relative path is put behind the current directory by plain joining, because cleaning it
    // would resolve ".." by name.
    QString path = directory.startsWith(QLatin1Char('/'))
        ? directory : QDir::currentPath() + QLatin1Char('/') + directory;
    // Trailing slashes have to go first, as cutting the last section of "/opt/app/" would remove
    // only the empty part behind the slash.
    while (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    // With only /opt present, "/opt/app/data" becomes "/opt/app" and then "/opt". When even the
    // first folder is missing, the path runs empty and the root directory is tested.
    while (!path.isEmpty() && !entryExists(path))
        path = path.section(QLatin1Char('/'), 0, -2);
    if (path.isEmpty())
        path = QDir::rootPath();
    // Making an entry in a directory takes both the right to write it and the right to search it.
    // access() judges by the real user of the process, not the effective one.
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

} // namespace

// The checks run from cheap to costly and the first that fails gives the text. An empty result
// means that there is no objection.
QString PackageManagerCore::targetDirWarning(const QString &targetDirectory) const
{
    if (targetDirectory.isEmpty())
        return tr("The installation path cannot be empty, please specify a valid directory.");

    const QDir target(targetDirectory);
    if (target.isRelative())
        return tr("The installation path cannot be relative, please specify an absolute path.");

    const QString nativePath = QDir::toNativeSeparators(target.absolutePath());
    if (!settings().allowNonAsciiCharacters()) {
        for (const QChar character : nativePath) {
            // The whole path is checked, not just its last folder: one "é" (233) in a parent is
            // enough to refuse it.
            if (character.unicode() >= 128) {
                return tr("The path or installation directory contains non ASCII characters. "
                          "This is currently not supported! Please choose a different path or "
                          "installation directory.");
            }
        }
    }

    // The canonical path has its links resolved, so a link that leads to the home directory is
    // refused like the home directory itself. For a directory that does not exist yet it is empty,
    // and the test is skipped.
    const QString canonical = target.canonicalPath();
    if (!canonical.isEmpty()) {
        const QDir resolved(canonical);
        if (resolved == QDir(QDir::rootPath()) || resolved == QDir(QDir::homePath())) {
            return tr("As the install directory is completely deleted on uninstall, installing "
                      "in %1 is forbidden.").arg(QDir::toNativeSeparators(canonical));
        }
    }

    const QRegularExpressionMatch match
        = forbiddenCharacters(settings().allowSpaceInPath()).match(nativePath);
    // The expression matches one character, so the text names the first forbidden one: for
    // "/opt/a&b;c" that is "&".
    if (match.hasMatch()) {
        return tr("The installation path must not contain \"%1\", please specify a valid "
                  "directory.").arg(match.captured(0));
    }
    return d->givenTargetRefusal(targetDirectory);
}

// A directory counts as judged with rights if the run is about to raise them, already has them, or
// could not write the directory without them. The last case covers a run that will have to raise
// its rights later to install there.
bool PackageManagerCorePrivate::judgedWithRights(const QString &directory, bool elevating) const
{
    return elevating || m_core->hasAdminRights() || !writableWithoutRights(directory);
}

QString PackageManagerCorePrivate::untrustedDirectoryRefusal(const QString &directory,
    bool elevating) const
{
    // Without rights in play an ordinary user's own directory is not examined, and the empty
    // result means that there is no objection.
    if (!judgedWithRights(directory, elevating))
        return QString();
    return untrustedEntryRefusal(directory, false);
}

QString PackageManagerCorePrivate::givenTargetRefusal(const QString &directory,
    bool elevating) const
{
    const QString untrusted = untrustedDirectoryRefusal(directory, elevating);
    if (!untrusted.isEmpty())
        return untrusted;
    // Some steps write through the path as given, others clean it first: with a
    // link before a "..", that would be two folders.
    if (judgedWithRights(directory, elevating) && hasDotSegment(directory)) {
        return PackageManagerCore::tr("The folder %1 is given with . or .. in its path. A run with "
            "administrator rights does not install into or run from such a path: give the path "
            "without them.").arg(native(directory));
    }
    return QString();
}

QString PackageManagerCorePrivate::checkedFolderRefusal(const CheckedDirectory &folder) const
{
    // Both folder classes report the same five values, so this overload and the next only pass
    // them on, and a refusal reads the same with or without the helper.
    return checkedFolderRefusal(folder.failure(), folder.entry(), folder.owner(), folder.error(),
        folder.path());
}

QString PackageManagerCorePrivate::checkedFolderRefusal(const CheckedDirectoryWrapper &folder) const
{
    return checkedFolderRefusal(folder.failure(), folder.entry(), folder.owner(), folder.error(),
        folder.path());
}

// Expects a folder that was refused or lost and always returns a text, even for Failure::None, so
// an empty result cannot be used here to mean acceptance.
QString PackageManagerCorePrivate::checkedFolderRefusal(CheckedDirectory::Failure failure,
    const QString &entry, const QString &owner, int error, const QString &path) const
{
    switch (failure) {
    case CheckedDirectory::Failure::Changeable: {
        const QString refusal = othersCanChangeSentence(entry, owner, 0) + QLatin1Char(' ')
            + PackageManagerCore::tr("A run with administrator rights does not install into or "
                "run from such a folder.");
        // The advice on a way out is added only when there is one, to avoid a trailing blank.
        const QString wayOut = elevatedRunWayOut();
        return wayOut.isEmpty() ? refusal : refusal + QLatin1Char(' ') + wayOut;
    }
    case CheckedDirectory::Failure::Unchecked:
        return PackageManagerCore::tr("The folder %1 cannot be checked for changes by other users: "
            "%2. A run with administrator rights does not install into or run from such a folder.")
            .arg(native(entry), systemErrorString(error));
    case CheckedDirectory::Failure::NotMade:
        return QCoreApplication::translate("Tessel", "Cannot create directory \"%1\": %2")
            .arg(native(entry), systemErrorString(error));
    // Both cases leave the switch for the common text below it, which names the whole folder path
    // instead of a single entry.
    case CheckedDirectory::Failure::Replaced:
    case CheckedDirectory::Failure::None:
        break;
    }
    return PackageManagerCore::tr("The folder %1 was removed or replaced while the run worked in "
        "it. A run with administrator rights does not install into or run from such a folder.")
        .arg(native(path));
}

QString PackageManagerCorePrivate::unlockedTargetRefusal() const
{
    // The folder opened through the helper comes first, then the one opened by this process. With
    // neither, the plain target directory is named in the text for a lost folder.
    if (m_helperTarget)
        return checkedFolderRefusal(*m_helperTarget);
    if (m_checkedTarget)
        return checkedFolderRefusal(*m_checkedTarget);
    return checkedFolderRefusal(CheckedDirectory::Failure::None, QString(), QString(), 0, targetDir());
}

void PackageManagerCorePrivate::openCheckedTarget(const QString &target)
{
    // The folder is held locally until it has passed, so m_checkedTarget is never set to one that
    // was refused.
    auto folder = std::make_unique<CheckedDirectory>();
    // What the target already holds is judged too: root's files would otherwise go
    // into a folder another user may swap.
    if (!folder->open(target, ::geteuid(), CheckedDirectory::Making::MakeMissing)
        || !folder->judgeContents()) {
        // The flag is set before the throw, so that whoever handles the error can see from it that
        // the target was refused.
        m_targetRefused = true;
        throw Error(checkedFolderRefusal(*folder));
    }
    // Folders made on the way are logged only after the whole check has passed.
    for (const QString &made : folder->made()) {
        qCDebug(lcInstallerInstallLog).noquote() << "Made the directory"
            << QDir::toNativeSeparators(made);
    }
    m_checkedTarget = std::move(folder);
}

void PackageManagerCorePrivate::openTargetThroughHelper(const QString &target)
{
    // Follows the same steps as openCheckedTarget(), but with the wrapper, and the result goes to
    // m_helperTarget, which checkTargetInPlace() tests apart from m_checkedTarget.
    auto folder = std::make_unique<CheckedDirectoryWrapper>();
    if (!folder->open(target, CheckedDirectory::Making::MakeMissing, true)) {
        m_targetRefused = true;
        throw Error(checkedFolderRefusal(*folder));
    }
    for (const QString &made : folder->made()) {
        qCDebug(lcInstallerInstallLog).noquote() << "Made the directory"
            << QDir::toNativeSeparators(made);
    }
    m_helperTarget = std::move(folder);
}

void PackageManagerCorePrivate::checkTargetInPlace() const
{
    // Does nothing as long as no target was opened. Otherwise the folder that is held must still
    // be the one found at its path, or the run stops with an Error.
    if (m_checkedTarget && !m_checkedTarget->stillAtPath())
        throw Error(checkedFolderRefusal(*m_checkedTarget));
    if (m_helperTarget && !m_helperTarget->stillAtPath()) {
        // A helper that stopped answering cannot say where the folder is.
        if (RemoteClient::instance().isUnresponsive())
            throw Error(RemoteObject::lostHelperText());
        throw Error(checkedFolderRefusal(CheckedDirectory::Failure::Replaced, QString(), QString(), 0,
            m_helperTarget->path()));
    }
}

namespace {

QString configuredToolName(const Settings &settings)
{
    const QString name = settings.maintenanceToolName();
    // Without a name the test would look at the directory itself.
    return name.isEmpty() ? QStringLiteral("maintenancetool") : name;
}

} // namespace

bool PackageManagerCorePrivate::isLeftByKilledInstall(const QString &targetDirectory) const
{
    const QString name = configurationFileName();
    // The name is appended to the target path, so one that is not a plain segment could lead out
    // of the directory; it counts as no sign of a killed install.
    if (!isPlainPathSegment(name))
        return false;
    const QString record = targetDirectory + QLatin1Char('/') + name;
    // The sign is a journal without its record. Once the record exists, the directory counts as an
    // ordinary installation, whatever journal lies beside it.
    return !entryExists(record) && entryExists(RecordJournal::pathFor(record));
}

bool PackageManagerCorePrivate::isLeftByKilledPurge(const QString &targetDirectory) const
{
    const QString name = configurationFileName();
    QString toolName = configuredToolName(m_core->settings());
    // Both names become part of a path below, so both have to be plain segments before any entry
    // is looked up.
    if (!isPlainPathSegment(name) || !isPlainPathSegment(toolName))
        return false;
    if (isInBundle(QCoreApplication::applicationDirPath()))
        toolName += QLatin1String(".app/Contents/MacOS/") + toolName;
    // Only a record that no other user could have written says whose the rest is.
    const QFileInfo record(targetDirectory + QLatin1Char('/') + name + QLatin1String(".purge"));
    // All four conditions are needed: a regular file that is no link, owned by the effective user
    // or root, not writable by group or others, and no maintenance tool left. While the tool is
    // present, the directory still holds an installation.
    return record.isFile() && !record.isSymLink()
        && (record.ownerId() == ::geteuid() || record.ownerId() == 0)
        && !(record.permissions() & (QFile::WriteGroup | QFile::WriteOther))
        && !entryExists(targetDirectory + QLatin1Char('/') + toolName);
}

// False means that the stored data must not be used at all. True means that it may be used, even
// if the list is empty or only part of it could be read.
bool PackageManagerCorePrivate::killedInstallOperations(const QString &targetDirectory,
    QList<OperationBlob> *blobs) const
{
    blobs->clear();
    // What follows from the stored data removes files: only data that no other
    // user could have changed is followed.
    const auto trusted = [](const QString &path, QFile::Permissions unsafe) {
        // Owner and permissions are read through a link, so a link is refused before they can
        // vouch for it.
        const QFileInfo info(path);
        return !info.isSymLink() && (info.ownerId() == ::geteuid() || info.ownerId() == 0)
            && !(info.permissions() & unsafe);
    };
    const QString toolName = m_data.settings().maintenanceToolName();
    if (!isPlainPathSegment(toolName))
        return false;
    const QString dataFile = targetDirectory + QLatin1Char('/') + toolName + QLatin1String(".dat");
    const QString journal = RecordJournal::pathFor(dataFile);
    const QFile::Permissions othersWrite = QFile::WriteGroup | QFile::WriteOther;
    // Files that do not exist are not judged, as either may be missing. One bad entry is enough to
    // refuse the whole set: a data file with mode 0664 fails because its group may write it.
    if (!trusted(targetDirectory, QFile::WriteOther)
        || (entryExists(dataFile) && !trusted(dataFile, othersWrite))
        || (entryExists(journal) && !trusted(journal, othersWrite))) {
        qCWarning(lcInstallerInstallLog).noquote() << "Not following the operations that a "
            "killed install left in" << QDir::toNativeSeparators(targetDirectory)
            << ": its files may have been changed by another user.";
        return false;
    }
    // No data file is not an error: the list stays empty and the caller carries on with no
    // operations.
    if (!QFileInfo(dataFile).isFile())
        return true;
    // An unreadable data file is only logged, and the operations from its journal are still added
    // after those read so far.
    try {
        QFile file(dataFile);
        openForRead(&file);
        ResourceCollectionManager manager;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&file, blobs, &manager, &marker, DataFileCookie);
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
    }
    *blobs += journalledOperations(dataFile);
    return true;
}

namespace {

// Whether the entry is the killed install's: named by its operations, or a
// directory on the way to what they name. A directory only when all it holds is
// too; a link is never followed.
bool isKilledInstallEntry(const QString &path, const QSet<QString> &named,
    const QSet<QString> &onTheWay)
{
    const bool isNamed = named.contains(path);
    if (!isNamed && !onTheWay.contains(path))
        return false;
    const QFileInfo info(path);
    // For a file or a link only being named counts. One that merely stands where a directory on
    // the way was expected is not the install's.
    if (info.isSymLink() || !info.isDir())
        return isNamed;
    const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
        | QDir::NoDotAndDotDot);
    // One foreign entry at any depth keeps the whole directory. If the operations name /t/bin/app
    // and the user has added /t/bin/notes, then "bin" is not taken as the install's.
    return std::all_of(entries.cbegin(), entries.cend(), [&](const QString &name) {
        return isKilledInstallEntry(path + QLatin1Char('/') + name, named, onTheWay);
    });
}

timespec changeTime(const QString &path)
{
    struct stat status {};
    // A missing entry gives time zero, which is later than nothing and so cannot raise the bound
    // that the caller is looking for.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return timespec {};
    // The change time is used because, unlike the modification time, a program cannot set it to a
    // value of its choice.
    return status.st_ctim;
}

bool later(const timespec &a, const timespec &b)
{
    // Equal times are not later, so an entry changed at the very moment of the last record still
    // counts as the run's.
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The entry, and all a folder holds, last changed no later than bound; a link is
// never followed.
bool changedBy(const QString &path, const timespec &bound)
{
    struct stat status {};
    // An entry that cannot be examined counts as changed too late, and so stays the user's.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0
        || later(status.st_ctim, bound)) {
        return false;
    }
    // lstat() looks at a link itself, so a link to a directory ends here and its target is not
    // searched.
    if (!S_ISDIR(status.st_mode))
        return true;
    const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::System
        | QDir::Hidden | QDir::NoDotAndDotDot);
    return std::all_of(entries.cbegin(), entries.cend(), [&](const QString &name) {
        return changedBy(path + QLatin1Char('/') + name, bound);
    });
}

} // namespace

// Of the given entry names, returns those that belong to the killed install. First the stored
// operations are replayed as data, without performing them, to collect the paths they made. Then
// the folders leading to those paths are added, and at last each entry is judged by name or, in a
// target the run made, by time.
QStringList PackageManagerCorePrivate::killedInstallEntries(const QString &targetDirectory,
    const QStringList &entries) const
{
    QList<OperationBlob> blobs;
    if (!killedInstallOperations(targetDirectory, &blobs))
        return QStringList();
    // Paths are compared as plain strings further down, so the base must be absolute and clean
    // before names are joined to it.
    const QString base = QDir::cleanPath(QFileInfo(targetDirectory).absoluteFilePath());
    QSet<QString> named;
    bool madeTarget = false;
    for (const OperationBlob &blob : std::as_const(blobs)) {
        const std::unique_ptr<LumoUpdater::UpdateOperation> operation(
            LumoUpdater::UpdateOperationFactory::instance().create(blob.name, m_core));
        // An operation that is not known here, or whose stored form cannot be read, is skipped.
        // What it made is then not named and can count only by its time.
        if (!operation)
            continue;
        operation->setRelocationBase(base);
        if (!operation->fromXml(blob.xml))
            continue;
        if (operation->name() == QLatin1String("Mkdir")
            && operation->value(QStringLiteral("uninstall-only")).toBool()) {
            // The run made the target if it made a directory that covers it. For the base
            // /opt/app, a stored "createddir" of /opt is enough, because the target below it
            // cannot be older.
            const QString created = QDir::cleanPath(
                rebasePath(operation->value(QStringLiteral("createddir")).toString(), base));
            if (!created.isEmpty() && isPathInside(base, created, true))
                madeTarget = true;
        }
        const QStringList paths = operation->createdPaths();
        for (const QString &path : paths)
            named.insert(path);
    }
    QSet<QString> onTheWay;
    for (const QString &path : std::as_const(named)) {
        if (!isPathInside(path, base, false))
            continue;
        // For the base /opt/app and the path /opt/app/lib/x/a.so this adds /opt/app/lib/x and
        // /opt/app/lib. The climb stops at the base, or at a folder already noted, whose parents
        // were added with it.
        for (QString parent = QFileInfo(path).path(); parent != base && !onTheWay.contains(parent);
             parent = QFileInfo(parent).path()) {
            onTheWay.insert(parent);
        }
    }
    // In a target the run made, what its steps left unnamed (a command's log, say)
    // is the run's when it was there by the run's last record; the rollback
    // removes only what the steps named.
    timespec lastRecord {};
    // The bound is the latest change among the run's own files. If they changed at 100 and 140, an
    // entry from 120 counts as the run's and one from 150 as the user's. Without madeTarget the
    // bound is not used.
    if (madeTarget) {
        const QStringList own = ownTargetEntries();
        for (const QString &name : own) {
            const timespec changed = changeTime(base + QLatin1Char('/') + name);
            if (later(changed, lastRecord))
                lastRecord = changed;
        }
    }
    QStringList killedRuns;
    for (const QString &name : entries) {
        const QString path = base + QLatin1Char('/') + name;
        if (isKilledInstallEntry(path, named, onTheWay)
            || (madeTarget && changedBy(path, lastRecord))) {
            killedRuns.append(name);
        }
    }
    return killedRuns;
}

QStringList PackageManagerCorePrivate::ownTargetEntries() const
{
    const Settings &settings = m_core->settings();
    const QString tool = configuredToolName(settings);
    const QString record = configurationFileName();
    // The names are top-level entries of the target, which is why the journal's path is cut to its
    // last part. The list serves both as the filter in installationAllowedToDirectory() and as the
    // source of the time bound above, so a file the run keeps in the target but that is missing
    // here would be taken for the user's.
    QStringList names { record, RecordJournal::pathFor(record).section(QLatin1Char('/'), -1),
        record + QLatin1String(".lock"), record + QLatin1String(".purge"), tool + QLatin1String(".dat"),
        tool + QLatin1String(".dat.journal"), tool + QLatin1String(".dat.new"),
        settings.maintenanceToolIniFile(), QStringLiteral("network.xml"),
        m_core->value(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt")),
        QStringLiteral("installerResources") };
    names.append(isInBundle(QCoreApplication::applicationDirPath()) ? tool + QLatin1String(".app")
                                                                   : tool);
    return names;
}

// An empty result means no refusal. The identifier may be null and is written only together with a
// refusal; it names the message box that shows the text.
QString PackageManagerCorePrivate::targetDirectoryRefusal(const QString &targetDirectory,
    QString *identifier) const
{
    // Trust is judged before anything in the directory is looked at, so an untrusted directory is
    // reported as such even if it also holds an installation.
    const QString untrusted = givenTargetRefusal(targetDirectory);
    if (!untrusted.isEmpty()) {
        if (identifier)
            *identifier = QLatin1String("UntrustedTargetDirectory");
        return untrusted;
    }
    const QFileInfo info(targetDirectory);
    if (info.isDir()) {
        QString toolName = configuredToolName(m_core->settings());
        if (isInBundle(QCoreApplication::applicationDirPath()))
            toolName += QLatin1String(".app/Contents/MacOS/") + toolName;
        // The tool of a killed install is no installation: the next install
        // finishes its rollback first.
        if (entryExists(targetDirectory + QLatin1Char('/') + toolName)
            && !isLeftByKilledInstall(targetDirectory)) {
            if (identifier)
                *identifier = QLatin1String("TargetDirectoryInUse");
            return PackageManagerCore::tr("The directory you selected already exists and "
                "contains an installation. Choose a different target for installation.");
        }
        return QString();
    }
    // A link to an existing directory was handled above, since isDir() follows links. What arrives
    // here is a file, a link to one, or a link that leads nowhere.
    if (info.isFile() || info.isSymLink()) {
        if (identifier)
            *identifier = QLatin1String("WrongTargetDirectory");
        return PackageManagerCore::tr("You have selected an existing file or symlink, please "
            "choose a different target for installation.");
    }
    return QString();
}

// A path that does not exist, or a directory left empty after filtering, is accepted without a
// question. Otherwise a refusal is shown and ends the matter, and a directory that is merely not
// empty is left to the user's answer.
bool PackageManagerCore::installationAllowedToDirectory(const QString &targetDirectory)
{
    if (!entryExists(targetDirectory))
        return true;

    const QFileInfo info(targetDirectory);
    // Hidden entries do not count: the uninstallation removes the directory only
    // once it is empty, so they outlive it. System entries do, since a dangling
    // link is one, and a dangling maintenance tool link marks an installation.
    if (info.isDir()) {
        QStringList entries = QDir(targetDirectory).entryList(QDir::AllEntries | QDir::System
            | QDir::NoDotAndDotDot);
        // What a killed install kept for itself, or put down as its stored
        // operations tell, is nothing of the user's; nor is what a killed purge
        // left of the tool's own entries (its steps were all undone by then).
        const bool killedInstall = d->isLeftByKilledInstall(targetDirectory);
        if (killedInstall || d->isLeftByKilledPurge(targetDirectory)) {
            // The run's own entries are taken out first, by name alone, so that the costlier
            // reading of stored operations is needed only if something remains.
            const QStringList own = d->ownTargetEntries();
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                              [&own](const QString &name) { return own.contains(name); }),
                entries.end());
            // Only a killed install has stored operations to follow. After a killed purge,
            // anything besides the tool's own entries still counts as the user's.
            if (killedInstall && !entries.isEmpty()) {
                const QStringList killedRuns = d->killedInstallEntries(targetDirectory, entries);
                entries.erase(std::remove_if(entries.begin(), entries.end(),
                                  [&killedRuns](const QString &name) { return killedRuns.contains(name); }),
                    entries.end());
            }
        }
        if (entries.isEmpty())
            return true;
    }

    QString identifier;
    const QString refusal = d->targetDirectoryRefusal(targetDirectory, &identifier);
    if (!refusal.isEmpty()) {
        // Whatever answers the box, the directory is refused.
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), identifier,
            tr("Error"), refusal, QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    if (info.isDir()) {
        // Only an explicit Yes lets the installation go on; any other answer keeps the directory
        // from being used.
        return MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("OverwriteTargetDirectory"), tr("Warning"),
            tr("You have selected an existing, non-empty directory for installation.\nNote "
               "that it will be completely wiped on uninstallation of this application.\nIt "
               "is not advisable to install into this directory as installation might "
               "fail.\nDo you want to continue?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) == QMessageBox::Yes;
    }
    return true;
}

} // namespace Tessel
