#include "archivetestutils.h"
#include "killedrun.h"
#include "onlinerepository.h"
#include "programrun.h"

#include <QtCore/QDirIterator>
#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// Fourteen components put a line each into one file of the target that did not
// exist and into one of the user's that did: "s00" appends first, the others
// (which need it) append or, every third, prepend.
constexpr int Editors = 14;

QString editor(int i)
{
    return QString::asprintf("s%02d", i);
}

bool prepends(int i)
{
    return i > 0 && i % 3 == 0;
}

QByteArray line(int version, int i)
{
    return QByteArray::number(version) + ".0 " + editor(i).toLatin1() + '\n';
}

QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

bool chattr(const QString &flag, const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("chattr"), { flag, path });
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Every page with Next; any box is answered on its own.
const QByteArray wizardScript = R"(
function Controller() { installer.autoRejectMessageBoxes(); }
Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.TargetDirectoryPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit").text = installer.value("TestTarget");
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ComponentSelectionPageCallback = function() {
    var page = gui.currentPageWidget();
    page.deselectAll();
    page.selectComponent("good");
    page.selectComponent("broken");
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.CommitButton); }
Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton); }
)";

} // namespace

// The real installer and maintenance tool undo what many components did to the
// same files in the reverse order of the steps; a rollback or a removal that
// cannot undo everything says so, and what the tool then lists is what the disk holds.
class tst_UndoOrder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_row;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString target() const { return m_row->filePath("target"); }
    QString profile() const { return m_row->filePath("home/profile.txt"); }
    QString tool() const { return target() + "/UndoMaintenance.app/Contents/MacOS/UndoMaintenance"; }
    QString installer() const { return path("Online.app/Contents/MacOS/Online"); }

    static QStringList unattended()
    {
        return { "--accept-licenses", "--confirm-command", "--default-answer" };
    }

    Run run(const QString &program, const QStringList &arguments) const
    {
        return runProgram(program, arguments + unattended(), environmentWithin(m_row->path()));
    }

    static bool makePackage(const QString &packages, const QString &name, int version,
        const QByteArray &operations, const QByteArray &extra = QByteArray())
    {
        const QString root = packages + '/' + name;
        return writeFile(root + "/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package><DisplayName>"
                   + name.toUtf8() + "</DisplayName><Version>" + QByteArray::number(version)
                   + ".0</Version><ReleaseDate>2024-05-01</ReleaseDate>"
                   "<Script>installscript.qs</Script>" + extra + "</Package>\n")
            && writeFile(root + "/meta/installscript.qs", "function Component() {}\n"
                   "Component.prototype.createOperations = function() {\n"
                   "    component.createOperations();\n" + operations + "}\n")
            && writeFile(root + "/data/" + name + ".txt", QByteArray::number(version) + ".0\n");
    }

    bool makeRepository(int version)
    {
        const QString packages = path("packages" + QString::number(version));
        for (int i = 0; i < Editors; ++i) {
            const QByteArray kind = prepends(i) ? "PrependFile" : "AppendFile";
            const QByteArray text = line(version, i).trimmed() + "\\n";
            if (!makePackage(packages, editor(i), version,
                    "    component.addOperation(\"" + kind + "\", \"@TargetDir@/shared.txt\", \""
                        + text + "\");\n"
                    "    component.addOperation(\"" + kind + "\", \"@HomeDir@/profile.txt\", \""
                        + text + "\");\n",
                    i > 0 ? "<Dependencies>s00</Dependencies>" : "")) {
                return false;
            }
        }
        // Files of 1.0 only in a folder of their own; an undo command that fails until
        // the test allows it.
        if (!makePackage(packages, "files", version, ""))
            return false;
        for (int i = 0; version == 1 && i < 25; ++i) {
            if (!writeFile(packages + "/files/data/only1/f" + QString::number(i) + ".txt", "1.0\n"))
                return false;
        }
        if (!makePackage(packages, "undoexec", version,
                "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", "
                "\"/usr/bin/test\", \"-e\", \"@HomeDir@/allowed\");\n")) {
            return false;
        }
        if (version == 1) {
            // Its undo command reads the gate, which a test may make a pipe to hold it;
            // the other puts back the user's file it replaced, and runs its own program.
            if (!makePackage(packages, "gated", 1,
                    "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", "
                    "\"/usr/bin/cat\", \"@HomeDir@/gate\");\n", "")
                || !makePackage(packages, "restorer", 1,
                    "    component.addOperation(\"Copy\", \"@TargetDir@/restorer.txt\", \"@HomeDir@/core.conf\");\n"
                    "    component.addOperation(\"Copy\", \"/bin/true\", \"@TargetDir@/rmexec\");\n"
                    "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", \"@TargetDir@/rmexec\");\n",
                    "<Dependencies>gated</Dependencies>")) {
                return false;
            }
            // Its command writes a log into the target that no step names.
            if (!makePackage(packages, "logger", 1,
                    "    component.addOperation(\"Execute\", \"/usr/bin/touch\", \"@TargetDir@/command.log\");\n"
                    "    component.addOperation(\"CreateLink\", \"@TargetDir@/logger.link\", \"@TargetDir@/logger.txt\");\n",
                    "")) {
                return false;
            }
            // Its command puts a folder where the record goes.
            if (!makePackage(packages, "blocker", 1,
                    "    component.addOperation(\"Copy\", \"/bin/true\", \"@TargetDir@/blocker.bin\");\n"
                    "    component.addOperation(\"Execute\", \"/bin/mkdir\", \"@TargetDir@/components.xml\");\n",
                    "")) {
                return false;
            }
            // Its folder gets a file by a step the rollback cannot undo; then a step fails.
            if (!makePackage(packages, "broken", 1,
                    "    component.addOperation(\"Mkdir\", \"@TargetDir@/made\");\n"
                    "    component.addOperation(\"Execute\", \"/usr/bin/touch\", \"@TargetDir@/made/file\");\n"
                    "    component.addOperation(\"Execute\", \"/bin/false\");\n",
                    "")
                || !makePackage(packages, "good", 1, "")) {
                return false;
            }
            QByteArray folders = "    component.addOperation(\"Mkdir\", \"@TargetDir@/made\");\n";
            for (int i = 0; i < 25; ++i)
                folders += "    component.addOperation(\"Mkdir\", \"@TargetDir@/made/f" + QByteArray::number(i) + "\");\n";
            if (!makePackage(packages, "keep", 1, folders,
                    "<Licenses><License name=\"Terms\" file=\"terms.txt\"/></Licenses>")
                || !writeFile(packages + "/keep/meta/terms.txt", "Use it well.\n")) {
                return false;
            }
        }
        return ArchiveTest::run(OnlineRepository::program("repositorygen"),
            { "-p", packages, path("repo" + QString::number(version)) }, m_dir.path());
    }

    void useRepository(int version)
    {
        QFile::remove(path("repo"));
        QVERIFY(QFile::link(path("repo" + QString::number(version)), path("repo")));
    }

    // The versions the tool lists; a failed listing or one that calls the
    // installation corrupted fails the test.
    QMap<QString, QString> listed() const
    {
        const Run list = run(tool(), { "list" });
        if (list.exitCode != 0 || list.output.contains("seems to be corrupted")
            || list.output.contains("is listed as installed, but")) {
            qWarning().noquote() << list.output.right(3000);
            return { { "list failed", QString() } };
        }
        return listedVersions(list.output);
    }

    // What the tool lists is what the disk holds: each listed component's file at
    // its version, none of an unlisted one.
    void compareListWithDisk(const QMap<QString, QString> &expected,
        const QStringList &components) const
    {
        QCOMPARE(listed(), expected);
        for (const QString &name : components) {
            const QString file = target() + '/' + name + ".txt";
            if (expected.contains(name))
                QCOMPARE(readFile(file), expected.value(name).toLatin1() + '\n');
            else
                QVERIFY2(!QFileInfo::exists(file), qPrintable(file + " is left"));
        }
    }

    static QStringList editors()
    {
        QStringList names;
        for (int i = 0; i < Editors; ++i)
            names.append(editor(i));
        return names;
    }

    // The new file holds each line of the version once, in the order the run's
    // trace shows its steps on it performed, and the user's file the same lines
    // around its own content.
    void compareEdits(int version, const QString &output) const
    {
        QByteArray expected;
        QByteArray around = "original\n";
        const QRegularExpression step("perform (s\\d\\d) operation: (AppendFile|PrependFile)\n"
            "\\[\\d+\\] \t- arguments: [^\n]*/shared\\.txt, ");
        int steps = 0;
        for (auto it = step.globalMatch(output); it.hasNext(); ++steps) {
            const QRegularExpressionMatch match = it.next();
            const QByteArray added = line(version, match.captured(1).mid(1).toInt());
            const bool front = match.captured(2) == QLatin1String("PrependFile");
            expected = front ? added + expected : expected + added;
            around = front ? added + around : around + added;
        }
        QCOMPARE(steps, Editors);
        QCOMPARE(readFile(target() + "/shared.txt"), expected);
        QCOMPARE(readFile(profile()), around);
    }

    void comparePurged() const
    {
        QVERIFY2(!QFileInfo::exists(target()), qPrintable(entriesBelow(target()).join(' ')));
        QCOMPARE(readFile(profile()), QByteArray("original\n"));
        QCOMPARE(QDir(m_row->filePath("home")).entryList({ "profile*" },
                     QDir::AllEntries | QDir::Hidden | QDir::System), QStringList { "profile.txt" });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makeRepository(1));
        QVERIFY(makeRepository(2));
        useRepository(1);
        QVERIFY(writeFile(path("config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Undo</Name>"
            "<Version>1.0</Version><MaintenanceToolName>UndoMaintenance</MaintenanceToolName>"
            "<RemoveTargetDir>true</RemoveTargetDir><RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>\n"));
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config.xml"),
            "-p", path("packages1"), "--online-only", path("Online") }, m_dir.path()));
        QVERIFY(writeFile(path("wizard.qs"), wizardScript));
    }

    void init()
    {
        m_row = std::make_unique<QTemporaryDir>(path("row-XXXXXX"));
        QVERIFY(m_row->isValid());
        QVERIFY(makeFoldersWithin(m_row->path()));
        QVERIFY(writeFile(profile(), "original\n"));
        useRepository(1);
    }

    void manyEditsOfOneFile_data()
    {
        QTest::addColumn<bool>("update");
        QTest::newRow("purge") << false;
        QTest::newRow("update, then purge") << true;
    }

    void manyEditsOfOneFile()
    {
        QFETCH(bool, update);
        const Run install = run(installer(), QStringList { "--root", target(), "install" } + editors());
        QVERIFY2(install.exitCode == 0, qPrintable(install.output.right(3000)));
        QMap<QString, QString> expected;
        for (const QString &name : editors())
            expected.insert(name, "1.0");
        compareListWithDisk(expected, editors());
        compareEdits(1, install.output);
        if (QTest::currentTestFailed())
            return;

        if (update) {
            useRepository(2);
            const Run updated = run(tool(), { "update" });
            QVERIFY2(updated.exitCode == 0, qPrintable(updated.output.right(3000)));
            for (const QString &name : editors())
                expected.insert(name, "2.0");
            compareListWithDisk(expected, editors());
            compareEdits(2, updated.output);
            if (QTest::currentTestFailed())
                return;
        }

        const Run purge = run(tool(), { "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(purge.output.right(3000)));
        comparePurged();
    }

    void rollbackLeavesTrueRecord_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("console") << "console";
        QTest::newRow("wizard") << "wizard";
        QTest::newRow("maintenance tool adding it") << "add";
    }

    // The failed component's folder holds a file no step records: the rollback
    // leaves it, says so, and lists nothing it rolled back.
    void rollbackLeavesTrueRecord()
    {
        QFETCH(QString, road);
        const bool wizard = road == QLatin1String("wizard");
        QMap<QString, QString> kept;
        Run install;
        if (road == QLatin1String("add")) {
            install = run(installer(), { "--root", target(), "install", "good" });
            QVERIFY2(install.exitCode == 0, qPrintable(install.output.right(3000)));
            kept.insert("good", "1.0");
            install = run(tool(), { "install", "broken" });
        } else if (wizard) {
            QProcessEnvironment environment = environmentWithin(m_row->path());
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            install = runProgram(installer(), { "--script", path("wizard.qs"),
                "TestTarget=" + target() }, environment, 120000);
        } else {
            install = run(installer(), { "--root", target(), "install", "good", "broken" });
        }
        QVERIFY2(install.exitCode == 3, qPrintable(install.output.right(3000)));
        if (!wizard) {
            QVERIFY2(install.output.contains(QDir::toNativeSeparators(target() + "/made")),
                qPrintable(install.output.right(3000)));
        }
        QVERIFY2(QFileInfo::exists(target() + "/made/file"),
            qPrintable(entriesBelow(target()).join(' ')));
        compareListWithDisk(kept, { "good", "broken" });
        if (QTest::currentTestFailed())
            return;

        const Run purge = run(tool(), { "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(purge.output.right(3000)));
        QVERIFY2(!QFileInfo::exists(target()), qPrintable(entriesBelow(target()).join(' ')));
    }

    void removalNamesWhatItLeaves_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("immutable");
        // What the error names of what is left, and how many more it counts.
        QTest::addColumn<QString>("named");
        QTest::addColumn<int>("more");
        QTest::newRow("remove, files that cannot go")
            << "files" << false << "only1" << "only1/f0.txt" << 5;
        QTest::newRow("update, 1.0 files that cannot go")
            << "files" << true << "only1" << "only1/f0.txt" << 5;
        QTest::newRow("remove, a folder's undo answered Ignore")
            << "keep" << false << "made/f3" << "made/f3" << 0;
        QTest::newRow("remove, a failing undo command")
            << "undoexec" << false << QString() << QString() << 0;
        QTest::newRow("update, a failing undo command")
            << "undoexec" << true << QString() << QString() << 0;
    }

    // A remove or an update that leaves what it could not undo fails and names it;
    // the tool lists no package that is not whole, and a purge then removes the rest.
    void removalNamesWhatItLeaves()
    {
        QFETCH(QString, package);
        QFETCH(bool, update);
        QFETCH(QString, immutable);
        QFETCH(QString, named);
        QFETCH(int, more);
        const Run install = run(installer(), { "--root", target(), "install", package });
        QVERIFY2(install.exitCode == 0, qPrintable(install.output.right(3000)));
        compareListWithDisk({ { package, "1.0" } }, { package });
        const auto release = qScopeGuard([&] {
            if (!immutable.isEmpty())
                chattr("-i", target() + '/' + immutable);
        });
        if (!immutable.isEmpty() && !chattr("+i", target() + '/' + immutable))
            QSKIP("chattr +i is not available on this file system");

        if (update)
            useRepository(2);
        const Run removal = run(tool(), update ? QStringList { "update" }
                                               : QStringList { "remove", package });
        QVERIFY2(removal.exitCode == 1 && !removal.output.contains("successfully"),
            qPrintable(removal.output.right(3000)));
        const QString error = removal.output.section("Not everything of the installation could be "
            "removed: ", 1).section('\n', 0, 0);
        QVERIFY2(!error.isEmpty(), qPrintable(removal.output.right(3000)));
        if (!named.isEmpty()) {
            QVERIFY2(error.contains(QDir::toNativeSeparators(target() + '/' + named)), qPrintable(error));
            QVERIFY2(error.endsWith("; and " + QString::number(more) + " more") == (more > 0),
                qPrintable(error));
            QVERIFY2(!removal.output.contains("; it is removed."), qPrintable(removal.output.right(3000)));
            QVERIFY(QFileInfo::exists(target() + '/' + named));
        }
        QMap<QString, QString> expected;
        if (update)
            expected.insert(package, "2.0");
        compareListWithDisk(expected, { package });
        if (QTest::currentTestFailed())
            return;

        // The next removal finds what is left on record.
        if (!immutable.isEmpty())
            QVERIFY(chattr("-i", target() + '/' + immutable));
        QVERIFY(writeFile(m_row->filePath("home/allowed"), ""));
        const Run purge = run(tool(), { "purge" });
        QVERIFY2(purge.exitCode == 0 && purge.output.contains("Removal completed successfully."),
            qPrintable(purge.output.right(3000)));
        QVERIFY2(!QFileInfo::exists(target()), qPrintable(entriesBelow(target()).join(' ')));
    }

    // Installs restorer (after gated, which it needs) and keep; restorer copies
    // over the user's core.conf.
    void installForPurge()
    {
        QVERIFY(writeFile(m_row->filePath("home/core.conf"), "user conf\n"));
        QVERIFY(writeFile(m_row->filePath("home/gate"), ""));
        const Run install = run(installer(), { "--root", target(), "install", "restorer", "keep" });
        QVERIFY2(install.exitCode == 0, qPrintable(install.output.right(3000)));
        QCOMPARE(readFile(m_row->filePath("home/core.conf")), QByteArray("1.0\n"));
    }

    void purgeLeavesOnlyUsersFiles(const Run &purge) const
    {
        QVERIFY2(purge.exitCode == 0 && purge.output.contains("Removal completed successfully."),
            qPrintable(purge.output.right(3000)));
        QVERIFY2(!QFileInfo::exists(target()), qPrintable(entriesBelow(target()).join(' ')));
        const QString conf = m_row->filePath("home/core.conf");
        if (QFileInfo::exists(conf))
            QCOMPARE(readFile(conf), QByteArray("user conf\n"));
        QCOMPARE(readFile(profile()), QByteArray("original\n"));
    }

    void killedPurge_data()
    {
        QTest::addColumn<int>("checkpoint");
        // After each undone step, the record, the tool's files.
        for (int k = 1; k <= 16; k += 3)
            QTest::addRow("checkpoint %d", k) << k;
        // Every later one, down to the last moments: the installed record gone, the
        // program, its bundle, its data file, the record of the undone steps.
        for (int k = 17; k <= 47; ++k)
            QTest::addRow("checkpoint %d", k) << k;
    }

    // A purge killed part way warns in the next list and is finished by the next
    // purge: what the first one undid is not undone again. Killed once the tool is
    // gone, the installer into the same folder finishes it unasked.
    void killedPurge()
    {
        QFETCH(int, checkpoint);
        installForPurge();
        if (QTest::currentTestFailed())
            return;
        QProcessEnvironment environment = environmentWithin(m_row->path());
        environment.insert("ORVO_TEST_STOP_AT_CHECKPOINT", QString::number(checkpoint));
        const Run killed = runProgram(tool(), QStringList { "purge" } + unattended(), environment);
        if (killed.exitCode == 0)
            QSKIP("the purge has fewer checkpoints");
        QVERIFY2(killed.exitCode == 86, qPrintable(killed.output.right(3000)));

        if (QFileInfo::exists(tool())) {
            const Run list = run(tool(), { "list" });
            QVERIFY2(list.exitCode == 0 && list.output.contains("was cut short"),
                qPrintable(list.output.right(3000)));
            purgeLeavesOnlyUsersFiles(run(tool(), { "purge" }));
            return;
        }
        const QStringList left = entriesBelow(target());
        const Run again = run(installer(), { "--root", target(), "install", "restorer", "keep" });
        QVERIFY2(again.exitCode == 0 && !again.output.contains("OverwriteTargetDirectory"),
            qPrintable(left.join(' ') + '\n' + again.output.right(3000)));
        QVERIFY2(!QFileInfo::exists(target() + "/components.xml.purge"), qPrintable(left.join(' ')));
        const QMap<QString, QString> all { { "gated", "1.0" }, { "keep", "1.0" }, { "restorer", "1.0" } };
        compareListWithDisk(all, all.keys());
        if (QTest::currentTestFailed())
            return;
        purgeLeavesOnlyUsersFiles(run(tool(), { "purge" }));
    }

    // A purge cancelled while an undo command runs keeps on record what it did not
    // remove, lists it truly, and exits 3; what it removed is removed for good.
    void cancelledPurge()
    {
        installForPurge();
        if (QTest::currentTestFailed())
            return;
        const QString gate = m_row->filePath("home/gate");
        QVERIFY(QFile::remove(gate));
        QVERIFY(::mkfifo(QFile::encodeName(gate).constData(), 0600) == 0);
        int writer = -1;
        const auto closeWriter = qScopeGuard([&] {
            if (writer >= 0)
                ::close(writer);
        });
        // The gate opens for writing once the undo command reads it; it ends once
        // the purge has heard of the signal.
        QProcess purge;
        purge.setProcessEnvironment(environmentWithin(m_row->path()));
        purge.setProcessChannelMode(QProcess::MergedChannels);
        purge.setStandardInputFile(QProcess::nullDevice());
        purge.start(tool(), QStringList { "purge" } + unattended());
        QVERIFY(purge.waitForStarted());
        QByteArray output;
        while (writer < 0 && purge.state() == QProcess::Running) {
            purge.waitForReadyRead(20);
            output += purge.readAll();
            writer = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK);
        }
        QVERIFY2(writer >= 0, output.right(3000).constData());
        QVERIFY(::kill(pid_t(purge.processId()), SIGTERM) == 0);
        // Bounded, should the program never say so.
        for (int waits = 0; waits < 120 && !output.contains("Interrupted, canceling.")
             && purge.state() == QProcess::Running; ++waits) {
            purge.waitForReadyRead(1000);
            output += purge.readAll();
        }
        ::close(writer);
        writer = -1;
        QVERIFY(purge.waitForFinished(120000));
        const QString log = QString::fromLocal8Bit(output + purge.readAll()).right(4000);
        const int exitCode = purge.exitStatus() == QProcess::NormalExit ? purge.exitCode() : -1;
        QVERIFY2(exitCode == 3 && !log.contains("successfully"), qPrintable(log));

        // Each package whose steps are not all undone stays listed, with its file;
        // restorer's undo command and its copies were undone.
        const QMap<QString, QString> all { { "gated", "1.0" }, { "keep", "1.0" }, { "restorer", "1.0" } };
        compareListWithDisk(all, all.keys());
        QVERIFY(!QFileInfo::exists(target() + "/rmexec"));
        if (QTest::currentTestFailed())
            return;

        // Removing it then undoes only what is left; so does the purge.
        QVERIFY(QFile::remove(gate) && writeFile(gate, ""));
        const Run remove = run(tool(), { "remove", "restorer" });
        QVERIFY2(remove.exitCode == 0, qPrintable(remove.output.right(3000)));
        compareListWithDisk({ { "gated", "1.0" }, { "keep", "1.0" } }, all.keys());
        purgeLeavesOnlyUsersFiles(run(tool(), { "purge" }));
    }

    void killedInstallRunAgain_data()
    {
        QTest::addColumn<int>("checkpoint");
        for (int k = 1; k <= 20; ++k)
            QTest::addRow("checkpoint %d", k) << k;
    }

    // A fresh install into a folder it made, killed at any moment, is done by the
    // same command run again, unasked; what the tool lists is then on disk.
    void killedInstallRunAgain()
    {
        QFETCH(int, checkpoint);
        const QStringList command { "--root", target(), "install", "logger" };
        QProcessEnvironment environment = environmentWithin(m_row->path());
        environment.insert("ORVO_TEST_STOP_AT_CHECKPOINT", QString::number(checkpoint));
        const Run killed = runProgram(installer(), command + unattended(), environment);
        if (killed.exitCode == 0)
            QSKIP("the install has fewer checkpoints");
        QVERIFY2(killed.exitCode == 86, qPrintable(killed.output.right(3000)));

        const Run again = run(installer(), command);
        QVERIFY2(again.exitCode == 0, qPrintable(entriesBelow(target()).join(' ') + '\n'
            + again.output.right(3000)));
        QVERIFY2(!again.output.contains("OverwriteTargetDirectory"), qPrintable(again.output.right(3000)));
        QVERIFY(QFileInfo::exists(tool()));
        compareListWithDisk({ { "logger", "1.0" } }, { "logger" });
        QVERIFY(QFileInfo::exists(target() + "/command.log"));
        const Run purge = run(tool(), { "purge" });
        QVERIFY2(purge.exitCode == 0, qPrintable(purge.output.right(3000)));
        // The command's log is nothing the steps named.
        QCOMPARE(entriesBelow(target()), QStringList { "command.log" });
    }

    // The record is the last thing an install writes: when it cannot be, after the
    // tool took the run's steps as done, the run still fails and rolls them back.
    void recordUnwritableAfterTool()
    {
        const Run install = run(installer(), { "--root", target(), "install", "blocker" });
        QVERIFY2(install.exitCode != 0
                && install.output.contains("Cannot write the installed components to")
                && !install.output.contains("successfully"),
            qPrintable(install.output.right(3000)));
        QVERIFY2(!QFileInfo::exists(target() + "/blocker.bin"),
            qPrintable(entriesBelow(target()).join(' ')));
        QVERIFY2(!QFileInfo::exists(tool()), qPrintable(entriesBelow(target()).join(' ')));
    }

    void staleDataWriteRemoved_data()
    {
        QTest::addColumn<bool>("purge");
        QTest::newRow("the next write of the data") << false;
        QTest::newRow("a purge") << true;
    }

    // A data file write killed before its rename leaves its temporary file: the
    // next run that writes the data, or a purge, removes it, and only its own kind.
    void staleDataWriteRemoved()
    {
        QFETCH(bool, purge);
        const Run install = run(installer(), { "--root", target(), "install", "files" });
        QVERIFY2(install.exitCode == 0, qPrintable(install.output.right(3000)));
        const QString data = target() + "/UndoMaintenance.dat";
        QVERIFY2(QFileInfo::exists(data), qPrintable(entriesBelow(target()).join(' ')));
        const QString stale = data + ".new.Xq3Zk9";
        QVERIFY(QFile::copy(data, stale));
        // Not a temporary name of the writer's, and one of another user's.
        const QString mine = data + ".new.mine";
        const QString foreign = data + ".new.Fo7eiG";
        QVERIFY(writeFile(mine, "mine\n") && writeFile(foreign, "theirs\n"));
        QVERIFY(::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0);

        if (purge) {
            QVERIFY(QFile::remove(mine) && QFile::remove(foreign));
            purgeLeavesOnlyUsersFiles(run(tool(), { "purge" }));
            return;
        }
        const Run add = run(tool(), { "install", "keep" });
        QVERIFY2(add.exitCode == 0, qPrintable(add.output.right(3000)));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(mine) && QFileInfo::exists(foreign));
        compareListWithDisk({ { "files", "1.0" }, { "keep", "1.0" } }, { "files", "keep" });
    }

    void purgeNamesWhatItLeaves_data()
    {
        QTest::addColumn<QStringList>("immutable");
        QTest::addColumn<int>("more");
        QTest::newRow("a folder") << QStringList { "made/f3" } << 0;
        QTest::newRow("a licence file") << QStringList { "Licenses/terms.txt" } << 0;
        QStringList folders;
        for (int i = 0; i < 25; ++i)
            folders.append("made/f" + QString::number(i));
        // Their folder stays with them; holding only folders, it is not named itself.
        QTest::newRow("25 folders") << folders << 5;
    }

    void purgeNamesWhatItLeaves()
    {
        QFETCH(QStringList, immutable);
        QFETCH(int, more);
        const Run install = run(installer(), { "--root", target(), "install", "keep" });
        QVERIFY2(install.exitCode == 0, qPrintable(install.output.right(3000)));
        compareListWithDisk({ { "keep", "1.0" } }, { "keep" });
        if (!chattr("+i", target() + '/' + immutable.first()))
            QSKIP("chattr +i is not available here");
        const auto release = qScopeGuard([&] {
            for (const QString &entry : std::as_const(immutable))
                chattr("-i", target() + '/' + entry);
        });
        for (const QString &entry : std::as_const(immutable))
            QVERIFY(chattr("+i", target() + '/' + entry));

        const Run purge = run(tool(), { "purge" });
        QVERIFY2(purge.exitCode != 0 && !purge.output.contains("Removal completed successfully."),
            qPrintable(purge.output.right(3000)));
        // The error names the first 20 and counts the rest.
        const QString error = purge.output.section("Not everything of the installation could be "
            "removed: ", 1).section('\n', 0, 0);
        int named = 0;
        for (const QString &entry : std::as_const(immutable)) {
            if (error.contains(QDir::toNativeSeparators(target() + '/' + entry) + '"'))
                ++named;
        }
        QVERIFY2(named == std::min(int(immutable.size()), 20), qPrintable(purge.output.right(3000)));
        QVERIFY2(error.endsWith("; and " + QString::number(more) + " more") == (more > 0),
            qPrintable(error));
        // Only what could not go is left, with the folders that hold it.
        QStringList left;
        for (const QString &entry : std::as_const(immutable)) {
            QString part;
            for (const QString &segment : entry.split('/')) {
                part += (part.isEmpty() ? "" : "/") + segment;
                if (!left.contains(part))
                    left.append(part);
            }
        }
        left.sort();
        QCOMPARE(entriesBelow(target()), left);
    }
};

QTEST_GUILESS_MAIN(tst_UndoOrder)
#include "tst_undoorder.moc"
