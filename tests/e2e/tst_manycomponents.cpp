#include "archivetestutils.h"
#include "killedrun.h"
#include "localpackagehub.h"
#include "onlinerepository.h"
#include "programrun.h"

#include <QtTest/QtTest>

#include <memory>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

constexpr int Count = 1000;

QString packageName(int i)
{
    return QString::asprintf("p%04d", i);
}

QByteArray content(int i, const QByteArray &version)
{
    return version + " of " + packageName(i).toLatin1() + '\n';
}

struct Ended
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Where the programs keep their home, cache and temporary files: the test's own folder.
QString g_runFolder;

// The program to its end; stopAt > 0 ends it as a kill would at that checkpoint.
Ended runToEnd(const QString &program, const QStringList &arguments, int stopAt = 0)
{
    QProcess process;
    QProcessEnvironment environment = environmentWithin(g_runFolder);
    if (stopAt > 0)
        environment.insert("ORVO_TEST_STOP_AT_CHECKPOINT", QString::number(stopAt));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    Ended run;
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.errors = "exit " + QByteArray::number(run.exitCode) + ": "
        + process.readAllStandardError().right(2000) + run.output.right(1000);
    return run;
}

} // namespace

// An installation of a thousand components, killed while it is installed and
// while it is updated: the record the next run finds agrees with the disk, the
// update run again completes and a purge leaves only the user's file.
class tst_ManyComponents : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    bool makePackages(const QByteArray &version, const QString &repository)
    {
        for (int i = 0; i < Count; ++i) {
            const QString root = path("packages");
            OnlineRepository::makePackage(root, packageName(i).toLatin1(), version,
                "<Default>true</Default>");
            if (!writeFile(root + '/' + packageName(i) + "/data/" + packageName(i) + ".txt",
                    content(i, version))) {
                return false;
            }
        }
        return ArchiveTest::run(OnlineRepository::program("repositorygen"),
            { "-p", path("packages"), repository }, m_dir.path());
    }

    QString tool() const
    {
        return path("installed/ManyMaintenance.app/Contents/MacOS/ManyMaintenance");
    }

    // The tool's next run lists every component; each one listed at 2.0 has its
    // new file, and no other file of the product is at 2.0 unless its component
    // still waits for its successor (listed at 1.0, its new archive unpacked).
    void checkListing(int *updated)
    {
        const Ended list = runToEnd(tool(), { "list" });
        QVERIFY2(list.exitCode == 0, list.errors.constData());
        const QMap<QString, QString> versions = listedVersions(QString::fromUtf8(list.output));
        QCOMPARE(versions.size(), Count);
        *updated = 0;
        for (int i = 0; i < Count; ++i) {
            const QString version = versions.value(packageName(i));
            if (version == "2.0") {
                ++*updated;
                QCOMPARE(readFile(path("installed/" + packageName(i) + ".txt")), content(i, "2.0"));
            } else {
                QCOMPARE(version, QString("1.0"));
            }
        }
        QCOMPARE(readFile(path("installed/mine.txt")), QByteArray("user data"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        g_runFolder = path("run");
        QVERIFY(QDir().mkpath(path("run/home/.cache")) && QDir().mkpath(path("run/tmp")));
        QVERIFY(makePackages("1.0", path("online/repo")));
        writeFile(path("config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Many</Name>"
            "<Version>1.0</Version><MaintenanceToolName>ManyMaintenance</MaintenanceToolName>"
            "<RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("online/repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>\n");
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config.xml"),
            "-p", path("packages"), "--online-only", path("Online") }, m_dir.path()));
    }

    void installUpdateAndPurge()
    {
        const QString installer = path("Online.app/Contents/MacOS/Online");
        const QStringList unattended { "--accept-licenses", "--confirm-command", "--default-answer" };

        // Killed after the 600th component (past the tool's first write, 3
        // checkpoints, the unpack, 2, and 3 for each component): the record
        // (its journal, as the file is written whole only at the end) names
        // every component unpacked, each one on disk, and the maintenance tool
        // the run wrote first removes them all.
        Ended run = runToEnd(installer, QStringList { "--root", path("killed") } + unattended
            + QStringList { "install" }, 5 + 3 * 600);
        QVERIFY2(run.exitCode == 86, run.errors.constData());
        QVERIFY(!QFile::exists(path("killed/components.xml")));
        {
            LumoUpdater::LocalPackageHub hub;
            hub.setFileName(path("killed/components.xml"));
            const QStringList names = hub.packageNames();
            QCOMPARE(names.size(), Count);
            for (const QString &name : names)
                QVERIFY2(QFile::exists(path("killed/" + name + ".txt")), qPrintable(name));
        }
        run = runToEnd(path("killed/ManyMaintenance.app/Contents/MacOS/ManyMaintenance"),
            QStringList { "purge" } + unattended);
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        QCOMPARE(QDir(path("killed")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden), QStringList());

        run = runToEnd(installer, QStringList { "--root", path("installed") } + unattended
            + QStringList { "install" });
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        QVERIFY(writeFile(path("installed/mine.txt"), "user data"));
        QCOMPARE(QDir(path("installed")).entryList({ "*.journal" }, QDir::Files), QStringList());
        int updated = -1;
        checkListing(&updated);
        QCOMPARE(updated, 0);

        QVERIFY(QDir().rename(path("packages"), path("packages1")));
        QVERIFY(makePackages("2.0", path("online/repo2")));
        QVERIFY(QDir().rename(path("online/repo"), path("online/repo1")));
        QVERIFY(QDir().rename(path("online/repo2"), path("online/repo")));

        // Killed while the old versions are undone, then while the new ones
        // are installed (past the undo of 2 operations each and the first
        // whole write of the data).
        for (const int checkpoint : { 1000, 2 * Count + 1500 }) {
            run = runToEnd(tool(), QStringList { "update" } + unattended, checkpoint);
            QVERIFY2(run.exitCode == 86, qPrintable(QString::number(checkpoint) + ' '
                + run.errors));
            // Cut before it completed, the update is put back by the next run: the
            // listing names the earlier versions.
            checkListing(&updated);
            QCOMPARE(updated, 0);
        }

        run = runToEnd(tool(), QStringList { "update" } + unattended);
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        checkListing(&updated);
        QCOMPARE(updated, Count);
        QCOMPARE(QDir(path("installed")).entryList({ "*.journal" }, QDir::Files), QStringList());

        run = runToEnd(tool(), QStringList { "purge" } + unattended);
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        QCOMPARE(QDir(path("installed")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden), QStringList("mine.txt"));
    }
};

QTEST_GUILESS_MAIN(tst_ManyComponents)

#include "tst_manycomponents.moc"
