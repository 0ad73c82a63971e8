/*
 * Keeps the list of transfer items behind a read-write lock, so that an owner may change it while
 * a task runs on another thread. Each constructor registers the metatypes and may add a first
 * item; the setters replace or extend the list later.
 */
#include "abstractfiletask.h"

#include "taskexception.h"

namespace Tessel {

AbstractFileTask::AbstractFileTask()
{
    registerMetaTypes();
}

AbstractFileTask::AbstractFileTask(const QString &source)
{
    registerMetaTypes();
    // Only the source is set here; CopyFileTask copies an item with an empty target to a temporary
    // file.
    FileTaskItem item;
    item.insert(SourceFile, source);
    m_items.append(item);
}

AbstractFileTask::AbstractFileTask(const QString &source, const QString &target)
{
    registerMetaTypes();
    m_items.append(FileTaskItem(source, target));
}

AbstractFileTask::AbstractFileTask(const FileTaskItem &item)
{
    registerMetaTypes();
    m_items.append(item);
}

QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    QReadLocker _(&m_lock);
    return m_items;
}

void AbstractFileTask::setTaskItem(const FileTaskItem &item)
{
    // Both calls take the write lock themselves; holding it here would deadlock, because the lock
    // is not recursive.
    clearTaskItems();
    addTaskItem(item);
}

void AbstractFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    clearTaskItems();
    addTaskItems(items);
}

void AbstractFileTask::addTaskItem(const FileTaskItem &item)
{
    QWriteLocker _(&m_lock);
    m_items.append(item);
}

void AbstractFileTask::addTaskItems(const QList<FileTaskItem> &items)
{
    QWriteLocker _(&m_lock);
    m_items.append(items);
}

void AbstractFileTask::clearTaskItems()
{
    QWriteLocker _(&m_lock);
    m_items.clear();
}

void AbstractFileTask::registerMetaTypes()
{
    // Registration is idempotent and thread-safe; the ids are cached by Qt.
    qRegisterMetaType<FileTaskItem>();
    qRegisterMetaType<FileTaskResult>();
    qRegisterMetaType<TaskException>();
}

} // namespace Tessel
