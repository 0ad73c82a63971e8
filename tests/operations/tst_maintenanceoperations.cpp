/*
 * Tests operations that stop or look for programs by executable path, and the one that marks the
 * running program for restart on quit. startCopyOfSleep() starts programs and notes their pids,
 * and cleanup() kills what a test leaves behind. outcome() folds the result of a call into one
 * string, so a single comparison covers success, error code and message. The restart mark is
 * static state in SelfRestarter, so the test that changes it also has to put it back.
 */
#include "operationdriver.h"

#include "selfrestarter.h"
#include "stopprocessforupdateoperation.h"

#include <QtCore/QProcess>
#include <QtTest/QtTest>

#include <signal.h>

// StopProcessForUpdate, FakeStopProcessForUpdate and SelfRestart. Running
// programs are private copies of sleep, so that nothing else on the machine
// matches their paths.
class tst_MaintenanceOperations : public QObject
{
    Q_OBJECT

private:
    // Pids of detached programs. No QProcess object owns them, so cleanup() must end those still
    // running.
    QList<qint64> m_started;

    // Returns the pid, or -1 if copying or starting fails.
    qint64 startCopyOfSleep(const QString &path)
    {
        // QFile::copy takes the permissions along, so the copy is executable. It refuses an
        // existing target, so each path can be used once per driver directory.
        if (!QFile::copy(QStandardPaths::findExecutable("sleep"), path))
            return -1;
        qint64 pid = -1;
        if (!QProcess::startDetached(path, { "60" }, QString(), &pid))
            return -1;
        // Noted before the wait, so cleanup() covers the process even if the wait runs out.
        m_started.append(pid);
        // Wait until the process runs the copy.
        QDeadlineTimer deadline(5000);
        // Until exec has replaced the image, the link does not name the copy, and an operation
        // searching for that path could miss it. After 5 seconds the pid is returned regardless.
        while (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != path
               && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        return pid;
    }

    // A killed process keeps its /proc entry until its parent reaps it, so a zombie counts as
    // ended.
    static bool runs(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        // The line looks like "123 (tool) S 1 ...", so field 2 is the state. This holds only while
        // the program name has no blank, as is the case for the copies used here.
        return status.readAll().split(' ').value(2) != "Z";
    }

    // The caller's argument ok is evaluated before this body runs, so error() and errorString()
    // describe the call just made. The root becomes %T, which keeps expected texts free of the
    // temporary path.
    static QString outcome(LumoUpdater::UpdateOperation *operation, bool ok, const QString &root)
    {
        if (ok)
            return QLatin1String("ok");
        return QStringLiteral("fail %1 %2").arg(operation->error())
            .arg(operation->errorString().replace(root, QLatin1String("%T")));
    }

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
        Tessel::StopProcessForUpdateOperation::setTerminationTimeout(2000);
    }

    // QtTest calls this after each test function and data row; fakeStopProcess() also calls it
    // directly. Clearing the list keeps a later call from signalling the same pids again.
    void cleanup()
    {
        for (qint64 pid : std::as_const(m_started))
            ::kill(pid_t(pid), SIGKILL);
        m_started.clear();
    }

    void stopProcess()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        const QString tool = driver.root() + "/tool";
        const qint64 pid = startCopyOfSleep(tool);
        QVERIFY(pid > 0);
        QVERIFY(runs(pid));
        driver.core()->setValue("ToolDir", driver.root());

        // The list mixes a path that is not running, an empty entry and a variable. Only the last
        // one, resolved to %T/tool, has a process to stop; the others must not cause an error.
        QVERIFY(driver.create("StopProcessForUpdate", { "%T/none,,@ToolDir@/tool" }));
        QCOMPARE(outcome(driver.operation(), driver.operation()->performOperation(), driver.root()),
            QStringLiteral("ok"));
        // The process may take a moment to disappear after the operation returns, so the check is
        // repeated.
        QTRY_VERIFY(!runs(pid));
        QVERIFY(driver.operation()->undoOperation());
    }

    void stopProcessArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QString>("result");

        // One empty string is still one argument and names no program, so it succeeds; the list
        // without elements below fails the count.
        QTest::newRow("empty list") << QStringList { "" } << true << "ok";
        QTest::newRow("two arguments") << QStringList { "a", "b" } << true
            << "fail 1 Invalid arguments in StopProcessForUpdate: 2 arguments given, exactly 1 "
               "arguments expected in the form: <comma separated list of executable paths>.";
        QTest::newRow("no argument") << QStringList() << true
            << "fail 1 Invalid arguments in StopProcessForUpdate: 0 arguments given, exactly 1 "
               "arguments expected in the form: <comma separated list of executable paths>.";
        QTest::newRow("no engine") << QStringList { "a" } << false
            << "fail 128 Cannot get package manager core.";
    }

    void stopProcessArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, engine);
        QFETCH(QString, result);

        OperationDriver driver(engine ? Tessel::PackageManagerCore::Running : -1);
        QVERIFY(driver.create("StopProcessForUpdate", arguments));
        QCOMPARE(outcome(driver.operation(), driver.operation()->performOperation(), driver.root()),
            result);
    }

    void fakeStopProcess()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(startCopyOfSleep(driver.root() + "/tool1") > 0);
        QVERIFY(startCopyOfSleep(driver.root() + "/tool3") > 0);

        // tool1 and tool3 run and tool2 does not. Perform succeeds anyway, because the check is
        // made in undo, which lists the two running programs. tool3 has no directory, yet it is
        // found and reported as written.
        QVERIFY(driver.create("FakeStopProcessForUpdate", { "%T/tool1,%T/tool2,tool3" }));
        QVERIFY(driver.operation()->performOperation());
        QCOMPARE(outcome(driver.operation(), driver.operation()->undoOperation(), driver.root()),
            QStringLiteral("fail 128 These processes should be stopped before continuing: "
                           "\n   \u2022 %T/tool1\n   \u2022 tool3"));

        // setArguments() bypasses the expansion done by create(), so %T is replaced in a second
        // step. Only tool1 is running now, which selects the singular message.
        driver.operation()->setArguments({ "%T/tool2,tool1" });
        driver.operation()->setArguments(driver.expand(driver.operation()->arguments()));
        QCOMPARE(outcome(driver.operation(), driver.operation()->undoOperation(), driver.root()),
            QStringLiteral("fail 128 This process should be stopped before continuing: tool1"));

        cleanup();
        // Killed programs can linger briefly, so undo is repeated until it finds none.
        QTRY_COMPARE(outcome(driver.operation(), driver.operation()->undoOperation(), driver.root()),
            QStringLiteral("ok"));

        driver.operation()->setArguments({});
        QCOMPARE(outcome(driver.operation(), driver.operation()->undoOperation(), driver.root()),
            QStringLiteral("fail 1 Invalid arguments in FakeStopProcessForUpdate: 0 arguments given, "
                           "exactly 1 arguments expected."));
    }

    // "before" is the restart mark ahead of perform; "afterPerform" tells whether perform should
    // turn it on. An empty mode means no engine.
    void selfRestart_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("before");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("afterPerform");

        QTest::newRow("package manager") << "packagemanager" << QStringList() << false << "ok" << true;
        // With the mark already on, undo must leave it on instead of simply clearing it.
        QTest::newRow("updater, already on") << "updater" << QStringList() << true << "ok" << true;
        QTest::newRow("installer") << "installer" << QStringList() << false
            << "fail 128 Self Restart: Only valid within updater or package manager mode." << false;
        QTest::newRow("arguments") << "updater" << QStringList { "x" } << false
            << "fail 1 Self Restart: Invalid arguments" << false;
        QTest::newRow("no engine") << "" << QStringList() << false
            << "fail 128 Installer object needed in operation SelfRestart is empty." << false;
    }

    void selfRestart()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, arguments);
        QFETCH(bool, before);
        QFETCH(QString, result);
        QFETCH(bool, afterPerform);

        // Both arrays are declared before the restarter and therefore outlive it.
        char name[] = "tst_maintenanceoperations";
        char *argv[] = { name, nullptr };
        SelfRestarter restarter(1, argv);
        // A failed QCOMPARE returns from the function early. The guard still clears the static
        // mark, so the next row starts from a known state.
        const auto noRestart = qScopeGuard([] { SelfRestarter::setRestartOnQuit(false); });
        SelfRestarter::setRestartOnQuit(before);

        OperationDriver driver(mode.isEmpty() ? -1 : int(Tessel::PackageManagerCore::Running));
        if (mode == "packagemanager")
            driver.core()->setPackageManager();
        else if (mode == "updater")
            driver.core()->setUpdater();
        else if (mode == "installer")
            driver.core()->setInstaller();
        QVERIFY(driver.create("SelfRestart", arguments));
        driver.operation()->backup();
        QCOMPARE(outcome(driver.operation(), driver.operation()->performOperation(), driver.root()),
            result);
        // Failing rows expect the mark unchanged: false || false stays false.
        QCOMPARE(SelfRestarter::restartOnQuit(), before || afterPerform);
        // Undo runs after the driver's reload step and must still bring back the mark that was set
        // before perform.
        QVERIFY(driver.run({ "reload" }).value(0).startsWith("reload ok"));
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(SelfRestarter::restartOnQuit(), before);
    }

    // The mode is valid and the arguments are right, so the failure comes from there being no
    // SelfRestarter object. The one in selfRestart() is local to that function and gone by now.
    void selfRestartWithoutRestarter()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        driver.core()->setPackageManager();
        QVERIFY(driver.create("SelfRestart", {}));
        QCOMPARE(outcome(driver.operation(), driver.operation()->performOperation(), driver.root()),
            QStringLiteral("fail 128 Self Restart: This program cannot restart itself."));
    }
};

QTEST_GUILESS_MAIN(tst_MaintenanceOperations)

#include "tst_maintenanceoperations.moc"
