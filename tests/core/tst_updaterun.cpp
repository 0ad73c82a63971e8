#include "installrunfixture.h"

#include "init.h"

#include "sysinfo.h"

#include <QtCore/QCryptographicHash>
#include <QtTest/QtTest>

using Tessel::MessageBoxHandler;
using Tessel::PackageManagerCore;

namespace {

void answer(QMessageBox::StandardButton button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithCancel", button);
}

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

} // namespace

class tst_UpdateRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Tessel::init();
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void init()
    {
        answer(QMessageBox::Cancel);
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
        QVERIFY(run.d()->m_performedOperationsCurrentSession.isEmpty());
        QVERIFY(run.d()->m_needToWriteMaintenanceTool);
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
            run.d()->m_performedOperationsOld.append(operation);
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
            run.d()->m_volumeLookup = [&run](const QString &path) {
                LumoUpdater::VolumeInfo volume;
                volume.setVolumeDescriptor(path.startsWith(run.target) ? "target" : "cache");
                volume.setSize(1 << 30);
                volume.setAvailableSize(path.startsWith(run.target) ? 1000000 : 1 << 29);
                return volume;
            };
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
        QVERIFY(!run.d()->m_needToWriteMaintenanceTool);
    }

    // After the old version is undone, a canceled installation of the new one
    // leaves neither: the record, the stored operations and the disk agree.
    void cancelAfterUndo()
    {
        InstallRun run({ "A installed=1.0 version=2.0 update checked", "B installed=1.0" },
            ComponentGraph::Updater);
        QVERIFY(run.installEarlier("A", { "a.txt" }));
        QVERIFY(run.installEarlier("B", { "b.txt" }));
        QVERIFY(publish(run, "A", "2.0", false));
        run.addFault("A", 1);

        QVERIFY(!run.install());
        QCOMPARE(run.core()->status(), PackageManagerCore::Canceled);
        QCOMPARE(run.boxes(), QStringList({ "installationErrorWithCancel" }));
        QCOMPARE(run.labels.last(), QString("Update aborted!"));
        QCOMPARE(run.entries(), QString("B B/b.txt components.xml"));
        QCOMPARE(run.recorded(), QStringList({ "B" }));
        QCOMPARE(run.stored(), QStringList({ "B:Extract" }));
        QVERIFY(run.d()->m_performedOperationsCurrentSession.isEmpty());
        // The maintenance tool's data still lists A: it must be written again.
        QVERIFY(run.d()->m_needToWriteMaintenanceTool);
    }
};

QTEST_MAIN(tst_UpdateRun)

#include "tst_updaterun.moc"
