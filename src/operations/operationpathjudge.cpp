#include "operationpathjudge.h"

#include "adminauthorization.h"
#include "packagemanagercore.h"
#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QSet>

#include <unistd.h>

namespace Tessel {
namespace OperationPathJudge {

namespace {

using Operation = LumoUpdater::UpdateOperation;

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
    if (!withRights(operation))
        return QString();
    const uint self = uint(::geteuid());
    const QStringList paths = touchedPaths(operation);
    for (const QString &path : paths) {
        QString owner;
        int error = 0;
        const QString entry = entryOthersCanChange(path, self, &owner, &error);
        if (entry.isEmpty())
            continue;
        const QString step = type == Operation::Undo
            ? Operation::tr("The undo of the operation %1 on %2 was refused:")
            : Operation::tr("The operation %1 on %2 was refused:");
        return step.arg(operation->name(), native(path)) + QLatin1Char(' ')
            + othersCanChangeSentence(entry, owner, error) + QLatin1Char(' ')
            + Operation::tr("A run with administrator rights does not create, change or remove "
                            "anything through such a folder or file.");
    }
    return QString();
}

bool admit(Operation *operation, Operation::OperationType type)
{
    const QString refused = refusal(operation, type);
    if (refused.isEmpty())
        return true;
    operation->setError(type == Operation::Undo ? int(Operation::UserDefinedError)
                                                : int(Operation::InvalidArguments), refused);
    return false;
}

} // namespace OperationPathJudge
} // namespace Tessel
