/*
 * Helpers for download tests: they run a file task to its end while keeping the event loop alive,
 * and turn its results or reported exception into plain values to compare. Small file, hash and
 * content functions prepare and check the data, and a proxy factory gives the same answer to each
 * query.
 */
#ifndef DOWNLOADTESTUTILS_H
#define DOWNLOADTESTUTILS_H

#include "abstracttask.h"
#include "filedownloaderproxyfactory.h"
#include "filetaskresult.h"
#include "taskexception.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

#include <optional>

// What a file task delivered: its results, or the exception it reported.
struct TaskOutcome
{
    QList<Tessel::FileTaskResult> results;
    QString error;
    // Empty both on success and on timeout, so check finished first; finished is also true for a
    // task that failed.
    QString kind; // "", "task", "auth", "meta"
    std::optional<Tessel::AuthenticationRequiredException> authentication;
    bool finished = false;
};

template <typename Task>
TaskOutcome runAndWait(Task *task, int timeout = 30000)
{
    TaskOutcome outcome;
    QFuture<Tessel::FileTaskResult> future = Tessel::runTask(task);
    const QDeadlineTimer deadline(timeout);
    // qWait processes events between polls, so work that depends on this thread's event loop can
    // progress; a blocking wait would stall it.
    while (!future.isFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    outcome.finished = future.isFinished();
    if (!outcome.finished)
        return outcome;
    try {
        // results() rethrows an exception stored in the future, which is how a failure reaches the
        // handlers below.
        outcome.results = future.results();
    } catch (const Tessel::AuthenticationRequiredException &exception) {
        outcome.kind = QStringLiteral("auth");
        outcome.error = exception.message();
        outcome.authentication = exception;
    } catch (const Tessel::TaskException &exception) {
        outcome.kind = QStringLiteral("task");
        outcome.error = exception.message();
    } catch (const Tessel::MetaDownloadException &exception) {
        outcome.kind = QStringLiteral("meta");
        outcome.error = exception.message();
    }
    return outcome;
}

inline QByteArray sha1(const QByteArray &data)
{
    // Gives the raw 20-byte digest, not hex text.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that can't be opened and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Deterministic content of a given size.
inline QByteArray payload(int size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    // The i / 251 term shifts the pattern every 251 bytes, so it doesn't simply repeat every 26.
    // With seed 'a', index 1 gives 'h' and index 251 gives 1758 % 26 = 16, 'q'.
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + (i * 7 + i / 251) % 26);
    return data;
}

// Answers every query with one fixed proxy.
class FixedProxyFactory : public LumoUpdater::FileDownloaderProxyFactory
{
public:
    explicit FixedProxyFactory(const QNetworkProxy &proxy)
        : m_proxy(proxy)
    {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return { m_proxy }; }
    FixedProxyFactory *clone() const override { return new FixedProxyFactory(m_proxy); }

private:
    QNetworkProxy m_proxy;
};

#endif // DOWNLOADTESTUTILS_H
