#include "installrunfixture.h"

#include "logrecorder.h"
#include "programrun.h"


#include "binarycontent.h"
#include "binaryformat.h"
#include "maintenancefixture.h"
#include "metaresources.h"
#include "rcc.h"
#include "sysinfo.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>

#include <memory>

using Tessel::MessageBoxHandler;
using Tessel::PackageManagerCore;

namespace {

// A repository on disk holding one archive of the component, with its checksum
// file; damaged cuts the archive short after the checksum was taken from it.
bool publish(InstallRun &run, const QString &component, const QString &version, bool damaged)
{
    const QString name = version + "content.tar.gz";
    const QString repository = run.dir.filePath("repository");
    const QString archive = repository + '/' + component + '/' + name;
    QDir().mkpath(QFileInfo(archive).path());
    QByteArray text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + QByteArray::number(i) + " of the new version\n";
    if (!ArchiveTest::writeArchive(archive, { ArchiveTest::fileEntry(
            (component + "/new.txt").toUtf8(), text) })) {
        return false;
    }
    QByteArray bytes = ArchiveTest::readFile(archive);
    if (damaged) {
        bytes.truncate(bytes.size() / 2);
        if (!ArchiveTest::writeFile(archive, bytes))
            return false;
    }
    if (!ArchiveTest::writeFile(archive + ".sha1",
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex() + "  " + name.toUtf8())) {
        return false;
    }
    Tessel::Component *const target = run.graph[component];
    target->setRepositoryUrl(QUrl::fromLocalFile(repository));
    target->setLocalTempPath(run.dir.filePath("cache"));
    target->addDownloadableArchive("content.tar.gz");
    return true;
}


// The maintenance tool as it starts: its stored operations and configuration
// from its data file, its settings beside it.
std::unique_ptr<PackageManagerCore> startMaintenanceTool(const QString &target, qint64 marker,
    MetaResources *resources)
{
    QCoreApplication::setApplicationName("maintenancetool");
    Tessel::PackageManagerCorePrivate::setRunningProgramPath(
        target + "/maintenancetool.app/Contents/MacOS/maintenancetool");
    const QString dataFile = target + "/maintenancetool.dat";
    QFile file(dataFile);
    Tessel::openForRead(&file);
    QList<Tessel::OperationBlob> operations;
    Tessel::ResourceCollectionManager manager;
    qint64 found = 0;
    Tessel::BinaryContent::readBinaryContent(&file, &operations, &manager, &found,
        Tessel::DataFileCookie);
    resources->registerMetaResources(manager.collectionByName("QResources"));
    // The target as the tool finds it from its own place; this program lies elsewhere.
    return std::make_unique<PackageManagerCore>(marker, operations, dataFile, QString(),
        Tessel::Protocol::defaultKey(), Tessel::Protocol::Debug,
        QHash<QString, QString> { { "TargetDir", target } }, true);
}

// An install step that tells it has begun and then never ends.
class HangingOperation : public LumoUpdater::UpdateOperation
{
public:
    HangingOperation(PackageManagerCore *core, const QString &readyFile)
        : UpdateOperation(core)
    {
        setName("Hanging");
        setGroup(InstallGroup);
        setArguments({ readyFile });
    }
    void backup() override {}
    bool performOperation() override
    {
        ArchiveTest::writeFile(arguments().first(), "ready");
        forever
            QThread::sleep(1);
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

// A stored step whose undo has the user cancel the run meanwhile, as the
// wizard's cancel button would.
class CancelingUndo : public LumoUpdater::UpdateOperation
{
public:
    explicit CancelingUndo(PackageManagerCore *core)
        : UpdateOperation(core)
    {
        setName("CancelingUndo");
    }
    void backup() override {}
    bool performOperation() override
    {
        ++performed;
        return true;
    }
    bool undoOperation() override
    {
        ++undone;
        QMetaObject::invokeMethod(packageManager(), "interrupt", Qt::BlockingQueuedConnection);
        return true;
    }
    bool testOperation() override { return true; }
    int performed = 0;
    int undone = 0;
};

// The maintenance tool's components: A with an update 2.0 from the archive
// (and one more install step when given), B without one.
bool offerUpdateOfA(PackageManagerCore *core, const QString &archive,
    LumoUpdater::UpdateOperation *extraStep)
{
    for (const QString &name : { QString("A"), QString("B") }) {
        auto *component = new Tessel::Component(core);
        component->setValue("Name", name);
        component->setValue("Version", name == "A" ? "2.0" : "1.0");
        component->setValue("InstalledVersion", "1.0");
        component->setInstalled();
        if (name == "A") {
            component->setUpdateAvailable(true);
            component->setCheckState(Qt::Checked);
            component->addOperation(QString("Extract"), QStringList { archive, "@TargetDir@" });
            if (extraStep) {
                extraStep->setValue("component", name);
                component->addOperation(extraStep);
            }
        }
        core->appendUpdaterComponent(component);
    }
    return core->calculateComponentsToInstall();
}

// The maintenance tool's components: A without an update, B installed and
// replaced by the new N from the archive.
bool offerReplacementOfB(PackageManagerCore *core, const QString &archive)
{
    auto *a = new Tessel::Component(core);
    a->setValue("Name", "A");
    a->setValue("Version", "1.0");
    a->setValue("InstalledVersion", "1.0");
    a->setInstalled();
    core->appendUpdaterComponent(a);
    auto *b = new Tessel::Component(core);
    b->setValue("Name", "B");
    b->setValue("Version", "1.0");
    b->setValue("InstalledVersion", "1.0");
    b->setInstalled();
    auto *n = new Tessel::Component(core);
    n->setValue("Name", "N");
    n->setValue("Version", "1.0");
    n->setUpdateAvailable(true);
    n->setCheckState(Qt::Checked);
    n->addOperation(QString("Extract"), QStringList { archive, "@TargetDir@" });
    Tessel::PackageManagerCorePrivate *d = Tessel::PackageManagerCorePrivate::get(core);
    d->componentsToReplace().insert("B", std::make_pair(n, b));
    d->replacementDependencyComponents().append(b);
    core->appendUpdaterComponent(n);
    return core->calculateComponentsToInstall();
}

// The tests that start the maintenance tool in this process put back the
// program's place and name.
auto restoreProgramAndName()
{
    return qScopeGuard([name = QCoreApplication::applicationName()] {
        Tessel::PackageManagerCorePrivate::setRunningProgramPath(QString());
        QCoreApplication::setApplicationName(name);
    });
}

// The names of the components the stored operations belong to.
QStringList componentsOfStoredOperations(PackageManagerCore *core, QStringList *extracted = nullptr)
{
    QSet<QString> names;
    for (const LumoUpdater::UpdateOperation *operation :
            std::as_const(Tessel::PackageManagerCorePrivate::get(core)->performedOperationsOld())) {
        if (operation->hasValue("component"))
            names.insert(operation->value("component").toString());
        if (extracted && operation->name() == "Extract")
            extracted->append(QFileInfo(operation->arguments().first()).fileName());
    }
    if (extracted)
        extracted->sort();
    QStringList result = names.values();
    result.sort();
    return result;
}

// The child: the maintenance tool updates A (and hangs while installing it when
// asked to tell it is ready), or removes the whole installation.
int runUpdateChild()
{
    Tessel::init();
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    const QString target = qEnvironmentVariable("ORVO_TARGET");
    MetaResources resources;
    if (qEnvironmentVariableIsSet("ORVO_PURGE")) {
        auto core = startMaintenanceTool(target, Tessel::UninstallerMarker, &resources);
        core->setCompleteUninstallation(true);
        core->runUninstaller();
        return 1;
    }
    auto core = startMaintenanceTool(target, Tessel::UpdaterMarker, &resources);
    const QString ready = qEnvironmentVariable("ORVO_READY");
    const bool offered = qEnvironmentVariableIsSet("ORVO_REPLACE")
        ? offerReplacementOfB(core.get(), qEnvironmentVariable("ORVO_ARCHIVE"))
        : offerUpdateOfA(core.get(), qEnvironmentVariable("ORVO_ARCHIVE"),
            ready.isEmpty() ? nullptr : new HangingOperation(core.get(), ready));
    if (!offered)
        return 2;
    if (core->runPackageUpdater())
        core->writeMaintenanceTool();
    return 1;
}

int runUpdateChildReporting()
{
    try {
        return runUpdateChild();
    } catch (const Tessel::Error &error) {
        fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 3;
    }
}

} // namespace

class tst_UpdateRun : public QObject
{
    Q_OBJECT

    // A and B installed by the real installer with its maintenance tool, a
    // file of the user's in the target, and the archive of A's update.
    void installWithMaintenanceTool(InstallRun &run, QString *newArchive)
    {
        *newArchive = run.dir.filePath("new-A.tar.gz");
        QVERIFY(ArchiveTest::writeArchive(*newArchive, { ArchiveTest::fileEntry("A/new.txt", "2.0") }));
        QVERIFY(configureCore(*run.core()));
        run.core()->disableWriteMaintenanceTool(false);
        const QString installer = makeInstallerBundle(run.dir.filePath("installer"));
        QVERIFY(!installer.isEmpty());
        Tessel::PackageManagerCorePrivate::setRunningProgramPath(installer);
        QVERIFY(!run.addArchive("A", { "a.txt" }).isEmpty());
        QVERIFY(!run.addArchive("B", { "b.txt" }).isEmpty());
        QVERIFY2(run.install(), qPrintable(run.lines.join('\n')));
        QVERIFY(QFile::exists(run.target + "/maintenancetool.dat"));
        QVERIFY(ArchiveTest::writeFile(run.target + "/mine.txt", "user data"));
    }

    // The maintenance tool run as its own process from inside its bundle
    // (stored paths are relative to that place), stopped at the checkpoint
    // given or left to end.
    void runTool(InstallRun &run, const QString &newArchive, bool purge, int checkpoint,
        bool replace = false, bool *finished = nullptr)
    {
        QVERIFY(QDir().mkpath(run.dir.filePath("run/home/.cache"))
            && QDir().mkpath(run.dir.filePath("run/tmp")));
        QProcess child;
        QProcessEnvironment environment = environmentWithin(run.dir.filePath("run"));
        environment.insert("ORVO_UPDATE_CHILD", "1");
        environment.insert("ORVO_TARGET", run.target);
        environment.insert("ORVO_ARCHIVE", newArchive);
        if (purge)
            environment.insert("ORVO_PURGE", "1");
        if (replace)
            environment.insert("ORVO_REPLACE", "1");
        if (checkpoint > 0)
            environment.insert("ORVO_TEST_STOP_AT_CHECKPOINT", QString::number(checkpoint));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = run.target + "/maintenancetool.app/Contents/MacOS/updatechild";
        QFile::remove(program);
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        child.start(program, {});
        QVERIFY(child.waitForFinished(60000));
        // (A run with fewer checkpoints ends before it reaches the one asked.)
        if (finished)
            *finished = checkpoint > 0 && child.exitCode() == 1;
        QVERIFY2(child.exitCode() == (checkpoint > 0 ? 86 : 1) || (finished && *finished),
            child.readAll().right(3000).constData());
        QFile::remove(program);
    }

    // The next start of the maintenance tool: the record names every component
    // of the stored operations and only those without them that the update
    // keeps listed on purpose, with no complaint.
    void checkNextStart(InstallRun &run, QStringList *storedComponents = nullptr)
    {
        LogRecorder log;
        MetaResources resources;
        auto tool = startMaintenanceTool(run.target, Tessel::PackageManagerMarker, &resources);
        const QString text = log.lines().join('\n');
        QVERIFY2(!text.contains("Operations missing for installed packages QList(\""),
            qPrintable(text));
        const QStringList stored = componentsOfStoredOperations(tool.get());
        if (storedComponents)
            *storedComponents = stored;
        QStringList unlisted;
        for (const QString &name : stored) {
            if (!run.recorded().contains(name))
                unlisted.append(name);
        }
        QVERIFY2(unlisted.isEmpty() && !text.contains("Orphaned operations QList(\""),
            qPrintable(text));
        QCOMPARE(ArchiveTest::readFile(run.target + "/mine.txt"), QByteArray("user data"));
    }

private slots:
    void initTestCase()
    {
        initInstallRunTests();
    }

    void init()
    {
        answerFailedStep(QMessageBox::Cancel);
    }

    void updaterReplacesOnlyTheUpdated()
    {
        InstallRun run({ "A installed=1.0 version=2.0 update checked", "B installed=1.0" },
            ComponentGraph::Updater);
        QVERIFY(run.installEarlier("A", { "a.txt", "gone.txt" }));
        QVERIFY(run.installEarlier("B", { "b.txt" }));
        QVERIFY(ArchiveTest::writeFile(run.target + "/mine.txt", "user data"));
        QVERIFY(publish(run, "A", "2.0", false));

        QSignalSpy started(run.d(), &Tessel::PackageManagerCorePrivate::installationStarted);
        QVERIFY2(run.install(), qPrintable(run.lines.join(QLatin1Char('\n'))));
        QCOMPARE(run.core()->status(), PackageManagerCore::Success);
        QCOMPARE(started.count(), 1);
        QCOMPARE(run.boxes(), QStringList());
        QCOMPARE(run.labels.last(), QString("Update finished!"));
        QVERIFY(run.labels.contains("Removing deselected components..."));
        QCOMPARE(run.entries(), QString("A A/new.txt B B/b.txt components.xml mine.txt"));
        QCOMPARE(run.recorded(true), QStringList({ "A 2.0", "B 1.0" }));
        // The kept operation first, then this run's; the old one of A is gone.
        QCOMPARE(run.stored(), QStringList({ "B:Extract", "A:Extract", "A:MinimumProgress" }));
        QVERIFY(run.d()->performedOperationsCurrentSession().isEmpty());
        QVERIFY(run.d()->needToWriteMaintenanceTool());
    }

    void packageManagerAddsAndRemoves()
    {
        InstallRun run({ "A installed=1.0 checked", "B installed=1.0", "C checked" },
            ComponentGraph::PackageManager);
        QVERIFY(run.installEarlier("A", { "a.txt" }));
        QVERIFY(run.installEarlier("B", { "b.txt" }));
        QVERIFY(!run.addArchive("C", { "c.txt" }).isEmpty());
        // Neither an uninstall-only operation nor one of no component is undone.
        for (const QString component : { "B", "" }) {
            auto *operation = new FaultOperation(run.core(), run.target + "/x" + component, 0);
            if (!component.isEmpty()) {
                operation->setValue("component", component);
                operation->setValue("uninstall-only", true);
            }
            run.d()->performedOperationsOld().append(operation);
        }

        QVERIFY2(run.install(), qPrintable(run.lines.join(QLatin1Char('\n'))));
        QCOMPARE(run.core()->status(), PackageManagerCore::Success);
        QCOMPARE(run.entries(), QString("A A/a.txt C C/c.txt components.xml"));
        QCOMPARE(run.recorded(), QStringList({ "A", "C" }));
        // The kept ones in dependency order (any among independent components),
        // then this run's.
        QStringList kept = run.stored().mid(0, 3);
        kept.sort();
        QCOMPARE(kept, QStringList({ ":Fault", "A:Extract", "B:Fault" }));
        QCOMPARE(run.stored().mid(3), QStringList({ "C:Extract", "C:MinimumProgress" }));
    }

    void storedOrder_data()
    {
        QTest::addColumn<QString>("sorted");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("marked sorted: as stored") << "true" << QStringList({ "B:Fault", "A:Fault" });
        QTest::newRow("not marked: dependencies first") << "" << QStringList({ "A:Fault", "B:Fault" });
        QTest::newRow("any other mark: dependencies first") << "True"
            << QStringList({ "A:Fault", "B:Fault" });
    }

    // Nothing changes; what is kept is stored in the order the run looked at it.
    void storedOrder()
    {
        QFETCH(QString, sorted);
        QFETCH(QStringList, stored);
        InstallRun run({ "A installed=1.0 checked", "B installed=1.0 deps=A checked" },
            ComponentGraph::PackageManager);
        for (const QString name : { "B", "A" }) {
            auto *operation = new FaultOperation(run.core(), run.target + "/" + name, 0);
            operation->setValue("component", name);
            run.d()->performedOperationsOld().append(operation);
        }
        run.core()->setValue("installedOperationAreSorted", sorted);
        run.core()->setFoundEssentialUpdate(true);

        QVERIFY2(run.install(), qPrintable(run.lines.join('\n')));
        QCOMPARE(run.core()->status(), PackageManagerCore::EssentialUpdated);
        QVERIFY(!run.labels.contains("Removing deselected components..."));
        QCOMPARE(run.stored(), stored);
    }

    // Nothing of the installed version goes when the new one cannot be installed.
    void refusedBeforeUndo_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("error");
        QTest::newRow("damaged archive with a matching checksum") << true
            << "The archive \"2.0content.tar.gz\" of component A is damaged: ";
        QTest::newRow("too little space") << false << "Not enough disk space to store all "
            "selected components! ";
    }

    void refusedBeforeUndo()
    {
        QFETCH(bool, damaged);
        QFETCH(QString, error);
        InstallRun run({ "A installed=1.0 version=2.0 update checked UncompressedSize=5000000" },
            ComponentGraph::Updater);
        QVERIFY(run.installEarlier("A", { "a.txt" }));
        QVERIFY(publish(run, "A", "2.0", damaged));
        if (!damaged) {
            run.d()->setVolumeLookup([&run](const QString &path) {
                LumoUpdater::VolumeInfo volume;
                volume.setVolumeDescriptor(path.startsWith(run.target) ? "target" : "cache");
                volume.setSize(1 << 30);
                volume.setAvailableSize(path.startsWith(run.target) ? 1000000 : 1 << 29);
                return volume;
            });
        }
        const QStringList storedBefore = run.stored();

        QVERIFY(!run.install());
        QCOMPARE(run.core()->status(), PackageManagerCore::Failure);
        QCOMPARE(run.boxes(), QStringList({ "installationError" }));
        QVERIFY2(run.shown("installationError", error), qPrintable(run.lines.join('\n')));
        QCOMPARE(run.labels.last(), QString("Update aborted!"));
        QCOMPARE(ArchiveTest::readFile(run.target + "/A/a.txt"), QByteArray("old a.txt"));
        QCOMPARE(run.recorded(true), QStringList({ "A 1.0" }));
        QCOMPARE(run.stored(), storedBefore);
        QVERIFY(!run.d()->needToWriteMaintenanceTool());
    }

    void cancelAfterUndo_data()
    {
        QTest::addColumn<bool>("update");
        QTest::newRow("update of A") << true;
        QTest::newRow("removal of B, addition of C") << false;
    }

    // After the old version is undone, a canceled installation of the new one
    // puts the old one back: the record, the stored operations and the disk
    // are as before the run.
    void cancelAfterUndo()
    {
        QFETCH(bool, update);
        InstallRun run(update ? QStringList { "A installed=1.0 version=2.0 update checked",
                                              "B installed=1.0" }
                              : QStringList { "A installed=1.0 checked", "B installed=1.0",
                                              "C checked" },
            update ? ComponentGraph::Updater : ComponentGraph::PackageManager);
        QVERIFY(run.installEarlier("A", { "a.txt", "sub/deep.txt" }));
        QVERIFY(run.installEarlier("B", { "b.txt" }));
        QVERIFY(QFile::setPermissions(run.target + "/A/sub", QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
        const QFile::Permissions subPermissions = QFileInfo(run.target + "/A/sub").permissions();
        if (update)
            QVERIFY(publish(run, "A", "2.0", false));
        else
            QVERIFY(!run.addArchive("C", { "c.txt" }).isEmpty());
        run.addFault(update ? "A" : "C", 1);
        const QStringList storedBefore = run.stored();
        const QStringList recordedBefore = run.recorded(true);

        QVERIFY(!run.install());
        QCOMPARE(run.core()->status(), PackageManagerCore::Canceled);
        QCOMPARE(run.boxes(), QStringList({ "installationErrorWithCancel" }));
        QCOMPARE(run.labels.last(), QString("Update aborted!"));
        QCOMPARE(run.entries(),
            QString("A A/a.txt A/sub A/sub/deep.txt B B/b.txt components.xml"));
        QCOMPARE(ArchiveTest::readFile(run.target + "/A/sub/deep.txt"), QByteArray("old sub/deep.txt"));
        QCOMPARE(ArchiveTest::readFile(run.target + "/B/b.txt"), QByteArray("old b.txt"));
        // The directory comes back as it was.
        QCOMPARE(QFileInfo(run.target + "/A/sub").permissions(), subPermissions);
        QCOMPARE(run.recorded(true), recordedBefore);
        QCOMPARE(run.stored(), storedBefore);
        QVERIFY(!run.graph["A"]->isUninstalled() && !run.graph["B"]->isUninstalled());
        QVERIFY(run.d()->performedOperationsCurrentSession().isEmpty());
        // Undone and performed again, the stored operations must be written again.
        QVERIFY(run.d()->needToWriteMaintenanceTool());

        // A's list of files is back with it: undone now, A goes whole.
        QVERIFY(Tessel::PackageManagerCorePrivate::performOperationThreaded(
            run.d()->performedOperationsOld().first(), LumoUpdater::UpdateOperation::Undo));
        QCOMPARE(run.entries(), QString("B B/b.txt components.xml"));
    }

    // Canceled half way through undoing A: what was undone is performed again
    // and stored in its place; A stays on record.
    void cancelDuringUndo()
    {
        InstallRun run({ "A installed=1.0 version=2.0 update checked", "B installed=1.0" },
            ComponentGraph::Updater);
        QVERIFY(run.installEarlier("A", { "a.txt" }));
        QVERIFY(run.installEarlier("B", { "b.txt" }));
        auto *canceling = new CancelingUndo(run.core());
        canceling->setValue("component", "A");
        run.d()->performedOperationsOld().append(canceling);
        run.core()->setValue("installedOperationAreSorted", "true");
        QVERIFY(publish(run, "A", "2.0", false));

        QVERIFY(!run.install());
        QCOMPARE(run.core()->status(), PackageManagerCore::Canceled);
        QCOMPARE(run.boxes(), QStringList());
        QCOMPARE(run.labels.last(), QString("Update aborted!"));
        QCOMPARE(run.stored(), QStringList({ "A:Extract", "B:Extract", "A:CancelingUndo" }));
        QCOMPARE(canceling->performed, 1);
        QCOMPARE(run.entries(), QString("A A/a.txt B B/b.txt components.xml"));
        QCOMPARE(run.recorded(), QStringList({ "A", "B" }));
        QVERIFY(run.d()->needToWriteMaintenanceTool());
    }

    // The update of A is canceled after the maintenance tool's data already
    // stored its new extraction: the rollback still undoes it, A 1.0 is back,
    // and the data the next start reads agrees with the disk and the record.
    void canceledAfterProgressWasStored()
    {
        InstallRun run({ "A checked", "B checked" });
        const auto reset = restoreProgramAndName();
        QString newArchive;
        installWithMaintenanceTool(run, &newArchive);
        if (QTest::currentTestFailed())
            return;
        const QStringList recordedBefore = run.recorded(true);
        {
            MetaResources resources;
            auto tool = startMaintenanceTool(run.target, Tessel::UpdaterMarker, &resources);
            QVERIFY(offerUpdateOfA(tool.get(), newArchive,
                new FaultOperation(tool.get(), run.target + "/fault", 1)));
            QVERIFY(!tool->runPackageUpdater());
            QCOMPARE(tool->status(), PackageManagerCore::Canceled);
        }
        QVERIFY(!QFile::exists(run.target + "/A/new.txt"));
        QVERIFY(!QFile::exists(run.target + "/fault"));
        QCOMPARE(ArchiveTest::readFile(run.target + "/A/a.txt"), QByteArray("content of a.txt"));
        QCOMPARE(ArchiveTest::readFile(run.target + "/B/b.txt"), QByteArray("content of b.txt"));
        QCOMPARE(ArchiveTest::readFile(run.target + "/mine.txt"), QByteArray("user data"));
        QCOMPARE(run.recorded(true), recordedBefore);
        MetaResources resources;
        auto next = startMaintenanceTool(run.target, Tessel::PackageManagerMarker, &resources);
        QStringList extracted;
        QCOMPARE(componentsOfStoredOperations(next.get(), &extracted), QStringList({ "A", "B" }));
        QCOMPARE(extracted, QStringList({ "A.tar.gz", "B.tar.gz" }));
    }

    // The update is killed while the new version of A is being installed. At
    // the maintenance tool's next start every file the update put down is
    // named by a stored operation, the record lists exactly the components
    // the stored operations belong to (A as it was before the update), and
    // the user's files are untouched; the update run again then completes.
    void killedDuringUpdate()
    {
        InstallRun run({ "A checked", "B checked" });
        const auto reset = restoreProgramAndName();
        QString newArchive;
        installWithMaintenanceTool(run, &newArchive);
        if (QTest::currentTestFailed())
            return;
        const QStringList recordedBefore = run.recorded(true);

        const QString ready = run.dir.filePath("ready");
        QVERIFY(QDir().mkpath(run.dir.filePath("run/home/.cache"))
            && QDir().mkpath(run.dir.filePath("run/tmp")));
        QProcess child;
        QProcessEnvironment environment = environmentWithin(run.dir.filePath("run"));
        environment.insert("ORVO_UPDATE_CHILD", "1");
        environment.insert("ORVO_TARGET", run.target);
        environment.insert("ORVO_ARCHIVE", newArchive);
        environment.insert("ORVO_READY", ready);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Run from inside the tool's bundle, as the tool itself runs: stored paths
        // are relative to that place.
        const QString program = run.target + "/maintenancetool.app/Contents/MacOS/updatechild";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        child.start(program, {});
        QVERIFY(child.waitForStarted());
        child.closeWriteChannel();
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += child.readAll(), QFile::exists(ready))
            || child.state() == QProcess::NotRunning, output.right(3000).constData(), 60000);
        QVERIFY2(QFile::exists(ready), qPrintable(QString::number(child.exitCode()) + ' '
            + output + child.readAll()));
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());


        {
            MetaResources resources;
            auto tool = startMaintenanceTool(run.target, Tessel::PackageManagerMarker, &resources);
            QCOMPARE(tool->status(), PackageManagerCore::Unfinished);
            QStringList extracted;
            // B untouched; A's old version undone and released; the new one named.
            QCOMPARE(componentsOfStoredOperations(tool.get(), &extracted), run.recorded());
            QCOMPARE(extracted, QStringList({ "B.tar.gz", "new-A.tar.gz" }));
            QCOMPARE(run.recorded(true), recordedBefore);
            // The killed run's lock file, which holds no lock, goes with the next start;
            // what it set aside of A 1.0, which no stored operation names, stays.
            QVERIFY(QFileInfo(run.target + "/components.xml.aside").isDir());
            QCOMPARE(run.entries().remove(QRegularExpression(
                         " maintenancetool[^ ]*| components\\.xml\\.aside[^ ]*")),
                QString("A A/new.txt B B/b.txt components.xml mine.txt network.xml"));
            QCOMPARE(ArchiveTest::readFile(run.target + "/mine.txt"), QByteArray("user data"));
        }
        {
            MetaResources resources;
            auto tool = startMaintenanceTool(run.target, Tessel::UpdaterMarker, &resources);
            QVERIFY(offerUpdateOfA(tool.get(), newArchive, nullptr));
            QVERIFY(tool->runPackageUpdater());
            tool->writeMaintenanceTool();
        }
        QCOMPARE(run.recorded(true), QStringList({ "A 2.0", recordedBefore.last() }));
        QCOMPARE(run.entries().remove(QRegularExpression(" maintenancetool[^ ]*")),
            QString("A A/new.txt B B/b.txt components.xml mine.txt network.xml"));
        MetaResources resources;
        auto next = startMaintenanceTool(run.target, Tessel::PackageManagerMarker, &resources);
        QStringList extracted;
        QCOMPARE(componentsOfStoredOperations(next.get(), &extracted), run.recorded());
        QCOMPARE(extracted, QStringList({ "B.tar.gz", "new-A.tar.gz" }));
        QCOMPARE(ArchiveTest::readFile(run.target + "/mine.txt"), QByteArray("user data"));
    }

    void killedAtCheckpoint_data()
    {
        QTest::addColumn<int>("checkpoint");
        QTest::addColumn<bool>("purgeAtOnce");
        // Each undone step of A 1.0, the end of the undo, the whole write of
        // the maintenance tool's data (before and after it is put in place)
        // and of the record, then each append to their journals (after the
        // unpacking, A's record, after A) and the final whole write.
        for (int k = 1; k <= 12; ++k) {
            QTest::addRow("checkpoint %d, update again", k) << k << false;
            QTest::addRow("checkpoint %d, purge", k) << k << true;
        }
    }

    // Killed at any checkpoint of the update: the next start still lists A
    // and B and stores operations only of listed components, so the update
    // is offered again and completes; the user's files are untouched.
    void killedAtCheckpoint()
    {
        QFETCH(int, checkpoint);
        QFETCH(bool, purgeAtOnce);
        InstallRun run({ "A checked", "B checked" });
        const auto reset = restoreProgramAndName();
        QString newArchive;
        installWithMaintenanceTool(run, &newArchive);
        if (QTest::currentTestFailed())
            return;
        const QStringList recordedBefore = run.recorded(true);

        runTool(run, newArchive, false, checkpoint);
        if (QTest::currentTestFailed())
            return;
        if (purgeAtOnce) {
            // At every checkpoint the new files are named by the stored
            // operations (the data and its journal), so the purge finds them.
            if (QFile::exists(run.target + "/A/new.txt")) {
                MetaResources resources;
                auto tool = startMaintenanceTool(run.target, Tessel::PackageManagerMarker,
                    &resources);
                QStringList extracted;
                componentsOfStoredOperations(tool.get(), &extracted);
                QVERIFY2(extracted.contains("new-A.tar.gz"), qPrintable(extracted.join(' ')));
            }
            runTool(run, newArchive, true, 0);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(run.entries(), QString("mine.txt"));
            return;
        }

        QCOMPARE(run.recorded(), QStringList({ "A", "B" }));
        QStringList stored;
        checkNextStart(run, &stored);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(stored.contains("B"));
        QCOMPARE(ArchiveTest::readFile(run.target + "/B/b.txt"), QByteArray("content of b.txt"));
        runTool(run, newArchive, false, 0);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.recorded(true), QStringList({ "A 2.0", recordedBefore.last() }));
        // (The tool's own process leaves its log.)
        QCOMPARE(run.entries().remove(QRegularExpression(" maintenancetool[^ ]*| InstallationLog.txt")),
            QString("A A/new.txt B B/b.txt components.xml mine.txt network.xml"));
        MetaResources resources;
        auto next = startMaintenanceTool(run.target, Tessel::PackageManagerMarker, &resources);
        QStringList extracted;
        QCOMPARE(componentsOfStoredOperations(next.get(), &extracted), run.recorded());
        QCOMPARE(extracted, QStringList({ "B.tar.gz", "new-A.tar.gz" }));
        runTool(run, newArchive, true, 0);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.entries(), QString("mine.txt"));
    }

    void killedDuringReplacement_data()
    {
        QTest::addColumn<int>("checkpoint");
        // Each undone step of B, the end of the undo, the writes of the data
        // and of the record after the unpack and after N is in.
        for (int k = 1; k <= 14; ++k)
            QTest::addRow("checkpoint %d", k) << k;
    }

    // N replaces B: killed at any checkpoint, the record keeps B until N is
    // listed, so the next start finds no component without its operations
    // and no operations without their component; the run again completes,
    // and the purge removes everything.
    void killedDuringReplacement()
    {
        QFETCH(int, checkpoint);
        InstallRun run({ "A checked", "B checked" });
        const auto reset = restoreProgramAndName();
        QString unused;
        installWithMaintenanceTool(run, &unused);
        if (QTest::currentTestFailed())
            return;
        const QString archive = run.dir.filePath("new-N.tar.gz");
        QVERIFY(ArchiveTest::writeArchive(archive, { ArchiveTest::fileEntry("N/n.txt", "n") }));

        bool finished = false;
        runTool(run, archive, false, checkpoint, true, &finished);
        if (QTest::currentTestFailed())
            return;
        if (finished)
            QSKIP("the run has fewer checkpoints");
        const QStringList recorded = run.recorded();
        QVERIFY2(recorded.contains("A") && (recorded.contains("B") || recorded.contains("N")),
            qPrintable(recorded.join(' ')));
        checkNextStart(run);
        if (QTest::currentTestFailed())
            return;

        runTool(run, archive, false, 0, true);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.recorded(), QStringList({ "A", "N" }));
        QCOMPARE(run.entries().remove(QRegularExpression(" maintenancetool[^ ]*| InstallationLog.txt")),
            QString("A A/a.txt N N/n.txt components.xml mine.txt network.xml"));
        checkNextStart(run);
        if (QTest::currentTestFailed())
            return;
        runTool(run, archive, true, 0);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.entries(), QString("mine.txt"));
    }

    void killedDuringPurge_data()
    {
        QTest::addColumn<int>("checkpoint");
        // After each undone operation, after the record, after the tool's files.
        for (int k = 1; k <= 6; ++k)
            QTest::addRow("checkpoint %d", k) << k;
    }

    // Killed at any checkpoint of a purge: the next start's record names no
    // component without stored operations, and the purge run again removes
    // everything but the user's file.
    void killedDuringPurge()
    {
        QFETCH(int, checkpoint);
        InstallRun run({ "A checked", "B checked" });
        const auto reset = restoreProgramAndName();
        QString newArchive;
        installWithMaintenanceTool(run, &newArchive);
        if (QTest::currentTestFailed())
            return;
        runTool(run, newArchive, true, checkpoint);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ArchiveTest::readFile(run.target + "/mine.txt"), QByteArray("user data"));
        if (QFile::exists(run.target + "/maintenancetool.dat")) {
            MetaResources resources;
            auto tool = startMaintenanceTool(run.target, Tessel::PackageManagerMarker, &resources);
            const QStringList stored = componentsOfStoredOperations(tool.get());
            for (const QString &name : run.recorded())
                QVERIFY2(stored.contains(name), qPrintable(name));
            runTool(run, newArchive, true, 0);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(run.entries(), QString("mine.txt"));
    }

    void completeUninstallationHandsOver_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("removed") << false;
        QTest::newRow("canceled during the removal") << true;
    }

    // With the whole installation to be removed, the update run is the
    // uninstallation run and answers its result.
    void completeUninstallationHandsOver()
    {
        QFETCH(bool, cancel);
        InstallRun run({ "A installed=1.0 checked", "B installed=1.0" },
            ComponentGraph::PackageManager);
        QVERIFY(run.installEarlier("A", { "a.txt" }));
        QVERIFY(run.installEarlier("B", { "b.txt" }));
        QVERIFY(ArchiveTest::writeFile(run.target + "/mine.txt", "user data"));
        if (cancel) {
            auto *canceling = new CancelingUndo(run.core());
            canceling->setValue("component", "A");
            run.d()->performedOperationsOld().append(canceling);
        }
        run.core()->setCompleteUninstallation(true);
        QSignalSpy installStarted(run.d(), &Tessel::PackageManagerCorePrivate::installationStarted);
        QSignalSpy installFinished(run.d(), &Tessel::PackageManagerCorePrivate::installationFinished);
        QSignalSpy started(run.d(), &Tessel::PackageManagerCorePrivate::uninstallationStarted);
        QSignalSpy finished(run.d(), &Tessel::PackageManagerCorePrivate::uninstallationFinished);

        QCOMPARE(run.install(), !cancel);
        QCOMPARE(installStarted.count(), 0);
        QCOMPARE(installFinished.count(), 0);
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(run.boxes(), QStringList());
        if (cancel) {
            QCOMPARE(run.core()->status(), PackageManagerCore::Canceled);
            QCOMPARE(run.labels.last(), QString("Removal aborted."));
            // The record of what the purge undid stays until the stored operations are written.
            QCOMPARE(run.entries(),
                QString("A A/a.txt B B/b.txt components.xml components.xml.purge mine.txt"));
            QCOMPARE(run.recorded(), QStringList({ "A", "B" }));
            return;
        }
        QCOMPARE(run.core()->status(), PackageManagerCore::Success);
        QCOMPARE(run.labels.last(), QString("Removal completed successfully."));
        QCOMPARE(run.entries(), QString("mine.txt"));
        QVERIFY(run.stored().isEmpty());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("ORVO_UPDATE_CHILD"))
        return runUpdateChildReporting();
    tst_UpdateRun test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updaterun.moc"
