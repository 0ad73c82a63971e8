#ifndef TESSEL_ABSTRACTFILETASK_H
#define TESSEL_ABSTRACTFILETASK_H

#include "abstracttask.h"
#include "filetaskitem.h"
#include "filetaskresult.h"

#include <QtCore/QList>
#include <QtCore/QReadWriteLock>

namespace Tessel {

// A transfer task over a list of items that its owner may change while the
// task runs elsewhere; a running task works on the copy it took at its start.
class AbstractFileTask : public AbstractTask<FileTaskResult>
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractFileTask)

public:
    AbstractFileTask();
    explicit AbstractFileTask(const QString &source);
    AbstractFileTask(const QString &source, const QString &target);
    explicit AbstractFileTask(const FileTaskItem &item);
    ~AbstractFileTask() override = default;

    QList<FileTaskItem> taskItems() const;
    void setTaskItem(const FileTaskItem &item);
    void setTaskItems(const QList<FileTaskItem> &items);
    void addTaskItem(const FileTaskItem &item);
    void addTaskItems(const QList<FileTaskItem> &items);
    void clearTaskItems();

    static void registerMetaTypes();

private:
    QList<FileTaskItem> m_items;
    mutable QReadWriteLock m_lock;
};

} // namespace Tessel

#endif // TESSEL_ABSTRACTFILETASK_H
