#include "copydirectoryoperation.h"

#include "entrywriters.h"
#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QSet>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Tessel {

static const QString scFiles = QStringLiteral("files");
static const QString scCreatedDirs = QStringLiteral("createddirs");
static const QString scForceOverwrite = QStringLiteral("forceOverwrite");

// Creates path with its missing parents and records each directory it made,
// the deepest first.
static bool makePath(const QString &path, QStringList *created)
{
    QStringList missing;
    for (QString dir = QDir::cleanPath(path); !entryExists(dir); dir = QFileInfo(dir).path())
        missing.prepend(dir);
    if (!QDir().mkpath(path))
        return false;
    for (const QString &dir : std::as_const(missing))
        created->prepend(dir);
    return true;
}

CopyDirectoryOperation::CopyDirectoryOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CopyDirectory"));
}

CopyDirectoryOperation::~CopyDirectoryOperation()
{
    // What an overwrite replaced is kept only for this step's own rollback.
    for (const QString &aside : std::as_const(m_replaced))
        deleteFileNowOrLater(aside);
}

namespace {

// Where each item of the source tree goes: the rule of perform, without writing.
struct CopyPlace
{
    QString item;
    QString target;
};

} // namespace

// The paths of earlier that exist and are not in the list already.
static QStringList stillThere(const QStringList &earlier, const QStringList &list)
{
    const QSet<QString> listed(list.cbegin(), list.cend());
    QStringList kept;
    for (const QString &path : earlier) {
        if (!listed.contains(path) && entryExists(path))
            kept.append(path);
    }
    return kept;
}

static QList<CopyPlace> copyPlaces(const QString &source, const QString &target)
{
    const QDir sourceBase = QFileInfo(source).absoluteDir();
    const QDir targetBase = QFileInfo(target).absoluteDir();
    // The tree is listed before anything is written, so that a target inside
    // the source never feeds the walk with its own copies.
    QList<CopyPlace> places;
    QDirIterator it(QFileInfo(source).absoluteFilePath(),
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString item = it.next();
        places.append({ item, targetBase.absoluteFilePath(sourceBase.relativeFilePath(item)) });
    }
    return places;
}

// What perform will make is stored with the step before it runs: a kill during
// it leaves nothing its undo does not know of. Only what is not there yet, so
// that nothing that was there before is taken for the step's.
void CopyDirectoryOperation::backup()
{
    const QStringList args = parsePerformOperationArguments();
    if (args.size() < 2 || args.size() > 3 || !QFileInfo(args.at(0)).isDir()
        || !QFileInfo(args.at(1)).isDir()) {
        return;
    }
    QStringList files;
    QStringList createdDirs;
    QSet<QString> recorded;
    const auto missingUpTo = [&createdDirs, &recorded](const QString &path) {
        QStringList missing;
        for (QString dir = QDir::cleanPath(path); !recorded.contains(dir) && !entryExists(dir);
             dir = QFileInfo(dir).path()) {
            missing.prepend(dir);
        }
        for (const QString &dir : std::as_const(missing)) {
            createdDirs.prepend(dir);
            recorded.insert(dir);
        }
    };
    const QList<CopyPlace> places = copyPlaces(args.at(0), args.at(1));
    for (const CopyPlace &place : places) {
        const QFileInfo info(place.item);
        if (info.isDir() && !info.isSymLink()) {
            missingUpTo(place.target);
        } else if (!entryExists(place.target)) {
            missingUpTo(QFileInfo(place.target).path());
            files.prepend(place.target);
        }
    }
    setValue(scFiles, files + stillThere(value(scFiles).toStringList(), files));
    setValue(scCreatedDirs, createdDirs + stillThere(value(scCreatedDirs).toStringList(), createdDirs));
}

auto CopyDirectoryOperation::touchedEntries() -> QList<TouchedEntry>
{
    QList<TouchedEntry> entries { { TouchedEntry::Changed, parsePerformOperationArguments().value(1) } };
    const QStringList files = value(scFiles).toStringList();
    for (const QString &file : files)
        entries.append({ TouchedEntry::Written, file });
    return entries;
}

QStringList CopyDirectoryOperation::createdPaths()
{
    QStringList paths;
    for (const QString &name : { scFiles, scCreatedDirs }) {
        const QStringList list = value(name).toStringList();
        for (const QString &path : list)
            paths.append(QDir::cleanPath(path));
    }
    return paths;
}

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(2, 3, tr("<source> <target> [\"forceOverwrite\"]")))
        return false;

    const QStringList args = parsePerformOperationArguments();
    if (args.size() == 3 && args.at(2) != scForceOverwrite) {
        setError(InvalidArguments, tr("Invalid argument in %1: Third argument needs to be "
            "forceOverwrite, if specified.").arg(name()));
        return false;
    }
    const bool overwrite = args.size() == 3;

    for (const QString &dir : { args.at(0), args.at(1) }) {
        const QFileInfo info(dir);
        if (!info.exists() || !info.isDir()) {
            setError(InvalidArguments, tr("Invalid argument in %1: Directory \"%2\" is invalid.")
                .arg(name(), QDir::toNativeSeparators(info.absolutePath())));
            return false;
        }
    }

    const QDir sourceBase = QFileInfo(args.at(0)).absoluteDir();
    const QDir targetBase = QFileInfo(args.at(1)).absoluteDir();
    const QList<CopyPlace> places = copyPlaces(args.at(0), args.at(1));

    QStringList files;
    QStringList createdDirs;
    // Performed again after an undo cut short, what an earlier perform copied
    // and is still there stays the step's.
    const QStringList earlierFiles = value(scFiles).toStringList();
    const QStringList earlierDirs = value(scCreatedDirs).toStringList();
    const auto store = qScopeGuard([&] {
        setValue(scFiles, files + stillThere(earlierFiles, files));
        setValue(scCreatedDirs, createdDirs + stillThere(earlierDirs, createdDirs));
    });

    for (const CopyPlace &place : places) {
        const QFileInfo info(place.item);
        const QString absolute = sourceBase.absoluteFilePath(place.item);
        const QString &target = place.target;

        if (info.isSymLink()) {
            QString linkTarget = info.symLinkTarget();
            // A link into the copied tree points into the copy.
            if (isPathInside(linkTarget, sourceBase.absolutePath(), true))
                linkTarget = targetBase.absoluteFilePath(sourceBase.relativeFilePath(linkTarget));
            if (makePath(QFileInfo(target).path(), &createdDirs)
                    && QFile::link(linkTarget, target)) {
                files.prepend(target);
                emit outputTextChanged(target);
            }
        } else if (info.isDir()) {
            if (!makePath(target, &createdDirs)) {
                setError(InvalidArguments, tr("Cannot create directory \"%1\".")
                    .arg(QDir::toNativeSeparators(target)));
                return false;
            }
        } else {
            // The package's earlier copy left the file to another installed package's
            // later step: it stays that one's, which copies this one there when it goes.
            if (entryExists(target) && LumoUpdater::EntryWriters::goUnder(this, target)) {
                files.prepend(target);
                continue;
            }
            if (overwrite && entryExists(target)) {
                const QString aside = LumoUpdater::backupFileName(target);
                if (aside.isEmpty() || !QFile::rename(target, aside)) {
                    setError(UserDefinedError, tr("Failed to overwrite \"%1\".")
                        .arg(QDir::toNativeSeparators(target)));
                    return false;
                }
                m_replaced.insert(QDir::cleanPath(target), aside);
            }
            QFile file(absolute);
            if (!makePath(QFileInfo(target).path(), &createdDirs) || !file.copy(target)) {
                setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3")
                    .arg(QDir::toNativeSeparators(absolute), QDir::toNativeSeparators(target),
                         file.errorString()));
                return false;
            }
            files.prepend(target);
            emit outputTextChanged(target);
        }
    }
    return true;
}

bool CopyDirectoryOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    if (!checkArgumentCount(2, 3))
        return false;

    const QStringList files = value(scFiles).toStringList();
    // What a later step of an installed package wrote too stays for that one.
    const QSet<QString> later = LumoUpdater::EntryWriters::writtenLater(this, files);
    for (const QString &file : files) {
        const QString aside = m_replaced.take(QDir::cleanPath(file));
        if (later.contains(file) || LumoUpdater::EntryWriters::isUnder(this, file)) {
            if (!aside.isEmpty())
                deleteFileNowOrLater(aside);
            continue;
        }
        // A file removed since is simply gone already.
        if (entryExists(file) && !QFile::remove(file)) {
            setError(InvalidArguments, tr("Cannot remove file \"%1\".")
                .arg(QDir::toNativeSeparators(file)));
            return false;
        }
        // What the copy replaced comes back.
        if (!aside.isEmpty() && !QFile::rename(aside, file)) {
            setError(UserDefinedError, tr("Cannot restore backup file into \"%1\".")
                .arg(QDir::toNativeSeparators(file)));
            return false;
        }
        if (!writeAgainUnder(file))
            return false;
        emit outputTextChanged(file);
    }
    // Only directories the copy made go, and only when nothing else lives there.
    const QStringList dirs = value(scCreatedDirs).toStringList();
    for (const QString &dir : dirs)
        QDir().rmdir(dir);

    setValue(scFiles, QStringList());
    setValue(scCreatedDirs, QStringList());
    return true;
}

bool CopyDirectoryOperation::writeAgainUnder(const QString &file)
{
    auto *const under = dynamic_cast<CopyDirectoryOperation *>(
        LumoUpdater::EntryWriters::surfacing(this, file));
    if (!under)
        return true;
    const QStringList args = under->parsePerformOperationArguments();
    if (args.size() < 2)
        return true;
    const QString wanted = QDir::cleanPath(file);
    const QList<CopyPlace> places = copyPlaces(args.at(0), args.at(1));
    for (const CopyPlace &place : places) {
        if (QDir::cleanPath(place.target) != wanted)
            continue;
        const QFileInfo info(place.item);
        QFile item(place.item);
        const bool copied = info.isSymLink() ? QFile::link(info.symLinkTarget(), place.target)
                                             : item.copy(place.target);
        if (!copied) {
            setError(UserDefinedError, tr("Cannot copy file \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(place.item), QDir::toNativeSeparators(place.target),
                     item.errorString()));
            return false;
        }
        break;
    }
    return true;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

} // namespace Tessel
