/*
 * Drives ConcurrentOperationRunner with scripted operations and checks its result table, its
 * signals, its thread limit and how it cancels. A test fills an Operations holder, gives the
 * runner the address of the holder's list, connects spies or lambdas and then calls run(), which
 * returns one bool for each operation. QSemaphore gates hold steps on the pool's threads until a
 * signal of the runner has been handled, so the outcome does not hang on timing. The holder is
 * declared before the runner, so the operations outlive it.
 */
#include "concurrentoperationrunner.h"
#include "errors.h"
#include "packagemanagercore.h"

#include <QtCore/QSemaphore>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

using Tessel::ConcurrentOperationRunner;
using Tessel::Operation;

namespace {

// A step that succeeds, fails or throws, optionally held at a gate until the
// test opens it; it counts how many steps run at once.
class ScriptedOperation : public Operation
{
public:
    enum Behaviour { Succeed, Fail, ThrowError, ThrowOther };

    // running and peak go together: performOperation() tests only running before it uses both.
    explicit ScriptedOperation(Behaviour behaviour = Succeed, QSemaphore *gate = nullptr,
            std::atomic<int> *running = nullptr, std::atomic<int> *peak = nullptr)
        : Operation(nullptr), m_behaviour(behaviour), m_gate(gate), m_running(running), m_peak(peak)
    {
        setName(QStringLiteral("Scripted"));
    }

    void backup() override { ++backups; }
    bool performOperation() override
    {
        // Counted before the gate and before a throw, so a count of 0 proves that the step never
        // started.
        ++performs;
        if (m_running) {
            const int now = ++*m_running;
            int previous = m_peak->load();
            // A failed exchange reloads previous, so the loop ends once the stored peak is at
            // least now. With now 2 and previous 1 it stores 2; if another thread stored 3 first,
            // previous becomes 3 and nothing is written.
            while (now > previous && !m_peak->compare_exchange_weak(previous, now)) {}
        }
        // Each pass takes one permit, so a test must release at least as many as it has gated
        // steps. After ten seconds the program aborts instead of hanging.
        if (m_gate && !m_gate->tryAcquire(1, 10000))
            qFatal("gate never opened");
        // Lowered only after the gate, so steps waiting there count as running together.
        if (m_running)
            --*m_running;
        switch (m_behaviour) {
        case Succeed:
            return true;
        case Fail:
            return false;
        case ThrowError:
            throw Tessel::Error(QStringLiteral("boom"));
        case ThrowOther:
            throw std::runtime_error("other");
        }
        // The four cases all leave the function; this serves only a value outside the enum.
        return false;
    }
    bool undoOperation() override { ++undos; return false; }
    bool testOperation() override { return true; }

    std::atomic<int> backups { 0 };
    std::atomic<int> performs { 0 };
    std::atomic<int> undos { 0 };

private:
    Behaviour m_behaviour;
    QSemaphore *m_gate;
    std::atomic<int> *m_running;
    std::atomic<int> *m_peak;
};

// Keeps the operations alive and offers them as the base class pointers the runner takes. Both
// containers share the same index, so owned.at(1) and list.at(1) are one step.
struct Operations
{
    void add(ScriptedOperation *operation)
    {
        owned.emplace_back(operation);
        list.append(operation);
    }
    std::vector<std::unique_ptr<ScriptedOperation>> owned;
    QList<Operation *> list;
};

} // namespace

class tst_ConcurrentOperationRunner : public QObject
{
    Q_OBJECT

private slots:
    void emptyList()
    {
        QList<Operation *> none;
        ConcurrentOperationRunner runner(&none, Operation::Perform);
        QSignalSpy finished(&runner, &ConcurrentOperationRunner::finished);
        QSignalSpy progress(&runner, &ConcurrentOperationRunner::progressChanged);
        // With nothing to do, run() returns an empty table and emits neither signal.
        QVERIFY(runner.run().isEmpty());
        QCOMPARE(finished.count(), 0);
        QCOMPARE(progress.count(), 0);
    }

    void oneResultPerOperation()
    {
        Operations operations;
        operations.add(new ScriptedOperation(ScriptedOperation::Succeed));
        operations.add(new ScriptedOperation(ScriptedOperation::Fail));
        operations.add(new ScriptedOperation(ScriptedOperation::ThrowError));
        operations.add(new ScriptedOperation(ScriptedOperation::ThrowOther));
        ConcurrentOperationRunner runner(&operations.list, Operation::Perform);
        // Emitted on the pool's threads: counted on this one (a spy would be
        // appended to from several threads at once).
        int started = 0;
        // The runner as context object makes this a queued call on the test's thread, so a plain
        // int is enough.
        connect(&runner, &ConcurrentOperationRunner::operationStarted, &runner, [&started] { ++started; });
        QSignalSpy progress(&runner, &ConcurrentOperationRunner::progressChanged);
        QSignalSpy finished(&runner, &ConcurrentOperationRunner::finished);

        // Both messages must be announced before run(). The first comes from ThrowError, the
        // second from ThrowOther; one that never appears fails the test.
        QTest::ignoreMessage(QtCriticalMsg, "Caught exception: \"boom\"");
        QTest::ignoreMessage(QtCriticalMsg, "Caught unhandled exception in: void "
            "Tessel::ConcurrentOperationRunner::onOperationfinished()");
        const QHash<Operation *, bool> results = runner.run();
        // A step that throws still gets an entry, false like that of a step that returns false.
        QCOMPARE(results.size(), 4);
        QCOMPARE(results.value(operations.list.at(0)), true);
        QCOMPARE(results.value(operations.list.at(1)), false);
        QCOMPARE(results.value(operations.list.at(2)), false);
        QCOMPARE(results.value(operations.list.at(3)), false);
        QCOMPARE(progress.count(), 4);
        QCOMPARE(progress.last(), QVariantList({ 4, 4 }));
        QCOMPARE(finished.count(), 1);
        // Queued operationStarted calls may still be pending when run() returns, so this keeps the
        // event loop turning until all four have arrived.
        QTRY_COMPARE(started, 4);

        // The same runner, the next step: fresh tables, counting from 1 again.
        runner.setType(Operation::Backup);
        // Without this, first() below would still be the signal from the Perform run.
        progress.clear();
        const QHash<Operation *, bool> backups = runner.run();
        QCOMPARE(backups.size(), 4);
        for (Operation *operation : operations.list) {
            // backup() returns nothing, so finishing it counts as true. A missing operation would
            // read as false here.
            QVERIFY(backups.value(operation));
            QCOMPARE(static_cast<ScriptedOperation *>(operation)->backups.load(), 1);
        }
        QCOMPARE(progress.first(), QVariantList({ 1, 4 }));
    }

    void threadLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }

    void threadLimit()
    {
        QFETCH(int, limit);
        QSemaphore gate;
        std::atomic<int> running { 0 };
        std::atomic<int> peak { 0 };
        Operations operations;
        for (int i = 0; i < 6; ++i)
            operations.add(new ScriptedOperation(ScriptedOperation::Succeed, &gate, &running, &peak));

        Tessel::PackageManagerCore::setMaxConcurrentOperations(limit);
        ConcurrentOperationRunner runner(&operations.list, Operation::Perform);
        runner.setMaxThreadCount(Tessel::PackageManagerCore::maxConcurrentOperations());
        // The setting is static and would carry over into later tests; the runner has its own copy
        // of the limit by now.
        Tessel::PackageManagerCore::setMaxConcurrentOperations(0);
        // Open the gate once the allowed number of steps has started.
        int seen = 0;
        // With limit 2, two steps wait at the gate, the second signal makes seen 2, and six
        // permits let all steps through. If fewer than limit steps could start together, the gate
        // would stay shut and the step would abort the program, so this also proves that the limit
        // is reached.
        connect(&runner, &ConcurrentOperationRunner::operationStarted, this, [&] {
            if (++seen == limit)
                gate.release(6);
        });
        const QHash<Operation *, bool> results = runner.run();
        QCOMPARE(results.size(), 6);
        QCOMPARE(results.keys(true).size(), 6);
        QVERIFY2(peak.load() <= limit, qPrintable(QString::number(peak.load())));
    }

    // A step that ran to its end has changed the system: it counts as done, so
    // that it is undone; steps that never started are false.
    void cancelWhileRunning()
    {
        QSemaphore gate;
        Operations operations;
        operations.add(new ScriptedOperation(ScriptedOperation::Succeed, &gate));
        operations.add(new ScriptedOperation(ScriptedOperation::Succeed));
        operations.add(new ScriptedOperation(ScriptedOperation::Succeed));
        ConcurrentOperationRunner runner(&operations.list, Operation::Perform);
        // With one thread, the step held at the gate keeps the other two from starting.
        runner.setMaxThreadCount(1);
        QSignalSpy progress(&runner, &ConcurrentOperationRunner::progressChanged);
        QSignalSpy finished(&runner, &ConcurrentOperationRunner::finished);
        connect(&runner, &ConcurrentOperationRunner::operationStarted, &runner, [&] {
            // Cancel first, then open the gate: the first step then ends after the cancel, and the
            // thread it frees must not take up another.
            runner.cancel();
            gate.release();
        });

        const QHash<Operation *, bool> results = runner.run();
        QCOMPARE(results.size(), 3);
        QCOMPARE(results.value(operations.list.at(0)), true);
        QCOMPARE(results.value(operations.list.at(1)), false);
        QCOMPARE(results.value(operations.list.at(2)), false);
        QCOMPARE(operations.owned.at(1)->performs.load(), 0);
        QCOMPARE(operations.owned.at(2)->performs.load(), 0);
        // A result that arrives after the cancel is kept in the table but not reported as
        // progress, while finished still comes once.
        QCOMPARE(progress.count(), 0);
        QCOMPARE(finished.count(), 1);
    }

    void cancelAfterOneCollected()
    {
        QSemaphore gate;
        Operations operations;
        operations.add(new ScriptedOperation(ScriptedOperation::Fail));
        operations.add(new ScriptedOperation(ScriptedOperation::Succeed, &gate));
        operations.add(new ScriptedOperation(ScriptedOperation::Succeed));
        ConcurrentOperationRunner runner(&operations.list, Operation::Perform);
        runner.setMaxThreadCount(1);
        QSignalSpy progress(&runner, &ConcurrentOperationRunner::progressChanged);
        // The failing first step gives the first progress signal, 1 of 3, which cancels the run.
        // Opening the gate then lets the second step end if it is already waiting there.
        connect(&runner, &ConcurrentOperationRunner::progressChanged, &runner, [&] {
            runner.cancel();
            gate.release();
        });

        const QHash<Operation *, bool> results = runner.run();
        QCOMPARE(results.value(operations.list.at(0)), false);
        QCOMPARE(operations.owned.at(2)->performs.load(), 0);
        QCOMPARE(results.value(operations.list.at(2)), false);
        // The second may have been held at the gate or not started yet; if it
        // ran, its result stands.
        QCOMPARE(results.value(operations.list.at(1)), operations.owned.at(1)->performs.load() == 1);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.last(), QVariantList({ 1, 3 }));

        // A cancel after the run changes nothing; the next run is whole again.
        runner.cancel();
        // Drops the lambda, which would cancel the next run at its first result; the spy is a
        // separate receiver and stays connected.
        disconnect(&runner, &ConcurrentOperationRunner::progressChanged, &runner, nullptr);
        gate.release(3);
        // Two of three, because the first operation fails again.
        QCOMPARE(runner.run().keys(true).size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_ConcurrentOperationRunner)

#include "tst_concurrentoperationrunner.moc"
