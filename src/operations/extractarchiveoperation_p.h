#ifndef TESSEL_EXTRACTARCHIVEOPERATION_P_H
#define TESSEL_EXTRACTARCHIVEOPERATION_P_H

#include "extractarchiveoperation.h"
#include "packagemanagercore.h"

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QThread>

#include <memory>

namespace Tessel {

class AbstractArchive;
class RecordJournal;

// Keeps the books of one extraction. Its slots run on the thread that
// extracts, as each entry is reached; only the progress signal crosses to the
// operation's thread, at most once per whole percent.
class ExtractArchiveOperation::Callback : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Callback)

public:
    // target: absolute and clean. existingBefore: what was in place of the entries, for an
    // extraction that reports entries once written (null when reported before).
    Callback(ExtractArchiveOperation *operation, const QString &target,
        const QSet<QString> *existingBefore = nullptr);

    // The reported paths, most recent first, without the directories that were there before.
    QStringList extractedFiles() const { return m_extractedFiles; }
    // Directories below the target that the extraction created without reporting them.
    QStringList unreportedDirectories() const;

    // Every path is appended to the journal as it is reported, relocated against
    // installDir: at once when reported before it is written, else in batches.
    void setJournal(RecordJournal *journal, const QString &installDir, bool eachEntry);
    void flushJournal();

Q_SIGNALS:
    void progressChanged(double progress);

public Q_SLOTS:
    void onCurrentEntryChanged(const QString &filename);
    void onCompletedChanged(quint64 completed, quint64 total);

private:
    ExtractArchiveOperation *m_operation;
    QString m_target;
    const QSet<QString> *m_existingBefore;
    QStringList m_extractedFiles;
    // Cleaned paths of the reported entries.
    QSet<QString> m_reported;
    // Directories below the target already looked at, and those of them that were missing.
    QSet<QString> m_knownDirectories;
    QStringList m_missingDirectories;
    int m_lastPercentage = 0;
    RecordJournal *m_journal = nullptr;
    QString m_installDir;
    bool m_journalEachEntry = true;
    QList<QByteArray> m_unjournaled;
};

// Runs the extraction on the operation's thread; a failure or cancel of the
// engine reaches it from the thread that sets the status.
class ExtractArchiveOperation::Worker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Worker)

public:
    // What a status change on another thread reaches: it may come while the
    // worker ends, so it is shared with the connection rather than held by the worker.
    struct Cancellation
    {
        QMutex mutex;
        // The archive being extracted, while run() works.
        AbstractArchive *archive = nullptr;
        bool canceled = false;

        void onStatusChanged(Tessel::PackageManagerCore::Status status);
        bool isCanceled();
    };

    Worker(const QString &archivePath, const QString &targetDirectory, quint64 totalEntries,
           Callback *callback);
    ~Worker() override;

    std::shared_ptr<Cancellation> cancellation() const { return m_cancellation; }

Q_SIGNALS:
    void finished(bool success, const QString &errorString);

public Q_SLOTS:
    void run();
    void onStatusChanged(Tessel::PackageManagerCore::Status status);

private:
    QString m_archivePath;
    QString m_targetDirectory;
    quint64 m_totalEntries;
    Callback *m_callback;
    const std::shared_ptr<Cancellation> m_cancellation = std::make_shared<Cancellation>();
};

class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Receiver)

public:
    Receiver() = default;

    bool success() const { return m_success; }
    QString errorString() const { return m_errorString; }

Q_SIGNALS:
    void finished();

public Q_SLOTS:
    void workerFinished(bool ok, const QString &msg);

private:
    bool m_success = false;
    QString m_errorString;
};

// Removes the extracted paths on undo.
class WorkerThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(WorkerThread)

public:
    WorkerThread(ExtractArchiveOperation *op, const QStringList &files, QObject *parent = nullptr);

    void run() override;

Q_SIGNALS:
    void currentFileChanged(const QString &filename);
    void progressChanged(double);

private:
    QStringList m_files;
    ExtractArchiveOperation *m_op;
};

} // namespace Tessel

#endif // TESSEL_EXTRACTARCHIVEOPERATION_P_H
