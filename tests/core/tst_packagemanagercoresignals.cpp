/*
 * Pins down the behaviour of PackageManagerCore that scripts and a user interface can observe: its
 * signals, slots, property and enumerations, and the status, marker and error changes behind them.
 * The helpers read the static meta object and turn it into string lists, which the first test
 * compares with literal lists. The other tests create a fresh core, often reach its private object
 * through PackageManagerCorePrivate::get() to force a state, and then check signal counts, order
 * and resulting status. No state passes from one test to the next. Log messages a test expects are
 * announced before the call that prints them.
 */
#include "component.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QMetaMethod>
#include <QtWidgets/QMessageBox>
#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// The engine's own methods of one type, by signature in name order.
QStringList methodSignatures(QMetaMethod::MethodType type)
{
    const QMetaObject &meta = PackageManagerCore::staticMetaObject;
    QStringList result;
    // Starting at methodOffset() leaves out what QObject contributes, such as destroyed() and
    // deleteLater(). A signal or slot with default arguments appears once per callable form, so
    // adding a default adds an entry here.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == type)
            result << QString::fromLatin1(method.methodSignature());
    }
    // Sorting makes the comparison independent of the order of declaration in the header.
    result.sort();
    return result;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

QStringList enumKeys(const char *name)
{
    const QMetaObject &meta = PackageManagerCore::staticMetaObject;
    // An unknown name gives index -1 and an invalid enumerator with no keys, so the caller sees an
    // empty list and its comparison fails instead of crashing.
    const QMetaEnum metaEnum = meta.enumerator(meta.indexOfEnumerator(name));
    QStringList keys;
    for (int i = 0; i < metaEnum.keyCount(); ++i)
        keys << QString::fromLatin1(metaEnum.key(i)) + QLatin1Char('=') + QString::number(metaEnum.value(i), 16);
    // Keys stay in declaration order, with values in lowercase hexadecimal and no prefix: a key
    // with the value 0x1000 becomes "Introduction=1000", and 65535 becomes "End=ffff".
    return keys;
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which fill the table for
// the test of the same name. Because Q_OBJECT stands in a .cpp file, the generated .moc file has
// to be included at the end.
class tst_PackageManagerCoreSignals : public QObject
{
    Q_OBJECT

private slots:
    void metaObject()
    {
        const QStringList signalList = methodSignatures(QMetaMethod::Signal);
        // The lists must match exactly, so a signal that is added, removed or respelled fails
        // here. Signatures are in Qt's normalized form: a const reference parameter shows up as
        // the plain type, and engine types carry the Tessel:: prefix.
        QCOMPARE(signalList, sorted({
            "aboutCalculateComponentsToInstall()",
            "finishedCalculateComponentsToInstall()",
            "aboutCalculateComponentsToUninstall()",
            "finishedCalculateComponentsToUninstall()",
            "componentAdded(Tessel::Component*)",
            "valueChanged(QString,QString)",
            "statusChanged(Tessel::PackageManagerCore::Status)",
            "defaultTranslationsLoadedForLanguage(QLocale)",
            "currentPageChanged(int)",
            "finishButtonClicked()",
            "metaJobProgress(int)",
            "metaJobTotalProgress(int)",
            "metaJobInfoMessage(QString)",
            "startAllComponentsReset()",
            "finishAllComponentsReset(QList<Tessel::Component*>)",
            "startUpdaterComponentsReset()",
            "finishUpdaterComponentsReset(QList<Tessel::Component*>)",
            "installationStarted()",
            "installationInterrupted()",
            "installationFinished()",
            "updateFinished()",
            "uninstallationStarted()",
            "uninstallationFinished()",
            "offlineGenerationStarted()",
            "offlineGenerationFinished()",
            "titleMessageChanged(QString)",
            "downloadArchivesFinished()",
            "wizardPageInsertionRequested(QWidget*,Tessel::PackageManagerCore::WizardPage)",
            "wizardPageRemovalRequested(QWidget*)",
            "wizardWidgetInsertionRequested(QWidget*,Tessel::PackageManagerCore::WizardPage,int)",
            "wizardWidgetRemovalRequested(QWidget*)",
            "wizardPageWarningInsertionRequested(QString,Tessel::PackageManagerCore::WizardPage,QString,int)",
            "wizardPageWarningRemovalRequested(QString)",
            "wizardPageVisibilityChangeRequested(bool,int)",
            "setValidatorForCustomPageRequested(Tessel::Component*,QString,QString)",
            "setAutomatedPageSwitchEnabled(bool)",
            "coreNetworkSettingsChanged()",
            "guiObjectChanged(QObject*)",
            "unstableComponentFound(QString,QString,QString)",
            "installerBinaryMarkerChanged(qlonglong)",
            "componentsRecalculated()",
            "guiElementsReady()",
            "installDirectoryChanged(QString)",
            "availableSpaceChanged(Tessel::PackageManagerCore::SpaceInfo)",
            "metadataDownloadFailed()",
        }));

        // Signatures leave out return types, so a slot that changes only what it returns still
        // passes this list. Invokable methods that are not slots have a different method type and
        // do not appear.
        QCOMPARE(methodSignatures(QMetaMethod::Slot), sorted({
            "runInstaller()", "runUninstaller()", "runPackageUpdater()", "runOfflineGenerator()",
            "interrupt()", "setCanceled()", "languageChanged()", "setCompleteUninstallation(bool)",
            "cancelMetaInfoJob()", "componentsToInstallNeedsRecalculation()",
            "clearComponentsToInstallCalculated()",
        }));

        // Scripts connect by argument name as well.
        const QMetaObject &meta = PackageManagerCore::staticMetaObject;
        const QMetaMethod warning = meta.method(meta.indexOfSignal(
            "wizardPageWarningInsertionRequested(QString,Tessel::PackageManagerCore::WizardPage,QString,int)"));
        // Parameter names come from the header declaration. Renaming one leaves the signature, and
        // so the lists above, unchanged and is caught only here.
        QCOMPARE(warning.parameterNames(),
            QList<QByteArray>({ "message", "page", "id", "position" }));
        const QMetaMethod slot = meta.method(meta.indexOfSlot("setCompleteUninstallation(bool)"));
        QCOMPARE(slot.parameterNames(), QList<QByteArray>({ "complete" }));
        QCOMPARE(QByteArray(meta.method(meta.indexOfSlot("runInstaller()")).typeName()),
            QByteArray("bool"));

        // propertyCount() includes objectName from QObject; subtracting the offset leaves the
        // engine's own properties.
        QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 1);
        const QMetaProperty status = meta.property(meta.indexOfProperty("status"));
        QVERIFY(status.isReadable());
        QVERIFY(!status.isWritable());
        QVERIFY(status.isDesignable() && status.isScriptable() && status.isStored());
        QCOMPARE(QByteArray(status.notifySignal().name()), QByteArray("statusChanged"));

        QCOMPARE(meta.enumeratorCount() - meta.enumeratorOffset(), 2);
        // Names and numbers are both fixed. Inserting a key before Canceled, for example, would
        // shift Canceled from 3 to 4 and every implicit value after it, so new keys belong at the
        // end.
        QCOMPARE(enumKeys("Status"), QStringList({ "Success=0", "Failure=1", "Running=2",
            "Canceled=3", "Unfinished=4", "ForceUpdate=5", "EssentialUpdated=6",
            "NoPackagesFound=7", "MetaDownloadFailure=8" }));
        QCOMPARE(enumKeys("WizardPage"), QStringList({ "Introduction=1000",
            "TargetDirectory=2000", "ComponentSelection=3000", "LicenseCheck=4000",
            "StartMenuSelection=5000", "ReadyForInstallation=6000", "PerformInstallation=7000",
            "InstallationFinished=8000", "End=ffff" }));

        PackageManagerCore core;
        QVERIFY(core.inherits("Tessel::PackageManagerCore"));
        // fromName() finds a type only if it is registered under exactly this name. The core is
        // created first, so registration done during its construction counts.
        QVERIFY(QMetaType::fromName("Tessel::PackageManagerCore::Status").isValid());
        QVERIFY(QMetaType::fromName("Tessel::PackageManagerCore::WizardPage").isValid());
        QVERIFY(QMetaType::fromName("Tessel::Repository").isValid());
        QCOMPARE(core.property("status").value<PackageManagerCore::Status>(),
            PackageManagerCore::Unfinished);
    }

    // Queued receivers get the enumerations through the registered meta types.
    void queuedStatusChange()
    {
        PackageManagerCore core;
        QObject receiver;
        QList<PackageManagerCore::Status> received;
        // The queued connection copies the status into an event for the receiver, which needs a
        // usable meta type. Nothing is received until the event loop runs.
        connect(&core, &PackageManagerCore::statusChanged, &receiver,
            [&received](PackageManagerCore::Status status) { received << status; },
            Qt::QueuedConnection);
        core.setCanceled();
        // QTRY_COMPARE processes events while it waits; a plain QCOMPARE would look before the
        // queued call was delivered.
        QTRY_COMPARE(received, QList<PackageManagerCore::Status>({ PackageManagerCore::Canceled }));
    }

    void statusChanges()
    {
        PackageManagerCore core;
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QSignalSpy status(&core, &PackageManagerCore::statusChanged);
        QList<QByteArray> order;
        connect(&core, &PackageManagerCore::statusChanged, this, [&order] { order << "status"; });
        connect(&core, &PackageManagerCore::installationInterrupted, this,
            [&order] { order << "interrupted"; });

        d->setStatus(PackageManagerCore::Running);
        // Setting the same status again must not emit statusChanged, so the spy still holds one
        // entry.
        d->setStatus(PackageManagerCore::Running);
        QCOMPARE(status.count(), 1);

        core.interrupt();
        // The two "status" entries are Running and then Canceled. The status signal comes before
        // installationInterrupted, so a listener to the latter already sees the new status.
        QCOMPARE(order, QList<QByteArray>({ "status", "status", "interrupted" }));
        core.interrupt();
        QCOMPARE(status.count(), 2);
        QCOMPARE(core.status(), PackageManagerCore::Canceled);

        QTest::ignoreMessage(QtWarningMsg, "x");
        d->setStatus(PackageManagerCore::Failure, "x");
        QTest::ignoreMessage(QtWarningMsg, "y");
        // The status is Failure already, so statusChanged stays silent, yet the new text replaces
        // "x" and is logged as a warning. The third signal counted below comes from the first
        // Failure.
        d->setStatus(PackageManagerCore::Failure, "y");
        QCOMPARE(core.error(), QStringLiteral("y"));
        QCOMPARE(status.count(), 3);

        core.reset();
        QCOMPARE(core.status(), PackageManagerCore::Unfinished);
        // reset() returns to Unfinished without emitting statusChanged. Listeners that track the
        // status by signal alone do not learn of it.
        QCOMPARE(status.count(), 3);
    }

    void defaultEngineRelaysNothing()
    {
        PackageManagerCore core;
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QSignalSpy started(&core, &PackageManagerCore::installationStarted);
        QSignalSpy finished(&core, &PackageManagerCore::uninstallationFinished);
        // The private object has signals of its own with the same names. With no mode chosen on
        // the core, emitting them must not reach the public signals being spied on.
        emit d->installationStarted();
        emit d->uninstallationFinished();
        QCOMPARE(started.count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    // A pending maintenance tool turns Running into success but does not rescue Failure. Without
    // it, only Success counts among the states listed. The status is carried as an int, which goes
    // straight into setStatus().
    void finishedWithSuccess_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("maintenanceToolPending");
        QTest::addColumn<bool>("success");

        QTest::newRow("success") << int(PackageManagerCore::Success) << false << true;
        QTest::newRow("failure") << int(PackageManagerCore::Failure) << false << false;
        QTest::newRow("failure, tool pending") << int(PackageManagerCore::Failure) << true << false;
        QTest::newRow("running, tool pending") << int(PackageManagerCore::Running) << true << true;
        QTest::newRow("canceled") << int(PackageManagerCore::Canceled) << false << false;
        QTest::newRow("unfinished") << int(PackageManagerCore::Unfinished) << false << false;
    }

    void finishedWithSuccess()
    {
        QFETCH(int, status);
        QFETCH(bool, maintenanceToolPending);
        QFETCH(bool, success);

        PackageManagerCore core;
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        d->setStatus(status);
        d->setNeedToWriteMaintenanceTool(maintenanceToolPending);
        QCOMPARE(core.finishedWithSuccess(), success);
    }

    void run_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");

        QTest::newRow("no marker") << "" << "";
    }

    // Flows that are not there yet fail plainly; none passes for success.
    void run()
    {
        // The mode column selects the setters called before the run. The error column decides both
        // the expected log message and the expected end status.
        QFETCH(QString, mode);
        QFETCH(QString, error);

        PackageManagerCore core;
        if (mode == "installer") {
            core.setInstaller();
        } else if (mode == "offline") {
            // The offline generator is set on top of the installer marker, and both then hold at
            // once, as markerChanges() checks.
            core.setInstaller();
            core.setOfflineGenerator();
        } else if (mode == "uninstaller") {
            core.setUninstaller();
        } else if (mode == "packagemanager") {
            core.setPackageManager();
        } else if (mode == "updater") {
            core.setUpdater();
        }
        // An announced message that never arrives fails the test, so the warning is announced only
        // for rows that expect one.
        if (!error.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(error));
        QVERIFY(!core.run());
        QCOMPARE(core.error(), error);
        // A row without an error text expects the status to stay at its initial value; a row with
        // one expects Failure. In both cases run() returns false.
        QCOMPARE(core.status(), error.isEmpty() ? PackageManagerCore::Unfinished
                                                : PackageManagerCore::Failure);
        QVERIFY(!core.finishedWithSuccess());
    }

    void markerChanges()
    {
        PackageManagerCore core;
        QSignalSpy marker(&core, &PackageManagerCore::installerBinaryMarkerChanged);
        core.setInstaller();
        core.setOfflineGenerator();
        QVERIFY(core.isOfflineGenerator() && core.isInstaller());
        // The viewer replaces the offline generator, so the two are never active together here.
        // Resetting the supplement clears both and leaves the installer marker in place.
        core.setPackageViewer();
        QVERIFY(core.isPackageViewer() && !core.isOfflineGenerator());
        core.resetBinaryMarkerSupplement();
        QVERIFY(!core.isPackageViewer() && !core.isOfflineGenerator());
        core.setUserSetBinaryMarker(0x12023236);
        QVERIFY(core.isUserSetBinaryMarker() && core.isPackageManager());

        QList<qint64> carried;
        for (const QList<QVariant> &arguments : std::as_const(marker))
            carried << arguments.at(0).toLongLong();
        // There is one entry per setter call. The first four carry the same value, because the
        // signal is sent even when only the supplement changes; the fifth carries the marker set
        // by the user.
        QCOMPARE(carried, QList<qint64>({ 0x12023233, 0x12023233, 0x12023233, 0x12023233,
            0x12023236 }));
    }

    void markerChangesAndNameCache()
    {
        PackageManagerCore core;
        core.setInstaller();
        auto *component = new Component(&core);
        component->setValue("Name", "a");
        core.appendRootComponent(component);
        const PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);

        // This lookup fills the name cache; without it the checks below would have nothing to
        // observe.
        QCOMPARE(core.componentByName("a"), component);
        core.setInstaller();
        QVERIFY2(!d->componentByNameCache().isEmpty(), "setInstaller keeps the lookup cache");
        core.setPackageManager();
        QVERIFY(d->componentByNameCache().isEmpty());
        // Looking the component up again refills the cache. Otherwise the check after setUpdater()
        // would pass simply because setPackageManager() had emptied it.
        QCOMPARE(core.componentByName("a"), component);
        core.setUpdater();
        QVERIFY(d->componentByNameCache().isEmpty());
    }

    void eventErrorDuringRun()
    {
        PackageManagerCore core;
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QSignalSpy interrupted(&core, &PackageManagerCore::installationInterrupted);
        // Outside a run the call returns false and changes neither the status nor the interruption
        // count, which leaves the error to the caller.
        QVERIFY(!d->failRunOnEventDispatchError("outside"));
        QCOMPARE(core.status(), PackageManagerCore::Unfinished);
        QCOMPARE(interrupted.count(), 0);

        d->setStatus(PackageManagerCore::Running);
        QTest::ignoreMessage(QtWarningMsg, "An unexpected error interrupted the run: boom");
        // While Running, the same call takes over the error: it logs the text behind a fixed
        // prefix, sets Failure and emits installationInterrupted once.
        QVERIFY(d->failRunOnEventDispatchError("boom"));
        QCOMPARE(core.status(), PackageManagerCore::Failure);
        QCOMPARE(interrupted.count(), 1);
        QVERIFY(!core.finishedWithSuccess());
    }

    void writeMaintenanceTool()
    {
        PackageManagerCore core;
        core.setInstaller();
        // The answer is registered beforehand so that the error question is settled without
        // showing a message box, which this program could not do without a GUI application.
        core.setMessageBoxAutomaticAnswer("WriteError", QMessageBox::Ok);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);

        // With no write pending, the call leaves the status alone.
        core.writeMaintenanceTool();
        QCOMPARE(core.status(), PackageManagerCore::Unfinished);

        d->setNeedToWriteMaintenanceTool(true);
        core.disableWriteMaintenanceTool();
        QTest::ignoreMessage(QtDebugMsg, "Maintenance tool writing disabled.");
        core.writeMaintenanceTool();
        // Disabling the writer skips the write but keeps it pending, so it can still happen once
        // writing is enabled again.
        QVERIFY(d->needToWriteMaintenanceTool());

        // A writer that cannot write fails the run once and clears the pending write.
        core.disableWriteMaintenanceTool(false);
        // Patterns are used because the end of each message depends on the actual failure.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Error writing Maintenance Tool: "));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^WriteError : Error writing Maintenance Tool : "));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Automatic answer for \"WriteError\""));
        core.writeMaintenanceTool();
        QCOMPARE(core.status(), PackageManagerCore::Failure);
        QVERIFY(!d->needToWriteMaintenanceTool());
        QVERIFY(!core.finishedWithSuccess());
        // The pending flag is already cleared here, so no further messages are announced for this
        // call.
        core.writeMaintenanceTool();
    }

    void commitSessionOperations()
    {
        PackageManagerCore core;
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        // Builds an operation that only carries its directory argument. The test never performs
        // it, so the paths serve as labels for checking the order.
        auto make = [&core](const QString &directory) {
            LumoUpdater::UpdateOperation *op
                = LumoUpdater::UpdateOperationFactory::instance().create("Mkdir", &core);
            op->setArguments({ directory });
            return op;
        };
        d->performedOperationsOld() << make("/old");
        d->performedOperationsCurrentSession() << make("/first") << make("/second");
        core.commitSessionOperations();
        QVERIFY(d->performedOperationsCurrentSession().isEmpty());
        QStringList order;
        for (const LumoUpdater::UpdateOperation *op : std::as_const(d->performedOperationsOld()))
            order << op->arguments().first();
        // Committing appends the session's operations after the older ones in their original order
        // and leaves the session list empty.
        QCOMPARE(order, QStringList({ "/old", "/first", "/second" }));
    }
};

// Starts a QCoreApplication, which is enough for the event processing in queuedStatusChange() but
// does not allow widgets to be created.
QTEST_GUILESS_MAIN(tst_PackageManagerCoreSignals)

#include "tst_packagemanagercoresignals.moc"
