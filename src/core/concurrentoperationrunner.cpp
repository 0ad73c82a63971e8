/*
 * Runs a list of operations on its own thread pool, with one step type for the whole list, and
 * holds the caller in a local event loop until each has reported. run() gives every operation a
 * watcher and a shared outcome, runOperation() does the work in a pool thread, and
 * onOperationfinished() collects the result in the runner's thread. The last one collected ends
 * the loop. The maps are touched only outside the pool threads and need no lock, but the
 * operations, type and thread count should be set before run().
 */
#include "concurrentoperationrunner.h"

#include "concurrentoperationtracer.h"
#include "errors.h"
#include "operationpathjudge.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDebug>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

namespace Tessel {

ConcurrentOperationRunner::ConcurrentOperationRunner(QObject *parent)
    : QObject(parent)
{
    init();
}

ConcurrentOperationRunner::ConcurrentOperationRunner(QList<Operation *> *operations,
        Operation::OperationType type, QObject *parent)
    : QObject(parent)
    , m_operations(operations)
    , m_type(type)
    , m_totalOperations(operations ? int(operations->size()) : 0)
{
    init();
}

void ConcurrentOperationRunner::init()
{
    m_threadPool = new QThreadPool(this);
    // Queued when emitted from a pool thread, so tracing happens in ours.
    connect(this, &ConcurrentOperationRunner::operationStarted, this,
        &ConcurrentOperationRunner::onOperationStarted);
}

ConcurrentOperationRunner::~ConcurrentOperationRunner()
{
    // Tasks still running write to outcomes they share; wait for them before
    // the watchers go.
    m_threadPool->waitForDone();
    qDeleteAll(m_operationWatchers);
}

void ConcurrentOperationRunner::setOperations(QList<Operation *> *operations)
{
    // The list is not copied, so it must outlive the run. The total is counted now, and entries
    // added later would not show in the progress total.
    m_operations = operations;
    m_totalOperations = operations ? int(operations->size()) : 0;
}

void ConcurrentOperationRunner::setType(Operation::OperationType type)
{
    m_type = type;
}

void ConcurrentOperationRunner::setMaxThreadCount(int count)
{
    // 0 stands for the ideal thread count of the machine.
    m_threadPool->setMaxThreadCount(count == 0 ? QThread::idealThreadCount() : count);
}

QHash<Operation *, bool> ConcurrentOperationRunner::run()
{
    Q_ASSERT_X(m_operations, Q_FUNC_INFO, "no operations given");
    reset();
    // The assertion disappears in release builds, where a null list then yields the empty result
    // that reset() has just left.
    if (!m_operations)
        return m_results;

    QEventLoop loop;
    // An operation may occur only once in the list, as the maps are keyed by its pointer.
    for (Operation *operation : std::as_const(*m_operations)) {
        auto *watcher = new QFutureWatcher<bool>();
        const SharedOutcome outcome = std::make_shared<std::atomic<int>>(NotRun);
        m_operationWatchers.insert(operation, watcher);
        m_watcherOperations.insert(watcher, operation);
        m_outcomes.insert(operation, outcome);
        // Connected before setFuture(), so that a task which ends at once is still reported.
        connect(watcher, &QFutureWatcher<bool>::finished, this,
            &ConcurrentOperationRunner::onOperationfinished);
        watcher->setFuture(QtConcurrent::run(m_threadPool, [this, operation, outcome] {
            return runOperation(operation, outcome);
        }));
    }

    // With an empty list nothing would ever emit finished(), and the loop would not return.
    if (!m_operationWatchers.isEmpty()) {
        connect(this, &ConcurrentOperationRunner::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return m_results;
}

void ConcurrentOperationRunner::cancel()
{
    // This skips tasks still waiting for a thread; one already running goes on to its end. Both
    // still report as finished, so run() returns normally.
    for (QFutureWatcher<bool> *watcher : std::as_const(m_operationWatchers))
        watcher->cancel();
}

void ConcurrentOperationRunner::onOperationStarted(Operation *operation)
{
    ConcurrentOperationTracer tracer(operation);
    switch (m_type) {
    case Operation::Backup:
        tracer.trace(QStringLiteral("backup"));
        break;
    case Operation::Perform:
        tracer.trace(QStringLiteral("perform"));
        break;
    case Operation::Undo:
        tracer.trace(QStringLiteral("undo"));
        break;
    }
}

void ConcurrentOperationRunner::onOperationfinished()
{
    auto *watcher = static_cast<QFutureWatcher<bool> *>(sender());
    Operation *const operation = m_watcherOperations.take(watcher);
    if (!operation)
        return; // collected already

    // A future that holds an exception counts as canceled too.
    const SharedOutcome outcome = m_outcomes.value(operation);
    // NotRun and Failed give false here, Succeeded gives true. Threw takes the other branch, so
    // that result() rethrows and the exception is logged.
    if (watcher->isCanceled() && outcome->load() != Threw) {
        // A step that ran to its end before or despite the cancel has changed
        // the system; its own result keeps it among the steps to undo.
        m_results.insert(operation, outcome->load() == Succeeded);
    } else {
        // QUnhandledException derives from QException, so its handler has to come first.
        try {
            m_results.insert(operation, watcher->future().result());
        } catch (const Error &error) {
            qCritical() << "Caught exception:" << error.message();
            m_results.insert(operation, false);
        } catch (const QUnhandledException &) {
            qCritical() << "Caught unhandled exception in:" << Q_FUNC_INFO;
            m_results.insert(operation, false);
        } catch (const QException &) {
            qCritical() << "Caught unhandled exception in:" << Q_FUNC_INFO;
            m_results.insert(operation, false);
        }
        // Canceled steps are not counted: with five operations and two canceled, progress ends at
        // 3 of 5.
        ++m_completedOperations;
        emit progressChanged(m_completedOperations, m_totalOperations);
    }

    m_operationWatchers.remove(operation);
    m_outcomes.remove(operation);
    // The watcher is still emitting the signal being handled, so it cannot be deleted directly.
    watcher->deleteLater();

    if (m_operationWatchers.isEmpty())
        emit finished();
}

void ConcurrentOperationRunner::reset()
{
    qDeleteAll(m_operationWatchers);
    m_operationWatchers.clear();
    m_watcherOperations.clear();
    m_outcomes.clear();
    m_results.clear();
    m_completedOperations = 0;
}

// Runs in a pool thread. The outcome is kept beside the return value because a canceled future
// discards its result.
bool ConcurrentOperationRunner::runOperation(Operation *operation, const SharedOutcome &outcome)
{
    emit operationStarted(operation);
    bool result = false;
    try {
        // A refused operation counts as failed and its step is not started.
        if (!OperationPathJudge::admit(operation, m_type)) {
            outcome->store(Failed);
            return false;
        }
        switch (m_type) {
        case Operation::Backup:
            // backup() returns nothing, so it succeeds unless it throws.
            operation->backup();
            result = true;
            break;
        case Operation::Perform:
            result = operation->performOperation();
            break;
        case Operation::Undo:
            // The folders are taken back only after the undo itself succeeded, and both must
            // succeed for a true result.
            result = operation->undoOperation() && OperationPathJudge::takeBackMadeFolders(operation);
            break;
        }
    } catch (...) {
        // Stored before the rethrow, so the outcome is in place by the time the future finishes
        // with the exception.
        outcome->store(Threw);
        throw;
    }
    outcome->store(result ? Succeeded : Failed);
    return result;
}

} // namespace Tessel
