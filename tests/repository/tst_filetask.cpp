/*
 * Covers the base that file tasks share: items and results as role-value containers, the task's
 * item list, and the way results and exceptions travel through a QFuture. ScriptedTask stands in
 * for a real task and reports a set number of results, then optionally fails through a hook.
 * runTask() runs it, and the test reads the future afterwards, where a stored exception is thrown
 * again. The order of the catch blocks matters, because one exception type derives from another.
 */
#include "abstractfiletask.h"
#include "filetaskresult.h"
#include "joberror.h"
#include "taskexception.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QSemaphore>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// Reports the given number of results, then optionally an exception.
class ScriptedTask : public AbstractFileTask
{
public:
    // May exceed the number of items; the surplus results then carry a default-constructed item.
    int results = 0;
    // Called after the results have been reported, so a test can see what becomes of them when the
    // task fails late. It may report an exception or throw.
    std::function<void(QFutureInterface<FileTaskResult> &)> fail;

    void doTask(QFutureInterface<FileTaskResult> &future) override
    {
        const QList<FileTaskItem> items = taskItems();
        future.reportStarted();
        future.setExpectedResultCount(items.size());
        for (int i = 0; i < results; ++i)
            future.reportResult(FileTaskResult(QString::number(i), QByteArray(20, char(i)), items.value(i)));
        if (fail)
            fail(future);
        // Not reached when the hook throws. Finishing the future is then up to the code that
        // called doTask().
        future.reportFinished();
    }
};

} // namespace

class tst_FileTask : public QObject
{
    Q_OBJECT

private slots:
    void itemsAndResultsKeepTheirRoles()
    {
        const FileTaskItem bare(QLatin1String("http://host/a.7z"), QString());
        QCOMPARE(bare.source(), QLatin1String("http://host/a.7z"));
        QVERIFY(bare.target().isEmpty());
        // A role that was not set reads as a null variant, so callers can ask without checking for
        // it first.
        QVERIFY(FileTaskItem().value(Authenticator).isNull());

        FileTaskItem item(QLatin1String("http://host/a.7z"), QLatin1String("/tmp/a.7z"));
        item.insert(Name, QLatin1String("installer://pkg/a.7z"));
        item.insert(UserRole, QLatin1String("/cache/dir"));
        const QByteArray digest(20, '\x5a');
        // The path written to may differ from the target asked for. The result keeps it beside the
        // item, whose own target stays as it was.
        const FileTaskResult result(QLatin1String("/tmp/written"), digest, item);
        QCOMPARE(result.target(), QLatin1String("/tmp/written"));
        QCOMPARE(result.checkSum(), digest);
        const FileTaskItem back = result.taskItem();
        QCOMPARE(back.source(), item.source());
        QCOMPARE(back.target(), item.target());
        QCOMPARE(back.value(Name), item.value(Name));
        QCOMPARE(back.value(UserRole).toString(), QLatin1String("/cache/dir"));

        // A copy changed later does not change the original.
        FileTaskItem copy = item;
        copy.insert(SourceFile, QLatin1String("other"));
        QCOMPARE(item.source(), QLatin1String("http://host/a.7z"));
    }

    void itemList()
    {
        ScriptedTask task;
        QVERIFY(task.taskItems().isEmpty());
        task.addTaskItems({ FileTaskItem(QLatin1String("a"), QString()), FileTaskItem(QLatin1String("b"), QString()) });
        // Adding appends to the present list and keeps its order, for one item as for several.
        task.addTaskItem(FileTaskItem(QLatin1String("c"), QString()));
        QStringList sources;
        for (const FileTaskItem &item : task.taskItems())
            sources.append(item.source());
        QCOMPARE(sources, QStringList({ QLatin1String("a"), QLatin1String("b"), QLatin1String("c") }));
        // Setting replaces the whole list: three items become one.
        task.setTaskItem(FileTaskItem(QLatin1String("d"), QString()));
        QCOMPARE(task.taskItems().size(), 1);
        task.setTaskItems({});
        QVERIFY(task.taskItems().isEmpty());

        // Lookup by name finds registered types only. The test registers nothing itself, so using
        // the headers and the task has to be enough.
        QVERIFY(QMetaType::fromName("Tessel::FileTaskItem").isValid());
        QVERIFY(QMetaType::fromName("Tessel::FileTaskResult").isValid());
        QVERIFY(QMetaType::fromName("Tessel::TaskException").isValid());
    }

    void resultsArriveThroughTheFuture()
    {
        ScriptedTask task;
        task.setTaskItems({ FileTaskItem(QLatin1String("a"), QString()), FileTaskItem(QLatin1String("b"), QString()) });
        task.results = 2;
        QFuture<FileTaskResult> future = runTask<FileTaskResult>(&task);
        future.waitForFinished();
        const QList<FileTaskResult> results = future.results();
        QCOMPARE(results.size(), 2);
        // Result 1 belongs to item 1, so the position in the future links a result to its item.
        QCOMPARE(results.at(1).taskItem().source(), QLatin1String("b"));
    }

    void exceptionsKeepTheirTypeAcrossTheFuture_data()
    {
        // The number selects the failure, is compared with the catch block reached, and indexes
        // the list of expected messages. A new kind needs an entry in each of these places.
        QTest::addColumn<int>("kind");
        QTest::newRow("task") << 0;
        QTest::newRow("authentication") << 1;
        QTest::newRow("meta download") << 2;
        QTest::newRow("escaped std exception") << 3;
    }

    void exceptionsKeepTheirTypeAcrossTheFuture()
    {
        QFETCH(int, kind);
        ScriptedTask task;
        FileTaskItem item(QLatin1String("http://host/Updates.xml"), QString());
        item.insert(UserRole, 42);
        task.setTaskItem(item);
        // Two results precede the failure although there is one item; the last check of this test
        // looks at what is left of them.
        task.results = 2;
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QLatin1String("proxy.example"), 3128);
        // The hook refers to locals of this function, which stay alive while the test waits for
        // the watcher to finish.
        task.fail = [&](QFutureInterface<FileTaskResult> &future) {
            switch (kind) {
            case 0:
                future.reportException(TaskException(QLatin1String("plain")));
                future.reportException(TaskException(QLatin1String("second"))); // ignored
                break;
            case 1: {
                AuthenticationRequiredException e(AuthenticationRequiredException::Proxy, QLatin1String("auth"));
                e.setProxy(proxy);
                e.setTaskItem(item);
                future.reportException(e);
                break;
            }
            case 2:
                future.reportException(MetaDownloadException(QLatin1String("meta")));
                break;
            default:
                // Not a QException and not reported through the future: it leaves doTask() as a
                // plain C++ exception and has to be caught by whatever runs the task.
                throw std::runtime_error("escaped");
            }
        };

        QFutureWatcher<FileTaskResult> watcher;
        // The spy is attached before setFuture(), since a short task could otherwise finish before
        // anyone listens.
        QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
        watcher.setFuture(runTask<FileTaskResult>(&task));
        QTRY_COMPARE(finished.count(), 1);
        // Reporting an exception also cancels the future, so finished() arrives but the watcher
        // counts as canceled.
        QVERIFY(watcher.isCanceled());

        // Stays at -1 if results() does not throw, which matches no kind and fails the comparison.
        int caught = -1;
        QString message;
        try {
            // Asking for the results throws the stored exception again on this thread.
            watcher.future().results();
        } catch (const AuthenticationRequiredException &e) {
            caught = 1;
            message = e.message();
            // Proxy and item were set on the original object, so finding them here shows that the
            // copies made on the way kept the derived type's data.
            QCOMPARE(e.type(), AuthenticationRequiredException::Proxy);
            QCOMPARE(e.proxy().hostName(), QLatin1String("proxy.example"));
            QCOMPARE(e.proxy().port(), quint16(3128));
            QCOMPARE(e.taskItem().value(UserRole).toInt(), 42);
        } catch (const TaskException &e) {
            caught = 0;
            message = e.message();
        } catch (const MetaDownloadException &e) {
            caught = 2;
            message = e.message();
        } catch (const QUnhandledException &e) {
            // Qt wraps exceptions that are not QExceptions. The original is kept inside as an
            // exception_ptr and has to be rethrown to get at its type and text.
            caught = 3;
            try {
                std::rethrow_exception(e.exception());
            } catch (const std::runtime_error &inner) {
                message = QString::fromLatin1(inner.what());
            }
        }
        QCOMPARE(caught, kind);
        const QStringList expected = { QLatin1String("plain"), QLatin1String("auth"), QLatin1String("meta"),
            QLatin1String("escaped") };
        QCOMPARE(message, expected.at(kind));
        // Both results reported before the failure are gone; a failed future offers none.
        QCOMPARE(watcher.future().resultCount(), 0);
    }

    void authenticationIsATaskExceptionButMetaDownloadIsNot()
    {
        bool asTask = false;
        try {
            // raise() has to throw the object's concrete type. Catching it by the base class shows
            // that existing TaskException handlers also see authentication requests.
            AuthenticationRequiredException(AuthenticationRequiredException::Server, QLatin1String("x")).raise();
        } catch (const TaskException &) {
            asTask = true;
        }
        QVERIFY(asTask);

        bool metaAsTask = false;
        bool metaCaught = false;
        try {
            // The inner handler must let the exception pass and the outer one must take it. Code
            // that handles only TaskException therefore misses a failed meta download.
            try {
                MetaDownloadException(QLatin1String("x")).raise();
            } catch (const TaskException &) {
                metaAsTask = true;
            }
        } catch (const MetaDownloadException &) {
            metaCaught = true;
        }
        QVERIFY(!metaAsTask);
        QVERIFY(metaCaught);
        QVERIFY(TaskException().message().isEmpty());
    }
};

QTEST_MAIN(tst_FileTask)

#include "tst_filetask.moc"
