#include <QtCore/QPointer>
#include <QtTest/QtTest>

#include "task.h"

#include <functional>

using namespace LumoUpdater;

class TestTask : public Task
{
public:
    explicit TestTask(int capabilities)
        : Task(QLatin1String("T"), capabilities)
    {}

    std::function<void(TestTask *)> work;
    bool stopResult = true;
    bool pauseResult = true;
    bool resumeResult = true;
    int runCalls = 0;
    int resumeCalls = 0;

    using Task::reportDone;
    using Task::reportError;
    using Task::reportProgress;

protected:
    void doRun() override
    {
        ++runCalls;
        if (work)
            work(this);
    }
    bool doStop() override { return stopResult; }
    bool doPause() override { return pauseResult; }
    bool doResume() override
    {
        ++resumeCalls;
        return resumeResult;
    }
};

class tst_Task : public QObject
{
    Q_OBJECT

private slots:
    void runAndComplete()
    {
        TestTask task(Task::CanStop);
        task.setAutoDelete(false);
        QSignalSpy started(&task, &Task::started);
        QSignalSpy progress(&task, &Task::progressValue);
        QSignalSpy finished(&task, &Task::finished);

        task.work = [&](TestTask *t) {
            QCOMPARE(started.count(), 1);
            QCOMPARE(progress.count(), 0); // already at 0: nothing to report
            QVERIFY(t->isRunning());
            QTest::ignoreMessage(QtDebugMsg, "Trying to start an already started task");
            t->run();
            t->reportError(QLatin1String("transient"));
            QVERIFY(t->isRunning());
            QVERIFY(!t->isFinished());
            t->reportDone();
        };
        task.run();

        QCOMPARE(task.runCalls, 1);
        QCOMPARE(finished.count(), 1);
        QVERIFY(task.isFinished());
        QVERIFY(!task.isRunning());
        QCOMPARE(task.error(), int(Task::NoTaskError));
        QVERIFY(task.errorString().isEmpty());
        QCOMPARE(task.progressPercent(), 100);
        QCOMPARE(task.progressText(), QLatin1String("T done"));

        QTest::ignoreMessage(QtDebugMsg, "Trying to start a finished or canceled task");
        task.run();
        QCOMPARE(task.runCalls, 1);
        QTest::ignoreMessage(QtDebugMsg, "Trying to stop an unstarted task");
        task.stop();
    }

    void progressOnlyOnChange()
    {
        TestTask task(Task::NoCapability);
        task.setAutoDelete(false);
        QSignalSpy value(&task, &Task::progressValue);
        QSignalSpy text(&task, qOverload<const QString &>(&Task::progressText));

        task.reportProgress(40, QLatin1String("forty"));
        task.reportProgress(40, QLatin1String("other"));
        QCOMPARE(value.count(), 1);
        QCOMPARE(text.count(), 1);
        QCOMPARE(task.progressText(), QLatin1String("forty"));

        task.reportProgress(100, QLatin1String("all of it"));
        task.reportDone();
        QCOMPARE(task.progressText(), QLatin1String("all of it"));
        QCOMPARE(value.count(), 2);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("requestStop");
        QTest::addColumn<bool>("workResult");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("stop without capability")
            << int(Task::CanPause) << true << true << true << int(Task::CannotStop)
            << "T cannot be stopped";
        QTest::newRow("pause without capability, not running")
            << int(Task::CanStop) << false << false << true << int(Task::CannotPause)
            << "T cannot be paused";
        QTest::newRow("doStop fails")
            << int(Task::CanStop) << true << true << false << int(Task::CannotStop)
            << "Cannot stop task T";
        QTest::newRow("doPause fails")
            << int(Task::CanPause) << true << false << false << int(Task::CannotPause)
            << "Cannot pause task T";
    }

    void refusals()
    {
        QFETCH(int, capabilities);
        QFETCH(bool, start);
        QFETCH(bool, requestStop);
        QFETCH(bool, workResult);
        QFETCH(int, code);
        QFETCH(QString, text);

        QPointer<TestTask> task = new TestTask(capabilities);
        task->stopResult = workResult;
        task->pauseResult = workResult;
        QSignalSpy error(task.data(), qOverload<int, const QString &>(&Task::error));
        if (start)
            task->run();
        if (requestStop)
            task->stop();
        else
            task->pause();

        QCOMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(0).toInt(), code);
        QCOMPARE(error.at(0).at(1).toString(), text);
        QCOMPARE(task->error(), code);
        QCOMPARE(task->errorString(), text);
        QCOMPARE(task->isRunning(), start);
        // An error report ends an auto-deleting task's life.
        QTRY_VERIFY(task.isNull());
    }

    void pauseStopResume()
    {
        TestTask task(Task::CanPause | Task::CanStop);
        task.setAutoDelete(false);
        QSignalSpy paused(&task, &Task::paused);
        QSignalSpy stopped(&task, &Task::stopped);
        QSignalSpy resumed(&task, &Task::resumed);

        QTest::ignoreMessage(QtDebugMsg, "Trying to resume an unpaused task");
        task.resume();
        QTest::ignoreMessage(QtDebugMsg, "Trying to pause an unstarted task");
        task.pause();
        QTest::ignoreMessage(QtDebugMsg, "Trying to stop an unstarted task");
        task.stop();

        task.run();
        task.pause();
        QCOMPARE(paused.count(), 1);
        QVERIFY(task.isPaused() && task.isRunning());

        task.stop();
        QCOMPARE(stopped.count(), 1);
        QVERIFY(task.isStopped() && !task.isRunning() && task.isPaused());
        QTest::ignoreMessage(QtDebugMsg, "Trying to start a finished or canceled task");
        task.run();

        task.resumeResult = false;
        QSignalSpy error(&task, qOverload<int, const QString &>(&Task::error));
        task.resume();
        QCOMPARE(error.count(), 1);
        QCOMPARE(task.error(), int(Task::CannotResume));
        QCOMPARE(task.errorString(), QLatin1String("Cannot resume task T"));
        QVERIFY(task.isPaused());

        task.resumeResult = true;
        task.resume();
        QCOMPARE(task.resumeCalls, 2);
        QCOMPARE(resumed.count(), 1);
        QVERIFY(task.isRunning() && !task.isPaused() && !task.isStopped());
    }

    // The run may service the event loop (the update finder does): a stop
    // accepted meanwhile must not delete the task under its own run().
    void deletionWaitsForRunToReturn()
    {
        QPointer<TestTask> task = new TestTask(Task::CanStop);
        bool aliveAfterStop = false;
        task->work = [&aliveAfterStop](TestTask *t) {
            QPointer<TestTask> guard(t);
            QMetaObject::invokeMethod(t, &Task::stop, Qt::QueuedConnection);
            QEventLoop loop;
            QObject::connect(t, &Task::stopped, &loop, &QEventLoop::quit);
            loop.exec();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            aliveAfterStop = !guard.isNull();
        };
        task->run();
        QVERIFY(aliveAfterStop);
        QVERIFY(!task.isNull());
        QTRY_VERIFY(task.isNull());
    }
};

QTEST_GUILESS_MAIN(tst_Task)
#include "tst_task.moc"
