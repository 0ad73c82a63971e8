#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"
#include "programrun.h"
#include "wizardwalks.h"

#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using ArchiveTest::writeFile;

// Root installs into a target below a folder everybody may write (sticky, as /tmp),
// making the target's parent itself, while another user ("nobody") swaps that parent
// for a link to a root-only folder or for a folder it moves away. Each run installs
// into the folder it checked or refuses; nothing of root's lands anywhere else.
class tst_RootTargetSwap : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // What is in directory, as "name" or "name/inner", hidden entries included.
    static QStringList contents(const QString &directory)
    {
        QStringList found;
        QDirIterator it(directory, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(directory).relativeFilePath(it.next()));
        return found;
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("root's runs are the ones attacked, by a user root switches to");
        // Not looked up on root's path: the other user may not enter root's own folders.
        if (QStandardPaths::findExecutable("setpriv").isEmpty() || !QFileInfo("/usr/bin/python3").isExecutable())
            QSKIP("setpriv and /usr/bin/python3 are needed");
        QVERIFY(m_dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()), 0755) == 0);

        const QString packages = path("packages");
        OnlineRepository::makePackage(packages, "tiny", "1.0.0", "<Default>true</Default>");
        QVERIFY(writeFile(packages + "/tiny/data/hello.txt", "hello\n"));
        QVERIFY(ArchiveTest::run(HelperTest::buildProgram("packforge"), { "-c",
            QStringLiteral(ORVO_SOURCE_DIR "/sample/config/config.xml"), "-p", packages,
            "--offline-only", path("Tiny") }, m_dir.path()));
        m_installer = path("Tiny.app/Contents/MacOS/Tiny");
        QVERIFY(writeFile(path("swapper.py"), WizardWalk::swapperLoop()));
        for (const char *folder : { "run/home", "run/tmp" })
            QVERIFY(QDir().mkpath(path(folder)));
    }

    void swappedParent_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("rootOnlyHolds"); // from before the runs, and only that
        QTest::addColumn<int>("tries");
        QTest::newRow("parent swapped for a link") << "link" << QStringList() << 60;
        // What a refused run logs must not go through the link into a folder that is there.
        QTest::newRow("parent swapped for a link to where the target is")
            << "link" << QStringList { "app" } << 30;
        QTest::newRow("parent moved away") << "moved" << QStringList() << 60;
    }

    void swappedParent()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, rootOnlyHolds);
        QFETCH(int, tries);
        const QString base = path(QStringLiteral("shared-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        const QString rootOnly = path(QStringLiteral("rootonly-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(QDir().mkpath(base) && QDir().mkpath(rootOnly));
        for (const QString &folder : rootOnlyHolds)
            QVERIFY(QDir().mkpath(rootOnly + '/' + folder));
        QVERIFY(::chmod(QFile::encodeName(base), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(rootOnly), 0700) == 0);

        QProcess swapping;
        swapping.start("setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
            path("swapper.py"), base, "new", mode, rootOnly });
        QVERIFY(swapping.waitForStarted());
        const auto stop = qScopeGuard([&swapping] {
            swapping.kill();
            swapping.waitForFinished();
        });

        QProcessEnvironment environment = environmentWithin(path("run"));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        const QString newFolder = base + "/new";
        const QString target = newFolder + "/app";
        int installed = 0;
        for (int i = 0; i < tries; ++i) {
            // A parent root made in an earlier try stays, and the other user cannot remove it.
            struct stat status;
            if (::lstat(QFile::encodeName(newFolder), &status) == 0 && S_ISDIR(status.st_mode)
                && status.st_uid == 0) {
                QVERIFY(QDir(newFolder).removeRecursively());
            }
            const Run run = runProgram(m_installer, { "--root", target, "--accept-licenses",
                "--confirm-command", "install" }, environment);
            QVERIFY2(run.exitCode >= 0, qPrintable(run.output));

            QVERIFY2(contents(rootOnly) == rootOnlyHolds, qPrintable(contents(rootOnly).join(' ') + '\n' + run.output));
            const QStringList moved = QDir(base).entryList({ "moved-*" }, QDir::AllEntries | QDir::Hidden);
            for (const QString &name : moved)
                QVERIFY2(contents(base + '/' + name).isEmpty(), qPrintable(name + '\n' + run.output));
            const bool rootsFolder = ::lstat(QFile::encodeName(newFolder), &status) == 0
                && S_ISDIR(status.st_mode) && status.st_uid == 0;
            if (!rootsFolder && ::lstat(QFile::encodeName(newFolder), &status) == 0 && S_ISDIR(status.st_mode))
                QVERIFY2(contents(newFolder).isEmpty(), qPrintable(run.output));
            if (run.exitCode == 0) {
                QVERIFY2(rootsFolder && QFileInfo::exists(target + "/hello.txt")
                        && QFileInfo::exists(target + "/components.xml"), qPrintable(run.output));
                ++installed;
            } else {
                QVERIFY2(run.output.contains("A run with administrator rights does not install into"),
                    qPrintable(run.output));
            }
        }
        QVERIFY2(swapping.state() == QProcess::Running, swapping.readAll().constData());
        qInfo("%d of %d runs installed, the others refused", installed, tries);
    }
};

QTEST_GUILESS_MAIN(tst_RootTargetSwap)

#include "tst_roottargetswap.moc"
