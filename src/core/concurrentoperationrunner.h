#ifndef TESSEL_CONCURRENTOPERATIONRUNNER_H
#define TESSEL_CONCURRENTOPERATIONRUNNER_H

#include "updateoperation.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>

#include <atomic>
#include <memory>

QT_BEGIN_NAMESPACE
class QThreadPool;
QT_END_NAMESPACE

namespace Tessel {

// Runs one step of many operations at once on a pool of its own; run() waits
// in a local event loop, so the caller's thread keeps handling events.
class ConcurrentOperationRunner : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConcurrentOperationRunner)

public:
    explicit ConcurrentOperationRunner(QObject *parent = nullptr);
    // The list is not owned and must outlive every run.
    explicit ConcurrentOperationRunner(QList<Operation *> *operations,
        Operation::OperationType type, QObject *parent = nullptr);
    ~ConcurrentOperationRunner() override;

    void setOperations(QList<Operation *> *operations);
    void setType(Operation::OperationType type);
    // 0 means QThread::idealThreadCount().
    void setMaxThreadCount(int count);

    // One result per listed operation: whether its step succeeded.
    QHash<Operation *, bool> run();

Q_SIGNALS:
    void operationStarted(Operation *operation);
    void progressChanged(int completed, int total);
    void finished();

public Q_SLOTS:
    void cancel();

private Q_SLOTS:
    void onOperationStarted(Operation *operation);
    void onOperationfinished();

private:
    // What a step returned, written by the pool thread that ran it.
    enum Outcome { NotRun, Failed, Succeeded, Threw };
    using SharedOutcome = std::shared_ptr<std::atomic<int>>;

    void init();
    void reset();
    bool runOperation(Operation *operation, const SharedOutcome &outcome);

    QList<Operation *> *m_operations = nullptr;
    Operation::OperationType m_type = Operation::Perform;
    QThreadPool *m_threadPool = nullptr;
    QHash<Operation *, QFutureWatcher<bool> *> m_operationWatchers;
    QHash<QFutureWatcher<bool> *, Operation *> m_watcherOperations;
    QHash<Operation *, SharedOutcome> m_outcomes;
    QHash<Operation *, bool> m_results;
    int m_completedOperations = 0;
    int m_totalOperations = 0;
};

} // namespace Tessel

#endif // TESSEL_CONCURRENTOPERATIONRUNNER_H
