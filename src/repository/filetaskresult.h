#ifndef TESSEL_FILETASKRESULT_H
#define TESSEL_FILETASKRESULT_H

#include "filetaskitem.h"

#include <QtCore/QByteArray>
#include <QtCore/QMetaType>
#include <QtCore/QString>

namespace Tessel {

// What came out of one transfer: the file written, the raw SHA-1 of its bytes
// and the item it belongs to.
class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    FileTaskResult(const QString &target, const QByteArray &checkSum, const FileTaskItem &taskItem)
    {
        insert(Checksum, checkSum);
        insert(TargetFile, target);
        insert(TaskItem, QVariant::fromValue(taskItem));
    }
    ~FileTaskResult() override = default;

    QString target() const { return value(TargetFile).toString(); }
    QByteArray checkSum() const { return value(Checksum).toByteArray(); }
    FileTaskItem taskItem() const { return value(TaskItem).value<FileTaskItem>(); }
};

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::FileTaskResult)

#endif // TESSEL_FILETASKRESULT_H
