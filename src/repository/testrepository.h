#ifndef TESSEL_TESTREPOSITORY_H
#define TESSEL_TESTREPOSITORY_H

#include "filetaskresult.h"
#include "job.h"
#include "repository.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QTimer>

#include <memory>

namespace Tessel {

class DownloadFileTask;
class PackageManagerCore;

// Tells whether one repository answers with a well-formed Updates.xml in time;
// asks for credentials when the server or the proxy wants them and tries again.
class TestRepository : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(TestRepository)

public:
    explicit TestRepository(PackageManagerCore *parent = nullptr);
    ~TestRepository() override;

    Repository repository() const { return m_repository; }
    void setRepository(const Repository &repository) { m_repository = repository; }

    // 10,000 ms per attempt unless a test sets another limit.
    void setAttemptTimeout(int milliseconds) { m_attemptTimeout = milliseconds; }

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void onTimeout();
    void downloadCompleted();

private:
    void reset();
    void waitForDownload();
    QString displayName() const;

    PackageManagerCore *m_core = nullptr;
    QTimer m_timeoutTimer;
    Repository m_repository;
    QFutureWatcher<FileTaskResult> m_xmlTask;
    std::unique_ptr<DownloadFileTask> m_downloadTask;
    int m_attemptTimeout = 10000;
};

} // namespace Tessel

#endif // TESSEL_TESTREPOSITORY_H
