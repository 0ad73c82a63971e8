#ifndef TESSEL_COPYFILETASK_H
#define TESSEL_COPYFILETASK_H

#include "abstractfiletask.h"

namespace Tessel {

// Copies local files block by block on its pool thread, hashing as it goes.
class CopyFileTask : public AbstractFileTask
{
    Q_OBJECT
    Q_DISABLE_COPY(CopyFileTask)

public:
    CopyFileTask();
    explicit CopyFileTask(const FileTaskItem &item);
    explicit CopyFileTask(const QList<FileTaskItem> &items);
    explicit CopyFileTask(const QString &source);
    CopyFileTask(const QString &source, const QString &target);
    ~CopyFileTask() override;

    void setProgressValueInBytes(bool bytes) { m_progressValueInBytes = bytes; }

    void doTask(QFutureInterface<FileTaskResult> &future) override;

Q_SIGNALS:
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void progressChanged(quint64 progress);

private:
    bool m_progressValueInBytes = false;
};

} // namespace Tessel

#endif // TESSEL_COPYFILETASK_H
