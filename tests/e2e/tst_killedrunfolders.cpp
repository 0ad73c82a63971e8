#include "archivetestutils.h"
#include "helpertestutils.h"
#include "onlinerepository.h"

#include <QtCore/QDirIterator>
#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>

#include <sys/stat.h>

using ArchiveTest::writeFile;

namespace {

// Goes as far as the component selection, after the repositories are read, and stays there.
const QByteArray stayScript = R"(
function Controller() {}
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.TargetDirectoryPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit").text = installer.value("TestTarget");
    gui.clickButton(buttons.NextButton);
}
)";

} // namespace

// The real online installer keeps the repositories' descriptions in a folder of the
// temporary directory while it runs. A graphical run killed with SIGKILL cannot
// remove its own: the next run removes it, and leaves the folders of a running
// run and of another user.
class tst_KilledRunFolders : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    QProcessEnvironment environment(const QString &home) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", path(home));
        environment.insert("TMPDIR", path("tmp"));
        environment.insert("XDG_CACHE_HOME", path(home + "/.cache"));
        return environment;
    }

    QStringList folders() const
    {
        return QDir(path("tmp")).entryList({ "remoterepo-*" },
            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A folder of the temporary directory, not among those before, that holds a description.
    QString newDescriptionFolder(const QStringList &before) const
    {
        for (const QString &name : folders()) {
            QDirIterator it(path("tmp/" + name), { "Updates.xml" }, QDir::Files, QDirIterator::Subdirectories);
            if (!before.contains(name) && it.hasNext())
                return name;
        }
        return QString();
    }

    QPair<int, QString> install(const QString &program, const QString &home, const QString &target) const
    {
        QProcess process;
        process.setProcessEnvironment(environment(home));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, { "--root", target, "--accept-licenses", "--confirm-command", "install", "core" });
        if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            return { -1, QString::fromLocal8Bit(process.readAll().right(3000)) };
        }
        return { process.exitCode(), QString::fromLocal8Bit(process.readAll().right(3000)) };
    }

    // Starts the wizard and returns the folder it keeps its description in, once it is there.
    QString startWizard(QProcess *process, const QString &home, const QString &target) const
    {
        const QStringList before = folders();
        process->setProcessEnvironment(environment(home));
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardInputFile(QProcess::nullDevice());
        process->start(m_installer, { "--script", path("stay.qs"), "TestTarget=" + target });
        const QDeadlineTimer deadline(300000);
        while (process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            const QString folder = newDescriptionFolder(before);
            if (!folder.isEmpty())
                return folder;
            QTest::qWait(50);
        }
        qWarning("%s", process->readAll().right(3000).constData());
        return QString();
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the folder of another user is made by root");
        QVERIFY(m_dir.isValid());
        QVERIFY(OnlineRepository::make(m_dir.path()));
        QVERIFY(writeFile(path("config/config.xml"), "<?xml version=\"1.0\"?>\n<Installer>\n"
            " <Name>Folders</Name>\n <Version>1.0.0</Version>\n <Title>Folders</Title>\n"
            " <Publisher>Vendor</Publisher>\n <TargetDir>@HomeDir@/Folders</TargetDir>\n"
            " <RemoteRepositories><Repository><Url>" + QUrl::fromLocalFile(path("online/repo")).toEncoded()
            + "</Url></Repository></RemoteRepositories>\n</Installer>\n"));
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config/config.xml"),
            "-p", path("packages"), "--online-only", path("out/Setup") }, m_dir.path()));
        m_installer = path("out/Setup.app/Contents/MacOS/Setup");
        QVERIFY(writeFile(path("stay.qs"), stayScript));
        QVERIFY(QDir().mkpath(path("tmp")));
    }

    void killedRunsFoldersGo()
    {
        // The description of a run that finds the repository in its cache stays in
        // the folder until the run ends: a first run fills the cache.
        const auto filled = install(m_installer, "home", path("first"));
        QVERIFY2(filled.first == 0, qPrintable(filled.second));

        QProcess killed;
        const QString killedFolder = startWizard(&killed, "home", path("killed"));
        QVERIFY(!killedFolder.isEmpty());
        killed.kill();
        QVERIFY(killed.waitForFinished());
        QVERIFY(folders().contains(killedFolder));

        // Another user's, in the form of a gone run's of this user.
        const QString other = path("tmp/remoterepo-other1");
        QVERIFY(QDir().mkpath(other + "/repository"));
        QVERIFY(writeFile(other + "/lock", QByteArray()));
        QVERIFY(writeFile(other + "/repository/Updates.xml", "<Updates/>"));
        QCOMPARE(::chmod(QFile::encodeName(other).constData(), 0700), 0);
        QVERIFY(HelperTest::chownTree(other, HelperTest::Nobody));

        // The next run removes the killed run's folder.
        QProcess live;
        const QString liveFolder = startWizard(&live, "home", path("live"));
        const auto stop = qScopeGuard([&live] {
            live.kill();
            live.waitForFinished();
        });
        QVERIFY(!liveFolder.isEmpty());
        QStringList expected { liveFolder, QStringLiteral("remoterepo-other1") };
        expected.sort();
        QCOMPARE(folders(), expected);

        // A run beside it leaves its folder. A copy of the installer with a cache of
        // its own: the live run holds the program's and the cache's lock.
        QVERIFY(QDir().mkpath(path("copy")));
        QVERIFY(ArchiveTest::run("cp", { "-a", path("out/Setup.app"), path("copy/Setup.app") }, m_dir.path()));
        const auto next = install(path("copy/Setup.app/Contents/MacOS/Setup"), "home2", path("next"));
        QVERIFY2(next.first == 0, qPrintable(next.second));
        QCOMPARE(folders(), expected);
        QVERIFY(QFileInfo::exists(other + "/repository/Updates.xml"));
        QCOMPARE(live.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(tst_KilledRunFolders)
#include "tst_killedrunfolders.moc"
