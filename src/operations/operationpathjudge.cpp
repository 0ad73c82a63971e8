#include "operationpathjudge.h"

#include "adminauthorization.h"
#include "checkeddirectory.h"
#include "checkeddirectorywrapper.h"
#include "entrywriters.h"
#include "errors.h"
#include "fileutils.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "remoteclient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <algorithm>
#include <utility>

#include <cerrno>
#include <unistd.h>

namespace Tessel {
namespace OperationPathJudge {

namespace {

using Operation = LumoUpdater::UpdateOperation;

// The folders admit() made for a step, outermost first.
const QString scMadeFolders = QStringLiteral("madefolders");

// Absolute without asking a file engine: through the helper each one asked is a call.
QString absolute(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    return QDir::currentPath() + QLatin1Char('/') + path;
}

bool withRights(Operation *operation)
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    const PackageManagerCore *const core = operation->packageManager();
    return core && core->hasAdminRights();
}

QString refusalStart(Operation *operation, Operation::OperationType type, const QString &path)
{
    const QString step = type == Operation::Undo
        ? Operation::tr("The undo of the operation %1 on %2 was refused:")
        : Operation::tr("The operation %1 on %2 was refused:");
    return step.arg(operation->name(), native(path)) + QLatin1Char(' ');
}

QString refusalEnd()
{
    return QLatin1Char(' ') + Operation::tr("A run with administrator rights does not create, "
        "change or remove anything through such a folder or file.");
}

// Without empty or "." segments, so that the folders on the way are named once.
QString plainAbsolute(const QString &path)
{
    QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    segments.removeAll(QStringLiteral("."));
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

struct Making
{
    QStringList made;
    CheckedDirectory::Failure failure = CheckedDirectory::Failure::None;
    QString entry;
    QString owner;
    int error = 0;
    QString unreachable;
};

template<typename Folder>
Making madeBy(const Folder &checked, const QString &unreachable = QString())
{
    return Making { checked.made(), checked.failure(), checked.entry(), checked.owner(), checked.error(),
        unreachable };
}

// Made by the road the step writes on: root's own, or the helper's for its client,
// which trusts root and the client alone.
Making makeBelowChecked(const QString &folder)
{
    if (RemoteClient::instance().isActive()) {
        CheckedDirectoryWrapper checked;
        try {
            checked.open(folder, CheckedDirectory::Making::MakeMissing, false);
        } catch (const Error &error) {
            return madeBy(checked, error.message());
        }
        return madeBy(checked);
    }
    CheckedDirectory checked;
    checked.open(folder, uint(::geteuid()), CheckedDirectory::Making::MakeMissing);
    return madeBy(checked);
}

QString makingRefusal(Operation *operation, const QString &path, const Making &making)
{
    if (!making.unreachable.isEmpty())
        return making.unreachable;
    switch (making.failure) {
    case CheckedDirectory::Failure::None:
        return QString();
    case CheckedDirectory::Failure::Changeable:
        return refusalStart(operation, Operation::Perform, path)
            + othersCanChangeSentence(making.entry, making.owner, 0) + refusalEnd();
    case CheckedDirectory::Failure::Unchecked:
        return refusalStart(operation, Operation::Perform, path)
            + othersCanChangeSentence(making.entry, QString(), making.error ? making.error : EINVAL)
            + refusalEnd();
    case CheckedDirectory::Failure::NotMade:
        return Operation::tr("Cannot create directory \"%1\": %2")
            .arg(native(making.entry), systemErrorString(making.error));
    case CheckedDirectory::Failure::Replaced:
        break;
    }
    return refusalStart(operation, Operation::Perform, path)
        + Operation::tr("The folder %1 was removed or replaced while it was made.").arg(native(making.entry))
        + refusalEnd();
}

// Makes the folders on the way to what the step makes that the walk found missing in
// a folder others may write into, and keeps them on the step: the walk judged the
// folders above, which no other user can change since. Only a missing last entry is
// left to the step, which makes it without following a link put there, unless it is a
// folder the step writes into: one another user made first would be written through.
// Mkdir's own folders are what it made, and its undo takes them back.
QString makeFoldersOnTheWay(Operation *operation, const QList<std::pair<QString, QString>> &missing)
{
    const bool ownFolder = operation->name() == QLatin1String("Mkdir");
    QSet<QString> folders;
    const QList<Operation::TouchedEntry> entries = operation->touchedEntries();
    for (const Operation::TouchedEntry &entry : entries) {
        if (entry.kind == Operation::TouchedEntry::Folder)
            folders.insert(plainAbsolute(absolute(entry.path)));
    }
    QStringList kept = operation->value(scMadeFolders).toStringList();
    const auto keep = qScopeGuard([&] {
        if (!ownFolder && !kept.isEmpty())
            operation->setValue(scMadeFolders, kept);
    });
    for (const auto &[path, first] : missing) {
        const QString plain = plainAbsolute(path);
        const bool folder = folders.contains(plain);
        if (!folder && plainAbsolute(first) == plain)
            continue;
        const Making making = makeBelowChecked(folder ? plain : parentOf(plain));
        for (const QString &made : making.made) {
            if (!kept.contains(made))
                kept.append(made);
        }
        const QString refused = makingRefusal(operation, path, making);
        if (!refused.isEmpty())
            return refused;
    }
    return QString();
}

// The refusal, and each path the walk found missing in a folder others may write
// into, with the first missing entry.
QString judge(Operation *operation, Operation::OperationType type,
    QList<std::pair<QString, QString>> *missing)
{
    if (!withRights(operation))
        return QString();
    const uint self = uint(::geteuid());
    const QStringList paths = touchedPaths(operation);
    for (const QString &path : paths) {
        QString owner;
        int error = 0;
        QString first;
        const QString entry = entryOthersCanChange(path, self, &owner, &error, &first);
        if (entry.isEmpty()) {
            if (!first.isEmpty() && missing)
                missing->append({ path, first });
            continue;
        }
        return refusalStart(operation, type, path) + othersCanChangeSentence(entry, owner, error)
            + refusalEnd();
    }
    return QString();
}

} // namespace

QStringList touchedPaths(Operation *operation)
{
    QStringList paths;
    const QList<Operation::TouchedEntry> entries = operation->touchedEntries();
    for (const Operation::TouchedEntry &entry : entries)
        paths.append(entry.path);
    // What the step recorded as its own: the files a copy of a tree makes, a backup
    // beside its destination. An archive's entries are made below its checked target.
    if (operation->name() != QLatin1String("Extract"))
        paths += operation->createdPaths();
    QStringList judged;
    QSet<QString> seen;
    for (const QString &path : std::as_const(paths)) {
        const QString full = absolute(path);
        if (full.isEmpty() || seen.contains(full))
            continue;
        seen.insert(full);
        judged.append(full);
    }
    return judged;
}

QString refusal(Operation *operation, Operation::OperationType type)
{
    return judge(operation, type, nullptr);
}

bool admit(Operation *operation, Operation::OperationType type)
{
    QList<std::pair<QString, QString>> missing;
    QString refused = judge(operation, type, &missing);
    if (refused.isEmpty() && type == Operation::Perform)
        refused = makeFoldersOnTheWay(operation, missing);
    if (refused.isEmpty())
        return true;
    operation->setError(type == Operation::Undo ? int(Operation::UserDefinedError)
                                                : int(Operation::InvalidArguments), refused);
    return false;
}

bool takeBackMadeFolders(Operation *operation)
{
    QStringList made = operation->value(scMadeFolders).toStringList();
    if (made.isEmpty())
        return true;
    std::stable_sort(made.begin(), made.end(), [](const QString &left, const QString &right) {
        return left.count(QLatin1Char('/')) > right.count(QLatin1Char('/'));
    });
    QStringList kept;
    for (const QString &folder : std::as_const(made)) {
        if (!entryExists(folder))
            continue;
        // What holds entries, or a later step wrote, stays with the folders above it.
        const QFileInfo info(folder);
        if (!info.isDir() || info.isSymLink() || LumoUpdater::EntryWriters::laterWriter(operation, folder)) {
            kept.prepend(folder);
            continue;
        }
        const QString error = removeEmptyDirectory(folder);
        if (error.isEmpty() || !entryExists(folder))
            continue;
        if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            kept.prepend(folder);
            continue;
        }
        kept.prepend(folder);
        operation->setValue(scMadeFolders, kept);
        operation->setError(int(Operation::UserDefinedError),
            QCoreApplication::translate("Tessel", "Cannot remove directory \"%1\": %2")
                .arg(native(folder), error));
        return false;
    }
    operation->setValue(scMadeFolders, kept);
    return true;
}

} // namespace OperationPathJudge
} // namespace Tessel
