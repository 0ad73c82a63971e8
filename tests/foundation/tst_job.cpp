/*
 * Drives a job through start, finish, cancel and time-out by means of a scripted subclass that
 * records its hooks and signals in m_events. start() only queues the work, so the tests call
 * waitForStarted() or waitForFinished() to let doStart() run. Jobs on the stack switch
 * auto-deletion off first; the autoDelete test alone leaves it on, with a job from the heap.
 */
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QtTest>

#include "job.h"

// The constructor arguments fix when the job ends and how it answers a cancel, so each test can
// pick one path through the base class.
class TestJob : public Job
{
    Q_OBJECT

public:
    enum Finish { FinishInsideStart, FinishLater, NeverFinish };
    enum CancelReaction { CancelQuietly, CancelFinishesItself, CancelSetsOwnError };

    explicit TestJob(Finish finish, bool cancelable = true,
            CancelReaction reaction = CancelQuietly)
        : m_finish(finish)
        , m_reaction(reaction)
    {
        if (cancelable)
            setCapabilities(Cancelable);
        // Sender and context are the same object, so the lambdas run during the emit and m_events
        // shows the real order of hooks and signals.
        connect(this, &Job::started, this, [this] { m_events << QStringLiteral("started"); });
        connect(this, &Job::finished, this, [this] { m_events << QStringLiteral("finished"); });
    }

    using Job::setProcessedAmount;
    using Job::setTotalAmount;

    QStringList m_events;
    int m_cancelCalls = 0;

protected:
    // With FinishInsideStart the job is over before this returns; with FinishLater it ends on a
    // later turn of the event loop. NeverFinish does nothing here, which leaves the end to
    // cancel() or the time-out.
    void doStart() override
    {
        m_events << QStringLiteral("doStart");
        if (m_finish == FinishInsideStart)
            emitFinished();
        else if (m_finish == FinishLater)
            QTimer::singleShot(0, this, [this] { emitFinished(); });
    }

    // CancelQuietly only counts the call and leaves error and finish to the base class.
    // CancelFinishesItself ends the job here, and the base class must not end it again.
    // CancelSetsOwnError sets an error without finishing, which the base class must keep.
    void doCancel() override
    {
        ++m_cancelCalls;
        if (m_reaction == CancelFinishesItself)
            emitFinishedWithError(1, QStringLiteral("Stopped by the job"));
        else if (m_reaction == CancelSetsOwnError)
            setError(42);
    }

private:
    const Finish m_finish;
    const CancelReaction m_reaction;
};

class tst_Job : public QObject
{
    Q_OBJECT

private slots:
    void startIsQueued()
    {
        TestJob job(TestJob::FinishLater);
        job.setAutoDelete(false);
        job.start();
        QVERIFY2(job.m_events.isEmpty(), "doStart ran before the event loop did");
        job.waitForStarted();
        // "finished" is missing because the wait returns before the zero timer set in doStart()
        // has fired.
        QCOMPARE(job.m_events, (QStringList { "doStart", "started" }));
    }

    void waitsNeverHang_data()
    {
        QTest::addColumn<int>("finish");
        QTest::addColumn<QStringList>("events");
        // The started signal follows the return of doStart(), so a job that finishes inside it
        // reports "finished" first. Waiting for either signal must still return.
        QTest::newRow("finishes inside doStart") << int(TestJob::FinishInsideStart)
            << QStringList { "doStart", "finished", "started" };
        QTest::newRow("finishes later") << int(TestJob::FinishLater)
            << QStringList { "doStart", "started", "finished" };
    }

    void waitsNeverHang()
    {
        QFETCH(int, finish);
        QFETCH(QStringList, events);

        TestJob job { TestJob::Finish(finish) };
        job.setAutoDelete(false);
        // A wait that hung would be ended by this time-out and show as error 1.
        job.setTimeout(10000);
        job.start();
        job.waitForStarted();
        job.waitForFinished();
        QCOMPARE(job.error(), 0);
        QCOMPARE(job.m_events, events);

        // A second run waits for its own end, not the first run's.
        job.m_events.clear();
        job.start();
        job.waitForFinished();
        // The first run's events were cleared, so a count of 0 would mean that the wait returned
        // before the second run ended.
        QCOMPARE(job.m_events.count(QStringLiteral("finished")), 1);
        QCOMPARE(job.error(), 0);
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("cancelable");
        QTest::addColumn<int>("reaction");
        QTest::addColumn<int>("cancelCalls");
        QTest::addColumn<int>("finishedCount");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("not cancelable") << false << int(TestJob::CancelQuietly) << 0 << 0 << 0
            << QString();
        QTest::newRow("cancelable") << true << int(TestJob::CancelQuietly) << 1 << 1 << 1
            << QString("Canceled");
        QTest::newRow("doCancel finishes the job itself") << true
            << int(TestJob::CancelFinishesItself) << 1 << 1 << 1 << QString("Stopped by the job");
        // The 42 set in doCancel() survives with an empty text: the base class fills in error 1
        // and "Canceled" only if no error is set.
        QTest::newRow("doCancel sets its own error") << true << int(TestJob::CancelSetsOwnError)
            << 1 << 1 << 42 << QString();
    }

    void cancel()
    {
        QFETCH(bool, cancelable);
        QFETCH(int, reaction);

        TestJob job(TestJob::NeverFinish, cancelable, TestJob::CancelReaction(reaction));
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        job.waitForStarted();

        if (!cancelable) {
            // QtTest also fails the test if an expected message never arrives, so this checks that
            // the refusal is logged.
            QTest::ignoreMessage(QtDebugMsg,
                "The current job cannot be canceled, missing \"Cancelable\" capability.");
        }
        job.cancel();

        // No event loop runs between cancel() and these checks, so a cancelable job must have
        // emitted finished by the time cancel() returns.
        QTEST(job.m_cancelCalls, "cancelCalls");
        QTEST(int(finished.count()), "finishedCount");
        QTEST(job.error(), "error");
        QTEST(job.errorString(), "errorString");
    }

    void cancelAfterFinishChangesNothing()
    {
        TestJob job(TestJob::FinishLater);
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        job.waitForFinished();
        job.cancel();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job.m_cancelCalls, 0);
        QCOMPARE(job.error(), 0);
    }

    void cancelBeforeQueuedStart()
    {
        TestJob job(TestJob::FinishLater);
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        job.cancel();
        job.waitForStarted();
        job.waitForFinished();
        // Gives a start that is still queued a last chance to run; if cancel() had not withdrawn
        // it, "doStart" would appear in m_events.
        QCoreApplication::processEvents();
        QCOMPARE(job.m_events, QStringList { "finished" });
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job.error(), 1);
    }

    void timeoutCancels()
    {
        TestJob job(TestJob::NeverFinish);
        job.setAutoDelete(false);
        // Zero lets the time-out fire as soon as the event loop allows. The job never ends by
        // itself, so the error 1 and "Canceled" below show that a time-out ends like a cancel.
        job.setTimeout(0);
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        job.waitForFinished();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job.error(), 1);
        QCOMPARE(job.errorString(), QStringLiteral("Canceled"));
    }

    void amounts()
    {
        TestJob job(TestJob::NeverFinish);
        job.setAutoDelete(false);
        QSignalSpy progress(&job, &Job::progress);
        QSignalSpy total(&job, &Job::totalProgress);

        job.setTotalAmount(100);
        job.setTotalAmount(100);
        // Setting the same total again still emits, whereas repeating the same processed amount
        // below does not: two calls, one progress signal.
        QCOMPARE(total.count(), 2);

        job.setProcessedAmount(10);
        job.setProcessedAmount(10);
        QCOMPARE(progress.count(), 1);
        // Arguments 1 and 2 of the signal are the processed amount and the total, here 10 of 100.
        QCOMPARE(progress.at(0).at(1).toULongLong(), 10u);
        QCOMPARE(progress.at(0).at(2).toULongLong(), 100u);
        QCOMPARE(job.processedAmount(), 10u);
    }

    void autoDelete_data()
    {
        QTest::addColumn<int>("finish");
        QTest::newRow("finishes inside doStart") << int(TestJob::FinishInsideStart);
        QTest::newRow("finishes later") << int(TestJob::FinishLater);
    }

    void autoDelete()
    {
        QFETCH(int, finish);
        // QPointer turns null when the object is destroyed, so the test can watch the deletion
        // without touching a dead job.
        QPointer<TestJob> job = new TestJob(TestJob::Finish(finish));
        QVERIFY(job->autoDelete());
        job->start();
        job->waitForFinished();
        // The deletion may still be waiting in the event loop when waitForFinished() returns, so
        // this macro keeps processing events until the pointer is null or its time runs out.
        QTRY_VERIFY2(job.isNull(), "an auto-delete job outlived its end");
    }
};

QTEST_GUILESS_MAIN(tst_Job)
#include "tst_job.moc"
