/*
 * Tests runUndoOperations(), which rolls stored operations back while keeping three things in
 * step: the list of stored operations, the component record on disk and the installed state of the
 * components. An Installation fixture holds a component graph, a record file and ScriptedOperation
 * objects whose outcomes are set in advance and which write each attempt to a journal. Each test
 * adds operations in the order of installation, calls undo(), and then compares journal, progress
 * texts, record and stored list. The cases cover failures, retries, exceptions, cancellation, an
 * unwritable record and missing rights.
 */
#include "component.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"
#include "updateoperation.h"

#include "componentgraph.h"
#include "logrecorder.h"
#include "shownboxes.h"
#include "scriptedoperation.h"
#include "unprivilegedrun.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <algorithm>

using Tessel::MessageBoxHandler;
using Tessel::PackageManagerCore;
using Tessel::PackageManagerCorePrivate;

namespace {

// Installed components with a record file and stored operations; undo() runs
// them last first, as the flows pass them.
struct Installation
{
    // Marks each component of the graph as installed and writes the same names to the record, so
    // memory and disk agree before the first undo. A failed check here leaves only the
    // constructor; the test body still runs.
    explicit Installation(const QStringList &components, ComponentGraph::Mode mode
        = ComponentGraph::PackageManager)
        : graph(mode, components)
    {
        QVERIFY(dir.isValid());
        recordFile = dir.filePath("components.xml");
        for (Tessel::Component *component : graph.byName)
            component->setInstalled();
        QVERIFY(recordInstalled(hub(), recordFile, graph.byName.keys()));
    }

    LumoUpdater::LocalPackageHub &hub() { return d()->localPackageHub(); }
    PackageManagerCorePrivate *d() { return PackageManagerCorePrivate::get(graph.core.get()); }
    QList<LumoUpdater::UpdateOperation *> &stored() { return d()->performedOperationsOld(); }

    // Appends an operation as if it had just been installed. An empty component means that it
    // belongs to none. Without a script, its undo succeeds at the first attempt.
    ScriptedOperation *add(const QString &id, const QString &component,
        const Script &script = { ScriptedOperation::Undone })
    {
        // The operation keeps writing to the journal through this pointer, so the Installation
        // must not be copied or moved while operations exist.
        auto *operation = new ScriptedOperation(graph.core.get(), id, component, &journal,
            script);
        stored().append(operation);
        return operation;
    }

    QStringList recorded() const { return recordedIn(recordFile); }

    // Undoes the stored operations, last first; returns the error thrown, if any.
    QString undo(bool release)
    {
        // Works on a reversed copy: stored B-op, A-op, after is passed as after, A-op, B-op. The
        // stored list itself keeps its order and can shrink during the run without disturbing the
        // list being worked through.
        QList<LumoUpdater::UpdateOperation *> operations = stored();
        std::reverse(operations.begin(), operations.end());
        // Connected before the run starts, since a spy only sees signals emitted after its
        // creation.
        QSignalSpy status(Tessel::ProgressCoordinator::instance(),
            &Tessel::ProgressCoordinator::additionalProgressStatusChanged);
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QString error;
        try {
            d()->runUndoOperations(operations, 1.0, release);
        } catch (const Tessel::Error &e) {
            // Only this error type is turned into text. Any other exception would leave undo() and
            // fail the test, so the rows with exceptions also check that the core converts them.
            error = e.message();
        }
        // Counts how often the question appeared in this run; the recorder is new for each call.
        questions = shownBoxes(log.lines(), { "installationErrorWithIgnore" }).count();
        progress.clear();
        for (const QList<QVariant> &arguments : status)
            progress.append(arguments.at(0).toString());
        return error;
    }

    QStringList journal; // outlives the operations that write to it
    QTemporaryDir dir;
    // Members are destroyed in reverse order, so the graph with its core goes before the directory
    // and the journal.
    ComponentGraph graph;
    QString recordFile;
    QStringList progress;
    int questions = 0;
};

} // namespace

class tst_Undo : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row. The handler is shared by the whole process, so an
    // answer set by one row, such as Retry in failedUndo(), would otherwise stay in force for the
    // next.
    void init()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
        MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithIgnore",
            QMessageBox::Ignore);
    }

    // With nothing to undo, even a canceled status gives no error, unlike in
    // canceledOrFailedStatus(). Only the closing text is reported and the record stays as it was.
    void emptyList()
    {
        Installation installation({ "A" });
        installation.d()->setStatus(PackageManagerCore::Canceled);
        QCOMPARE(installation.undo(false), QString());
        QCOMPARE(installation.progress, QStringList({ "Rollbacks complete." }));
        QCOMPARE(installation.recorded(), QStringList({ "A" }));
    }

    void undoesInListOrderAndKeepsRecordInStep_data()
    {
        QTest::addColumn<bool>("release");
        QTest::newRow("operations kept") << false;
        QTest::newRow("operations released") << true;
    }

    void undoesInListOrderAndKeepsRecordInStep()
    {
        QFETCH(bool, release);

        Installation installation({ "A", "my-comp", "Untouched" });
        // Belongs to no component, so undoing it changes no record, yet it counts as one of the
        // four operations in the progress texts.
        installation.add("plain", QString());
        installation.add("A1", "A");
        installation.add("M1", "my-comp");
        installation.add("A2", "A");
        QCOMPARE(installation.undo(release), QString());

        // With release, each "~" entry directly follows the undo of its own operation: operations
        // are deleted one by one, not together at the end.
        QStringList expected { "A2", "M1", "A1", "plain" };
        if (release)
            expected = QStringList { "A2", "~A2", "M1", "~M1", "A1", "~A1", "plain", "~plain" };
        QCOMPARE(installation.journal, expected);
        QCOMPARE(installation.progress, QStringList({ "1 of 4 operations rolled back.",
            "2 of 4 operations rolled back.", "3 of 4 operations rolled back.",
            "4 of 4 operations rolled back.", "Rollbacks complete." }));
        // A component leaves the record once its operations are undone. "Untouched" has none in
        // the list and therefore stays.
        QCOMPARE(installation.recorded(), QStringList({ "Untouched" }));
        QVERIFY(!installation.graph["A"]->isInstalled());
        QVERIFY(!installation.graph["my-comp"]->isInstalled());
        QVERIFY(installation.graph["Untouched"]->isInstalled());
        // Nothing undone is left for the maintenance tool to store, and it
        // knows that its data must be written again.
        QVERIFY(installation.stored().isEmpty());
        QVERIFY(installation.d()->needToWriteMaintenanceTool());
        // Operations that are not released move from the stored list to the owned ones, here all
        // four; released ones are gone.
        QCOMPARE(installation.d()->ownedOperations().size(), release ? 0 : 4);
    }

    void failedUndo_data()
    {
        // An empty component gives the failing operation no owner. "questions" counts the boxes
        // shown, "attempts" the journal entries of that operation.
        QTest::addColumn<QString>("component");
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("error");

        const auto F = ScriptedOperation::Fails;
        const auto U = ScriptedOperation::Undone;
        QTest::newRow("ignored") << "A" << Script { F } << int(QMessageBox::Ignore) << 1 << 1
                                 << QString();
        // Two failures ask twice, each answer starts another attempt, and the third attempt
        // succeeds: 2 questions, 3 attempts.
        QTest::newRow("retried until undone") << "A" << Script { F, F, U }
                                              << int(QMessageBox::Retry) << 2 << 3 << QString();
        // Automatic Retry answers could go on forever, so their number is limited. The first
        // attempt comes before any question, hence one attempt more than questions. After the
        // limit the failure is accepted, as the empty error shows.
        QTest::newRow("unattended retries end") << "A" << Script { F } << int(QMessageBox::Retry)
                                                << MessageBoxHandler::MaxUnattendedRetries
                                                << 1 + MessageBoxHandler::MaxUnattendedRetries
                                                << QString();
        // The Retry answer is never used: without a component the failure is passed over after a
        // single attempt.
        QTest::newRow("no component: no question") << QString() << Script { F }
                                                   << int(QMessageBox::Retry) << 0 << 1
                                                   << QString();
        QTest::newRow("engine error") << "A" << Script { ScriptedOperation::Throws }
                                      << int(QMessageBox::Ignore) << 0 << 1 << "A-op broke";
        // An exception of a foreign type has no message to hand on, so a fixed text takes its
        // place.
        QTest::newRow("other exception") << "A" << Script { ScriptedOperation::ThrowsOther }
                                         << int(QMessageBox::Ignore) << 0 << 1 << "Unknown error";
    }

    // The operation under test sits between two of B, so the run shows both what happened before
    // the failure and whether it goes on afterwards. The undo order is after, A-op, B-op.
    void failedUndo()
    {
        QFETCH(QString, component);
        QFETCH(Script, script);
        QFETCH(int, answer);
        QFETCH(int, questions);
        QFETCH(int, attempts);
        QFETCH(QString, error);

        Installation installation({ "A", "B" });
        installation.add("B-op", "B");
        installation.add("A-op", component, script);
        installation.add("after", "B");
        MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithIgnore",
            QMessageBox::StandardButton(answer));
        QCOMPARE(installation.undo(false), error);
        QCOMPARE(installation.questions, questions);
        QCOMPARE(installation.journal.count("A-op"), attempts);

        if (error.isEmpty()) {
            // The failure is accepted: the run goes on and the record follows.
            QCOMPARE(installation.journal.last(), QString("B-op"));
            // B is gone in both cases. A goes too when the failed operation belonged to it, but
            // stays when the operation had no component, since nothing of A was then undone.
            QCOMPARE(installation.recorded(), component.isEmpty() ? QStringList({ "A" })
                                                                  : QStringList());
            QCOMPARE(installation.graph["A"]->isInstalled(), component.isEmpty());
            // The accepted failure counts as rolled back: the total reaches 3 of 3 instead of
            // stopping one short.
            QCOMPARE(installation.progress.at(2), QString("3 of 3 operations rolled back."));
        } else {
            // The error leaves at once. B's later operation is undone, but B
            // stays recorded while its earlier one is still stored.
            QCOMPARE(installation.journal, QStringList({ "after", "A-op" }));
            QCOMPARE(installation.recorded(), QStringList({ "A", "B" }));
            // B-op, never reached, and A-op, whose undo threw, are both still stored.
            QCOMPARE(installation.stored().size(), 2);
        }
    }

    void canceledOrFailedStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("canceled") << int(PackageManagerCore::Canceled);
        QTest::newRow("failed") << int(PackageManagerCore::Failure);
    }

    // A status of Canceled or Failure set before the run stops it ahead of the first operation,
    // and both give the same message.
    void canceledOrFailedStatus()
    {
        QFETCH(int, status);

        Installation installation({ "A" });
        installation.add("A1", "A");
        // A record changed in memory shows that the file is still written.
        installation.hub().removePackage("A");
        installation.d()->setStatus(status);
        // Release is requested here, yet the journal must stay empty: an operation that was not
        // undone is not deleted either.
        QCOMPARE(installation.undo(true), QString("Installation canceled by user"));
        QVERIFY(installation.journal.isEmpty());
        QCOMPARE(installation.recorded(), QStringList());
        QCOMPARE(installation.stored().size(), 1);
        QVERIFY(!installation.d()->needToWriteMaintenanceTool());
    }

    void cancelDuringUndo_data()
    {
        QTest::addColumn<bool>("release");
        QTest::addColumn<bool>("last");
        QTest::newRow("kept, more to undo") << false << false;
        QTest::newRow("released, more to undo") << true << false;
        QTest::newRow("the last operation") << false << true;
    }

    // Undo order is B2, B1, A1, and B1 cancels the run from within its own undo. In the "last"
    // rows B1 is the only operation, so nothing is left that the cancellation could prevent.
    void cancelDuringUndo()
    {
        QFETCH(bool, release);
        QFETCH(bool, last);

        Installation installation({ "A", "B" });
        if (!last)
            installation.add("A1", "A");
        // Kept as a pointer so that the stored list can be checked for this very object, not just
        // for its length.
        LumoUpdater::UpdateOperation *const canceled
            = installation.add("B1", "B", { ScriptedOperation::Cancels });
        if (!last)
            installation.add("B2", "B");
        const QString error = installation.undo(release);

        // No question while canceled; the canceled step still counts.
        QCOMPARE(installation.questions, 0);
        QCOMPARE(installation.graph.core->status(), PackageManagerCore::Canceled);
        QVERIFY(!installation.journal.contains("A1"));
        // Even with release the canceled operation is not deleted, because it is still in the
        // stored list.
        QVERIFY(!installation.journal.contains("~B1"));
        // B keeps its record as long as one of its operations is still
        // stored, and A was never touched.
        QCOMPARE(installation.recorded(), QStringList({ "A", "B" }));
        QVERIFY(installation.graph["B"]->isInstalled());
        // Cancellation raises the error only when another operation would follow. After the last
        // one the run ends normally with its closing text, while the status stays Canceled and B1
        // stays stored.
        if (last) {
            QCOMPARE(error, QString());
            QCOMPARE(installation.progress, QStringList({ "1 of 1 operations rolled back.",
                "Rollbacks complete." }));
            QCOMPARE(installation.stored(), QList<LumoUpdater::UpdateOperation *>({ canceled }));
            return;
        }
        QCOMPARE(error, QString("Installation canceled by user"));
        QStringList journal { "B2", "B1" };
        if (release)
            journal = QStringList { "B2", "~B2", "B1" };
        QCOMPARE(installation.journal, journal);
        // Only what is still done stays stored; B2 went for good.
        QCOMPARE(installation.stored().size(), 2);
        QCOMPARE(installation.stored().last(), canceled);
        QVERIFY(installation.d()->needToWriteMaintenanceTool());
    }

    void recordThatCannotBeWritten()
    {
        Installation installation({ "A" });
        installation.add("A1", "A");
        // A directory where the file was: the new record cannot be put in place.
        QVERIFY(QFile::remove(installation.recordFile));
        QVERIFY(QDir().mkdir(installation.recordFile));
        // The operation has already been undone when writing fails, so the journal has its entry,
        // but the error prevents the closing text.
        QVERIFY(installation.undo(false).startsWith("Cannot write the installed components"));
        QCOMPARE(installation.journal, QStringList({ "A1" }));
        QVERIFY(!installation.progress.contains("Rollbacks complete."));
    }

    // An installed component can be replaced by one of another name and is then no longer found in
    // the tree. Its operations still carry the old name, and undoing them has to clear the old
    // component and its record.
    void replacedComponentLeavesRecord()
    {
        Installation installation({ "New" });
        // The fixture recorded only "New", so the package to be removed is added to the hub by
        // hand.
        installation.hub().addPackage("Old", "1.0", "Old", { QString(), false }, QString(), 0,
            {}, {}, false, false, 0, QString(), true, false, QString());
        auto *old = new Tessel::Component(installation.graph.core.get());
        old->setValue("Name", "Old");
        old->setInstalled();
        // Taken out of the tree, as the tree building does with a replaced component.
        installation.d()->deletedReplacedComponents().append(old);
        // Keyed by the name of the replaced component, with the replacement first and the replaced
        // one second.
        installation.d()->componentsToReplace().insert("Old",
            { installation.graph["New"], old });
        installation.add("O1", "Old");
        QCOMPARE(installation.undo(false), QString());
        QVERIFY(!old->isInstalled());
        QCOMPARE(installation.recorded(), QStringList({ "New" }));
    }

    // Gaining rights fails without them: run this case again unprivileged.
    void rightsCannotBeGained()
    {
        RUN_UNPRIVILEGED("rightsCannotBeGained");

        Installation installation({ "A", "B" });
        installation.graph.core->setCommandLineInstance(true);
        // Only this operation asks for rights. A1 is undone first and needs none, so A leaves the
        // record before the run fails at B1, which stays stored along with its record.
        installation.add("B1", "B")->setValue("admin", true);
        installation.add("A1", "A");
        QVERIFY(installation.undo(false).startsWith("Cannot elevate access rights"));
        QCOMPARE(installation.journal, QStringList({ "A1" }));
        QCOMPARE(installation.recorded(), QStringList({ "B" }));
        QCOMPARE(installation.stored().size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_Undo)

#include "tst_undo.moc"
