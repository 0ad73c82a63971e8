#ifndef TESSEL_UNZIPARCHIVETASK_H
#define TESSEL_UNZIPARCHIVETASK_H

#include "abstracttask.h"
#include "messageexception.h"

#include <QtCore/QHash>
#include <QtCore/QString>

namespace Tessel {

class UnzipArchiveException : public MessageException<UnzipArchiveException>
{
public:
    using MessageException::MessageException;
};

// Extracts one archive into one directory on a pool thread, through the
// archive engine and its rules for safe extraction. Meta archives are removed
// afterwards and get an empty "<sha1>.sha1" marker beside every extracted
// file, which the cached metadata item checks later.
class UnzipArchiveTask : public AbstractTask<void>
{
    Q_OBJECT
    Q_DISABLE_COPY(UnzipArchiveTask)

public:
    UnzipArchiveTask(const QString &archive, const QString &target);
    ~UnzipArchiveTask() override = default;

    void setRemoveArchive(bool remove) { m_removeArchive = remove; }
    void setStoreChecksums(bool store) { m_storeChecksums = store; }

    void doTask(QFutureInterface<void> &future) override;

    QString targetDirectory() const { return m_targetDirectory; }
    // With stored checksums: the SHA-1 (hex) of every extracted file by its clean
    // absolute path, read once the task has finished.
    QHash<QString, QByteArray> checksums() const { return m_checksums; }

private:
    QString m_archive;
    QString m_targetDirectory;
    QHash<QString, QByteArray> m_checksums;
    bool m_removeArchive = false;
    bool m_storeChecksums = false;
};

} // namespace Tessel

#endif // TESSEL_UNZIPARCHIVETASK_H
