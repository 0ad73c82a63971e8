/*
 * Checks what canceling an installation leaves behind: the order in which operations are undone,
 * the installed state of the components, and the package record on disk. A Session builds a
 * component graph, writes its components to a record file in a temporary directory and appends
 * FakeOperation objects to the engine's list of performed operations. Its rollBack() runs the
 * engine's rollback, after which the cases compare the journal filled by the operations, the boxes
 * shown, and the record in memory or read again from disk.
 */
#include "component.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "updateoperation.h"

#include "componentgraph.h"
#include "logrecorder.h"
#include "shownboxes.h"
#include "unprivilegedrun.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using Tessel::MessageBoxHandler;
using Tessel::PackageManagerCore;
using Tessel::PackageManagerCorePrivate;

namespace {

// An operation that records its undo in a shared journal and ends as told.
class FakeOperation : public LumoUpdater::UpdateOperation
{
public:
    // Fails returns false with an error text, while Throws leaves undoOperation() by an exception.
    // The rollback shows a different box for each.
    enum Outcome { Undone, Fails, Throws };

    FakeOperation(PackageManagerCore *core, const QString &id, const QString &component,
        QStringList *journal, Outcome outcome = Undone, const QString &name = "Fake")
        : UpdateOperation(core), m_id(id), m_journal(journal), m_outcome(outcome)
    {
        setName(name);
        // Left unset for an empty name, so that hasValue("component") can tell an operation that
        // belongs to no component.
        if (!component.isEmpty())
            setValue("component", component);
    }

    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override
    {
        // Noted before the outcome is decided, so the journal lists attempts, including an undo
        // that fails or throws.
        m_journal->append(m_id);
        if (m_outcome == Throws)
            throw Tessel::Error(QString("%1 broke").arg(m_id));
        if (m_outcome == Fails)
            setError(UserDefinedError, QString("%1 left files").arg(m_id));
        return m_outcome == Undone;
    }
    bool testOperation() override { return true; }

private:
    QString m_id;
    QStringList *m_journal;
    Outcome m_outcome;
};

QStringList boxes(const QStringList &lines)
{
    return shownBoxes(lines, { "ElevationError", "RollbackError", "unknown" });
}

// A session of components with a record file in a fresh directory.
struct Session
{
    Session(ComponentGraph::Mode mode, const QStringList &components)
        : graph(mode, components)
    {
        QVERIFY(dir.isValid());
        recordFile = dir.filePath("components.xml");
        hub().setFileName(recordFile);
        const QStringList names = graph.byName.keys();
        // Record and installed flags are brought into agreement, as after a finished installation,
        // because the cases check that the rollback takes back both.
        for (const QString &name : names) {
            hub().addPackage(name, "1.0", name, { QString(), false }, QString(), 0, {}, {},
                false, false, 0, QString(), true, false, QString());
            graph[name]->setInstalled();
        }
        // Written before the rollback, so that there is a file to be changed, kept or deleted.
        QVERIFY(hub().writeToDisk());
    }

    LumoUpdater::LocalPackageHub &hub() { return d()->localPackageHub(); }
    PackageManagerCorePrivate *d() { return PackageManagerCorePrivate::get(graph.core.get()); }

    // The order of the calls is the order of performance, which the rollback has to reverse. The
    // returned pointer is still read after rollBack(), even for an operation that was undone.
    FakeOperation *add(const QString &id, const QString &component,
        FakeOperation::Outcome outcome = FakeOperation::Undone, const QString &name = "Fake")
    {
        auto *operation = new FakeOperation(graph.core.get(), id, component, &journal, outcome,
            name);
        d()->performedOperationsCurrentSession().append(operation);
        return operation;
    }

    QStringList recorded()
    {
        // A second hub reads the file again, so the answer is what reached the disk and not what
        // the engine's own hub holds in memory.
        LumoUpdater::LocalPackageHub reread;
        reread.setFileName(recordFile);
        return reread.localPackages().keys();
    }

    QStringList rollBack()
    {
        // Records during the rollback alone, so boxes from the setup of a case are not counted.
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        graph.core->rollBackInstallation();
        return boxes(log.lines());
    }

    // Declared before the graph and therefore destroyed after it: the directory still exists while
    // the engine is being torn down.
    QTemporaryDir dir;
    ComponentGraph graph;
    QString recordFile;
    QStringList journal;
};

} // namespace

class tst_Rollback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Nobody is there to answer a box, so each one is refused by default and the run does not
        // wait.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void nothingPerformed()
    {
        Session run(ComponentGraph::Installer, { "A" });
        QSignalSpy title(run.graph.core.get(), &PackageManagerCore::titleMessageChanged);
        QCOMPARE(run.rollBack(), QStringList());
        QCOMPARE(title.count(), 1);
        QCOMPARE(title.at(0).at(0).toString(), QString("Canceling the Installer"));
        // The entry stays, because a component leaves the record through the undo of its
        // operations and A has none.
        QCOMPARE(run.recorded(), QStringList({ "A" }));
    }

    void reverseOrderAndRecord_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("fileRemoved");
        QTest::newRow("installer deletes the emptied record") << int(ComponentGraph::Installer)
                                                              << true;
        QTest::newRow("maintenance tool keeps it") << int(ComponentGraph::PackageManager)
                                                   << false;
    }

    void reverseOrderAndRecord()
    {
        QFETCH(int, mode);
        QFETCH(bool, fileRemoved);

        Session run(ComponentGraph::Mode(mode), { "A", "my-comp" });
        // The first operation belongs to no component, and A's two are separated by one of
        // my-comp. Undoing component by component would give another journal than the strict
        // reverse of the list.
        run.add("mkdir", QString());
        run.add("A1", "A");
        run.add("M1", "my-comp");
        run.add("A2", "A");
        QCOMPARE(run.rollBack(), QStringList());
        QCOMPARE(run.journal, QStringList({ "A2", "M1", "A1", "mkdir" }));
        QVERIFY(run.d()->performedOperationsCurrentSession().isEmpty());
        QVERIFY(!run.graph["A"]->isInstalled());
        QVERIFY(!run.graph["my-comp"]->isInstalled());
        // Asked of the hub in memory, as the installer's row expects the file to be gone.
        QCOMPARE(run.hub().packageInfoCount(), 0);
        QCOMPARE(QFile::exists(run.recordFile), !fileRemoved);
    }

    void failedUndoIsLeftUnderNoComponent_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("shown");
        // A false return and an exception lead to the same end state and differ in the box shown.
        QTest::newRow("undo reports failure") << int(FakeOperation::Fails)
                                              << QStringList { "RollbackError" };
        QTest::newRow("undo throws") << int(FakeOperation::Throws)
                                     << QStringList { "ElevationError" };
    }

    // What stays done is kept for the maintenance tool under no component: the
    // record lists nothing that was rolled back, and no operation names what it
    // does not list.
    void failedUndoIsLeftUnderNoComponent()
    {
        QFETCH(int, outcome);
        QFETCH(QStringList, shown);

        Session run(ComponentGraph::Installer, { "A", "B" });
        // First in the list, A1 is undone last, when A2 has already succeeded. A must still leave
        // the record, although one of its operations stays done.
        FakeOperation *const left = run.add("A1", "A", FakeOperation::Outcome(outcome));
        run.add("B1", "B");
        run.add("A2", "A");
        QCOMPARE(run.rollBack(), shown);
        QCOMPARE(run.journal, QStringList({ "A2", "B1", "A1" }));
        QVERIFY(!run.graph["A"]->isInstalled());
        QVERIFY(!run.graph["B"]->isInstalled());
        QCOMPARE(run.recorded(), QStringList());
        QCOMPARE(run.d()->performedOperationsCurrentSession(),
            QList<LumoUpdater::UpdateOperation *>({ left }));
        QVERIFY(!left->hasValue("component"));
    }

    void replacedComponentLeavesRecord()
    {
        Session run(ComponentGraph::Installer, { "New" });
        // Old is not among the session's components, so its entry has to be added and written by
        // hand.
        run.hub().addPackage("Old", "1.0", "Old", { QString(), false }, QString(), 0, {}, {},
            false, false, 0, QString(), true, false, QString());
        QVERIFY(run.hub().writeToDisk());
        auto *old = new Tessel::Component(run.graph.core.get());
        old->setValue("Name", "Old");
        old->setInstalled();
        // Taken out of the tree, as the tree building does with a replaced component.
        run.d()->deletedReplacedComponents().append(old);
        // The key is the replaced component's name; the pair holds the new component first and the
        // old one second. O1 names a component that is no longer in the tree, so the rollback has
        // to find it by way of these containers.
        run.d()->componentsToReplace().insert("Old", { run.graph["New"], old });
        run.add("O1", "Old");
        QCOMPARE(run.rollBack(), QStringList());
        QCOMPARE(run.journal, QStringList({ "O1" }));
        QVERIFY(!old->isInstalled());
        // New keeps its entry, since no operation in this session belongs to it.
        QCOMPARE(run.recorded(), QStringList({ "New" }));
    }

    void targetDirectoryMkdir_data()
    {
        QTest::addColumn<QString>("removeTargetDir"); // "-": not set
        QTest::addColumn<bool>("uninstallOnly");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("forceRemoval");

        // The text is what the case itself stores before the rollback; the first row expects the
        // bool false written in its place.
        const QVariant untouched("true");
        // Three conditions have to hold together: RemoveTargetDir is true, the operation is marked
        // uninstall-only, and its name is Mkdir. The rows that follow break one of them each, and
        // an unset RemoveTargetDir counts as not true.
        QTest::newRow("flow Mkdir, RemoveTargetDir true") << "true" << true << "Mkdir"
                                                          << QVariant(false);
        QTest::newRow("RemoveTargetDir false") << "false" << true << "Mkdir" << untouched;
        QTest::newRow("RemoveTargetDir unset") << "-" << true << "Mkdir" << untouched;
        QTest::newRow("component's Mkdir") << "true" << false << "Mkdir" << untouched;
        QTest::newRow("other operation") << "true" << true << "Copy" << untouched;
    }

    void targetDirectoryMkdir()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(bool, uninstallOnly);
        QFETCH(QString, name);
        QFETCH(QVariant, forceRemoval);

        Session run(ComponentGraph::Installer, {});
        if (removeTargetDir != "-")
            run.graph.core->setValue("RemoveTargetDir", removeTargetDir);
        FakeOperation *operation = run.add("dir", QString(), FakeOperation::Undone, name);
        operation->setValue("uninstall-only", uninstallOnly);
        operation->setValue("forceremoval", "true");
        run.rollBack();
        QCOMPARE(operation->value("forceremoval"), forceRemoval);
    }

    // Gaining rights fails without them: run this case again unprivileged.
    void rightsCannotBeRaised()
    {
        RUN_UNPRIVILEGED("rightsCannotBeRaised");

        Session run(ComponentGraph::Installer, { "A", "B" });
        run.graph.core->setCommandLineInstance(true);
        run.add("A1", "A");
        // B1 alone asks for administrator rights. Gaining them fails before its undo is called, so
        // the journal lacks B1, and the rollback goes on to A1 instead of stopping.
        run.add("B1", "B")->setValue("admin", true);
        run.add("A2", "A");
        QCOMPARE(run.rollBack(), QStringList({ "ElevationError" }));
        // B's operation stays done, left for the maintenance tool; the rest is undone.
        QCOMPARE(run.journal, QStringList({ "A2", "A1" }));
        QCOMPARE(run.recorded(), QStringList());
        QVERIFY(!run.graph["B"]->isInstalled());
        QCOMPARE(run.d()->performedOperationsCurrentSession().size(), 1);
        // Ends like a failed undo: the operation is kept, and its component value is gone because
        // B is no longer in the record.
        QVERIFY(!run.d()->performedOperationsCurrentSession().first()->hasValue("component"));
    }
};

// No GUI is needed: the boxes are read from the log and answered by the default action.
QTEST_GUILESS_MAIN(tst_Rollback)

#include "tst_rollback.moc"
