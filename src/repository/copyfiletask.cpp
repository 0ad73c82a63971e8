/*
 * Copies local files one after another in blocks of up to 32768 bytes. Each block is written to
 * the target and then goes either into the observer's SHA-1 or, for a target ending in .sha1, into
 * the expected checksum text. A copied item yields a FileTaskResult in the future, while the first
 * failure is stored there as a TaskException and ends the whole task, so later items are not
 * started.
 */
#include "copyfiletask.h"

#include "downloadurls.h"
#include "filetaskobserver.h"
#include "pathutils.h"
#include "taskexception.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>

#include <memory>

namespace Tessel {

CopyFileTask::CopyFileTask() = default;

CopyFileTask::CopyFileTask(const FileTaskItem &item)
    : AbstractFileTask(item)
{}

CopyFileTask::CopyFileTask(const QList<FileTaskItem> &items)
{
    addTaskItems(items);
}

CopyFileTask::CopyFileTask(const QString &source)
    : AbstractFileTask(source)
{}

CopyFileTask::CopyFileTask(const QString &source, const QString &target)
    : AbstractFileTask(source, target)
{}

CopyFileTask::~CopyFileTask() = default;

void CopyFileTask::doTask(QFutureInterface<FileTaskResult> &future)
{
    const QList<FileTaskItem> items = taskItems();
    future.reportStarted();
    future.setExpectedResultCount(items.count());

    // Finishes the future, so callers return straight after it.
    auto fail = [&future](const QString &message) {
        future.reportException(TaskException(message));
        future.reportFinished();
    };

    if (items.isEmpty()) {
        fail(tr("Invalid task item count."));
        return;
    }

    quint64 totalBytes = 0;
    QByteArray buffer(32768, Qt::Uninitialized);
    // Taken by value: the Checksum inserted further down changes only the copy that travels in the
    // result.
    for (FileTaskItem item : items) {
        FileTaskObserver observer(QCryptographicHash::Sha1);

        QFile source(item.source());
        if (!source.open(QIODevice::ReadOnly)) {
            fail(tr("Cannot open file \"%1\" for reading: %2").arg(native(source.fileName()), source.errorString()));
            return;
        }
        observer.setBytesToTransfer(source.size());

        std::unique_ptr<QFile> target;
        if (item.target().isEmpty()) {
            // Opening the file once gives it a real name, and without auto-removal it outlives
            // this object, so the name in the result still leads to a file.
            auto temporary = std::make_unique<QTemporaryFile>();
            temporary->setAutoRemove(false);
            temporary->open();
            temporary->close();
            target = std::move(temporary);
        } else {
            target = std::make_unique<QFile>(item.target());
        }
        if (!target->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(tr("Cannot open file \"%1\" for writing: %2").arg(native(target->fileName()), target->errorString()));
            return;
        }
        // The target's name decides, not the source's: a.sha1 copied to b.txt is hashed like any
        // other file.
        const bool checksumFile = target->fileName().endsWith(QLatin1String(".sha1"));

        while (!source.atEnd() && source.error() == QFileDevice::NoError && !future.isCanceled()) {
            if (future.isSuspending() || future.isSuspended())
                future.waitForResume();
            const qint64 read = source.read(buffer.data(), buffer.size());
            if (read <= 0)
                break;
            qint64 written = 0;
            // A write may take only part of the block, so the rest is offered again; a count of
            // zero is a failure too, or this loop could spin forever.
            while (written < read) {
                const qint64 count = target->write(buffer.constData() + written, read - written);
                if (count <= 0) {
                    fail(tr("Writing to file \"%1\" failed: %2").arg(native(target->fileName()), target->errorString()));
                    return;
                }
                written += count;
            }

            observer.addSample(read);
            observer.timerEvent(nullptr);
            observer.addBytesTransfered(read);
            if (checksumFile) {
                // The text gathered so far is passed back in, since the content may span several
                // blocks.
                QByteArray line = observer.expectedSha1();
                appendChecksumLine(&line, buffer.constData(), read);
                observer.setExpectedSha1(line);
            }
            else
                observer.addCheckSumData(buffer.constData(), read);
            // Runs on across items, unlike the observer, which is new for each: files of 40000 and
            // 10000 bytes report 32768, 40000, 50000.
            totalBytes += quint64(read);
            if (m_progressValueInBytes) {
                emit progressChanged(totalBytes);
            } else {
                future.setProgressValueAndText(observer.progressValue(), observer.progressText());
            }
        }
        // A read error or a short copy must not pass: it would only surface
        // later as a checksum mismatch, and not at all for a checksum file.
        if (!future.isCanceled() && (source.error() != QFileDevice::NoError
                                     || observer.bytesTransfered() != source.size())) {
            fail(tr("Cannot read file \"%1\": %2").arg(native(source.fileName()), source.errorString()));
            return;
        }
        // Pushes out buffered data before the result is reported, so that a late write error still
        // fails the task.
        if (!target->flush()) {
            fail(tr("Writing to file \"%1\" failed: %2").arg(native(target->fileName()), target->errorString()));
            return;
        }

        if (!observer.expectedSha1().isEmpty())
            item.insert(Checksum, observer.expectedSha1());
        future.reportResult(FileTaskResult(target->fileName(), observer.checkSum(), item));
        emit fileDownloaded(QFileInfo(target->fileName()).fileName(), item.value(DisplayName).toString());
        target->close();
        source.close();
    }
    future.reportFinished();
}

} // namespace Tessel
