/*
 * Checks the system queries: mounted volumes, running processes, installed memory and ending a
 * process. Some tests look at the real machine and assert only what holds on an ordinary Unix
 * system, such as a volume mounted at "/" or the test's own process being listed. The others pass
 * a made-up volume list to VolumeInfo::fromPath(), so that the choice of a volume can be checked
 * without mounting anything.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "sysinfo.h"

using namespace LumoUpdater;

// Builds an entry for a made-up volume list. Only the mount path and the device are set, which is
// all that the tests using it look at.
static VolumeInfo volume(const QString &mountPath, const QString &device)
{
    VolumeInfo info;
    info.setMountPath(mountPath);
    info.setVolumeDescriptor(device);
    return info;
}

class tst_SysInfo : public QObject
{
    Q_OBJECT

private slots:
    void rootIsMounted()
    {
        const QList<VolumeInfo> volumes = mountedVolumes();
        auto root = std::find_if(volumes.cbegin(), volumes.cend(),
            [](const VolumeInfo &v) { return v.mountPath() == QLatin1String("/"); });
        QVERIFY2(root != volumes.cend(), "no volume mounted at /");
        QVERIFY(!root->fileSystemType().isEmpty());
        QVERIFY(!root->volumeDescriptor().isEmpty());
        QVERIFY(root->size() > 0);
        QVERIFY(root->availableSize() <= root->size());

        // Nothing on this path exists, so the lookup has to climb to the root to find a volume.
        QCOMPARE(VolumeInfo::fromPath(QLatin1String("/no/such/a/b")).mountPath(), QLatin1String("/"));
    }

    // Every real mount answers for paths below it that do not exist yet.
    void realMountsAnswerForMissingPaths()
    {
        for (const VolumeInfo &mounted : mountedVolumes()) {
            // A mount point can also be a single file, as with bind mounts, and no path can lie
            // below that.
            if (!QFileInfo(mounted.mountPath()).isDir())
                continue;
            // For the root this gives "//orvo-no-such/x", so a doubled slash has to be coped with
            // as well.
            const QString path = mounted.mountPath() + QLatin1String("/orvo-no-such/x");
            QCOMPARE(VolumeInfo::fromPath(path).mountPath(), mounted.mountPath());
            QCOMPARE(VolumeInfo::fromPath(mounted.mountPath()).mountPath(), mounted.mountPath());
        }
    }

    void fromPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("device");

        QTest::newRow("mount point itself") << "vol" << "dev-vol";
        QTest::newRow("missing below mount") << "vol/new/deeper" << "dev-vol";
        QTest::newRow("file on mount") << "vol/file.txt" << "dev-vol";
        QTest::newRow("missing below file") << "vol/file.txt/x" << "dev-vol";
        QTest::newRow("nested mount wins") << "vol/inner/x" << "dev-inner";
        // The link points at vol/inner, so it has to be resolved before mount paths are compared.
        // By its text alone the path would belong to dev-root.
        QTest::newRow("link into mount") << "link/x" << "dev-inner";
        // This comes down to "elsewhere" beside vol, although its text starts with the mount path.
        QTest::newRow("dot dot leaves mount") << "vol/../elsewhere" << "dev-root";
        // "volume2" begins with the letters "vol" but is another directory, so mount paths have to
        // match whole components.
        QTest::newRow("sibling sharing a prefix") << "volume2/x" << "dev-root";
    }

    void fromPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, device);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The temporary directory may itself be reached through a link. The mount paths below are
        // built from the resolved form, because a resolved path could not match them otherwise.
        const QString base = QDir(dir.path()).canonicalPath();
        QVERIFY(QDir(base).mkpath(QLatin1String("vol/inner")));
        QVERIFY(QDir(base).mkpath(QLatin1String("volume2")));
        QFile file(base + QLatin1String("/vol/file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(base + QLatin1String("/vol/inner"), base + QLatin1String("/link")));

        // The order is chosen so that position does not help. For vol/inner/x all three entries
        // match, the first being "/" and the last "vol", while the right answer is the deepest
        // one, in the middle.
        const QList<VolumeInfo> volumes {
            volume(QLatin1String("/"), QLatin1String("dev-root")),
            volume(base + QLatin1String("/vol/inner"), QLatin1String("dev-inner")),
            volume(base + QLatin1String("/vol"), QLatin1String("dev-vol")),
        };
        QCOMPARE(VolumeInfo::fromPath(base + QLatin1Char('/') + path, volumes).volumeDescriptor(), device);
    }

    void noMatchingVolume()
    {
        const QList<VolumeInfo> volumes { volume(QLatin1String("/orvo-not-mounted"), QLatin1String("x")) };
        // With no match the result is an empty VolumeInfo, not the nearest guess.
        QCOMPARE(VolumeInfo::fromPath(QLatin1String("/tmp"), volumes).mountPath(), QString());
    }

    void equalByDevice()
    {
        VolumeInfo a = volume(QLatin1String("/a"), QLatin1String("/dev/sda1"));
        VolumeInfo b = volume(QLatin1String("/b"), QLatin1String("/dev/sda1"));
        // Size and mount path now both differ, and the two are still equal because only the device
        // counts. Two volumes without a device are equal as well.
        b.setSize(10);
        QVERIFY(a == b);
        QVERIFY(a != volume(QLatin1String("/a"), QLatin1String("/dev/sda2")));
        QVERIFY(volume(QLatin1String("/x"), QString()) == volume(QLatin1String("/y"), QString()));
    }

    void debugOutput()
    {
        QString text;
        QDebug(&text) << volume(QLatin1String("/mnt"), QString());
        // The blanks come from QDebug, which puts one after each item it streams, hence also the
        // one at the end.
        QCOMPARE(text, QLatin1String("LumoUpdater::Volume( \"/mnt\" ) "));
        text.clear();
        QDebug(&text) << ProcessInfo { 42, QLatin1String("/bin/x") };
        QCOMPARE(text, QLatin1String("LumoUpdater::ProcessInfo( 42 ,  \"/bin/x\" ) "));
    }

    void ownProcessIsListed()
    {
        const quint32 pid = quint32(QCoreApplication::applicationPid());
        const QList<ProcessInfo> processes = runningProcesses();
        auto self = std::find_if(processes.cbegin(), processes.cend(),
            [pid](const ProcessInfo &p) { return p.id == pid; });
        QVERIFY2(self != processes.cend(), "own process missing from the list");
        QCOMPARE(self->name, QCoreApplication::applicationFilePath());
    }

    void memory()
    {
        // The result is in bytes, and 16 MiB is just a floor that a machine able to run this test
        // surpasses.
        QVERIFY(installedMemory() >= 16 * 1024 * 1024);
    }

    void killProcess_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("ends on request") << "sleep" << QStringList { "60" };
        QTest::newRow("ignores terminate") << ORVO_PLATFORM_HELPER << QStringList { "ignore-term" };
    }

    void killProcess()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);

        QProcess process;
        process.start(program, arguments);
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        // The helper's first output tells that it is up. Without this wait the request to
        // terminate could arrive before the helper ignores it, and the row would no longer test
        // the harder case.
        if (arguments.contains(QLatin1String("ignore-term")))
            QVERIFY(process.waitForReadyRead());
        const ProcessInfo info { quint32(process.processId()), program };
        QVERIFY(LumoUpdater::killProcess(info, 200));
        QVERIFY(process.waitForFinished(5000));
    }

    void killRefusesProcessGroups()
    {
        // To kill(), 0 means the caller's own process group, and 0xffffffff turns into -1 as a
        // signed id, which means every process the caller may signal. Both have to be refused
        // before a signal is sent, or the test would hit itself and others.
        QVERIFY(!LumoUpdater::killProcess(ProcessInfo { 0, QString() }, 10));
        QVERIFY(!LumoUpdater::killProcess(ProcessInfo { 0xffffffffu, QString() }, 10));
    }
};

QTEST_GUILESS_MAIN(tst_SysInfo)
#include "tst_sysinfo.moc"
