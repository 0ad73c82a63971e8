#include "operationpathjudge.h"

#include "adminauthorization.h"
#include "packagemanagercore.h"
#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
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

QString keyValue(const QStringList &arguments, const QString &key)
{
    const QString prefix = key + QLatin1Char('=');
    for (const QString &argument : arguments) {
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    }
    return QString();
}

// The paths each kind of step names in its arguments as those it writes, moves or
// removes (sources it only reads are not among them).
QStringList namedPaths(Operation *operation)
{
    const QString name = operation->name();
    QStringList arguments = operation->arguments();
    const qsizetype undoMark = arguments.indexOf(QLatin1String("UNDOOPERATION"));
    if (undoMark >= 0)
        arguments = arguments.mid(0, undoMark);
    const auto argument = [&arguments](int index) { return arguments.value(index); };

    if (name == QLatin1String("Mkdir") || name == QLatin1String("Rmdir")) {
        const QString directory = argument(0);
        return { directory.isEmpty() ? directory : QDir::root().absoluteFilePath(directory) };
    }
    if (name == QLatin1String("Copy")) {
        const QString destination = argument(1);
        const QString sourceName = QFileInfo(argument(0)).fileName();
        if (!sourceName.isEmpty() && QFileInfo(destination).isDir())
            return { destination, QDir(destination).filePath(sourceName) };
        return { destination };
    }
    if (name == QLatin1String("Move") || name == QLatin1String("SimpleMoveFile"))
        return { argument(0), argument(1) };
    if (name == QLatin1String("CopyDirectory") || name == QLatin1String("Extract"))
        return { argument(1) };
    if (name == QLatin1String("CreateDesktopEntry")) {
        const QString fileName = argument(0);
        if (!QFileInfo(fileName).isRelative())
            return { fileName };
        const QString directory = operation->value(QStringLiteral("directory")).toString();
        return { directory.isEmpty() ? QString() : QDir(directory).filePath(fileName) };
    }
    if (name == QLatin1String("Settings")) {
        QString path = keyValue(arguments, QStringLiteral("path"));
        if (operation->requiresUnreplacedVariables() && operation->packageManager())
            path = operation->packageManager()->replaceVariables(path);
        return { path };
    }
    if (name == QLatin1String("CreateLink") || name == QLatin1String("AppendFile")
        || name == QLatin1String("PrependFile") || name == QLatin1String("LineReplace")
        || name == QLatin1String("Replace") || name == QLatin1String("Delete")
        || name == QLatin1String("License")) {
        return { argument(0) };
    }
    return {};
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
    QStringList paths = namedPaths(operation);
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
