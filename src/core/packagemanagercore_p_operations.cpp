// Running single operations, progress wiring, registered paths and the order of
// stored operations.

#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "globals.h"
#include "graph.h"
#include "messageboxhandler.h"
#include "operationpathjudge.h"
#include "operationtracer.h"
#include "pathutils.h"
#include "progresscoordinator.h"
#include "updateoperationfactory.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>
#include <QtCore/QThreadPool>

namespace Tessel {

namespace {

// The body that performOperationThreaded() runs on a pool thread. False means that the path check
// refused the operation or that the operation itself failed. A backup that was admitted reports
// true whatever it met, so its callers learn of trouble only from the perform step.
bool runOperation(LumoUpdater::UpdateOperation *operation,
    LumoUpdater::UpdateOperation::OperationType type)
{
    OperationTracer tracer(operation);
    // Asked anew for each type and before the operation does anything, so a refused one has
    // changed nothing in this call.
    if (!OperationPathJudge::admit(operation, type))
        return false;
    switch (type) {
    case LumoUpdater::UpdateOperation::Backup:
        tracer.trace(QStringLiteral("backup"));
        operation->backup();
        return true;
    case LumoUpdater::UpdateOperation::Perform:
        tracer.trace(QStringLiteral("perform"));
        return operation->performOperation();
    case LumoUpdater::UpdateOperation::Undo:
        tracer.trace(QStringLiteral("undo"));
        // The folders are taken back only after the undo itself succeeded; a failed undo leaves
        // them in place and makes the whole step fail.
        return operation->undoOperation() && OperationPathJudge::takeBackMadeFolders(operation);
    }
    // A type without a case above counts as failed.
    return false;
}

// Looks a signature up by name at run time. Normalizing it first makes "f(const QString &)" and
// "f(QString)" the same. Any type other than Signal is searched among the slots.
bool hasMember(const QObject *object, QMetaMethod::MethodType type, const char *signature)
{
    const QMetaObject *const metaObject = object->metaObject();
    const QByteArray normalized = QMetaObject::normalizedSignature(signature);
    const int index = type == QMetaMethod::Signal ? metaObject->indexOfSignal(normalized)
                                                  : metaObject->indexOfSlot(normalized);
    return index >= 0;
}

// An operation need not be a QObject; one that is not cannot send progress, and the failed cast
// gives false.
bool reportsProgress(LumoUpdater::UpdateOperation *operation)
{
    const QObject *const object = dynamic_cast<QObject *>(operation);
    return object && hasMember(object, QMetaMethod::Signal, "progressChanged(double)");
}

// A directory here is a real one: a link is an entry of its own and is never
// walked or emptied through.
bool isRealDirectory(const QFileInfo &info)
{
    // isDir() follows links and is true for a link to a directory, hence the second test.
    return info.isDir() && !info.isSymLink();
}

} // namespace

// True only if this very call raised the rights, which is when the caller has to drop them again.
// Rights already held give false as well. The request comes last, so nothing is asked for an
// operation that does not need it.
bool PackageManagerCorePrivate::gainAdminRightsFor(const LumoUpdater::UpdateOperation *operation)
{
    return !m_core->hasAdminRights() && operation->value(QStringLiteral("admin")).toBool()
        && m_core->gainAdminRights();
}

// Runs the operation on a pool thread and returns its result, while a local event loop keeps the
// calling thread responsive. That loop is needed for more than repainting: an operation can block
// until handleMethodInvocationRequest() has run on the main thread, and without the loop both
// would wait for each other.
bool PackageManagerCorePrivate::performOperationThreaded(LumoUpdater::UpdateOperation *operation,
    LumoUpdater::UpdateOperation::OperationType type)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // Connected before the future is set, so that the end of a very short operation cannot be
    // missed.
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), &runOperation,
        operation, type));
    // An operation that is already done needs no waiting.
    if (!watcher.isFinished())
        loop.exec();
    // result() also passes on an exception that left the operation on the pool thread, so it
    // surfaces here in the caller.
    return watcher.future().result();
}

// The new operation stays in m_ownedOperations until takeOwnedOperation() hands it on. If the
// factory knows no such type, null is returned and nothing is listed.
LumoUpdater::UpdateOperation *PackageManagerCorePrivate::createOwnedOperation(const QString &type)
{
    LumoUpdater::UpdateOperation *const operation
        = LumoUpdater::UpdateOperationFactory::instance().create(type, m_core);
    if (operation)
        m_ownedOperations.append(operation);
    return operation;
}

// Ends the engine's hold on the operation without deleting it; the caller must put it under
// another owner. An operation that is not in the list, or was taken before, gives null.
LumoUpdater::UpdateOperation *PackageManagerCorePrivate::takeOwnedOperation(
    LumoUpdater::UpdateOperation *operation)
{
    if (!m_ownedOperations.contains(operation))
        return nullptr;
    m_ownedOperations.removeAll(operation);
    return operation;
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components)
        component->beginInstallation();
}

// A process "/opt/app/tool.bin" is found as that full path, as "tool.bin" or as "tool". baseName()
// stops at the first dot, so "my.tool.bin" answers to "my" but not to "my.tool". The comparison is
// case-sensitive.
bool PackageManagerCorePrivate::isProcessRunning(const QString &name,
    const QList<LumoUpdater::ProcessInfo> &processes)
{
    for (const LumoUpdater::ProcessInfo &process : processes) {
        if (process.name.isEmpty())
            continue;
        const QFileInfo info(process.name);
        if (process.name == name || info.fileName() == name || info.baseName() == name)
            return true;
    }
    return false;
}

// Returns when none of the requested processes runs or the user chooses to ignore them; canceling
// leaves with an exception. The process list is read anew on each round, so a program closed in
// the meantime drops out of the message.
void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList requested;
    for (const Component *component : components)
        requested += m_core->replaceVariables(component->stopProcessForUpdateRequests());
    // Two components asking for the same process give one entry, and sorting keeps the message in
    // a stable order.
    requested.sort();
    requested.removeDuplicates();
    if (requested.isEmpty())
        return;

    // Counts only in a command line run: the fifth Retry brings it to 0 and ends the run with an
    // error. With a window the counter is not touched and the user may retry as often as needed.
    int retries = 5;
    forever {
        const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
        QStringList running;
        for (const QString &process : std::as_const(requested)) {
            // Replacing variables can leave an empty name, which is passed over.
            if (!process.isEmpty() && isProcessRunning(process, processes))
                running.append(process);
        }
        if (running.isEmpty())
            return;

        const QMessageBox::StandardButton button = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("stopProcessesForUpdates"), tr("Stop Processes"),
            tr("These processes need to be terminated to continue setup:<br><br>%1")
                .arg(QDir::toNativeSeparators(running.join(QLatin1String("<br>")))),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
            QMessageBox::Cancel);
        if (button == QMessageBox::Ignore)
            return;
        if (button == QMessageBox::Cancel) {
            // The cancel is noted before the throw, so that whoever catches the error can tell it
            // from a failure.
            m_core->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
        if (m_core->isCommandLineInstance() && --retries == 0)
            throw Error(tr("Retry count exceeded"));
    }
}

// Uses the same signal test as connectOperationToInstaller(), so the count matches the operations
// that register a share of the progress bar there. The two must change together.
int PackageManagerCorePrivate::countProgressOperations(
    const QList<LumoUpdater::UpdateOperation *> &operations)
{
    int count = 0;
    for (LumoUpdater::UpdateOperation *operation : operations) {
        if (reportsProgress(operation))
            ++count;
    }
    return count;
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (Component *component : components) {
        // Both phases count, since a component's unpacking and its installing each bring their own
        // operations.
        count += countProgressOperations(component->operations(
            LumoUpdater::UpdateOperation::UnpackGroup | LumoUpdater::UpdateOperation::InstallGroup));
    }
    return count;
}

// Wires up only what the concrete class offers. The connections go by signature because the static
// type here is the plain operation interface, which shows neither signals nor slots. An operation
// that is not a QObject is left unconnected and can still be run.
void PackageManagerCorePrivate::connectOperationToInstaller(
    LumoUpdater::UpdateOperation *const operation, double operationPartSize)
{
    QObject *const object = dynamic_cast<QObject *>(operation);
    if (!object)
        return;

    if (hasMember(object, QMetaMethod::Signal, "outputTextChanged(QString)")) {
        connect(object, SIGNAL(outputTextChanged(QString)), ProgressCoordinator::instance(),
            SLOT(emitDetailTextChanged(QString)));
    }
    // This one goes the other way: the engine's interruption reaches the operation, which can then
    // stop early.
    if (hasMember(object, QMetaMethod::Slot, "cancelOperation()"))
        connect(m_core, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    if (hasMember(object, QMetaMethod::Signal, "progressChanged(double)")) {
        // The running number gives each progress source a name of its own, "operation_0", then
        // "operation_1"; operations without progress use up no number.
        object->setObjectName(QStringLiteral("operation_%1").arg(m_progressOperationCount));
        ProgressCoordinator::instance()->registerPartProgress(object,
            SIGNAL(progressChanged(double)), operationPartSize);
        ++m_progressOperationCount;
    }
}

// Describes a path as if an operation had made it, so that the undo can remove it later; nothing
// is performed here. A link to a directory is treated like a file and gets a Copy.
LumoUpdater::UpdateOperation *PackageManagerCorePrivate::createPathOperation(
    const QFileInfo &fileInfo, const QString &componentName)
{
    LumoUpdater::UpdateOperation *operation = nullptr;
    if (isRealDirectory(fileInfo)) {
        operation = createOwnedOperation(QStringLiteral("Mkdir"));
        // Filled in by hand because the operation is not performed here and so cannot record the
        // directory itself.
        operation->setValue(QStringLiteral("createddir"), fileInfo.absoluteFilePath());
        operation->setArguments(QStringList { fileInfo.absoluteFilePath() });
    } else {
        operation = createOwnedOperation(QStringLiteral("Copy"));
        // The source stays empty, as nothing is copied; the second argument is the path to remove
        // on undo.
        operation->setArguments(QStringList { QString(), fileInfo.absoluteFilePath() });
    }
    operation->setValue(QStringLiteral("component"), componentName);
    return operation;
}

namespace {

// Whether a registered directory may be removed on uninstallation: never the
// root or the home directory, and a wiped one only inside the target directory.
bool mayRegisterDirectory(const QString &path, bool wipe, const QString &targetDir)
{
    const QString cleaned = QDir::cleanPath(path);
    // This refusal applies with or without wiping. Cleaning both sides first makes a trailing
    // slash irrelevant.
    if (cleaned == QDir::rootPath() || cleaned == QDir::cleanPath(QDir::homePath()))
        return false;
    if (!wipe)
        return true;
    // The empty check has to come first: QDir("") stands for the working directory, which would
    // then pass as the target.
    return !targetDir.isEmpty()
        && isPathInside(cleaned, QDir::cleanPath(QDir(targetDir).absolutePath()), true);
}

} // namespace

// Turns each registered path into operations for the session's list. A directory comes before its
// contents, so that undoing in reverse order reaches the contents first.
void PackageManagerCorePrivate::registerPathsForUninstallation(
    const QList<QPair<QString, bool>> &pathsForUninstallation, const QString &componentName)
{
    for (const auto &[registeredPath, wipe] : pathsForUninstallation) {
        const QFileInfo info(m_data.replaceVariables(registeredPath));
        const bool isDir = isRealDirectory(info);
        if (isDir && !mayRegisterDirectory(info.absoluteFilePath(), wipe, targetDir())) {
            // Undoing it would empty a directory that the installation does not own.
            qCWarning(lcInstallerInstallLog).noquote()
                << tr("Refusing to register \"%1\" of component %2 for removal: it lies outside "
                      "the target directory or is the root or home directory.")
                       .arg(QDir::toNativeSeparators(info.absoluteFilePath()), componentName);
            // Only this path is left out; the component's other paths are still registered.
            continue;
        }

        LumoUpdater::UpdateOperation *const operation = createPathOperation(info, componentName);
        if (isDir) {
            operation->setValue(QStringLiteral("forceremoval"),
                wipe ? QStringLiteral("true") : QStringLiteral("false"));
        }
        // Taken from one list as it enters the other, so that the operation does not end up with
        // two owners.
        m_performedOperationsCurrentSession.append(takeOwnedOperation(operation));
        // A wiped directory needs no entries for its contents. Any other gets one per entry
        // present now, so files added later are not covered. A directory with "a" and "sub/b"
        // gives four operations: itself, "a", "sub" and "sub/b".
        if (!isDir || wipe)
            continue;

        // Hidden and System bring in dot files and broken links, which would otherwise stay
        // behind. Without the flag to follow links, the iterator lists a linked directory but does
        // not enter it.
        QDirIterator it(info.absoluteFilePath(), QDir::Files | QDir::Dirs | QDir::Hidden
            | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            m_performedOperationsCurrentSession.append(
                takeOwnedOperation(createPathOperation(it.fileInfo(), componentName)));
        }
    }
}

// Groups the operations by component and puts the groups in the order of the dependency graph;
// inside a group the given order stays. If the graph yields B before A, the list A1, x, B1, A2,
// where x has no component, becomes x, B1, A1, A2.
QList<LumoUpdater::UpdateOperation *> PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<LumoUpdater::UpdateOperation *> &operationList) const
{
    QList<LumoUpdater::UpdateOperation *> sorted;
    QHash<QString, QList<LumoUpdater::UpdateOperation *>> componentOperations;
    QStringList componentOrder; // first appearance, for the operations the graph cannot place
    for (LumoUpdater::UpdateOperation *operation : operationList) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        // Operations that belong to no component go to the front, in their given order.
        if (name.isEmpty()) {
            sorted.append(operation);
            continue;
        }
        // Has to be tested before the next statement, whose operator[] creates the entry.
        if (!componentOperations.contains(name))
            componentOrder.append(name);
        componentOperations[name].append(operation);
    }

    Graph<QString> graph;
    const QList<Component *> allComponents = components(PackageManagerCore::AllComponents);
    for (const Component *component : allComponents) {
        graph.addNode(component->name());
        graph.addEdges(component->name(), PackageManagerCore::parseNames(component->dependencies()));
    }

    const QStringList order = graph.sort();
    // Asked after sort(), and before its order is used: with a cycle there is no valid order, so
    // the caller gets an exception instead of a list.
    if (graph.hasCycle()) {
        throw Error(tr("Dependency cycle between components \"%1\" and \"%2\" detected.")
            .arg(graph.cyclicNodes().first, graph.cyclicNodes().second));
    }
    // take() removes each group as it is added, so the second loop finds only the groups left over
    // and no operation is listed twice. A component without operations adds an empty list.
    for (const QString &name : order)
        sorted += componentOperations.take(name);
    // Operations of components the engine no longer knows keep their undo.
    for (const QString &name : std::as_const(componentOrder))
        sorted += componentOperations.take(name);
    return sorted;
}

} // namespace Tessel
