/*
 * Builds the list of operations that installs a component and the list of archives to fetch for
 * it. A call to operations() makes the list on first use: script hooks get the first say, and
 * where they return undefined, the defaults walk the component's archives and the operations
 * described in its XML. Operations from all three sources pass through createOperation(), which
 * sets the arguments and the component name, and then addOperation(), which appends them to
 * d->m_operations. They are handed out in that order. An operation that cannot be made may clear a
 * success flag, which callers read through operationsCreatedSuccessfully().
 */
#include "component.h"

#include "component_p.h"
#include "archivefactory.h"
#include "consoleutils.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "remoteclient.h"
#include "updateoperationfactory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtWidgets/QMessageBox>

#include <memory>

using namespace LumoUpdater;

namespace Tessel {

void Component::beginInstallation()
{
    callScriptMethod(QLatin1String("beginInstallation"));
}

void Component::createOperations()
{
    // Any defined return value, even false, means that the script has taken over, and the defaults
    // are skipped. In the default path the Extract entries must be read first, because
    // createOperationsForArchive() takes its target folders from them. The other XML operations
    // are appended behind those of the archives.
    if (callScriptMethod(QLatin1String("createOperations")).isUndefined()) {
        loadXMLExtractOperations();
        const QStringList list = archives();
        for (const QString &archive : list)
            createOperationsForArchive(archive);
        loadXMLOperations();
    }
    d->m_operationsCreated = true;
}

void Component::loadXMLExtractOperations()
{
    for (const auto &description : std::as_const(d->m_operationsList)) {
        if (description.first != QLatin1String("Extract"))
            continue;
        const QStringList arguments = description.second.toStringList();
        if (arguments.size() == 1) {
            d->m_defaultArchivePath = arguments.first();
        } else if (arguments.size() == 2) {
            const QString archive = QString::fromLatin1("installer://%1/%2%3")
                .arg(name(), value(QLatin1String("Version")), arguments.at(1));
            d->m_archivesTarget.insert(archive, arguments.first());
        }
    }
}

void Component::loadXMLOperations()
{
    for (const auto &description : std::as_const(d->m_operationsList)) {
        if (description.first == QLatin1String("Extract"))
            continue;
        // A description that yields no operation is left out, and the loop goes on with the next
        // one.
        if (UpdateOperation *operation
            = createOperation(description.first, description.second.toStringList())) {
            addOperation(operation);
        }
    }
}

QStringList Component::archives() const
{
    const QString prefix = QString::fromLatin1("installer://%1/").arg(name());
    const QString version = value(QLatin1String("Version"));
    const QStringList entries = QDir(prefix).entryList();
    QStringList result;
    // With version "1.0" the entry "1.0data.7z" passes and "2.0data.7z" does not; an empty version
    // lets every entry through. Full paths are returned because they also serve as keys into
    // m_archivesTarget.
    for (const QString &entry : entries) {
        // Archive resources carry the version at the start of their names.
        if (version.isEmpty() || entry.startsWith(version))
            result.append(prefix + entry);
    }
    return result;
}

// The five characters cut off are ".sha1", so "data.7z.sha1" is tested against "data.7z". A
// checksum file without its partner counts as ordinary data and gets operations of its own.
static bool isChecksumFileOfExistingFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.suffix() != QLatin1String("sha1"))
        return false;
    // isFile: the resource engine reports any unknown name inside a collection as
    // an existing directory.
    return QFileInfo(path.left(path.size() - 5)).isFile();
}

void Component::createOperationsForArchive(const QString &archive)
{
    if (isChecksumFileOfExistingFile(archive))
        return;
    // The hook is asked once for each archive, so a script can handle some archives itself and
    // leave the rest to the defaults by returning undefined.
    if (!callScriptMethod(QLatin1String("createOperationsForArchive"), { QJSValue(archive) })
             .isUndefined()) {
        return;
    }

    // The archive is opened only to learn whether it can be unpacked, and the handler is destroyed
    // before any operation is made. A file that no handler supports is installed as it is, through
    // createOperationsForPath().
    std::unique_ptr<AbstractArchive> handler(ArchiveFactory::instance().create(archive));
    const bool isArchive = handler && handler->open(QIODevice::ReadOnly) && handler->isSupported();
    handler.reset();
    if (isArchive) {
        // An archive without a folder of its own gets the default folder, which stays empty if no
        // Extract entry with one argument was read.
        addOperation(QLatin1String("Extract"),
            QStringList { archive, d->m_archivesTarget.value(archive, d->m_defaultArchivePath) });
    } else {
        createOperationsForPath(archive);
    }
}

// Calls itself for each directory entry, so the checksum test and the script hook apply at every
// level. A hook that returns a defined value for a directory takes over everything below it. A
// path that is neither a file nor a directory adds nothing.
void Component::createOperationsForPath(const QString &path)
{
    if (isChecksumFileOfExistingFile(path))
        return;
    if (!callScriptMethod(QLatin1String("createOperationsForPath"), { QJSValue(path) })
             .isUndefined()) {
        return;
    }

    const QFileInfo info(path);
    const QString target = QLatin1String("@TargetDir@")
        + path.mid(int(qstrlen("installer://")) + name().size());
    if (info.isFile()) {
        if (UpdateOperation *operation = createOperation(QLatin1String("Copy"),
                QStringList { info.filePath(), target })) {
            addOperation(operation);
        }
    } else if (info.isDir()) {
        // Large trees take long, so pending events are handled once per directory. Handlers can
        // therefore run while the list is still half built.
        QCoreApplication::processEvents();
        // The directory is appended before its contents, so it exists by the time files are copied
        // into it. An empty directory is created as well.
        if (UpdateOperation *operation = createOperation(QLatin1String("Mkdir"),
                QStringList { target })) {
            addOperation(operation);
        }
        // The iterator lists one level only, as the recursion goes deeper itself. Without
        // NoDotAndDotDot it would return the directory and its parent again.
        QDirIterator it(info.filePath(),
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext())
            createOperationsForPath(it.next());
    }
}

// Returns the operations whose group fits the mask, creating them first if that is still due. With
// automatic creation switched off, only operations added explicitly are returned, without the
// progress and license entries made below.
QList<UpdateOperation *> Component::operations(UpdateOperation::OperationGroups mask)
{
    // A script hook may reach this again while the operations are being made.
    if (d->m_autoCreateOperations && !d->m_operationsCreated && !d->m_creatingOperations) {
        d->m_creatingOperations = true;
        // Resets the flag on every way out. If a hook throws, m_operationsCreated is still false,
        // so a later call tries again.
        const auto guard = qScopeGuard([this] { d->m_creatingOperations = false; });

        createOperations();
        d->m_operationsCreated = true;

        // This operation and the license one are appended directly, not through addOperation(), so
        // they get no "admin" value here. They follow everything that createOperations() added.
        // The null checks on the members keep a second pass from making them twice.
        if (!d->m_minimumProgressOperation) {
            d->m_minimumProgressOperation = UpdateOperationFactory::instance()
                .create(QLatin1String("MinimumProgress"), d->m_core);
            if (d->m_minimumProgressOperation) {
                d->m_minimumProgressOperation->setValue(QLatin1String("component"), name());
                d->m_operations.append(d->m_minimumProgressOperation);
            }
        }

        if (!d->m_licenses.isEmpty() && !d->m_licenseOperation) {
            d->m_licenseOperation = UpdateOperationFactory::instance()
                .create(QLatin1String("License"), d->m_core);
            if (d->m_licenseOperation) {
                d->m_licenseOperation->setValue(QLatin1String("component"), name());
                QVariantMap licenses;
                // The map is keyed by file name, so two licenses that name the same file end up as
                // one entry.
                for (const QVariantMap &license : std::as_const(d->m_licenses)) {
                    licenses.insert(license.value(QLatin1String("file")).toString(),
                        license.value(QLatin1String("content")));
                }
                d->m_licenseOperation->setValue(QLatin1String("licenses"), licenses);
                d->m_operations.append(d->m_licenseOperation);
            }
        }
    }

    QList<UpdateOperation *> result;
    for (UpdateOperation *operation : std::as_const(d->m_operations)) {
        // Every bit of the operation's group must be in the mask: group 1 fits mask 3, but group 3
        // does not fit mask 1. An operation with group 0 is returned only for mask 0, and mask 0
        // returns nothing else.
        const int group = int(operation->group());
        if (group == 0 ? int(mask) == 0 : (int(mask) & group) == group)
            result.append(operation);
    }
    return result;
}

// Makes an operation without adding it to the list; the caller has to pass the result to
// addOperation() or addElevatedOperation(). Returns null for an unknown name, after asking the
// user.
UpdateOperation *Component::createOperation(const QString &operationName,
    const QStringList &parameters)
{
    UpdateOperation *operation = UpdateOperationFactory::instance().create(operationName,
        d->m_core);
    if (!operation) {
        const QMessageBox::StandardButton button = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("OperationDoesNotExistError"),
            QCoreApplication::translate("Tessel::Component", "Error"),
            QCoreApplication::translate("Tessel::Component", "Error: Operation %1 does not exist.")
                .arg(operationName),
            QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::Abort);
        // Abort marks the whole creation as failed, while Ignore only drops this operation. The
        // flag is not set back to true here, so one Abort outlasts later successes.
        if (button == QMessageBox::Abort)
            d->m_operationsCreatedSuccessfully = false;
        return nullptr;
    }

    // Some operations need to see the placeholders themselves, so their arguments are passed on
    // untouched. For the others, variables such as "@TargetDir@" are replaced now, with the values
    // they have at this moment.
    if (operation->requiresUnreplacedVariables())
        operation->setArguments(parameters);
    else
        operation->setArguments(d->m_core->replaceVariables(parameters));
    operation->setValue(QLatin1String("component"), name());
    return operation;
}

UpdateOperation *Component::createOperation(const QString &operation, const QString &parameter1,
    const QString &parameter2, const QString &parameter3, const QString &parameter4,
    const QString &parameter5, const QString &parameter6, const QString &parameter7,
    const QString &parameter8, const QString &parameter9, const QString &parameter10)
{
    QStringList arguments;
    // Null parameters are left out, wherever they stand, and the later ones move up. An empty
    // string that is not null is kept as a real argument.
    for (const QString *parameter : { &parameter1, &parameter2, &parameter3, &parameter4,
             &parameter5, &parameter6, &parameter7, &parameter8, &parameter9, &parameter10 }) {
        if (!parameter->isNull())
            arguments.append(*parameter);
    }
    return createOperation(operation, arguments);
}

void Component::addOperation(UpdateOperation *operation)
{
    d->m_operations.append(operation);
    // While the remote client is active, each operation added is marked to run with administrator
    // rights. The mark is set at the time of adding; operations already in the list are not
    // changed.
    if (RemoteClient::instance().isActive())
        operation->setValue(QLatin1String("admin"), true);
}

bool Component::addOperation(const QString &operation, const QStringList &parameters)
{
    if (UpdateOperation *op = createOperation(operation, parameters)) {
        addOperation(op);
        return true;
    }
    return false;
}

void Component::addElevatedOperation(UpdateOperation *operation)
{
    addOperation(operation);
    // Set whether or not the remote client is active, unlike in addOperation().
    operation->setValue(QLatin1String("admin"), true);
}

bool Component::addElevatedOperation(const QString &operation, const QStringList &parameters)
{
    if (UpdateOperation *op = createOperation(operation, parameters)) {
        addElevatedOperation(op);
        return true;
    }
    return false;
}

// Collects the script arguments up to the first undefined one. Arguments after a gap are dropped:
// "Copy", "a", undefined, "b" gives "Copy", "a".
static QJSValueList definedValues(std::initializer_list<const QJSValue *> values)
{
    QJSValueList result;
    for (const QJSValue *value : values) {
        if (value->isUndefined())
            break;
        result.append(*value);
    }
    return result;
}

bool Component::addOperation(const QJSValue &operation, const QJSValue &p1, const QJSValue &p2,
    const QJSValue &p3, const QJSValue &p4, const QJSValue &p5, const QJSValue &p6,
    const QJSValue &p7, const QJSValue &p8, const QJSValue &p9, const QJSValue &p10)
{
    return addScriptOperation(false,
        definedValues({ &operation, &p1, &p2, &p3, &p4, &p5, &p6, &p7, &p8, &p9, &p10 }));
}

bool Component::addElevatedOperation(const QJSValue &operation, const QJSValue &p1,
    const QJSValue &p2, const QJSValue &p3, const QJSValue &p4, const QJSValue &p5,
    const QJSValue &p6, const QJSValue &p7, const QJSValue &p8, const QJSValue &p9,
    const QJSValue &p10)
{
    return addScriptOperation(true,
        definedValues({ &operation, &p1, &p2, &p3, &p4, &p5, &p6, &p7, &p8, &p9, &p10 }));
}

bool Component::addScriptOperation(bool elevated, const QJSValueList &values)
{
    // An operation name alone is refused. At least one argument must follow, though that may be an
    // empty array.
    if (values.size() < 2)
        return false;

    const QString operationName = values.first().toString();
    QStringList arguments;
    for (int i = 1; i < values.size(); ++i) {
        const QJSValue &value = values.at(i);
        // Arrays are flattened by one level, so a script may pass the arguments singly, as an
        // array, or mixed: "Copy", ["a", "b"] and "Copy", "a", "b" give the same list.
        if (value.isArray()) {
            const int length = value.property(QLatin1String("length")).toInt();
            for (int j = 0; j < length; ++j)
                arguments.append(value.property(quint32(j)).toString());
        } else {
            arguments.append(value.toString());
        }
    }
    return elevated ? addElevatedOperation(operationName, arguments)
                    : addOperation(operationName, arguments);
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->m_operationsCreatedSuccessfully;
}

bool Component::autoCreateOperations() const
{
    return d->m_autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    // Has an effect only until the operations have been created; a list already made is kept.
    d->m_autoCreateOperations = autoCreateOperations;
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    d->m_pathsForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return d->m_pathsForUninstallation;
}

void Component::addDownloadableArchive(const QString &path)
{
    qCDebug(lcDeveloperBuild) << "addDownloadable" << path;
    // The version is put in front, so "data.7z" in version "1.0" is listed as "1.0data.7z".
    const QString archive = value(QLatin1String("Version")) + path;
    // The name becomes a download path; it must stay one plain file name. It stays
    // listed, so that the download refuses it and the run fails instead of going
    // on without the component's data.
    if (!isPlainPathSegment(archive))
        qCWarning(lcInstallerInstallLog).noquote() << ComponentPrivate::invalidFileNameMessage(archive, name());
    d->m_downloadableArchives.append(archive);
}

void Component::removeDownloadableArchive(const QString &path)
{
    d->m_downloadableArchives.removeAll(path);
}

// Only stores the text. It is split, and the version added, when downloadableArchives() is next
// called; a second call before that replaces the first value.
void Component::addDownloadableArchives(const QString &archives)
{
    d->m_downloadableArchivesValue = archives;
}

QStringList Component::downloadableArchives()
{
    const QStringList pending
        = splitCommaList(d->m_downloadableArchivesValue);
    // Expanded once; a later call must not list the same archives again.
    d->m_downloadableArchivesValue.clear();
    const QString version = value(QLatin1String("Version"));
    for (const QString &archive : pending) {
        // Compares the name with the version in front, which is the form in the list. Since each
        // new name is added at once, a name given twice in the pending text is also listed only
        // once.
        if (!d->m_downloadableArchives.contains(version + archive))
            addDownloadableArchive(archive);
    }
    return d->m_downloadableArchives;
}

void Component::markAsPerformedInstallation()
{
    d->m_newlyInstalled = true;
}

} // namespace Tessel
