#ifndef TESSEL_METADATAJOB_TASKS_H
#define TESSEL_METADATAJOB_TASKS_H

// How the metadata job reads the end of a pool task. Internal to the job's sources.

#include <QtCore/QException>
#include <QtCore/QFutureWatcher>
#include <QtCore/QString>

#include <exception>

namespace Tessel {
namespace MetadataJobTasks {

// The text of an exception of another type raised inside a task.
inline QString unhandledText(const QUnhandledException &exception)
{
    try {
        if (exception.exception())
            std::rethrow_exception(exception.exception());
    } catch (const std::exception &inner) {
        return QString::fromLocal8Bit(inner.what());
    } catch (...) {
    }
    return QString::fromLocal8Bit(exception.what());
}

// Waits for the task's future. False with the job error of its failure: the
// task's own exception gives knownCode and its message, another exception
// raised inside the task otherCode and its text, anything else otherCode and
// unknownText.
template <typename TaskFailure>
bool taskSucceeded(QFutureWatcher<void> *watcher, int knownCode, int otherCode,
    const QString &unknownText, int *code, QString *text)
{
    try {
        watcher->waitForFinished();
        return true;
    } catch (const TaskFailure &exception) {
        *code = knownCode;
        *text = exception.message();
    } catch (const QUnhandledException &exception) {
        *code = otherCode;
        *text = unhandledText(exception);
    } catch (...) {
        *code = otherCode;
        *text = unknownText;
    }
    return false;
}

// The generation of the run a watcher belongs to.
inline const char *generationProperty()
{
    return "orvoGeneration";
}

// Whether a table of watched extractions holds one of the given run.
template <typename Table>
bool hasTasksOfGeneration(const Table &table, quint64 generation)
{
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.key()->property(generationProperty()).toULongLong() == generation)
            return true;
    }
    return false;
}

} // namespace MetadataJobTasks
} // namespace Tessel

#endif // TESSEL_METADATAJOB_TASKS_H
