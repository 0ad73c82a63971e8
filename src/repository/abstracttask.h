#ifndef TESSEL_ABSTRACTTASK_H
#define TESSEL_ABSTRACTTASK_H

#include <QtCore/QException>
#include <QtCore/QFuture>
#include <QtCore/QFutureInterface>
#include <QtCore/QObject>
#include <QtCore/QThreadPool>

#include <exception>

namespace Tessel {

// A unit of work that fills a future from a pool thread (see runTask).
template <typename T>
class AbstractTask : public QObject
{
public:
    explicit AbstractTask(QObject *parent = nullptr)
        : QObject(parent)
    {}
    ~AbstractTask() override = default;

    virtual void doTask(QFutureInterface<T> &future) = 0;

private:
    Q_DISABLE_COPY(AbstractTask)
};

// Runs task->doTask on the global thread pool and returns its future at once.
// The future is reported finished after doTask returns, also when the task
// reported an exception; an exception that escapes doTask is stored in the
// future instead of ending the process. The caller keeps owning the task and
// must keep it alive until the future has finished.
template <typename T>
QFuture<T> runTask(AbstractTask<T> *task)
{
    QFutureInterface<T> future;
    future.reportStarted();
    QFuture<T> result = future.future();
    QThreadPool::globalInstance()->start([task, future]() mutable {
        try {
            task->doTask(future);
        } catch (const QException &exception) {
            future.reportException(exception);
        } catch (...) {
            future.reportException(QUnhandledException(std::current_exception()));
        }
        future.reportFinished();
    });
    return result;
}

} // namespace Tessel

#endif // TESSEL_ABSTRACTTASK_H
