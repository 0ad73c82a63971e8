#include "copydirectoryoperation.h"

#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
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

void CopyDirectoryOperation::backup()
{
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

    // The tree is listed before anything is written, so that a target inside
    // the source never feeds the walk with its own copies.
    QStringList items;
    QDirIterator it(QFileInfo(args.at(0)).absoluteFilePath(),
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        items.append(it.next());

    QStringList files;
    QStringList createdDirs;
    const auto store = qScopeGuard([&] {
        setValue(scFiles, files);
        setValue(scCreatedDirs, createdDirs);
    });

    for (const QString &item : std::as_const(items)) {
        const QFileInfo info(item);
        const QString absolute = sourceBase.absoluteFilePath(item);
        const QString target = targetBase.absoluteFilePath(sourceBase.relativeFilePath(item));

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
            if (overwrite && entryExists(target) && !deleteFileNowOrLater(target)) {
                setError(UserDefinedError, tr("Failed to overwrite \"%1\".")
                    .arg(QDir::toNativeSeparators(target)));
                return false;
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
    for (const QString &file : files) {
        // A file removed since is simply gone already.
        if (entryExists(file) && !QFile::remove(file)) {
            setError(InvalidArguments, tr("Cannot remove file \"%1\".")
                .arg(QDir::toNativeSeparators(file)));
            return false;
        }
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

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

} // namespace Tessel
