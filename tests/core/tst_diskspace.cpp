/*
 * Checks what the engine says an installation needs in disk space and how it answers when the
 * volumes hold more or less than that. One component's sizes go into a small graph, and a lookup
 * function handed to the engine's private part supplies made-up volumes. Sizes are read after a
 * recalculation, and the lookup must be set before checkAvailableSpace(). That call is judged by
 * its result, the signal it sends and the message it leaves.
 */
#include "component.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"
#include "sysinfo.h"

#include "componentgraph.h"

#include <QtTest/QtTest>

using Tessel::PackageManagerCore;
using Tessel::PackageManagerCorePrivate;

namespace {

constexpr qint64 GiB = Q_INT64_C(1) << 30;
constexpr qint64 MiB = Q_INT64_C(1) << 20;

LumoUpdater::VolumeInfo volume(const QString &descriptor, qint64 size, qint64 available)
{
    LumoUpdater::VolumeInfo info;
    info.setVolumeDescriptor(descriptor);
    info.setMountPath("/mnt/" + descriptor);
    info.setSize(quint64(size));
    info.setAvailableSize(quint64(available));
    return info;
}

// An installer run that installs A (its sizes given) and removes nothing, with
// the maintenance tool left out so that R is A's size alone.
struct SpaceRun
{
    SpaceRun(qint64 uncompressed, qint64 compressed, bool online)
        : graph(ComponentGraph::Installer,
              { QString("A checked UncompressedSize=%1 CompressedSize=%2")
                    .arg(uncompressed).arg(compressed) })
    {
        // With a repository address the compressed size of A counts as temporary space; check()
        // asks for this when temporary is above 0.
        if (online)
            graph["A"]->setRepositoryUrl(QUrl("http://127.0.0.1/repo"));
        graph.core->disableWriteMaintenanceTool();
        graph.core->setValue("TargetDir", "/target");
        graph.core->settings().setLocalCachePath("/cache");
        // Comes last, so that the calculation sees the address, the directories and the left-out
        // maintenance tool.
        graph.core->recalculateAllComponents();
    }

    void setVolumes(const LumoUpdater::VolumeInfo &target, const LumoUpdater::VolumeInfo &cache)
    {
        // The lambda holds copies, so it may outlive the arguments. The path /cache, set in the
        // constructor, leads to the cache volume and any other path to the target.
        PackageManagerCorePrivate::get(graph.core.get())->setVolumeLookup(
            [target, cache](const QString &path) { return path == "/cache" ? cache : target; });
    }

    ComponentGraph graph;
};

} // namespace

// Must stand outside any namespace and before the first use in addColumn or QFETCH, or volumes
// could not be carried in test data.
Q_DECLARE_METATYPE(LumoUpdater::VolumeInfo)

class tst_DiskSpace : public QObject
{
    Q_OBJECT

private slots:
    void check_data()
    {
        QTest::addColumn<qint64>("required");
        QTest::addColumn<qint64>("temporary");
        QTest::addColumn<LumoUpdater::VolumeInfo>("target");
        QTest::addColumn<LumoUpdater::VolumeInfo>("cache"); // same descriptor: same volume
        QTest::addColumn<bool>("passes");
        QTest::addColumn<int>("spaceInfo");
        QTest::addColumn<QString>("message"); // a part of the message

        const qint64 R = 10 * GiB;
        const qint64 T = GiB;
        const auto disk = [](qint64 free) { return volume("disk", 1000 * GiB, free); };
        const QString both = "Not enough disk space to store temporary files and the installation.";
        const QString components = "Not enough disk space to store all selected components!";
        const QString temporaryFiles = "Not enough disk space to store temporary files!";
        const QString onePercent = "less than 1% of the volume's space";
        const QString hundredMB = "less than 100 MB available afterwards";

        // On a shared volume the free space must exceed the sum: with 10 + 1 GiB needed, exactly
        // 11 GiB fails and one byte more passes.
        QTest::newRow("same volume, free = R + T") << R << T << disk(R + T) << disk(R + T)
            << false << 1 << both;
        QTest::newRow("same volume, free = R + T + 1") << R << T << disk(R + T + 1)
            << disk(R + T + 1) << true << 0 << "Installation will use 10.00 GB of disk space.";
        QTest::newRow("other volume, free < R") << R << T << volume("t", 1000 * GiB, R - 1)
            << volume("c", 1000 * GiB, 100 * GiB) << false << 1 << components;
        // The target has plenty of room; the cache volume lacks one byte of T.
        QTest::newRow("cache too small") << R << T << volume("t", 1000 * GiB, 500 * GiB)
            << volume("c", 1000 * GiB, T - 1) << false << 1 << temporaryFiles;
        // 1% of 5 GiB is below 100 MiB, so only the 100 MB test can speak.
        QTest::newRow("100 MB left minus one byte") << GiB << qint64(0)
            << volume("t", 5 * GiB, GiB + 100 * MiB - 1) << volume("c", GiB, GiB)
            << true << 0 << hundredMB;
        QTest::newRow("exactly 100 MB left") << GiB << qint64(0)
            << volume("t", 5 * GiB, GiB + 100 * MiB) << volume("c", GiB, GiB) << true << 0
            << "Installation will use 1.00 GB of disk space.";
        // 9 GiB left is under 1% of 1000 GiB, which is 10 GiB, but well over 100 MiB. The check
        // passes and the text carries the warning.
        QTest::newRow("1 TB volume, 9 GB left") << R << qint64(0)
            << volume("t", 1000 * GiB, R + 9 * GiB) << volume("c", GiB, GiB) << true << 0
            << onePercent;
        QTest::newRow("unknown volume") << R << T << volume("t", 0, 0) << volume("c", 0, 0)
            << true << 0 << "";
        // The limit is inclusive: 50 GiB reports 3, and one byte less in the next row reports 0.
        QTest::newRow("50 GiB sends the recommendation") << 50 * GiB << qint64(0)
            << volume("t", 10000 * GiB, 5000 * GiB) << volume("c", GiB, GiB) << true << 3
            << "Installation will use 50.00 GB";
        QTest::newRow("one byte less") << 50 * GiB - 1 << qint64(0)
            << volume("t", 10000 * GiB, 5000 * GiB) << volume("c", GiB, GiB) << true << 0
            << "Installation will use";
    }

    void check()
    {
        QFETCH(qint64, required);
        QFETCH(qint64, temporary);
        QFETCH(LumoUpdater::VolumeInfo, target);
        QFETCH(LumoUpdater::VolumeInfo, cache);
        QFETCH(bool, passes);
        QFETCH(int, spaceInfo);
        QFETCH(QString, message);

        SpaceRun run(required, temporary, temporary > 0);
        run.setVolumes(target, cache);
        QCOMPARE(run.graph.core->requiredDiskSpace(), required);
        QCOMPARE(run.graph.core->requiredTemporaryDiskSpace(), quint64(temporary));

        // Attached before the call, since a spy records what is emitted from then on.
        QSignalSpy spy(run.graph.core.get(), &PackageManagerCore::availableSpaceChanged);
        QCOMPARE(run.graph.core->checkAvailableSpace(), passes);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(int(spy.at(0).at(0).value<PackageManagerCore::SpaceInfo>()), spaceInfo);
        const QString text = run.graph.core->availableSpaceMessage();
        // An empty expectation needs its own branch, because contains() is true for an empty
        // string and would let any text pass.
        if (message.isEmpty())
            QVERIFY2(text.isEmpty(), qPrintable(text));
        else
            QVERIFY2(text.contains(message), qPrintable(text));
    }

    void switchedOff()
    {
        SpaceRun run(10 * GiB, GiB, true);
        run.setVolumes(volume("t", GiB, 1), volume("c", GiB, 1));
        run.graph.core->setCheckAvailableSpace(false);
        QVERIFY(run.graph.core->checkAvailableSpace());
        // One free byte cannot hold 10 GiB, yet the whole text is compared, so no warning may be
        // added to the plain figure.
        QCOMPARE(run.graph.core->availableSpaceMessage(),
            QString("Installation will use 10.00 GB of disk space."));
    }

    void removalOnly()
    {
        ComponentGraph graph(ComponentGraph::PackageManager,
            { "A installed=1.0 UncompressedSize=1000 CompressedSize=500" });
        graph.core->setValue("TargetDir", "/target");
        graph.core->settings().setLocalCachePath("/cache");
        graph["A"]->setCheckState(Qt::Unchecked);
        graph.core->recalculateAllComponents();
        // Unchecking an installed component counts its uncompressed size as negative; the
        // compressed 500 plays no part.
        QCOMPARE(graph.core->requiredDiskSpace(), qint64(-1000));

        // Freeing space skips the target tests, however full the volume is.
        PackageManagerCorePrivate::get(graph.core.get())->setVolumeLookup(
            [](const QString &) { return volume("disk", GiB, 1); });
        // Must be announced before the call; Qt Test fails the test if the line does not arrive.
        QTest::ignoreMessage(QtDebugMsg, "Installation space freed: 1000.00 bytes");
        QVERIFY(graph.core->checkAvailableSpace());
    }

    void overheadAlone()
    {
        ComponentGraph graph(ComponentGraph::Installer, { "A UncompressedSize=1000" });
        graph.core->recalculateAllComponents();
        // A is not checked, so its 1000 bytes do not count. Without disableWriteMaintenanceTool()
        // the size of the running program's own file remains.
        const qint64 program = QFileInfo(QCoreApplication::applicationFilePath()).size();
        QCOMPARE(graph.core->requiredDiskSpace(), program);
    }
};

QTEST_GUILESS_MAIN(tst_DiskSpace)

#include "tst_diskspace.moc"
