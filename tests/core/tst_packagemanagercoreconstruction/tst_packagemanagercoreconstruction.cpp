/*
 * Checks what PackageManagerCore does while it is constructed for each kind of binary: choosing
 * the mode, loading the installed packages, restoring stored operations, checking both against
 * each other and wiring up its signals. makeCore() builds the object from a marker and parameters,
 * after storedOperation() and writeInstalledPackages() have prepared its input. Cases that depend
 * on process-wide state run in a child: runChildProcess() starts this same program with an
 * environment variable set, main() sees it and calls runChild(), and the result returns as an exit
 * code and standard output.
 */
#include "binarycontent.h"
#include "component.h"
#include "errors.h"
#include "localpackagehub.h"
#include "loggingutils.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QtCore/QUuid>
#include <QtTest/QtTest>

#include "logrecorder.h"
#include <QtWidgets/QMessageBox>

#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace Tessel;

namespace {

// Environment variable that names the child case. When it is unset or empty, main() runs the
// tests.
const char scChildCase[] = "ORVO_ENGINE_CHILD";

// The parameters must be complete before construction, because the core reads its target directory
// and settings there. An empty targetDir leaves TargetDir out altogether instead of passing an
// empty value.
std::unique_ptr<PackageManagerCore> makeCore(qint64 marker, const QString &targetDir,
    const QList<OperationBlob> &operations = {}, const QHash<QString, QString> &extra = {},
    bool commandLine = false, Protocol::Mode mode = Protocol::Debug)
{
    // TargetDir is inserted after the extra parameters, so the function argument wins over an
    // entry of the same name.
    QHash<QString, QString> params = extra;
    if (!targetDir.isEmpty())
        params.insert(QStringLiteral("TargetDir"), targetDir);
    return std::make_unique<PackageManagerCore>(marker, operations, QString(),
        mode == Protocol::Production ? QUuid::createUuid().toString(QUuid::WithBraces) : QString(),
        Protocol::defaultKey(), mode, params, commandLine);
}

// Builds the blob from a real operation and its own XML, so the text has the form that the core
// has to read back. The name must be one the factory knows, since the result is used unchecked.
OperationBlob storedOperation(const QString &name, const QString &component,
    const QStringList &arguments)
{
    std::unique_ptr<LumoUpdater::UpdateOperation> op(
        LumoUpdater::UpdateOperationFactory::instance().create(name, nullptr));
    op->setArguments(arguments);
    // An empty component leaves the value unset, which is how sanityCheck() gets its operation
    // without an owner.
    if (!component.isEmpty())
        op->setValue(QStringLiteral("component"), component);
    return OperationBlob(name, op->toXml().toString());
}

// Writes the components.xml that a later makeCore() finds in the same directory; each package gets
// version 1.0. It has to run before the core is constructed.
void writeInstalledPackages(const QString &targetDir, const QStringList &names,
    const QString &applicationName = QString(), const QString &applicationVersion = QString())
{
    LumoUpdater::LocalPackageHub hub;
    hub.setFileName(targetDir + QStringLiteral("/components.xml"));
    hub.setApplicationName(applicationName);
    hub.setApplicationVersion(applicationVersion);
    for (const QString &name : names) {
        hub.addPackage(name, QStringLiteral("1.0"), name, { QString(), false }, QString(), 0, {},
            {}, false, false, 0, QString(), false, false, QString());
    }
    // QVERIFY needs a function returning void, and on failure it leaves just this helper: the
    // calling test is marked as failed but goes on.
    QVERIFY(hub.writeToDisk());
}

// Cases that must run in a process of their own: the installation log is written once
// per process, and administrator rights are those of the process.
int runChild(const QByteArray &childCase)
{
    // Installed before the core exists, so that the messages of its construction already pass
    // through the logging handler and can end up in the installation log.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context,
                               const QString &message) {
        LoggingHandler::instance().messageHandler(type, context, message);
    });
    const QString targetDir = qEnvironmentVariable("ORVO_TARGET");
    if (childCase == "log") {
        // Read as hexadecimal: "12023233" becomes 0x12023233, the installer's marker.
        const qint64 marker = qEnvironmentVariable("ORVO_MARKER").toLongLong(nullptr, 16);
        QHash<QString, QString> params;
        // Passed on only when set, so the other rows run with the default file name.
        if (qEnvironmentVariableIsSet("ORVO_LOGFILENAME"))
            params.insert(QStringLiteral("LogFileName"), qEnvironmentVariable("ORVO_LOGFILENAME"));
        auto core = makeCore(marker, targetDir, {}, params);
        PackageManagerCorePrivate::get(core.get())->setStatus(
            qEnvironmentVariableIntValue("ORVO_STATUS"));
        // Destroys the core while the application object and the message handler are still in
        // place, so that what it does on destruction, given the status set above, is done before
        // the process returns.
        core.reset();
        return 0;
    }
    if (childCase == "admin") {
        // An ordinary user's installer whose helper cannot be started here: no
        // launcher, no sudo right; the question that follows is answered Abort.
        auto core = makeCore(InstallerMarker, QString(), {}, {},
            qEnvironmentVariableIntValue("ORVO_COMMANDLINE") == 1, Protocol::Production);
        core->setMessageBoxAutomaticAnswer(QStringLiteral("AuthorizationError"), QMessageBox::Abort);
        // Exit code 2 means that the process had the rights from the start, so the case could not
        // be tried at all; 1 means that no error was thrown.
        if (core->hasAdminRights())
            return 2;
        try {
            core->gainAdminRights();
        } catch (const Error &error) {
            // fputs() adds no newline, so the parent can compare the output with the message as it
            // is.
            std::fputs(qPrintable(error.message()), stdout);
            return 0;
        }
        return 1;
    }
    // Reached for an unknown case name; differs from the codes above so that a misspelled case is
    // noticed.
    return 3;
}

struct ChildResult
{
    // Stays at -1 when there is no usable exit code: the copy failed, the child did not start or
    // did not finish in time, or it crashed.
    int exitCode = -1;
    QString output;
};

// Runs this program again as a child and collects its exit code and output. With unprivileged set,
// a child started by root gives up root's identity first; for an ordinary user nothing changes, as
// there are no rights to give up.
ChildResult runChildProcess(const QByteArray &childCase, const QProcessEnvironment &extra,
    bool unprivileged = false)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Later entries win: the extra variables override inherited ones, and the child case is
    // inserted last so that neither can replace it.
    env.insert(extra);
    env.insert(QString::fromLatin1(scChildCase), QString::fromLatin1(childCase));
    QProcess process;
    process.setProcessEnvironment(env);
    // A log written by mistake without a target directory would land here.
    process.setWorkingDirectory(extra.value("ORVO_WORKDIR", QDir::currentPath()));
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments;
    // Lives until the function returns, so the copied program is there for as long as the child
    // runs.
    QTemporaryDir programDir;
    if (unprivileged && geteuid() == 0) {
        // The checkout is private to root: nobody runs a copy in a world-readable place.
        QFile::setPermissions(programDir.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
        const QString copy = programDir.filePath(QStringLiteral("child"));
        if (!QFile::copy(program, copy))
            return {};
        // setpriv sets both ids and then starts the copy. The supplementary groups must be cleared
        // as well, or the child would keep root's.
        arguments = QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), copy };
        program = QStringLiteral("setpriv");
    }
    process.start(program, arguments);
    // Also false when the program could not be started. If the minute runs out, the QProcess
    // destructor kills the child on return.
    if (!process.waitForFinished(60000))
        return {};
    // After a crash the exit code means nothing, so -1 is reported in its place.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAllStandardOutput()) };
}

} // namespace

class tst_PackageManagerCoreConstruction : public QObject
{
    Q_OBJECT

private slots:
    // Exactly one of the four flags is true in each row, so a marker that switched on two modes
    // would fail.
    void modes_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("installer");
        QTest::addColumn<bool>("uninstaller");
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("packageManager");

        QTest::newRow("installer") << qint64(InstallerMarker) << true << false << false << false;
        QTest::newRow("maintenance tool") << qint64(UninstallerMarker) << false << true << false
                                          << false;
        QTest::newRow("updater") << qint64(UpdaterMarker) << false << false << true << false;
        QTest::newRow("package manager") << qint64(PackageManagerMarker) << false << false << false
                                         << true;
    }

    void modes()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, installer);
        QFETCH(bool, uninstaller);
        QFETCH(bool, updater);
        QFETCH(bool, packageManager);
        QTemporaryDir target;
        // Registered before construction because the message comes from there. It is also a
        // demand: the test fails if the core does not log it.
        QTest::ignoreMessage(QtDebugMsg, "Operations sanity check succeeded.");
        auto core = makeCore(marker, target.path(), {}, {}, true);

        QCOMPARE(core->isInstaller(), installer);
        QCOMPARE(core->isUninstaller(), uninstaller);
        QCOMPARE(core->isUpdater(), updater);
        QCOMPARE(core->isPackageManager(), packageManager);
        QVERIFY(core->isCommandLineInstance());
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
        QCOMPARE(core->value(QStringLiteral("TargetDir")), target.path());

        const LumoUpdater::LocalPackageHub &hub = PackageManagerCorePrivate::get(core.get())
            ->localPackageHub();
        // The embedded config-internal.ini of this test says offline only.
        QCOMPARE(core->isOfflineOnly(), installer);
        // The installer has no file to read, so its application version comes from the embedded
        // settings. The other modes point to components.xml in the target directory even though
        // this test does not create it.
        if (core->isInstaller()) {
            QVERIFY2(hub.fileName().isEmpty(), "an installer reads no installed packages");
            QCOMPARE(hub.applicationVersion(), QStringLiteral("1.0.0"));
        } else {
            QCOMPARE(hub.fileName(), QDir::toNativeSeparators(target.filePath("components.xml")));
        }
    }

    // Unusable entries are skipped with a warning and must not stop the rest from loading: of five
    // blobs the second has an unknown name, the third broken XML, and the other three are restored
    // in their stored order.
    void storedOperations()
    {
        QTemporaryDir target;
        // Packages a and b both have a stored operation below, so the consistency check succeeds
        // in spite of the two skipped entries.
        writeInstalledPackages(target.path(), { "a", "b" }, "Stored App", "2.5");
        const QList<OperationBlob> stored {
            storedOperation("Mkdir", "a", { target.filePath("one") }),
            OperationBlob("NoSuchOperation", "<operation/>"),
            OperationBlob("Mkdir", "<operation><unclosed>"),
            storedOperation("Copy", "b", { "/from", "/to" }),
            storedOperation("Mkdir", "a", { target.filePath("two") }),
        };

        QTest::ignoreMessage(QtWarningMsg, "Failed to load unknown operation \"NoSuchOperation\"");
        QTest::ignoreMessage(QtWarningMsg, "Failed to load XML for operation \"Mkdir\"");
        QTest::ignoreMessage(QtDebugMsg, "Operations sanity check succeeded.");
        auto core = makeCore(PackageManagerMarker, target.path(), stored);

        const PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        QStringList restored;
        for (const LumoUpdater::UpdateOperation *op : d->performedOperationsOld())
            restored << op->name() + QLatin1Char(' ') + op->arguments().join(QLatin1Char(' '));
        QCOMPARE(restored, QStringList({ "Mkdir " + target.filePath("one"), "Copy /from /to",
            "Mkdir " + target.filePath("two") }));
        // storedOperation() created the operation without a manager, so this pointer must have
        // been set while it was restored.
        QCOMPARE(d->performedOperationsOld().first()->packageManager(), core.get());

        // What the installed-components file says about the application stays.
        QCOMPARE(d->localPackageHub().applicationName(), QStringLiteral("Stored App"));
        QCOMPARE(d->localPackageHub().applicationVersion(), QStringLiteral("2.5"));
    }

    // Rows compare installed packages with the components that own operations. The missing and
    // orphaned columns hold the lists as qDebug() prints them; an empty missing column marks a row
    // in which no corruption may be reported.
    void sanityCheck_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("operationComponents");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("orphaned");
        QTest::addColumn<QString>("beingUpdated");

        QTest::newRow("orphaned operations") << QStringList { "a" } << QStringList { "a", "gone" }
                                             << "QList()" << "QList(\"gone\")" << "";
        // Installed as a, c, b but reported as b, c: the list is sorted before it is printed.
        QTest::newRow("missing operations") << QStringList { "a", "c", "b" } << QStringList { "a" }
                                            << "QList(\"b\", \"c\")" << "QList()" << "";
        QTest::newRow("both") << QStringList { "a" } << QStringList { "x" } << "QList(\"a\")"
                              << "QList(\"x\")" << "";
        // An update killed between undoing a component and storing its successor.
        QTest::newRow("kept while being updated") << QStringList { "a", "b" } << QStringList { "a" }
                                                  << "" << "" << "b,x";
        // Being updated excuses b alone; c has no operations either and is still reported.
        QTest::newRow("missing beside one being updated") << QStringList { "a", "b", "c" }
            << QStringList { "a" } << "QList(\"c\")" << "QList()" << "b";
    }

    void sanityCheck()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, operationComponents);
        QFETCH(QString, missing);
        QFETCH(QString, orphaned);
        QFETCH(QString, beingUpdated);

        QTemporaryDir target;
        writeInstalledPackages(target.path(), installed);
        QList<OperationBlob> stored;
        for (const QString &component : operationComponents)
            stored.append(storedOperation("Mkdir", component, { target.filePath(component) }));
        // An operation without an owner is no orphan.
        stored.append(storedOperation("Mkdir", QString(), { target.filePath("ownerless") }));

        const QHash<QString, QString> marked { { "ComponentsBeingUpdated", beingUpdated } };
        if (missing.isEmpty()) {
            // Here the absence of a message matters, which ignoreMessage() cannot express, so the
            // log is recorded and searched.
            LogRecorder log;
            auto core = makeCore(UninstallerMarker, target.path(), stored, marked);
            QVERIFY2(!log.lines().join('\n').contains("corrupted"), qPrintable(log.lines().join('\n')));
            return;
        }
        // All three messages are required: a report of missing operations comes with the orphaned
        // list even when that is empty, followed by the advice to the user.
        QTest::ignoreMessage(QtCriticalMsg,
            qPrintable("Operations missing for installed packages " + missing));
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("Orphaned operations " + orphaned));
        QTest::ignoreMessage(QtCriticalMsg, "Your installation seems to be corrupted. Please "
            "consider re-installing from scratch, remove the packages from components.xml which "
            "operations are missing, or reinstall the packages.");
        auto core = makeCore(UninstallerMarker, target.path(), stored, marked);
        // The finding is only reported. The status stays Unfinished, so the maintenance tool can
        // still be used on such an installation.
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
    }

    // The accepted name is a single file name. Each rejected one would lead out of the target
    // directory, below it, or to no file at all.
    void componentsFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("plain name") << "installed.xml" << true;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("into parent") << "../components.xml" << false;
        QTest::newRow("subdirectory") << "sub/components.xml" << false;
        QTest::newRow("absolute") << "/etc/components.xml" << false;
        QTest::newRow("root") << "/" << false;
    }

    void componentsFileName()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QTemporaryDir target;
        if (!accepted) {
            // A regular expression matches anywhere in the message, so the rejected name that is
            // part of it need not be spelled out.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
                "TargetConfigurationFile must name a file directly inside the target directory"));
        }
        auto core = makeCore(PackageManagerMarker, target.path(), {},
            { { "TargetConfigurationFile", name } });
        const PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        // A rejected name does not stop construction: the core exists, but its hub has no file
        // name, its status is Failure and the error quotes the name.
        if (accepted) {
            QCOMPARE(d->localPackageHub().fileName(),
                QDir::toNativeSeparators(target.filePath(name)));
            QCOMPARE(core->status(), PackageManagerCore::Unfinished);
        } else {
            QVERIFY2(d->localPackageHub().fileName().isEmpty(),
                qPrintable(d->localPackageHub().fileName()));
            QCOMPARE(core->status(), PackageManagerCore::Failure);
            QVERIFY2(core->error().contains(name), qPrintable(core->error()));
        }
    }

    // The target "<dir>/sub/.." is the same place as "<dir>", so the path must come out as
    // "<dir>/components.xml" with no ".." left in it.
    void componentsXmlPathIsCleaned()
    {
        QTemporaryDir target;
        QVERIFY(QDir(target.path()).mkdir("sub"));
        auto core = makeCore(InstallerMarker, target.path() + "/sub/..");
        QCOMPARE(PackageManagerCorePrivate::get(core.get())->componentsXmlPath(),
            QDir::toNativeSeparators(target.filePath("components.xml")));
    }

    // The marker is hexadecimal text without a prefix, as runChild() parses it. The expected file
    // is relative to the test's root directory, and an empty value means that no log may be
    // written anywhere below it.
    void installationLog_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logFileName");
        QTest::addColumn<QString>("expectedFile");

        // Stands for "not given" in both columns: the default log name in one, no file at all in
        // the other.
        const QString none;
        QTest::newRow("finished installer") << "12023233" << int(PackageManagerCore::Success)
                                            << none << "target/InstallationLog.txt";
        QTest::newRow("failed installer") << "12023233" << int(PackageManagerCore::Failure)
                                          << none << "target/InstallationLog.txt";
        QTest::newRow("canceled installer") << "12023233" << int(PackageManagerCore::Canceled)
                                            << none << none;
        QTest::newRow("uninstallation") << "12023234" << int(PackageManagerCore::Success) << none
                                        << none;
        // Cancelling does not suppress the log here, whereas a canceled installer leaves none.
        QTest::newRow("package manager") << "12023236" << int(PackageManagerCore::Canceled) << none
                                         << "target/InstallationLog.txt";
        QTest::newRow("other name") << "12023233" << int(PackageManagerCore::Success)
                                    << "setup.log" << "target/setup.log";
        // A name outside the target is refused outright: the row expects no file, not even one
        // with the default name.
        QTest::newRow("name leaving the target") << "12023233" << int(PackageManagerCore::Success)
                                                 << "../escaped.log" << none;
        // Not a file name but a token for installationLog(), which then clears the target
        // directory.
        QTest::newRow("no target directory") << "12023233" << int(PackageManagerCore::Success)
                                             << "@NOTARGET@" << none;
        QTest::newRow("absolute name") << "12023233" << int(PackageManagerCore::Success)
                                       << "@ROOT@/absolute.log" << none;
    }

    void installationLog()
    {
        QFETCH(QString, marker);
        QFETCH(int, status);
        QFETCH(QString, logFileName);
        QFETCH(QString, expectedFile);

        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkdir("target"));
        QProcessEnvironment env;
        env.insert("ORVO_TARGET", root.filePath("target"));
        // Makes the root the child's working directory, so that a log written to a relative path
        // lands where the search below finds it.
        env.insert("ORVO_WORKDIR", root.path());
        env.insert("ORVO_MARKER", marker);
        env.insert("ORVO_STATUS", QString::number(status));
        // The empty value overrides the target set above, and makeCore() then passes no TargetDir
        // at all.
        if (logFileName == "@NOTARGET@")
            env.insert("ORVO_TARGET", QString());
        else if (!logFileName.isEmpty())
            env.insert("ORVO_LOGFILENAME", QString(logFileName).replace("@ROOT@", root.path()));

        const ChildResult result = runChildProcess("log", env);
        QCOMPARE(result.exitCode, 0);

        QStringList written;
        // Searches the whole root, not just the expected place, so a stray or an additional file
        // fails the row as well.
        QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            written << QDir(root.path()).relativeFilePath(it.next());
        QCOMPARE(written, expectedFile.isEmpty() ? QStringList() : QStringList { expectedFile });
        if (expectedFile.isEmpty())
            return;

        QFile log(root.filePath(expectedFile));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray content = log.readAll();
        QVERIFY2(content.startsWith("************************************* Invoked: "), content);
        // This message is logged during construction, so finding it shows that early messages
        // reach the file too.
        QVERIFY2(content.contains("Operations sanity check succeeded."), content);
    }

    // The texts are compared in full with what the child printed, so a changed wording needs a
    // change here.
    void gainAdminRightsWithoutRights_data()
    {
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<QString>("message");

        QTest::newRow("command line") << true << "Cannot elevate access rights while running "
            "from command line. Please restart the application as administrator.";
        QTest::newRow("graphical") << false << "Error while elevating access rights.";
    }

    void gainAdminRightsWithoutRights()
    {
        QFETCH(bool, commandLine);
        QFETCH(QString, message);
        // Only root needs setpriv to shed its rights; an ordinary user runs the child directly.
        if (geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs setpriv to run without administrator rights");

        QProcessEnvironment env;
        env.insert("ORVO_COMMANDLINE", commandLine ? "1" : "0");
        const ChildResult result = runChildProcess("admin", env, true);
        // Zero shows that the child started without the rights and that gainAdminRights() threw;
        // other codes tell the failures apart.
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, message);
    }

    // A process that runs as root has the rights from the beginning, so gaining succeeds without a
    // helper and dropping cannot take them away.
    void gainAdminRightsAsAdministrator()
    {
        if (geteuid() != 0)
            QSKIP("needs administrator rights");
        auto core = makeCore(InstallerMarker, QString(), {}, {}, true);
        QVERIFY(core->hasAdminRights());
        QVERIFY(core->gainAdminRights());
        core->dropAdminRights();
        QVERIFY(core->hasAdminRights());
    }

    void flowSignalsRelayed()
    {
        QTemporaryDir target;
        auto core = makeCore(InstallerMarker, target.path());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        QList<QByteArray> received;
        // Pairs each signal of the private object with the public one it must trigger; the
        // position in the list identifies the pair.
        const QList<QPair<void (PackageManagerCorePrivate::*)(), void (PackageManagerCore::*)()>>
            pairs {
                { &PackageManagerCorePrivate::installationStarted, &PackageManagerCore::installationStarted },
                { &PackageManagerCorePrivate::installationFinished, &PackageManagerCore::installationFinished },
                { &PackageManagerCorePrivate::uninstallationStarted, &PackageManagerCore::uninstallationStarted },
                { &PackageManagerCorePrivate::uninstallationFinished, &PackageManagerCore::uninstallationFinished },
                { &PackageManagerCorePrivate::offlineGenerationStarted, &PackageManagerCore::offlineGenerationStarted },
                { &PackageManagerCorePrivate::offlineGenerationFinished, &PackageManagerCore::offlineGenerationFinished },
            };
        for (int i = 0; i < pairs.size(); ++i) {
            // The index is captured by value, so each connection reports its own number. A crossed
            // relay shows up as a changed order, a doubled one as a repeated digit.
            connect(core.get(), pairs.at(i).second, this,
                [&received, i] { received << QByteArray::number(i); });
        }
        for (const auto &pair : pairs)
            emit (d->*pair.first)();
        QCOMPARE(received, QList<QByteArray>({ "0", "1", "2", "3", "4", "5" }));
    }

    void progressCoordinatorWiring()
    {
        QTemporaryDir target;
        auto core = makeCore(InstallerMarker, target.path());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        ProgressCoordinator *progress = ProgressCoordinator::instance();

        // A second initialization keeps the reset at every flow start.
        d->initialize({ { "TargetDir", target.path() } });
        for (void (PackageManagerCorePrivate::*started)() : {
                 &PackageManagerCorePrivate::installationStarted,
                 &PackageManagerCorePrivate::uninstallationStarted,
                 &PackageManagerCorePrivate::offlineGenerationStarted }) {
            // Moves the progress off zero first, because a reset could not be seen otherwise.
            progress->addManualPercentagePoints(10);
            QVERIFY(progress->progressInPercentage() > 0);
            emit (d->*started)();
            QCOMPARE(progress->progressInPercentage(), 0);
        }

        // The signal has no visible effect apart from the debug line, so the expected message is
        // the whole check: without the connection the test fails.
        QTest::ignoreMessage(QtDebugMsg, "Fetching the repositories");
        emit core->metaJobInfoMessage("Fetching the repositories");
    }

    void loadComponentScripts()
    {
        PackageManagerCore core;
        QSignalSpy messages(&core, &PackageManagerCore::metaJobInfoMessage);
        QSignalSpy progress(&core, &PackageManagerCore::metaJobProgress);
        // An empty list succeeds, and the loading message is still sent once.
        QVERIFY(core.loadComponentScripts(QList<Component *>()));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Loading component scripts..."));

        QList<Component *> components;
        for (int i = 0; i < 3; ++i)
            components.append(new Component(&core));
        // A cancel that arrives while the second script loads stops before the third.
        connect(&core, &PackageManagerCore::metaJobProgress, &core, [&core](int percent) {
            if (percent > 50)
                core.setCanceled();
        });
        // Progress is the rounded share of finished components: 1 of 3 gives 33, 2 of 3 gives 67.
        // The second value passes 50 and cancels, so a third is never sent and the result is
        // false.
        QVERIFY(!core.loadComponentScripts(components));
        QCOMPARE(progress.count(), 2);
        QCOMPARE(progress.at(0).at(0).toInt(), 33);
        QCOMPARE(progress.at(1).at(0).toInt(), 67);
        // The components were never handed to the core, so the test deletes them, while the core
        // they refer to still exists.
        qDeleteAll(components);
    }
};

// Written out instead of using a QTEST macro, because a child must branch off to runChild() before
// any test starts. The application object comes first, as both paths need it.
int main(int argc, char **argv)
{
    const QByteArray childCase = qgetenv(scChildCase);
    QCoreApplication app(argc, argv);
    if (!childCase.isEmpty())
        return runChild(childCase);
    tst_PackageManagerCoreConstruction test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_packagemanagercoreconstruction.moc"
