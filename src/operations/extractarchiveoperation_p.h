#ifndef TESSEL_EXTRACTARCHIVEOPERATION_P_H
#define TESSEL_EXTRACTARCHIVEOPERATION_P_H

#include "extractarchiveoperation.h"
#include "packagemanagercore.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QThread>

#include <memory>

namespace Tessel {

class AbstractArchive;

// Lives on the operation's thread: collects what the archive reports.
class ExtractArchiveOperation::Callback : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Callback)

public:
    Callback() = default;

    QStringList extractedFiles() const { return m_extractedFiles; }

Q_SIGNALS:
    void progressChanged(double progress);

public Q_SLOTS:
    void onCurrentEntryChanged(const QString &filename);
    void onCompletedChanged(quint64 completed, quint64 total);

private:
    QStringList m_extractedFiles;
    int m_lastPercentage = 0;
};

// Runs the extraction on a thread of its own.
class ExtractArchiveOperation::Worker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Worker)

public:
    Worker(const QString &archivePath, const QString &targetDirectory, quint64 totalEntries,
           Callback *callback);
    ~Worker() override;

Q_SIGNALS:
    void finished(bool success, const QString &errorString);

public Q_SLOTS:
    void run();
    void onStatusChanged(Tessel::PackageManagerCore::Status status);

private:
    QString m_archivePath;
    QString m_targetDirectory;
    quint64 m_totalEntries;
    std::unique_ptr<AbstractArchive> m_archive;
    Callback *m_callback;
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
