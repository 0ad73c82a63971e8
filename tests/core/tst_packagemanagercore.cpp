/*
 * Checks the state that a default-constructed PackageManagerCore keeps: its status with the error
 * text, its named values and its mode. Each test changes the state through setters and compares
 * the getters with what a QSignalSpy saw, so a missing or a superfluous signal is noticed.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QtTest/QtTest>

using Tessel::PackageManagerCore;

class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private slots:
    void status()
    {
        PackageManagerCore core;
        QCOMPARE(core.property("status").value<PackageManagerCore::Status>(), PackageManagerCore::Unfinished);
        QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
        core.setCanceled();
        // Setting the same status again must not emit a second signal.
        core.setCanceled();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<PackageManagerCore::Status>(), PackageManagerCore::Canceled);

        Tessel::PackageManagerCorePrivate *d = Tessel::PackageManagerCorePrivate::get(&core);
        // Has to come before the call that logs the text; the test fails if the warning never
        // appears.
        QTest::ignoreMessage(QtWarningMsg, "broken");
        d->setStatus(PackageManagerCore::Failure, "broken");
        QVERIFY(d->statusCanceledOrFailed());
        QCOMPARE(core.error(), QString("broken"));
        // The status is already Failure, so the signal count stays at 2, one for Canceled and one
        // for Failure. The error text is still replaced, here by an empty one.
        d->setStatus(PackageManagerCore::Failure);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(core.error(), QString());
    }

    void values()
    {
        PackageManagerCore core;
        QSignalSpy spy(&core, &PackageManagerCore::valueChanged);
        core.setValue("TargetDir", "/opt/app");
        core.setValue("Bin", "@TargetDir@/bin");
        // An unchanged value emits nothing: three calls, two signals.
        core.setValue("Bin", "@TargetDir@/bin");
        QCOMPARE(spy.count(), 2);
        // The signal carries the value with its variables replaced, not the text that was passed
        // in.
        QCOMPARE(spy.at(1), QVariantList({ "Bin", "/opt/app/bin" }));
        QCOMPARE(core.value("Bin"), QString("/opt/app/bin"));
        QCOMPARE(core.value("Unknown", "fallback"), QString("fallback"));
        QVERIFY(core.containsValue("Bin"));
        // The reverse lookup also works on the replaced value.
        QCOMPARE(core.key("/opt/app/bin"), QString("Bin"));
        QCOMPARE(core.key("/nowhere"), QString());
        QCOMPARE(core.replaceVariables(QStringList({ "@Bin@/x", "y" })), QStringList({ "/opt/app/bin/x", "y" }));

        core.addFilesForDelayedDeletion({ "/a" });
        core.addFilesForDelayedDeletion({ "/a" });
        // Duplicates are kept, not merged.
        QCOMPARE(core.filesForDelayedDeletion(), QStringList({ "/a", "/a" }));
    }

    void modes()
    {
        PackageManagerCore core;
        QVERIFY(!core.isInstaller() && !core.isMaintainer());
        QSignalSpy spy(&core, &PackageManagerCore::installerBinaryMarkerChanged);
        core.setPackageManager();
        QVERIFY(core.isPackageManager() && core.isMaintainer());
        core.setUpdater();
        QVERIFY(core.isUpdater() && core.isMaintainer());
        core.setUninstaller();
        QVERIFY(core.isUninstaller() && !core.isMaintainer());
        core.setInstaller();
        QVERIFY(core.isInstaller());
        // One signal for each of the four mode changes, the last one carrying the installer's
        // marker.
        QCOMPARE(spy.count(), 4);
        QCOMPARE(spy.last().at(0).toLongLong(), qint64(0x12023233));
    }
};

QTEST_GUILESS_MAIN(tst_PackageManagerCore)

#include "tst_packagemanagercore.moc"
