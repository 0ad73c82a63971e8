#include "archivetestutils.h"
#include "helpertestutils.h"
#include "ownedentries.h"
#include "programrun.h"
#include "wizardwalks.h"

#include <QtTest/QtTest>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

using ArchiveTest::writeFile;
using namespace HelperTest;

namespace {

const QByteArray config = R"(<?xml version="1.0"?>
<Installer>
 <Name>RootOps</Name>
 <Version>1.0.0</Version>
 <Title>Root Operations</Title>
 <Publisher>Vendor</Publisher>
 <MaintenanceToolName>Maint</MaintenanceToolName>
 <TargetDir>@HomeDir@/RootOps</TargetDir>
</Installer>
)";

// One step aimed at the folder "Aim", and where "SwapThenFail" names the swapping
// program, a later step that swaps that folder for a link and fails.
const QByteArray componentScript = R"(
function Component() {}
Component.prototype.createOperations = function() {
    component.createOperations();
    var aim = installer.value("Aim");
    var target = installer.value("TargetDir");
    var op = installer.value("Op");
    if (op == "Mkdir")
        component.addOperation("Mkdir", aim + "/sub");
    if (op == "Copy")
        component.addOperation("Copy", target + "/a.txt", aim + "/out.txt");
    if (op == "CopySource")
        component.addOperation("Copy", installer.value("Source"), aim + "/copied.txt");
    if (op == "Move")
        component.addOperation("Move", target + "/m.txt", aim + "/moved.txt");
    if (op == "CreateLink")
        component.addOperation("CreateLink", aim + "/link", target + "/a.txt");
    if (op == "CreateDesktopEntry")
        component.addOperation("CreateDesktopEntry", aim + "/x.desktop", "Name=X");
    if (op == "Settings")
        component.addOperation("Settings", "path=" + aim + "/x.ini", "method=set", "key=k", "value=v");
    if (op == "CopyDirectory")
        component.addOperation("CopyDirectory", target + "/tpl", aim + "/");
    if (op == "InstallIcons")
        component.addOperation("InstallIcons", aim + "/icons");
    if (op == "CreateShortcut")
        component.addOperation("CreateShortcut", target + "/a.txt", aim + "/short");
    if (op == "Execute")
        component.addOperation("Execute", aim + "/prog");
    if (op == "ExecuteIn")
        component.addOperation("Execute", "/bin/true", "workingdirectory=" + aim + "/sub");
    if (op == "GlobalConfig")
        component.addOperation("GlobalConfig", aim + "/g.ini", "k", "v");
    var swap = installer.value("SwapThenFail");
    if (swap != "")
        component.addElevatedOperation("Execute", "/usr/bin/python3", swap, aim, installer.value("RootOnly"));
}
)";

// Run by root as a step of the install: the folder goes aside, another user's link
// to the root-only folder takes its place, and the step fails.
const QByteArray swapThenFail = R"(
import os, sys
aim, rootonly = sys.argv[1:3]
if not os.path.islink(aim):
    os.rename(aim, aim + ".away")
    os.symlink(rootonly, aim)
    os.lchown(aim, 65534, 65534)
sys.exit(1)
)";

const QByteArray installScript = WizardWalk::install("installer.acceptMessageBoxDefaultButton();");

const QByteArray removeScript = WizardWalk::removeAll("installer.acceptMessageBoxDefaultButton();");

// Run by the other user: makes a folder of its own where the step's first missing
// folder goes, with a link to the root-only folder inside, and takes both away again.
const QByteArray toggler = R"(
import os, sys, time
shared, rootonly = sys.argv[1:3]
while True:
    try:
        os.mkdir(shared)
        os.symlink(rootonly, shared + "/sub")
        time.sleep(0.001)
        os.unlink(shared + "/sub")
        os.rmdir(shared)
    except OSError:
        pass
    time.sleep(0.001)
)";

// Holds every open of one file until act() has run for the first of them: the other
// user then moves at exactly the moment the step opens its source, after the run
// judged the step's way and before it writes.
class OpenHold
{
public:
    ~OpenHold()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    bool watch(const QString &file, std::function<void()> act)
    {
        m_descriptor = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (m_descriptor < 0 || ::fanotify_mark(m_descriptor, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                                    QFile::encodeName(file).constData()) != 0) {
            return false;
        }
        m_thread = std::thread([this, act] {
            while (!m_stop) {
                // Only to see m_stop: an event that waits is held however long this takes.
                pollfd ready { m_descriptor, POLLIN, 0 };
                if (::poll(&ready, 1, 100) <= 0)
                    continue;
                alignas(fanotify_event_metadata) char buffer[4096];
                ssize_t left = ::read(m_descriptor, buffer, sizeof buffer);
                for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
                     left > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                    if (!m_opened.exchange(true))
                        act();
                    const fanotify_response allow { event->fd, FAN_ALLOW };
                    if (::write(m_descriptor, &allow, sizeof allow) != sizeof allow)
                        qWarning("cannot let an open go on");
                    if (event->fd >= 0)
                        ::close(event->fd);
                }
            }
        });
        return true;
    }

    bool opened() const { return m_opened; }

private:
    int m_descriptor = -1;
    std::atomic_bool m_stop { false };
    std::atomic_bool m_opened { false };
    std::thread m_thread;
};

// What root keeps in its root-only folder, by the names the steps use.
bool fillRootOnly(const QString &folder)
{
    return QDir().mkpath(folder + "/sub") && QDir().mkpath(folder + "/tpl")
        && writeFile(folder + "/out.txt", "root's out\n") && writeFile(folder + "/moved.txt", "root's moved\n")
        && writeFile(folder + "/x.desktop", "[Desktop Entry]\nName=X\n")
        && writeFile(folder + "/x.ini", "[General]\nk=root\n") && writeFile(folder + "/tpl/t.txt", "template\n")
        && writeFile(folder + "/g.ini", "[General]\nk=root\n") && writeFile(folder + "/short", "root's short\n")
        && writeFile(folder + "/icons/hicolor/48x48/apps/root.png", "root's icon\n")
        // Run by root, it leaves a mark in the folder.
        && writeFile(folder + "/prog", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n")
        && ::chmod(QFile::encodeName(folder + "/prog"), 0755) == 0
        && QFile::link(folder + "/out.txt", folder + "/link")
        && ::chmod(QFile::encodeName(folder), 0700) == 0;
}

} // namespace

// A run with administrator rights (root's own, or an ordinary user's through the
// helper) judges every path its steps create, write, move or remove, outside the
// target too, as it judges its target: with the folder a step aims at another
// user's link to a root-only folder, at the install, or swapped for one before a
// purge or a rollback, the step is refused by name and the run fails; nothing in
// the root-only folder is written or deleted.
class tst_RootOperations : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer;
    std::unique_ptr<ThrowawayUser> m_user;
    SudoRule m_installerRule;
    SudoRule m_toolRule;
    int m_row = 0;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    Run run(bool helper, const QString &base, const QString &program, const QStringList &arguments)
    {
        if (helper)
            return runAsUser(*m_user, base, program, arguments);
        // Root's own home and temporary files: base's belong to the user.
        QProcessEnvironment environment = environmentWithin(base + "/root");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return runProgram(program, arguments, environment);
    }

    Run install(bool helper, const QString &base, const QString &target, const QStringList &values)
    {
        if (helper)
            return run(true, base, m_installer, QStringList { "--script", path("install.qs"), "TestTarget=" + target } + values);
        return run(false, base, m_installer,
            QStringList { "install", "ops", "--root", target, "--accept-licenses", "--confirm-command" } + values);
    }

    Run purge(bool helper, const QString &base, const QString &target)
    {
        const QString tool = target + "/Maint.app/Contents/MacOS/Maint";
        if (helper)
            return run(true, base, tool, { "--script", path("remove.qs") });
        return run(false, base, tool, { "purge", "--confirm-command" });
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the test creates a user and a sudo rule and needs root for that");
        if (!SudoRule::available() || QStandardPaths::findExecutable("setpriv").isEmpty()
            || QStandardPaths::findExecutable("useradd").isEmpty() || !QFileInfo("/usr/bin/python3").isExecutable()) {
            QSKIP("sudo, setpriv, useradd and /usr/bin/python3 are needed");
        }
        QVERIFY(m_dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()), 0755) == 0);
        m_user = std::make_unique<ThrowawayUser>();
        QVERIFY2(m_user->create(), "cannot create a user for the test");

        const QString packages = path("packages");
        QVERIFY(writeFile(packages + "/ops/meta/package.xml",
            "<?xml version=\"1.0\"?>\n<Package><DisplayName>Ops</DisplayName><Description>Steps</Description>"
            "<Version>1.0.0</Version><ReleaseDate>2024-05-01</ReleaseDate><Default>true</Default>"
            "<Script>installscript.qs</Script></Package>\n"));
        QVERIFY(writeFile(packages + "/ops/meta/installscript.qs", componentScript));
        QVERIFY(writeFile(packages + "/ops/data/a.txt", "a\n"));
        QVERIFY(writeFile(packages + "/ops/data/m.txt", "m\n"));
        QVERIFY(writeFile(packages + "/ops/data/tpl/t.txt", "t\n"));
        QVERIFY(writeFile(path("config/config.xml"), config));
        QVERIFY(ArchiveTest::run(buildProgram("packforge"), { "-c", path("config/config.xml"), "-p", packages,
            "--offline-only", path("Ops") }, m_dir.path()));
        m_installer = path("Ops.app/Contents/MacOS/Ops");
        for (const auto &[name, text] : { std::pair { "install.qs", installScript }, { "remove.qs", removeScript },
                 { "swap.py", swapThenFail }, { "toggler.py", toggler }, { "fail.py", "import sys\nsys.exit(1)\n" } }) {
            QVERIFY(writeFile(path(name), text));
            QVERIFY(QFile::setPermissions(path(name), QFileDevice::Permissions(0x4444)));
        }
        QVERIFY2(m_installerRule.allow(m_user->name(), m_installer), "cannot install a sudo rule for the installer");
        QVERIFY2(m_toolRule.allow(m_user->name(), path("row*/opt/app/Maint.app/Contents/MacOS/Maint")),
            "cannot install a sudo rule for the maintenance tool");
    }

    void cleanupTestCase()
    {
        m_toolRule.drop();
        m_installerRule.drop();
        m_user.reset();
    }

    void aimedBelowAnotherUsersFolder_data()
    {
        QTest::addColumn<bool>("helper"); // an ordinary user's run through the helper, else root's own
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("moment"); // "install", "purge" or "rollback"; "own" installs and purges
        QTest::addColumn<QString>("refused"); // the path the refused step names, below the aim
        QTest::addColumn<QString>("name"); // the step's name in the refusal

        const QList<std::pair<const char *, const char *>> steps { { "Mkdir", "/sub" }, { "Copy", "/out.txt" },
            { "Move", "/moved.txt" }, { "CreateLink", "/link" }, { "CreateDesktopEntry", "/x.desktop" },
            { "Settings", "/x.ini" }, { "CopyDirectory", "/" } };
        for (const bool helper : { false, true }) {
            for (const auto &[op, refused] : steps) {
                for (const char *moment : { "install", "purge", "rollback" }) {
                    QTest::addRow("%s, %s, %s", helper ? "helper" : "root", op, moment)
                        << helper << op << moment << QString(refused) << QString(op);
                }
            }
            // Steps that move, remove, run or set something outside the target.
            const QList<std::tuple<const char *, const char *, const char *, const char *>> more {
                { "InstallIcons", "/icons", "install", "InstallIcons" },
                { "CreateShortcut", "/short", "install", "CreateShortcut" },
                { "Execute", "/prog", "install", "Execute" }, { "ExecuteIn", "/sub", "install", "Execute" },
                { "GlobalConfig", "/g.ini", "install", "GlobalConfig" },
                { "GlobalConfig", "/g.ini", "purge", "GlobalConfig" } };
            for (const auto &[op, refused, moment, name] : more) {
                QTest::addRow("%s, %s, %s", helper ? "helper" : "root", op, moment)
                    << helper << op << moment << QString(refused) << QString(name);
            }
            for (const char *op : { "Mkdir", "CopyDirectory", "Settings", "Move" })
                QTest::addRow("%s, %s, own folder", helper ? "helper" : "root", op)
                    << helper << op << "own" << "" << QString(op);
        }
    }

    void aimedBelowAnotherUsersFolder()
    {
        QFETCH(bool, helper);
        QFETCH(QString, op);
        QFETCH(QString, moment);
        QFETCH(QString, refused);
        QFETCH(QString, name);

        const QString base = path(QStringLiteral("row%1").arg(++m_row));
        QVERIFY(QDir().mkpath(base + "/opt"));
        QVERIFY(makeUserFolders(base, m_user->uid) && makeFoldersWithin(base + "/root"));
        // Shared and sticky, as the system's temporary folder.
        QVERIFY(::chmod(QFile::encodeName(base), 01777) == 0);
        const QString rootOnly = base + "/rootonly";
        QVERIFY(fillRootOnly(rootOnly));
        const auto before = ArchiveTest::snapshot(rootOnly);
        const QString aim = base + "/aim";
        const QString target = base + "/opt/app";
        const QStringList values { "Op=" + op, "Aim=" + aim, "RootOnly=" + rootOnly };

        if (moment == "install") {
            // The other user's link, there from the start.
            QVERIFY(QFile::link(rootOnly, aim) && ::lchown(QFile::encodeName(aim), Nobody, Nobody) == 0);
            const Run installed = install(helper, base, target, values);
            QVERIFY2(installed.exitCode != 0, qPrintable(installed.output));
            QVERIFY2(installed.output.contains(QString("The operation %1 on %2 was refused: The folder %3, owned "
                    "by nobody, can be changed by other users.").arg(name, aim + refused, aim)), qPrintable(installed.output));
            QCOMPARE(ArchiveTest::snapshot(rootOnly), before);
            return;
        }

        // Root's own folder: the helper makes nothing in one of the user's.
        QVERIFY(QDir().mkpath(aim));
        if (moment == "rollback") {
            const Run installed = install(helper, base, target, values + QStringList { "SwapThenFail=" + path("swap.py") });
            QVERIFY2(installed.exitCode != 0, qPrintable(installed.output));
            QVERIFY2(QFileInfo(aim).isSymLink(), qPrintable(installed.output));
            QVERIFY2(installed.output.contains(QString("The undo of the operation %1 on %2 was refused: The folder %3, "
                    "owned by nobody, can be changed by other users.").arg(name, aim + refused, aim)),
                qPrintable(installed.output));
            QCOMPARE(ArchiveTest::snapshot(rootOnly), before);
            return;
        }

        const Run installed = install(helper, base, target, values);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QVERIFY2(QFileInfo::exists(target + "/components.xml"), qPrintable(installed.output));
        const bool own = moment == "own";
        if (!own) {
            QVERIFY(QFile::rename(aim, aim + ".away"));
            QVERIFY(QFile::link(rootOnly, aim) && ::lchown(QFile::encodeName(aim), Nobody, Nobody) == 0);
        }
        const Run purged = purge(helper, base, target);
        if (own) {
            QVERIFY2(purged.exitCode == 0, qPrintable(purged.output));
            QVERIFY2(!QFileInfo::exists(target + "/components.xml"), qPrintable(purged.output));
            const QStringList left = QDir(aim).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                | QDir::NoDotAndDotDot);
            QVERIFY2(left.isEmpty(), qPrintable(left.join(' ') + '\n' + purged.output));
            return;
        }
        QVERIFY2(purged.exitCode != 0, qPrintable(purged.output));
        QVERIFY2(purged.output.contains(QString("The undo of the operation %1 on %2 was refused: The folder %3, "
                "owned by nobody, can be changed by other users.").arg(name, aim + refused, aim)),
            qPrintable(purged.output));
        QCOMPARE(ArchiveTest::snapshot(rootOnly), before);
    }

    // A step whose way has folders still missing in a shared sticky folder: the other
    // user makes the first of them (its own, with a link to a root-only folder inside)
    // after the run judged the way, at the moment the step opens its source, or over
    // and over while runs go on. The run makes what is missing itself, below folders
    // it checked, or refuses; the purge takes back what it made for the step.
    void madeBelowSharedFolder_data()
    {
        QTest::addColumn<bool>("helper");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("moment"); // "open": as the step opens its source, then a purge
        QTest::addColumn<int>("tries");
        for (const bool helper : { false, true }) {
            const char *road = helper ? "helper" : "root";
            QTest::addRow("%s, Copy, as it opens its source", road) << helper << "CopySource" << "open" << 1;
            QTest::addRow("%s, Copy, as it opens its source, rolled back", road)
                << helper << "CopySource" << "rollback" << 1;
            for (const char *op : { "Settings", "Mkdir" })
                QTest::addRow("%s, %s, 40 tries", road, op) << helper << op << "tries" << 40;
        }
    }

    void madeBelowSharedFolder()
    {
        QFETCH(bool, helper);
        QFETCH(QString, op);
        QFETCH(QString, moment);
        QFETCH(int, tries);

        const QString base = path(QStringLiteral("row%1").arg(++m_row));
        QVERIFY(QDir().mkpath(base + "/opt"));
        QVERIFY(makeUserFolders(base, m_user->uid) && makeFoldersWithin(base + "/root"));
        QVERIFY(::chmod(QFile::encodeName(base), 01777) == 0);
        const QString rootOnly = base + "/rootonly";
        QVERIFY(fillRootOnly(rootOnly));
        const auto before = ArchiveTest::snapshot(rootOnly);
        const QString shared = base + "/new";
        const QString aim = shared + "/sub";
        const QString source = base + "/source.txt";
        QVERIFY(writeFile(source, "source\n"));
        const QStringList values { "Op=" + op, "Aim=" + aim, "Source=" + source };
        const QString made = op == "Mkdir" ? aim + "/sub" : op == "Settings" ? aim + "/x.ini" : aim + "/copied.txt";
        // The run's own folders: root's, made by the run, not links.
        const auto madeByRun = [&] {
            for (const QString &folder : { shared, aim }) {
                const QFileInfo info(folder);
                if (!info.isDir() || info.isSymLink() || info.ownerId() != 0)
                    return false;
            }
            return true;
        };

        if (moment != "tries") {
            std::atomic_bool planted { false };
            OpenHold hold;
            QVERIFY2(hold.watch(source, [&] {
                planted = OwnedEntries::asNobody({ "mkdir", shared })
                    && OwnedEntries::asNobody({ "ln", "-s", rootOnly + "/tpl", aim });
            }), "cannot watch the source");
            const QString target = base + "/opt/app";
            const bool rollback = moment == "rollback";
            const Run installed = install(helper, base, target,
                rollback ? values + QStringList { "SwapThenFail=" + path("fail.py") } : values);
            QVERIFY2(hold.opened(), qPrintable(installed.output));
            QCOMPARE(ArchiveTest::snapshot(rootOnly), before);
            QVERIFY2(!planted, qPrintable(installed.output));
            if (rollback) {
                QVERIFY2(installed.exitCode != 0, qPrintable(installed.output));
                QVERIFY2(!QFileInfo::exists(shared), qPrintable(installed.output));
                return;
            }
            QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
            QVERIFY2(madeByRun() && QFileInfo::exists(made), qPrintable(installed.output));

            const Run purged = purge(helper, base, target);
            QVERIFY2(purged.exitCode == 0, qPrintable(purged.output));
            QVERIFY2(!QFileInfo::exists(shared), qPrintable(purged.output));
            QCOMPARE(ArchiveTest::snapshot(rootOnly), before);
            return;
        }

        QProcess toggling;
        toggling.start("setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
            path("toggler.py"), shared, rootOnly + "/tpl" });
        QVERIFY(toggling.waitForStarted());
        const auto stop = qScopeGuard([&toggling] {
            toggling.kill();
            toggling.waitForFinished();
        });
        int installs = 0;
        for (int i = 0; i < tries; ++i) {
            // What an earlier try made is root's: the other user cannot take it away.
            const QFileInfo earlier(shared);
            if (earlier.isDir() && !earlier.isSymLink() && earlier.ownerId() == 0)
                QVERIFY(QDir(shared).removeRecursively());
            const Run installed = install(helper, base, base + QStringLiteral("/opt/app%1").arg(i), values);
            QVERIFY2(installed.exitCode >= 0, qPrintable(installed.output));
            QCOMPARE(ArchiveTest::snapshot(rootOnly), before);
            if (installed.exitCode == 0) {
                QVERIFY2(madeByRun() && QFileInfo::exists(made), qPrintable(installed.output));
                ++installs;
            } else {
                // Named by the path it was to make or by the first folder it was to make (Mkdir's
                // own); the end of the output, as the test's message has room for little.
                const QRegularExpression refused(QString("The operation %1 on %2[^ ]* was refused: ")
                                                     .arg(op, QRegularExpression::escape(shared)));
                QVERIFY2(installed.output.contains(refused), qPrintable(installed.output.right(1500)));
            }
        }
        QVERIFY2(toggling.state() == QProcess::Running, toggling.readAll().constData());
        qInfo("%d of %d runs made the folders and installed", installs, tries);
        QVERIFY(installs > 0);
        // With the other user gone, what an install made in the shared folder goes with its purge.
        toggling.kill();
        toggling.waitForFinished();
        QVERIFY(QDir(shared).removeRecursively() || !QFileInfo::exists(shared));
        const QString target = base + "/opt/app";
        const Run installed = install(helper, base, target, values);
        QVERIFY2(installed.exitCode == 0 && madeByRun() && QFileInfo::exists(made), qPrintable(installed.output));
        const Run purged = purge(helper, base, target);
        QVERIFY2(purged.exitCode == 0, qPrintable(purged.output));
        QVERIFY2(!QFileInfo::exists(shared), qPrintable(purged.output));
        QCOMPARE(ArchiveTest::snapshot(rootOnly), before);
    }
};

QTEST_GUILESS_MAIN(tst_RootOperations)

#include "tst_rootoperations.moc"
