/*
 * Exercises the code that runs, counts, sorts, registers and undoes install operations. Small stub
 * operations with fixed results go to static helpers or to the private object of a
 * PackageManagerCore, and the outcome is read from return values, operation lists, signals or
 * recorded log lines. init() enables the log category beforehand, because several tests compare
 * debug lines word for word. Tests that need a core build their own, but the message box handler
 * and the progress coordinator are shared instances, so automatic answers and signal spies are set
 * up right before the call they belong to.
 */
#include "component.h"
#include "errors.h"
#include "graph.h"
#include "operationdriver.h"
#include "logrecorder.h"
#include "messageboxhandler.h"
#include "pathutils.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"
#include "updateoperation.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

using LumoUpdater::UpdateOperation;
using Tessel::PackageManagerCore;
using Tessel::PackageManagerCorePrivate;

namespace {

// Adds no QObject base, so it stands for an operation that has neither a cancel slot nor progress
// signals. Undo returns false while the other steps return true, which lets a test see that the
// result it gets back is that of the step it asked for.
class PlainOperation : public UpdateOperation
{
public:
    explicit PlainOperation(const QString &component = QString())
        : UpdateOperation(nullptr)
    {
        setName(QStringLiteral("Plain"));
        // Without a component the value stays unset rather than being stored empty;
        // sortOperations() relies on this for its operation that belongs to nobody.
        if (!component.isEmpty())
            setValue(QStringLiteral("component"), component);
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return false; }
    bool testOperation() override { return true; }
};

// Its perform step waits for the calling thread's event loop to open a gate.
class WaitingOperation : public UpdateOperation
{
public:
    explicit WaitingOperation(QSemaphore *gate, bool throws = false)
        : UpdateOperation(nullptr), m_gate(gate), m_throws(throws)
    {
        setName(QStringLiteral("Waiting"));
        setValue(QStringLiteral("component"), QStringLiteral("A"));
        setArguments({ QStringLiteral("x") });
    }
    void backup() override {}
    bool performOperation() override
    {
        // Throws before touching the gate, so the exception test needs no timer to release it.
        if (m_throws)
            throw Tessel::Error(QStringLiteral("step failed"));
        // The limit is in milliseconds: if nothing releases the gate within ten seconds the step
        // returns false, so a caller that stops processing events fails the test instead of
        // hanging it.
        return m_gate->tryAcquire(1, 10000);
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

private:
    // Borrowed, not owned: the semaphore must outlive the operation, which the tests ensure by
    // declaring it first.
    QSemaphore *m_gate;
    bool m_throws;
};

// Offers a cancel slot but no progress signals, the middle case between the plain and the progress
// stub. QObject has to be the first base class, as moc requires.
class CancelableOperation : public QObject, public UpdateOperation
{
    Q_OBJECT
public:
    CancelableOperation() : UpdateOperation(nullptr) { setName(QStringLiteral("Cancelable")); }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    // Counts the slot's calls, so a connection made twice would show as 2 after one interruption.
    int canceled = 0;
public slots:
    void cancelOperation() { ++canceled; }
};

// Its signals are what set it apart from CancelableOperation: countProgressOperations() counts
// this one and passes over the other.
class ProgressOperation : public QObject, public UpdateOperation
{
    Q_OBJECT
public:
    ProgressOperation() : UpdateOperation(nullptr) { setName(QStringLiteral("Progress")); }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
signals:
    void progressChanged(double progress);
    void outputTextChanged(const QString &text);
};

// A program that runs from a path of its own until the test ends it.
struct RunningProgram
{
    explicit RunningProgram(const QString &path)
    {
        // Running a copy gives the process an executable path that no other sleep process on the
        // machine shares, so a match by path can only mean this one. If the copy fails nothing is
        // started, and the test notices because the state is not Running.
        if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
            return;
        // The 60 seconds are an upper bound: should the test die without running the destructor,
        // the program still ends by itself.
        process.start(path, { QStringLiteral("60") });
        process.waitForStarted();
    }
    ~RunningProgram()
    {
        // Waiting after the kill makes sure the process is gone before the QProcess member is
        // destroyed and before the caller's temporary directory is removed. On a process that
        // never started both calls do nothing.
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
};

// Turns operations into comparable text: name, arguments joined by a bar, component. A Copy with
// the arguments "" and "<root>/f1" and the component C becomes "Copy |%T/f1 C"; the bar right
// after the blank shows that the first argument is empty.
QStringList operationLines(const QList<UpdateOperation *> &operations, const QString &root)
{
    QStringList lines;
    for (const UpdateOperation *operation : operations) {
        QString line = operation->name() + QLatin1Char(' ')
            + operation->arguments().join(QLatin1Char('|')) + QLatin1Char(' ')
            + operation->value(QStringLiteral("component")).toString();
        // Added only when the value is set, so a missing flag and a flag of false give different
        // lines.
        if (operation->hasValue(QStringLiteral("forceremoval")))
            line += QLatin1String(" force=") + operation->value(QStringLiteral("forceremoval")).toString();
        // The temporary path differs in each run, so it is swapped for a fixed token before
        // expected and actual lines are compared.
        lines.append(line.replace(root, QLatin1String("%T")));
    }
    return lines;
}

} // namespace

class tst_OperationRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QtTest calls this once before the first test, whereas init() is called again for each
        // test function and data row.
        OperationDriver::initLibrary();
    }

    void init() { QLoggingCategory::setFilterRules(QStringLiteral("orvo.installer.installlog.debug=true")); }

    // Expects the step's own result back and the log in a fixed order: the perform line, the
    // arguments, then "Done" after the step has ended.
    void stepOnWorkerWhileEventsRun()
    {
        QSemaphore gate;
        WaitingOperation operation(&gate);
        // Only the caller's event loop opens the gate.
        QTimer::singleShot(0, this, [&gate] { gate.release(); });
        LogRecorder log("orvo.installer.installlog");
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation, UpdateOperation::Perform));
        QCOMPARE(log.lines(), QStringList({ "perform A operation: Waiting", "\t- arguments: x", "Done" }));
    }

    // An exception thrown inside the step must come out of performOperationThreaded() as the same
    // type with the same message, and the trace must still be closed.
    void stepExceptionReachesCaller()
    {
        QSemaphore gate;
        WaitingOperation operation(&gate, true);
        LogRecorder log("orvo.installer.installlog");
        try {
            PackageManagerCorePrivate::performOperationThreaded(&operation, UpdateOperation::Perform);
            QFAIL("no exception");
        } catch (const Tessel::Error &error) {
            QCOMPARE(error.message(), QString("step failed"));
        }
        // Index 2 follows the perform line and the arguments line. value() gives an empty string
        // when the list is shorter, so a missing line fails the comparison instead of reading past
        // the end.
        QCOMPARE(log.lines().value(2), QString("Done"));
    }

    // Backup reports true although backup() itself returns nothing, and Undo passes on the stub's
    // false.
    void stepTypes()
    {
        PlainOperation operation;
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation, UpdateOperation::Backup));
        QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(&operation, UpdateOperation::Undo));
        // Created after the first two calls so that their lines do not mix in. The value 7 gives
        // false and leaves just "Done", without a line naming a step.
        LogRecorder log("orvo.installer.installlog");
        QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(&operation,
            UpdateOperation::OperationType(7)));
        QCOMPARE(log.lines(), QStringList({ "Done" }));
    }

    // Follows one operation through its change of owner: the core creates and holds it,
    // takeOwnedOperation() hands it over once, and a second take gives null. An unknown name and
    // an operation the core never held give null too.
    void ownedOperations()
    {
        PackageManagerCore core;
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QCOMPARE(d->createOwnedOperation("NoSuchOperation"), nullptr);
        UpdateOperation *operation = d->createOwnedOperation("Mkdir");
        QVERIFY(operation);
        QCOMPARE(operation->packageManager(), &core);
        PlainOperation stranger;
        QCOMPARE(d->takeOwnedOperation(&stranger), nullptr);
        QCOMPARE(d->takeOwnedOperation(operation), operation);
        QCOMPARE(d->takeOwnedOperation(operation), nullptr);
        // After the successful take the core no longer holds the operation, so the test has to
        // delete it.
        delete operation;
    }

    // A name may match an entry's full path, its file name or its base name, with case respected.
    // "bin/app.bin" is none of these for "/usr/local/bin/app.bin" and does not match. The empty
    // name must not match the entry whose path is empty.
    void isProcessRunning_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("running");
        QTest::newRow("base name") << "app" << true;
        QTest::newRow("file name") << "app.bin" << true;
        QTest::newRow("full path") << "/usr/local/bin/app.bin" << true;
        QTest::newRow("letter case") << "APP" << false;
        QTest::newRow("directory part needs the full path") << "bin/app.bin" << false;
        QTest::newRow("other") << "tool" << false;
        QTest::newRow("entries without a path are skipped") << "" << false;
    }

    void isProcessRunning()
    {
        QFETCH(QString, name);
        QFETCH(bool, running);
        const QList<LumoUpdater::ProcessInfo> processes = { { 1, QString() },
            { 2, "/usr/local/bin/app.bin" }, { 3, "/opt/app" } };
        QCOMPARE(PackageManagerCorePrivate::isProcessRunning(name, processes), running);
        // In the full list "app" could be satisfied by app.bin or by /opt/app; this list of one
        // shows that a file without a suffix matches on its own.
        if (name == QLatin1String("app"))
            QVERIFY(PackageManagerCorePrivate::isProcessRunning(name, { { 3, "/opt/app" } }));
    }

    // The program keeps running throughout, so Retry brings the question back until the fifth box,
    // after which an error is thrown. Cancel and Ignore both end after one box, but only Cancel
    // throws.
    void stopProcessesForUpdates_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("boxes");
        QTest::newRow("retry until the console limit") << int(QMessageBox::Retry)
            << "Retry count exceeded" << 5;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << "Installation canceled by user" << 1;
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << QString() << 1;
    }

    void stopProcessesForUpdates()
    {
        QFETCH(int, answer);
        QFETCH(QString, error);
        QFETCH(int, boxes);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Declared after the directory and therefore destroyed before it: the program is killed
        // before its file is removed.
        RunningProgram program(dir.filePath("busy"));
        QVERIFY(program.process.state() == QProcess::Running);

        PackageManagerCore core;
        core.setCommandLineInstance(true);
        core.setValue("ToolDir", dir.path());
        Tessel::MessageBoxHandler::instance()->setAutomaticAnswer("stopProcessesForUpdates",
            QMessageBox::StandardButton(answer));
        Tessel::Component a(&core);
        Tessel::Component b(&core);
        // Names the same file as b's first request, once through a variable and once literally.
        // The variable has to be resolved before duplicates are dropped, or the box would list the
        // program twice.
        a.addStopProcessForUpdateRequest("@ToolDir@/busy");
        b.addStopProcessForUpdateRequest(dir.filePath("busy"));
        b.addStopProcessForUpdateRequest(dir.filePath("notrunning"));

        LogRecorder log("orvo.installer.installlog");
        // Stays empty when nothing is thrown, which is what the ignore row expects.
        QString thrown;
        try {
            PackageManagerCorePrivate::get(&core)->stopProcessesForUpdates({ &a, &b });
        } catch (const Tessel::Error &e) {
            thrown = e.message();
        }
        QCOMPARE(thrown, error);
        // Keeps just the lines written for this message box, so their number is the number of
        // times the question was asked.
        const QStringList shown = log.lines().filter(QStringLiteral("stopProcessesForUpdates : "));
        QCOMPARE(shown.size(), boxes);
        // One entry for the two requests, none for the program that does not run.
        QVERIFY2(shown.first().endsWith(QStringLiteral("setup:<br><br>%1/busy Retry|Ignore|Cancel")
            .arg(dir.path())), qPrintable(shown.first()));
        // Only the cancel answer changes the status; running out of retries throws as well but
        // leaves it at Unfinished.
        QCOMPARE(core.status(), answer == QMessageBox::Cancel ? PackageManagerCore::Canceled
                                                              : PackageManagerCore::Unfinished);
    }

    void progressOperations()
    {
        PlainOperation plain;
        CancelableOperation cancelable;
        ProgressOperation progress;
        // A null entry is skipped, and being cancelable does not make an operation count. In the
        // second list the same operation appears twice and is counted twice.
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations(
            QList<UpdateOperation *>({ &plain, nullptr, &cancelable })), 0);
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations(
            QList<UpdateOperation *>({ &plain, &progress, &cancelable, &progress })), 2);

        PackageManagerCore core;
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        // Neither of these two reports progress, so the count stays 0 and no object name is given.
        // The cancelable one is still hooked up to the interruption signal.
        d->connectOperationToInstaller(&plain, 0.5);
        d->connectOperationToInstaller(&cancelable, 0.5);
        QCOMPARE(cancelable.objectName(), QString());
        QCOMPARE(d->progressOperationCount(), 0);
        emit core.installationInterrupted();
        QCOMPARE(cancelable.canceled, 1);

        d->connectOperationToInstaller(&progress, 0.5);
        // The name carries the count from before this operation was added: the first one becomes
        // operation_0, and the count then reads 1.
        QCOMPARE(progress.objectName(), QString("operation_0"));
        QCOMPARE(d->progressOperationCount(), 1);
        // The coordinator is shared by the whole process, so the spy is attached just before the
        // signal and counts nothing from earlier.
        QSignalSpy details(Tessel::ProgressCoordinator::instance(),
            &Tessel::ProgressCoordinator::detailTextChanged);
        emit progress.outputTextChanged("line");
        QCOMPARE(details.count(), 1);
        QCOMPARE(details.at(0).at(0).toString(), QString("line"));
    }

    // %T stands for the target directory and %O for a directory outside it, both filled in by
    // registerPaths(); @TargetDir@ is left for the tested code to resolve. Expected lines have the
    // form that operationLines() produces, and an empty list means that nothing may be registered.
    void registerPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("wipe");
        QTest::addColumn<QStringList>("operations");

        QTest::newRow("missing path") << "%T/gone" << false << QStringList { "Copy |%T/gone C" };
        QTest::newRow("file") << "@TargetDir@/f1" << false << QStringList { "Copy |%T/f1 C" };
        // Without wiping, a directory gives a Mkdir without forced removal plus one Copy for each
        // entry. With wiping, in the next row, a single Mkdir with forced removal covers the whole
        // tree.
        QTest::newRow("directory, each entry")
            << "%T/dir" << false
            << QStringList { "Mkdir %T/dir C force=false", "Copy |%T/dir/a C", "Copy |%T/dir/b C" };
        QTest::newRow("directory, wiped whole") << "%T/dir" << true
            << QStringList { "Mkdir %T/dir C force=true" };
        QTest::newRow("link to a directory is an entry, never walked") << "%T/link" << false
            << QStringList { "Copy |%T/link C" };
        QTest::newRow("wiping outside the target refused") << "%O" << true << QStringList();
        QTest::newRow("not wiped outside the target") << "%O" << false
            << QStringList { "Mkdir %O C force=false", "Copy |%O/keep C" };
        QTest::newRow("wiping the root refused") << "/" << true << QStringList();
        QTest::newRow("the root is never walked") << "/" << false << QStringList();
        QTest::newRow("the home directory is never walked") << QDir::homePath() << false
            << QStringList();
    }

    void registerPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, wipe);
        QFETCH(QStringList, operations);

        QTemporaryDir target;
        QTemporaryDir outside;
        QVERIFY(target.isValid() && outside.isValid());
        QVERIFY(QDir().mkpath(target.filePath("dir")));
        for (const QString &file : { target.filePath("f1"), target.filePath("dir/a"),
                                     target.filePath("dir/b"), outside.filePath("keep") }) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Points to the outside directory, so a walk that followed it would list "keep" as an
        // extra line.
        QVERIFY(QFile::link(outside.path(), target.filePath("link")));

        PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        path.replace("%T", target.path()).replace("%O", outside.path());
        d->registerPathsForUninstallation({ qMakePair(path, wipe) }, "C");
        QStringList lines = operationLines(d->performedOperationsCurrentSession(), target.path());
        // operationLines() replaces just one root, so the outside directory gets its token here.
        lines.replaceInStrings(outside.path(), "%O");
        // The walk's order is the file system's.
        std::sort(lines.begin() + qMin<qsizetype>(1, lines.size()), lines.end());
        // The sort starts at the second line, so a directory's Mkdir must really come before its
        // entries. For an empty list qMin() makes the start equal to the end.
        QCOMPARE(lines, operations);
        // Registered operations end up in the session's list and must not remain among the owned
        // ones as well.
        QVERIFY(d->ownedOperations().isEmpty());
    }

    // Undoing the session in reverse removes what was registered; a link is
    // removed, what it points at stays.
    void registeredPathsAreUndone()
    {
        QTemporaryDir target;
        QTemporaryDir outside;
        QVERIFY(QDir().mkpath(target.filePath("dir/sub")));
        QFile file(target.filePath("dir/sub/f"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QFile kept(outside.filePath("kept"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.close();
        // Sits inside the registered directory: undoing has to remove the link itself, or the
        // directory could not become empty.
        QVERIFY(QFile::link(outside.path(), target.filePath("dir/link")));

        PackageManagerCore core;
        core.setValue("TargetDir", target.path());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        d->registerPathsForUninstallation({ qMakePair(target.filePath("dir"), false) }, "C");
        const QList<UpdateOperation *> session = d->performedOperationsCurrentSession();
        // A directory is registered before its entries, so going backwards removes the entries
        // first and each directory is empty by the time its own undo runs.
        for (auto it = session.crbegin(); it != session.crend(); ++it)
            QVERIFY2((*it)->undoOperation(), qPrintable((*it)->errorString()));
        QVERIFY(!Tessel::entryExists(target.filePath("dir")));
        QVERIFY(QFileInfo::exists(outside.filePath("kept")));
    }

    // An edge runs from a node to what it depends on, and sort() puts dependencies first: D needs
    // A, A needs B, B needs C, which gives C, B, A, D. Four results also show that no node is
    // listed twice for being named in several calls.
    void graphSort()
    {
        Tessel::Graph<QString> graph;
        graph.addEdges("A", { "B" });
        graph.addEdges("B", { "C" });
        graph.addNode("D");
        graph.addEdges("D", { "A" });
        const QStringList sorted = graph.sort();
        QVERIFY(!graph.hasCycle());
        QCOMPARE(sorted.size(), 4);
        QVERIFY(sorted.indexOf("C") < sorted.indexOf("B"));
        QVERIFY(sorted.indexOf("B") < sorted.indexOf("A"));
        QVERIFY(sorted.indexOf("A") < sorted.indexOf("D"));

        // Closes the loop A, B, C, A. D leads into the loop but is not part of it.
        graph.addEdges("C", { "A" });
        graph.sort();
        QVERIFY(graph.hasCycle());
        const auto cyclic = graph.cyclicNodes();
        // The reported pair is a real edge of the graph, from the first node to the second, not
        // just two nodes that happen to lie on the loop.
        QVERIFY(graph.edges(cyclic.first).contains(cyclic.second));

        // Adding a node that already exists drops its edges, so C no longer needs A and the loop
        // is open. The next sort() must also clear what the previous one reported.
        graph.addNode("C");
        graph.sort();
        QVERIFY(!graph.hasCycle());
        QCOMPARE(graph.cyclicNodes().second, QString());
    }

    // Node 0 needs 1, 1 needs 2, and so on up to 100000, which makes 100001 nodes. A sort that
    // recursed once per node would need a call stack of that depth.
    void longDependencyChain()
    {
        const int length = 100000;
        Tessel::Graph<QString> graph;
        for (int i = 0; i < length; ++i)
            graph.addEdges(QString::number(i), { QString::number(i + 1) });
        const QStringList sorted = graph.sort();
        QVERIFY(!graph.hasCycle());
        QCOMPARE(sorted.size(), length + 1);
        QCOMPARE(sorted.first(), QString::number(length));
        QCOMPARE(sorted.last(), QString::number(0));
    }

    void sortOperations()
    {
        PackageManagerCore core;
        Tessel::Component *x = new Tessel::Component(&core);
        x->setValue("Name", "X");
        // The dependency carries a version condition, so the component name has to be separated
        // from it before Y can be found.
        x->setValue("Dependencies", "Y:>=1.0");
        Tessel::Component *y = new Tessel::Component(&core);
        y->setValue("Name", "Y");
        core.appendRootComponent(x);
        core.appendRootComponent(y);

        // free1 has no component at all, while gone names a component that the core does not know.
        PlainOperation x1("X"), x2("X"), x3("X"), y1("Y"), y2("Y"), free1, gone("Gone");
        x1.setArguments({ "x1" });
        x2.setArguments({ "x2" });
        x3.setArguments({ "x3" });
        y1.setArguments({ "y1" });
        y2.setArguments({ "y2" });
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        const QList<UpdateOperation *> sorted = d->sortOperationsBasedOnComponentDependencies(
            { &x1, &y1, &gone, &x2, &free1, &y2, &x3 });
        // Operations without a component come first, then Y's before X's because X depends on Y,
        // and those of an unknown component last. Within a component the input order stays: x1,
        // x2, x3 keep their sequence although others stood between them.
        QCOMPARE(sorted, QList<UpdateOperation *>({ &free1, &y1, &y2, &x1, &x2, &x3, &gone }));

        // Y now needs X as well. The loop is reported although the list passed in holds an
        // operation of X alone.
        y->setValue("Dependencies", "X");
        try {
            d->sortOperationsBasedOnComponentDependencies({ &x1 });
            QFAIL("no exception");
        } catch (const Tessel::Error &error) {
            // Compares just the beginning, so the test does not fix which of the two components is
            // named first.
            QVERIFY2(error.message().startsWith("Dependency cycle between components \""),
                qPrintable(error.message()));
        }
    }
};

// Creates a QCoreApplication, which the timer in the first test needs, without requiring a
// display.
QTEST_GUILESS_MAIN(tst_OperationRunner)

#include "tst_operationrunner.moc"
