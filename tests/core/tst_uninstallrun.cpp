/*
 * Tests a complete uninstallation through runUninstaller(), on an installation built with real
 * Mkdir and Extract operations in a temporary directory. The Installation fixture creates the
 * user's files, performs and stores the operations, adds the maintenance tool's files and writes
 * the component record. The tests then change one circumstance, call uninstall(), and compare the
 * text listing of the target with what should be left. Success means that the installer's own
 * entries are gone and the user's are untouched; refused runs have to leave the tree as it was,
 * and canceled ones a state from which a later run can finish.
 */
#include "binaryformatenginehandler.h"
#include "component.h"
#include "globals.h"
#include "lockfile.h"
#include "maintenancefixture.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "pathutils.h"
#include "progresscoordinator.h"
#include "settings.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include "archivetestutils.h"
#include "componentgraph.h"
#include "filetree.h"
#include "logrecorder.h"
#include "operationdriver.h"
#include "scriptedoperation.h"
#include "shownboxes.h"
#include "unprivilegedrun.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

using Tessel::MessageBoxHandler;
using Tessel::PackageManagerCore;
using Tessel::PackageManagerCorePrivate;
using LumoUpdater::UpdateOperation;

namespace {

// An installation made with real operations: the target directory's Mkdir as
// the installation run records it, one archive per component extracted into
// the target, the maintenance tool's files and the component record.
struct Installation
{
    // The order matters: the user's files come first, so that the operations find them in place;
    // then the operations, the tool's files, and last the record. Without operations, the target
    // holds only the user's files, the tool's files and the record.
    explicit Installation(const QString &removeTargetDir = "true",
        const QStringList &userFilesBefore = {}, bool withOperations = true)
        : graph(ComponentGraph::PackageManager, { "A", "B" })
    {
        QVERIFY(dir.isValid());
        QVERIFY(configureCore(*core()));
        target = dir.filePath("app");
        core()->setValue("TargetDir", target);
        core()->setValue("RemoveTargetDir", removeTargetDir);
        QVERIFY(FileTree::create(target, userFilesBefore));

        if (withOperations) {
            // No component is given, so this operation belongs to the installation as a whole. It
            // is stored first and therefore undone last, after the archives have been taken out of
            // the directory.
            UpdateOperation *mkdir = perform("Mkdir", { target }, QString());
            // Both values are set after the operation has run, so they play no part in creating
            // the directory.
            mkdir->setValue("forceremoval", true);
            mkdir->setValue("uninstall-only", true);
            perform("Extract", { publish("A", { ArchiveTest::fileEntry("a/readme.txt", "A"),
                ArchiveTest::fileEntry("bin/a", "a") }), target }, "A");
            // The directory share/b has an entry of its own in this archive, while the folders of
            // A come only from the paths of its files.
            perform("Extract", { publish("B", { ArchiveTest::dirEntry("share/b"),
                ArchiveTest::fileEntry("share/b/data", "B") }), target }, "B");
        }

        const Tessel::Settings &settings = core()->settings();
        QVERIFY(FileTree::create(target, { "tool=the maintenance tool", "installer.dat=payload",
            settings.maintenanceToolName() + ".dat=operations", "network.xml=<Network/>",
            settings.maintenanceToolIniFile() + "=[General]", "InstallationLog.txt=log" }));
        // Makes the core believe that it runs from the target. This is static state, not part of
        // the core object, so it outlives the fixture unless reset.
        PackageManagerCorePrivate::setRunningProgramPath(target + "/tool");
        for (Tessel::Component *component : graph.byName)
            component->setInstalled();
        // The record lies inside the target, where a removal has to delete it along with the rest.
        QVERIFY(recordInstalled(d()->localPackageHub(), recordFile(), { "A", "B" }));
    }

    // Clears the program path and the registered archives, which are shared by the whole process;
    // otherwise the next test would find entries that point into a deleted directory.
    ~Installation()
    {
        PackageManagerCorePrivate::setRunningProgramPath(QString());
        Tessel::BinaryFormatEngineHandler::instance()->clear();
    }

    PackageManagerCore *core() const { return graph.core.get(); }
    PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(core()); }
    QString recordFile() const { return target + "/components.xml"; }

    QString publish(const QString &component, const QList<ArchiveTest::Member> &members)
    {
        const QString file = dir.filePath(component + ".7z");
        if (!ArchiveTest::writeArchive(file, members))
            return QString();
        const QString url = "installer://" + component + "/" + component + ".7z";
        Tessel::BinaryFormatEngineHandler::instance()->registerResource(url, file);
        return url;
    }

    // Runs backup and perform as an installation does and stores the operation.
    UpdateOperation *perform(const QString &name, const QStringList &arguments,
        const QString &component)
    {
        UpdateOperation *operation
            = LumoUpdater::UpdateOperationFactory::instance().create(name, core());
        operation->setArguments(arguments);
        // Left unset instead of set to an empty text, so that hasValue("component") tells the
        // operations of components from the others.
        if (!component.isEmpty())
            operation->setValue("component", component);
        // Stored before it is performed, so the list holds the operation even when performing
        // fails.
        d()->performedOperationsOld().append(operation);
        // Backup comes first, as in an installation, so that the operation can note what it would
        // overwrite. Its result is not looked at.
        PackageManagerCorePrivate::performOperationThreaded(operation, UpdateOperation::Backup);
        const bool done
            = PackageManagerCorePrivate::performOperationThreaded(operation, UpdateOperation::Perform);
        // A failure only prints a warning; the tests notice it through missing files.
        if (!done)
            qWarning() << "perform failed:" << name << operation->errorString();
        return operation;
    }

    // The position counts in installation order: 0 is Mkdir, 1 the archive of A, 2 that of B.
    // Inserting at 2 moves B's archive to 3, so the undo runs it before the scripted operation.
    ScriptedOperation *addScripted(const QString &id, const QString &component,
        const Script &script, int position)
    {
        auto *operation = new ScriptedOperation(core(), id, component, &journal, script);
        d()->performedOperationsOld().insert(position, operation);
        return operation;
    }

    // Runs the uninstallation; remembers the boxes shown and the last label.
    bool uninstall()
    {
        // The spies and the recorder have to exist before the run, or they would miss its first
        // signals and log lines.
        QSignalSpy detail(Tessel::ProgressCoordinator::instance(),
            &Tessel::ProgressCoordinator::detailTextChanged);
        QSignalSpy started(d(), &PackageManagerCorePrivate::uninstallationStarted);
        QSignalSpy finished(d(), &PackageManagerCorePrivate::uninstallationFinished);
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        const bool result = core()->runUninstaller();
        boxes = shownBoxes(log.lines(), { "installationError", "installationErrorWithIgnore" });
        // Only the last text is kept, since that is the one the user sees when the run has ended.
        label = detail.isEmpty() ? QString() : detail.last().at(0).toString();
        // Each signal must come exactly once. A missing or repeated one makes this false, for
        // aborted runs as well as for successful ones.
        signalsEmitted = started.count() == 1 && finished.count() == 1;
        return result;
    }

    QString tree() const { return FileTree::describe(target); }

    QStringList journal; // outlives the operations that write to it
    QTemporaryDir dir;
    // Destroyed before the directory and the journal. The destructor's body runs even earlier,
    // while the core still exists.
    ComponentGraph graph;
    QString target;
    QStringList boxes;
    QString label;
    bool signalsEmitted = false;
};

} // namespace

class tst_UninstallRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    // Restores the shared answer before each row, because failedUndoAnswered() sets a different
    // one.
    void init()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
        MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithIgnore",
            QMessageBox::Ignore);
    }

    void removesWhatItInstalled_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("addedLater");
        // An empty text differs from "-": the directory still exists but has nothing in it.
        QTest::addColumn<QString>("left"); // "-": the target directory is gone

        const QStringList none;
        QTest::newRow("emptied target goes") << "true" << none << none << "-";
        QTest::newRow("any other text counts as true") << "yes" << none << none << "-";
        // Existing files survive, a hidden one and a subfolder included. The listing is sorted by
        // name, marks directories with "/" and shows files as name=content.
        QTest::newRow("files from before stay") << "true"
            << QStringList { "notes.txt=mine", "docs/plan.txt=plan", ".hidden=h" } << none
            << ".hidden=h docs/ docs/plan.txt=plan notes.txt=mine";
        // The folder "a" was created by the archive, but the user's file in it keeps it in place,
        // while the installed a/readme.txt goes.
        QTest::newRow("files added since stay") << "true" << none
            << QStringList { "a/mine.txt=mine", "output.log=run" }
            << "a/ a/mine.txt=mine output.log=run";
        // Only "false" in any case, "0" and an empty value keep the directory. It is emptied all
        // the same; the setting spares just the directory itself.
        QTest::newRow("RemoveTargetDir false") << "false" << none << none << "";
        QTest::newRow("RemoveTargetDir 0") << "0" << none << none << "";
        QTest::newRow("RemoveTargetDir FALSE") << "FALSE" << none << none << "";
        QTest::newRow("RemoveTargetDir empty") << "" << none << none << "";
    }

    void removesWhatItInstalled()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(QStringList, before);
        QFETCH(QStringList, addedLater);
        QFETCH(QString, left);

        Installation installation(removeTargetDir, before);
        // Makes sure that the archives were really extracted. Without this, a failed setup would
        // look like a perfect removal.
        QVERIFY(QFile::exists(installation.target + "/a/readme.txt"));
        QVERIFY(QFile::exists(installation.target + "/share/b/data"));
        // Added once the installation is complete, so no stored operation knows of these files.
        QVERIFY(FileTree::create(installation.target, addedLater));

        QVERIFY(installation.uninstall());
        QCOMPARE(installation.core()->status(), PackageManagerCore::Success);
        QCOMPARE(installation.boxes, QStringList());
        QCOMPARE(installation.label, QString("\nRemoval completed successfully."));
        QVERIFY(installation.signalsEmitted);
        // After a full removal there is no operation left for a maintenance tool to store, so none
        // must be written again.
        QVERIFY(!installation.d()->needToWriteMaintenanceTool());
        if (left == "-")
            QVERIFY2(!Tessel::entryExists(installation.target), qPrintable(installation.tree()));
        else
            QCOMPARE(installation.tree(), left);
        QVERIFY(!installation.graph["A"]->isInstalled());
        QVERIFY(!installation.graph["B"]->isInstalled());
    }

    // A removal must not pull the installation away under another run.
    void refusedWhileAnotherRunHoldsTheTarget()
    {
        Installation installation;
        // The name is that of the record file plus ".lock", the lock that the uninstallation has
        // to take as well.
        LumoUpdater::LockFile other(installation.target + "/components.xml.lock");
        QVERIFY2(other.lock(), qPrintable(other.errorString()));
        // Described after the lock was taken, so that a lock file in the target is part of both
        // listings and does not count as a change.
        const QString before = installation.tree();
        QVERIFY(!installation.uninstall());
        QCOMPARE(installation.core()->status(), PackageManagerCore::Failure);
        QCOMPARE(installation.boxes, QStringList({ "installationError" }));
        QCOMPARE(installation.tree(), before);
        QVERIFY(installation.graph["A"]->isInstalled());
        QVERIFY(other.unlock());

        // The same fixture is used again after the refusal: once the lock is free, the removal has
        // to work with what the first attempt left.
        QVERIFY(installation.uninstall());
        QVERIFY2(!Tessel::entryExists(installation.target), qPrintable(installation.tree()));
    }

    // With administrator rights, nothing is removed from a target that all users may write.
    void refusedInATargetOthersCouldChange()
    {
        if (geteuid() != 0)
            QSKIP("the case needs administrator rights");
        Installation installation;
        // These are Qt's permission flags, written in hexadecimal: 0x7777 sets read, write and
        // execute for owner, user, group and others. There is no sticky bit, so other users could
        // replace entries.
        QVERIFY(QFile::setPermissions(installation.target, QFileDevice::Permissions(0x7777)));
        const QString before = installation.tree();
        // uninstall() has a recorder of its own that is gone when it returns and keeps only box
        // identifiers. This one holds the full lines, needed to check the text of the message.
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QVERIFY(!installation.uninstall());
        QCOMPARE(installation.boxes, QStringList({ "installationError" }));
        QVERIFY2(log.lines().join('\n').contains(QString("The folder %1, owned by root, can be changed "
            "by other users.").arg(installation.target)), qPrintable(log.lines().join('\n')));
        QCOMPARE(installation.tree(), before);
        QVERIFY(installation.graph["A"]->isInstalled());
    }

    // An empty list of operations is not an error: the tool's files, the record and the target
    // directory still have to go.
    void nothingStored()
    {
        Installation installation("true", {}, false);
        QVERIFY(installation.uninstall());
        QVERIFY2(!Tessel::entryExists(installation.target), qPrintable(installation.tree()));
    }

    // The tool removes itself only from inside the target directory.
    void programOutsideTheTarget()
    {
        Installation installation;
        QTemporaryDir elsewhere;
        // The second folder has files with the same names as an installation, so deleting beside
        // the running program instead of in the target would show.
        QVERIFY(FileTree::create(elsewhere.path(), { "tool=someone's", "components.xml=theirs" }));
        PackageManagerCorePrivate::setRunningProgramPath(elsewhere.filePath("tool"));
        QVERIFY(installation.uninstall());
        QCOMPARE(FileTree::describe(elsewhere.path()), QString("components.xml=theirs tool=someone's"));
        // The record and the other data files are removed from the target, but its "tool" is not
        // the running program here and stays. That in turn keeps the directory.
        QCOMPARE(installation.tree(), QString("tool=the maintenance tool"));
    }

    // RemoveTargetDir is "true" here and the target ends up empty, so only the rule about the home
    // directory can keep it.
    void neverRemovesTheHomeDirectory()
    {
        Installation installation;
        const QByteArray home = qgetenv("HOME");
        // A failed check returns from the test at once; the guard restores HOME even then.
        const auto restore = qScopeGuard([&] { qputenv("HOME", home); });
        // On Unix, QDir::homePath() follows this variable, which makes the target the home
        // directory for this run.
        QVERIFY(qputenv("HOME", QFile::encodeName(installation.target)));
        QVERIFY(installation.uninstall());
        QVERIFY(QFileInfo(installation.target).isDir());
        QCOMPARE(installation.tree(), QString());
    }

    void failedUndoAnswered_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("removed");

        const auto F = ScriptedOperation::Fails;
        // What the failed undo left is named: the removal does not end as a success.
        QTest::newRow("ignored") << Script { F } << int(QMessageBox::Ignore) << 1 << false;
        // The first attempt fails and asks, Retry starts the second, which succeeds: 2 attempts, 1
        // question, and the run ends as a success.
        QTest::newRow("retried") << Script { F, ScriptedOperation::Undone }
                                 << int(QMessageBox::Retry) << 2 << true;
    }

    void failedUndoAnswered()
    {
        QFETCH(Script, script);
        QFETCH(int, answer);
        QFETCH(int, attempts);
        QFETCH(bool, removed);

        Installation installation("true", { "notes.txt=mine" });
        // Position 2 lies between the archives of A and B, so the failure comes in the middle of
        // the undo, with A and the target directory still to do.
        installation.addScripted("B-extra", "B", script, 2);
        MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithIgnore",
            QMessageBox::StandardButton(answer));
        // An ignored failure lets the removal go on to its end but turns its result into false and
        // adds one error box.
        QCOMPARE(installation.uninstall(), removed);
        QCOMPARE(installation.boxes.count("installationError"), removed ? 0 : 1);
        QCOMPARE(installation.journal.count("B-extra"), attempts);
        QCOMPARE(installation.boxes.count("installationErrorWithIgnore"), 1);
        // The same tree in both rows: ignoring the failure must not stop the remaining files from
        // being removed.
        QCOMPARE(installation.tree(), QString("notes.txt=mine"));
    }

    void cancelDuringUndo()
    {
        Installation installation("true", { "notes.txt=mine" });
        // Stored after A's archive and before B's: B's archive is undone first.
        ScriptedOperation *canceling = installation.addScripted("B-extra", "B",
            { ScriptedOperation::Cancels, ScriptedOperation::Undone }, 2);
        // The full listing before the removal, from which the expected state is derived below by
        // cutting out what belongs to B's archive.
        const QString toolFiles = FileTree::describe(installation.target);

        QVERIFY(!installation.uninstall());
        QCOMPARE(installation.core()->status(), PackageManagerCore::Canceled);
        QCOMPARE(installation.boxes, QStringList());
        QCOMPARE(installation.label, QString("\nRemoval aborted."));
        QVERIFY(installation.signalsEmitted);

        // B's archive is gone, everything else is as it was; the record and the
        // operations the maintenance tool will store agree with that.
        QString expected = toolFiles;
        // Relies on the sorted listing, where these three entries stand next to each other,
        // separated by single spaces.
        expected.remove(" share/ share/b/ share/b/data=B");
        // Drops each entry below installerResources/B/ whatever its name, up to the next space;
        // those of A stay in the expected text.
        expected.remove(QRegularExpression(" installerResources/B/[^ ]*"));
        // Beside them, what the removal undid, for a purge that follows a kill.
        QVERIFY(QFile::remove(installation.target + "/components.xml.purge"));
        QCOMPARE(installation.tree(), expected);
        QCOMPARE(recordedIn(installation.recordFile()), QStringList({ "A", "B" }));
        const QList<UpdateOperation *> &stored = installation.d()->performedOperationsOld();
        // Of four operations, B's archive is gone. Left are Mkdir, the archive of A and the
        // canceling one, in their old order.
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored.last(), canceling);
        QCOMPARE(stored.at(1)->value("component").toString(), QString("A"));
        QSet<QString> storedComponents;
        for (const UpdateOperation *operation : stored) {
            if (operation->hasValue("component"))
                storedComponents.insert(operation->value("component").toString());
        }
        // B is present only through the scripted operation. That is why its record has to stay
        // although its files are gone.
        QCOMPARE(storedComponents, QSet<QString>({ "A", "B" }));
        QVERIFY(installation.d()->needToWriteMaintenanceTool());

        // The maintenance tool's next run removes the rest and nothing of the user's.
        installation.core()->reset();
        QVERIFY(installation.uninstall());
        // One attempt in each run: the first canceled, the second took the next outcome of the
        // script, Undone.
        QCOMPARE(installation.journal.count("B-extra"), 2);
        QCOMPARE(installation.tree(), QString("notes.txt=mine"));
    }

    void removesTheBundle()
    {
        Installation installation;
        const QString bundle = installation.target + "/Tool.app";
        QVERIFY(FileTree::create(bundle, { "Contents/MacOS/Tool=tool", "Contents/Info.plist=p",
            "Contents/Resources/installer.dat=payload" }));
        // The plain tool and its data file are taken away, so that the program exists only inside
        // the bundle, as in an installation with an application bundle.
        QVERIFY(QFile::remove(installation.target + "/tool"));
        QVERIFY(QFile::remove(installation.target + "/installer.dat"));
        // The running program lies three levels deep in the bundle. The whole of Tool.app has to
        // go, Info.plist and Resources included, or the target would not disappear.
        PackageManagerCorePrivate::setRunningProgramPath(bundle + "/Contents/MacOS/Tool");
        QVERIFY(installation.uninstall());
        QVERIFY2(!Tessel::entryExists(installation.target), qPrintable(installation.tree()));
    }

    // Removing the bundle fails where an unprivileged user may not write.
    void bundleThatCannotBeRemoved()
    {
        RUN_UNPRIVILEGED("bundleThatCannotBeRemoved");

        Installation installation;
        const QString bundle = installation.target + "/Tool.app";
        QVERIFY(FileTree::create(bundle, { "Contents/MacOS/Tool=tool",
            "Contents/Frameworks/lib=l" }));
        // Without write permission on the folder, the file in it cannot be deleted, so the bundle
        // cannot be removed completely.
        QVERIFY(QFile::setPermissions(bundle + "/Contents/Frameworks",
            QFile::ReadOwner | QFile::ExeOwner));
        // Gives the permission back however the test ends. The guard is declared after the fixture
        // and so runs before it is destroyed, which lets the temporary directory be deleted.
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(bundle + "/Contents/Frameworks",
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        PackageManagerCorePrivate::setRunningProgramPath(bundle + "/Contents/MacOS/Tool");
        QVERIFY(!installation.uninstall());
        QCOMPARE(installation.core()->status(), PackageManagerCore::Failure);
        QCOMPARE(installation.boxes, QStringList({ "installationError" }));
        QCOMPARE(installation.label, QString("\nRemoval aborted."));
        // A failure at the bundle ends the removal before the target directory itself would go.
        QVERIFY(QFileInfo(installation.target).isDir());
    }

    // Gaining rights fails without them: run this case again unprivileged.
    void rightsCannotBeGained()
    {
        RUN_UNPRIVILEGED("rightsCannotBeGained");

        Installation installation;
        installation.core()->setCommandLineInstance(true);
        // The last stored operation is the first to be undone. The need for rights therefore
        // arises before anything was removed, and tree and record can be expected unchanged.
        installation.d()->performedOperationsOld().last()->setValue("admin", true);
        const QString before = installation.tree();
        QVERIFY(!installation.uninstall());
        QCOMPARE(installation.core()->status(), PackageManagerCore::Failure);
        QCOMPARE(installation.boxes, QStringList({ "installationError" }));
        QCOMPARE(installation.tree(), before);
        QCOMPARE(recordedIn(installation.recordFile()), QStringList({ "A", "B" }));
    }
};

QTEST_GUILESS_MAIN(tst_UninstallRun)

#include "tst_uninstallrun.moc"
