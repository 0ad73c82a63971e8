/*
 * Runs packforge, repositorygen, the installer they yield and its maintenance tool as real
 * processes, and checks how root's runs treat input that nobody owns or all may write.
 * initTestCase() builds one repository and one installer for the rows to share, so a row that has
 * to change either works on a copy. A row lays out its own folder, makes its entries as root,
 * hands some over by owner or mode, and only then starts the program under test. The outcome is
 * read from the exit code, the printed sentence, marks left by scripts or undo steps, and
 * snapshots of the target.
 */
#include "archivetestutils.h"
#include "helpertestutils.h"
#include "ownedentries.h"
#include "programrun.h"

#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using ArchiveTest::writeFile;
using namespace HelperTest;

namespace {

// Both root's installer and the one nobody builds in replacedDataFile() take their name from here,
// which makes the two products namesakes.
const QString product = QStringLiteral("RootFiles");

// extra is pasted unescaped just before the closing tag, so it has to be complete XML elements.
// The tool name Maint is what the tests' paths Maint.app, Maint.dat and Maint.ini follow from.
QByteArray config(const QByteArray &extra)
{
    return "<?xml version=\"1.0\"?>\n<Installer>\n <Name>" + product.toUtf8() + "</Name>\n"
        " <Version>1.0.0</Version>\n <Title>Root Files</Title>\n <Publisher>Vendor</Publisher>\n"
        " <MaintenanceToolName>Maint</MaintenanceToolName>\n <TargetDir>@HomeDir@/RootFiles</TargetDir>\n"
        + extra + "</Installer>\n";
}

// A package whose file comes from its data archive and whose script adds a step.
void makePackage(const QString &packages, const QString &name, const QByteArray &operation)
{
    writeFile(packages + '/' + name + "/meta/package.xml",
        "<?xml version=\"1.0\"?>\n<Package><DisplayName>" + name.toUtf8() + "</DisplayName>"
        "<Description>The package</Description><Version>1.0.0</Version><ReleaseDate>2024-05-01</ReleaseDate>"
        "<Script>installscript.qs</Script></Package>\n");
    // The script replaces the default createOperations() and therefore calls it first; without
    // that call the data archive would not be installed. The text in operation is pasted behind it
    // as script lines, and an empty one adds no step.
    writeFile(packages + '/' + name + "/meta/installscript.qs",
        "function Component() {}\nComponent.prototype.createOperations = function() {\n"
        "    component.createOperations();\n" + operation + "}\n");
    // The name is lowered for the file only: package "A" holds a.txt with "A data", which lands
    // directly in the target, where the tests look for a.txt and b.txt.
    writeFile(packages + '/' + name + "/data/" + name.toLower() + ".txt", name.toUtf8() + " data\n");
}

// Changes one entry, not what lies below it, and a link itself rather than what it points to. The
// group gets the same number as the user. Only root can give files away like this.
bool giveTo(const QString &path, uint uid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid_t(uid), gid_t(uid)) == 0;
}

// Adds the write bit for others to the mode already there, so 0644 becomes 0646 and 0755 becomes
// 0757. The owner stays root, which is why the expected sentence names root for these entries.
bool openToAll(const QString &path)
{
    struct stat status;
    const QByteArray encoded = QFile::encodeName(path);
    return ::stat(encoded.constData(), &status) == 0 && ::chmod(encoded.constData(), status.st_mode | S_IWOTH) == 0;
}

// "The file|folder <path>, owned by <owner>, can be changed by other users."
QString changeable(const QString &path, const QString &owner)
{
    // Whether it says file or folder is looked up on disk at the time of the call, so the entry
    // must still exist after the run. The three values are filled in by one arg() call, so a
    // percent sign in a path is not taken for a placeholder.
    return QString("The %1 %2, owned by %3, can be changed by other users.")
        .arg(QFileInfo(path).isDir() ? "folder" : "file", path, owner);
}

// A step whose undo writes a mark, into root's folder when root undoes it.
QByteArray markOnUndo(const QString &mark)
{
    // Installing runs /bin/true and leaves no trace; only the undo touches the mark. A mark on
    // disk therefore shows that the stored undo was run.
    return "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", \"/usr/bin/touch\", \""
        + mark.toUtf8() + "\");\n";
}

} // namespace

// Root's runs take no stored operations, records, resources, code, control script or
// repository from a file or folder that another local user ("nobody") owns or may write,
// or that lies in such a folder: they refuse, naming it and its owner, before anything is
// removed or run. The same run of a user over the user's own files is not affected.
class tst_RootFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_installer; // root's, online, with root's repository "repo" configured
    // Goes up with each rowBase() call and is not reset between test functions, so no two rows
    // share a folder.
    int m_row = 0;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // A folder of the row's own, open to all, sticky, as the system's temporary folder is.
    QString rowBase()
    {
        const QString base = path(QStringLiteral("row%1").arg(++m_row));
        // The modes are set with chmod because those of mkpath() depend on the umask. With the
        // sticky bit, others may add entries to the folder but not rename or remove root's, so
        // root's own files in it are still accepted. A mark inside rootonly, at 0700, can only
        // come from a run of root's.
        if (!QDir().mkpath(base + "/home") || !QDir().mkpath(base + "/tmp") || !QDir().mkpath(base + "/rootonly")
            || ::chmod(QFile::encodeName(base).constData(), 01777) != 0
            || ::chmod(QFile::encodeName(base + "/rootonly").constData(), 0700) != 0) {
            // QVERIFY returns without a value and so cannot be used in a function that returns a
            // string; the helpers that do so end the whole program instead.
            qFatal("cannot lay out the row's folder");
        }
        return base;
    }

    // No change of user is needed here: initTestCase() skips the tests unless this process is
    // root, and the child inherits that.
    static Run runAsRoot(const QString &base, const QString &program, const QStringList &arguments,
        const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QProcessEnvironment environment = environmentWithin(base);
        // Inserted last, so a variable in extra wins over the one environmentWithin() has set.
        for (const QString &name : extra.keys())
            environment.insert(name, extra.value(name));
        return runProgram(program, arguments, environment);
    }

    // A run of nobody's with its home, cache and temporary files in base/atk.
    static Run runAsNobody(const QString &base, const QString &program, const QStringList &arguments)
    {
        // base/atk has to be laid out beforehand with a home and tmp that nobody may write, by
        // makeNobodysFolder() or by the row's entries.
        return runProgram("setpriv", asUser(Nobody, program, arguments), environmentWithin(base + "/atk"));
    }

    bool makeNobodysFolder(const QString &base)
    {
        // Each entry reads path=mode@owner. At 0755 others can enter atk but only nobody can add
        // to it, while its home and tmp are closed to other users.
        return OwnedEntries::make(base, "atk=0755@nobody atk/home=0700@nobody atk/tmp=0700@nobody");
    }

    // Root's installation of A into base/opt/app.
    QString install(const QString &base)
    {
        const Run run = runAsRoot(base, m_installer,
            { "install", "A", "--root", base + "/opt/app", "--accept-licenses", "--confirm-command" });
        // The file is checked besides the exit code, so that a later "nothing was removed" is not
        // said of a target that never held it.
        if (run.exitCode != 0 || !QFileInfo::exists(base + "/opt/app/a.txt"))
            qFatal("root's installation failed: %s", qPrintable(run.output));
        return base + "/opt/app";
    }

    // The name serves for both the bundle and the program in it: "Inst" gives
    // folder/Inst.app/Contents/MacOS/Inst, which is the path returned.
    QString makeInstaller(const QString &folder, const QByteArray &configExtra, const QString &name,
        const QString &packages)
    {
        writeFile(folder + "/config/config.xml", config(configExtra));
        if (!ArchiveTest::run(buildProgram("packforge"), { "-c", folder + "/config/config.xml", "-p", packages,
                "--online-only", folder + '/' + name }, folder)) {
            qFatal("packforge failed");
        }
        return folder + '/' + name + ".app/Contents/MacOS/" + name;
    }

    QString makeRepository(const QString &packages, const QString &repository)
    {
        if (!ArchiveTest::run(buildProgram("repositorygen"), { "-p", packages, repository }, m_dir.path()))
            qFatal("repositorygen failed");
        return repository;
    }

private slots:
    void initTestCase()
    {
        // Both are needed: root to give entries away, and setpriv to start programs as nobody.
        if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs root and setpriv to act as another user");
        // QTemporaryDir creates its folder with mode 0700, which nobody could not pass through,
        // yet the rows run programs as that user below it.
        QVERIFY(OwnedEntries::makeSharedBase(m_dir));
        makePackage(path("packages"), "A", QByteArray());
        // B is not installed by install(); it waits in the repository for the rows in which the
        // maintenance tool adds a component.
        makePackage(path("packages"), "B", QByteArray());
        makeRepository(path("packages"), path("repo"));
        // The address of the shared repository goes into the installer's configuration, so
        // path("repo") has to stay in place and in root's hands for all rows.
        m_installer = makeInstaller(path("installer"), " <RemoteRepositories><Repository><Url>"
                + QUrl::fromLocalFile(path("repo")).toString().toUtf8() + "</Url></Repository></RemoteRepositories>\n",
            "Inst", path("packages"));
    }

    // What root's maintenance tool takes its operations, records, resources and code
    // from, another user's (or writable by all): purge and install refused, nothing changed.
    void maintenanceFiles_data()
    {
        QTest::addColumn<QString>("entry"); // below the target
        QTest::addColumn<bool>("writableByAll"); // else given to nobody
        QTest::addColumn<QString>("command");

        const QStringList entries { "Maint.dat", "components.xml", "Maint.ini", "installerResources",
            "installerResources/A", "Maint.app/Contents/Resources", "Maint.app/Contents/Resources/installer.dat",
            "Maint.app/Contents/MacOS/Maint" };
        for (const QString &entry : entries) {
            // Eight entries with two commands each give 16 rows. The column takes a QString, and
            // the stream operator makes one from the char pointer.
            for (const char *command : { "purge", "install" })
                QTest::addRow("%s of another user, %s", qPrintable(entry), command) << entry << false << command;
        }
        QTest::newRow("Maint.dat writable by all, purge") << "Maint.dat" << true << "purge";
        QTest::newRow("components.xml writable by all, install") << "components.xml" << true << "install";
        // With an empty entry nothing is changed and the same commands must succeed, which ties
        // the refusals in the other rows to the changed entry.
        QTest::newRow("root's own, purge") << "" << false << "purge";
        QTest::newRow("root's own, install") << "" << false << "install";
    }

    void maintenanceFiles()
    {
        QFETCH(QString, entry);
        QFETCH(bool, writableByAll);
        QFETCH(QString, command);

        const QString base = rowBase();
        const QString target = install(base);
        const QString changed = target + '/' + entry;
        // Done after the installation, so that root's installer has written everything itself and
        // just this one entry differs. For a folder, the files inside remain root's.
        if (!entry.isEmpty())
            QVERIFY2(writableByAll ? openToAll(changed) : giveTo(changed, Nobody), qPrintable(changed));
        // Taken after the owner or mode was changed, so the later comparison shows only what the
        // run itself did.
        const auto before = ArchiveTest::snapshot(target);

        // Purge would remove files and install would add b.txt, so either command would alter the
        // snapshot if it were carried out.
        const QStringList arguments = command == "purge" ? QStringList { "purge", "--confirm-command" }
                                                          : QStringList { "install", "B", "--confirm-command" };
        const Run run = runAsRoot(base, target + "/Maint.app/Contents/MacOS/Maint", arguments);
        if (entry.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            // After install both a.txt and b.txt are there; after purge neither is.
            QCOMPARE(QFileInfo::exists(target + "/b.txt"), command == "install");
            QCOMPARE(QFileInfo::exists(target + "/a.txt"), command == "install");
            return;
        }
        QVERIFY2(run.exitCode == 1, qPrintable(run.output));
        // An entry opened to all still belongs to root, so the sentence names root there and
        // nobody where the entry was given away.
        QVERIFY2(run.output.contains(changeable(changed, writableByAll ? "root" : "nobody")), qPrintable(run.output));
        QCOMPARE(ArchiveTest::snapshot(target), before);
    }

    // Another user installs a product of the same name into its own folder, with a step
    // whose undo writes into a folder only root may write, and puts its data file in
    // place of root's: root's purge runs none of it and removes nothing.
    void replacedDataFile()
    {
        const QString base = rowBase();
        const QString target = install(base);
        QVERIFY(makeNobodysFolder(base));
        // Nobody cannot write into rootonly, so the mark can appear only if root's purge runs the
        // undo step of the other product.
        const QString mark = base + "/rootonly/undone";
        // Built by the other user, as that user.
        const QString atk = base + "/atk";
        QVERIFY(runAsNobody(base, "mkdir", { atk + "/packages" }).exitCode == 0);
        const QString packages = atk + "/packages";
        makePackage(packages, "A", markOnUndo(mark));
        QVERIFY(runAsNobody(base, "mkdir", { atk + "/repo" }).exitCode == 0);
        // makePackage() wrote these files from this process, as root; they are handed over so that
        // the packages are nobody's own, as a build by that user would have them.
        QVERIFY(QProcess::execute("chown", { "-R", "65534:65534", packages }) == 0);
        Run run = runAsNobody(base, buildProgram("repositorygen"), { "-p", packages, atk + "/repo/r" });
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY(runAsNobody(base, "mkdir", { atk + "/config" }).exitCode == 0);
        const QString atkConfig = atk + "/config/config.xml";
        QVERIFY(writeFile(atkConfig, config(" <RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(atk + "/repo/r").toString().toUtf8() + "</Url></Repository></RemoteRepositories>\n")));
        QVERIFY(giveTo(atkConfig, Nobody));
        // The build tree may lie below a folder the other user cannot enter.
        QString templateCopy;
        QVERIFY(copyForEveryone(buildProgram("template/pivra"), atk, &templateCopy));
        run = runAsNobody(base, buildProgram("packforge"), { "-c", atkConfig, "-p", packages, "-t",
            templateCopy, "--online-only", atk + "/Evil" });
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        // This run is what writes a data file with the touch step in its undo; its own Execute
        // step is just /bin/true.
        run = runAsNobody(base, atk + "/Evil.app/Contents/MacOS/Evil",
            { "install", "A", "--root", atk + "/app", "--accept-licenses", "--confirm-command" });
        QVERIFY2(run.exitCode == 0 && QFileInfo::exists(atk + "/app/Maint.dat"), qPrintable(run.output));

        // QFile::copy() does not overwrite, so root's file has to go first. The copy is made by
        // root and belongs to root until the next line gives it away.
        QVERIFY(QFile::remove(target + "/Maint.dat") && QFile::copy(atk + "/app/Maint.dat", target + "/Maint.dat"));
        QVERIFY(giveTo(target + "/Maint.dat", Nobody));
        const auto before = ArchiveTest::snapshot(target);
        run = runAsRoot(base, target + "/Maint.app/Contents/MacOS/Maint", { "purge", "--confirm-command" });
        // The mark is checked before the exit code, so that a failure in which the foreign step
        // ran is reported as that.
        QVERIFY2(!QFileInfo::exists(mark), qPrintable(run.output));
        QVERIFY2(run.exitCode == 1, qPrintable(run.output));
        QVERIFY2(run.output.contains(changeable(target + "/Maint.dat", "nobody")), qPrintable(run.output));
        QCOMPARE(ArchiveTest::snapshot(target), before);
        // The swapped file comes from the installation in atk/app, so that folder has to be left
        // as it is too, not just root's target.
        QVERIFY(QFileInfo::exists(atk + "/app/a.txt"));
    }

    // What root names on the command line, or runs from: a control script, the installer's
    // own bundle and a local repository, each of another user's or in such a folder. The
    // script would run a command as root. A user's run over its own is not affected.
    void namedByRoot_data()
    {
        QTest::addColumn<QString>("entries"); // below the row's folder, see OwnedEntries::make()
        // namedByRoot() matches parts of this text, so its wording matters. "tool script@nobody"
        // starts with "tool", which installs first and runs the maintenance tool; it contains
        // "script", which passes the control script; and it ends in "@nobody", which gives the
        // refused entry away.
        QTest::addColumn<QString>("setup"); // what the row changes, see below
        // Where the setup ends in "@nobody" this is also the entry to give away; for "in atk" rows
        // it is the folder atk, since what lies in it is still root's.
        QTest::addColumn<QString>("refused"); // the entry named, below the row's folder; empty: installs
        QTest::addColumn<QString>("owner");

        QTest::newRow("control script of another user") << "" << "script@nobody" << "control.qs" << "nobody";
        QTest::newRow("root's control script in another user's folder")
            << "atk=0755@nobody" << "script in atk" << "atk" << "nobody";
        QTest::newRow("control script, maintenance tool") << "" << "tool script@nobody" << "control.qs" << "nobody";
        QTest::newRow("installer in another user's folder") << "atk=0755@nobody" << "installer in atk" << "atk"
                                                            << "nobody";
        QTest::newRow("installer.dat of another user")
            << "" << "installer.dat@nobody" << "Inst.app/Contents/Resources/installer.dat" << "nobody";
        QTest::newRow("installer program writable by all")
            << "" << "installer program writable" << "Inst.app/Contents/MacOS/Inst" << "root";
        QTest::newRow("temporary repository of another user") << "" << "repository@nobody" << "repo" << "nobody";
        QTest::newRow("root's temporary repository in another user's folder")
            << "atk=0755@nobody" << "repository in atk" << "atk" << "nobody";
        QTest::newRow("a file of another user in root's temporary repository")
            << "" << "Updates.xml@nobody" << "repo/Updates.xml" << "nobody";
        QTest::newRow("compressed repository of another user") << "" << "repo.zip@nobody" << "repo.zip" << "nobody";
        QTest::newRow("configured repository of another user")
            << "" << "configured repository@nobody" << "repo" << "nobody";
        QTest::newRow("root's own") << "" << "" << "" << "";
        QTest::newRow("a user's own") << "atk=0755@nobody atk/home=0700@nobody atk/tmp=0700@nobody"
                                      << "nobody's own" << "" << "";
    }

    void namedByRoot()
    {
        QFETCH(QString, entries);
        QFETCH(QString, setup);
        QFETCH(QString, refused);
        QFETCH(QString, owner);

        const QString base = rowBase();
        QVERIFY2(OwnedEntries::make(base, entries), qPrintable(entries));
        const bool nobodys = setup == "nobody's own";
        const bool tool = setup.startsWith("tool");
        // Picks the place for one kind of input. With "installer in atk", folder("installer") is
        // base/atk while folder("script") and folder("repository") stay at base, so only one input
        // is in nobody's folder.
        const auto folder = [&](const char *what) {
            return nobodys || setup == QLatin1String(what) + " in atk" ? base + "/atk" : base;
        };
        // A run of nobody's cannot write into rootonly, so its mark goes to its own folder.
        const QString mark = (nobodys ? base + "/atk" : base + "/rootonly") + "/ran";
        // For the tool, root's installation is made here, before any entry changes hands.
        // Otherwise this is only a path, and nothing exists there until the installer creates it.
        const QString target = tool ? install(base) : (nobodys ? base + "/atk" : base + "/opt") + "/app";
        const auto before = tool ? ArchiveTest::snapshot(target) : QMap<QString, QByteArray>();

        // Made by root, given to the other user where the row says so.
        const QString script = folder("script") + "/control.qs";
        // The command sits in the Controller constructor, so it runs as soon as the script is
        // loaded and its controller created.
        QVERIFY(writeFile(script, "function Controller() { installer.execute(\"/usr/bin/touch\", [\""
            + mark.toUtf8() + "\"]); }\n"));
        QString installer = m_installer;
        // The three "installer" setups and nobody's own run get a copy, as changing the shared
        // bundle would spoil the rows that follow. cp runs as root, so the copy is root's at
        // first.
        if (setup.startsWith("installer") || nobodys) {
            QVERIFY(QProcess::execute("cp", { "-R", path("installer/Inst.app"), folder("installer") }) == 0);
            installer = folder("installer") + "/Inst.app/Contents/MacOS/Inst";
        }
        QString repository = path("repo");
        if (setup.contains("repository") || setup.startsWith("Updates.xml") || nobodys) {
            QVERIFY(QProcess::execute("cp", { "-R", path("repo"), folder("repository") }) == 0);
            repository = folder("repository") + "/repo";
        }
        if (setup == "repo.zip@nobody") {
            QProcess zip;
            zip.setWorkingDirectory(path("repo"));
            // With -a, bsdtar takes the format from the .zip suffix. Packing "." from inside the
            // repository puts its files at the top of the archive, not below a folder.
            zip.start("bsdtar", { "-a", "-cf", base + "/repo.zip", "." });
            QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        }
        if (setup == "configured repository@nobody") {
            // The shared installer names path("repo"), so this row needs one of its own whose
            // configuration points to the row's copy.
            installer = makeInstaller(base + "/conf", " <RemoteRepositories><Repository><Url>"
                    + QUrl::fromLocalFile(repository).toString().toUtf8() + "</Url></Repository></RemoteRepositories>\n",
                "Conf", path("packages"));
        }
        if (nobodys) {
            // Handed over only once everything is in place, since the steps above create these
            // files as root.
            QVERIFY(QProcess::execute("chown", { "-R", "65534:65534", script, base + "/atk/Inst.app", repository })
                == 0);
        }
        // Just the named entry changes hands: for "repo" the files inside remain root's, and for
        // "repo/Updates.xml" the folder around it does.
        if (setup.endsWith("@nobody") && !setup.startsWith("configured"))
            QVERIFY(giveTo(base + '/' + refused, Nobody));
        if (setup == "configured repository@nobody")
            QVERIFY(giveTo(repository, Nobody));
        if (setup == "installer program writable")
            QVERIFY2(openToAll(base + '/' + refused), qPrintable(refused));

        // The script runs where nothing else is refused.
        const bool scripted = setup.contains("script") || refused.isEmpty();
        // In the rows that refuse an installer or a repository the script is left out, so the
        // script cannot be the cause of the refusal.
        QStringList arguments { "--accept-licenses", "--confirm-command" };
        if (scripted)
            arguments << "--script" << script;
        if (!tool) {
            // The row with the configured repository passes no repository option, so that the one
            // from the installer's configuration is used.
            arguments = QStringList { "install", "A", "--root", target } + arguments;
            if (setup == "repo.zip@nobody")
                arguments << "--install-compressed-repository" << base + "/repo.zip";
            else if (setup != "configured repository@nobody")
                arguments << "--set-temp-repository" << repository;
        }
        // The tool is only asked to list, a command that changes nothing itself, so a mark or a
        // changed target could only come from the script.
        const Run run = tool ? runAsRoot(base, target + "/Maint.app/Contents/MacOS/Maint", QStringList { "list" } + arguments)
                             : nobodys ? runAsNobody(base, installer, arguments) : runAsRoot(base, installer, arguments);
        if (refused.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            // The file shows that the installation was done and the mark that the script ran; a
            // run that silently ignored the script would fail here.
            QVERIFY2(QFileInfo::exists(target + "/a.txt") && QFileInfo::exists(mark), qPrintable(run.output));
            return;
        }
        QVERIFY2(run.exitCode == 1, qPrintable(run.output));
        QVERIFY2(run.output.contains(changeable(base + '/' + refused, owner)), qPrintable(run.output));
        // Without the script on the command line a missing mark proves nothing, so the check
        // counts only for scripted rows.
        QVERIFY2(!scripted || !QFileInfo::exists(mark), qPrintable(run.output));
        if (tool)
            QCOMPARE(ArchiveTest::snapshot(target), before);
        else
            QVERIFY2(!QFileInfo::exists(target), qPrintable(run.output));
    }

    // Root takes no file or folder from its environment that another user could change:
    // logging rules of another user have no effect, a list keeps root's entries.
    void environment_data()
    {
        QTest::addColumn<QString>("entries"); // below the row's folder, see OwnedEntries::make()
        QTest::addColumn<QString>("rules"); // a file of rules that turn the toolkit's debug output on
        QTest::addColumn<bool>("nobodysRules");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value"); // entries below the row's folder, ':' between them
        QTest::addColumn<QString>("refused"); // the entry the warning names; empty: none
        QTest::addColumn<QString>("seen"); // the value the run sees

        QTest::newRow("QT_LOGGING_CONF of another user") << "" << "rules.ini" << true << "QT_LOGGING_CONF"
                                                         << "rules.ini" << "rules.ini" << "";
        QTest::newRow("root's QT_LOGGING_CONF in another user's folder")
            << "atk=0755@nobody" << "atk/rules.ini" << false << "QT_LOGGING_CONF" << "atk/rules.ini" << "atk" << "";
        QTest::newRow("root's own QT_LOGGING_CONF") << "" << "rules.ini" << false << "QT_LOGGING_CONF" << "rules.ini"
                                                    << "" << "rules.ini";
        QTest::newRow("XDG_CONFIG_DIRS in another user's folder")
            << "atk=0755@nobody" << "atk/xdg/QtProject/qtlogging.ini" << false << "XDG_CONFIG_DIRS" << "atk/xdg"
            << "atk" << "";
        // The middle entry is dropped and the order of the others kept: data:atk:data2 is seen as
        // data:data2.
        QTest::newRow("XDG_DATA_DIRS, root's among them") << "data=0755 data2=0755 atk=0755@nobody" << "" << false
                                                         << "XDG_DATA_DIRS" << "data:atk:data2" << "atk"
                                                         << "data:data2";
        QTest::newRow("XDG_DATA_HOME of another user") << "atk=0755@nobody" << "" << false << "XDG_DATA_HOME" << "atk"
                                                       << "atk" << "";
        QTest::newRow("QT_QPA_FONTDIR of another user") << "atk=0755@nobody" << "" << false << "QT_QPA_FONTDIR"
                                                        << "atk" << "atk" << "";
        QTest::newRow("root's own XDG_DATA_DIRS") << "data=0755" << "" << false << "XDG_DATA_DIRS" << "data" << ""
                                                  << "data";
    }

    void environment()
    {
        QFETCH(QString, entries);
        QFETCH(QString, rules);
        QFETCH(bool, nobodysRules);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, refused);
        QFETCH(QString, seen);

        const QString base = rowBase();
        QVERIFY2(OwnedEntries::make(base, entries), qPrintable(entries));
        if (!rules.isEmpty()) {
            // Switches on the debug output of Qt's own logging categories, which makes it visible
            // in the output whether the run read this file.
            QVERIFY(writeFile(base + '/' + rules, "[Rules]\nqt.*.debug=true\n"));
            QVERIFY(!nobodysRules || giveTo(base + '/' + rules, Nobody));
        }
        // Puts the row's folder before each entry: "data:atk" becomes base/data:base/atk. An empty
        // list stays empty, so a dropped variable is expected as "seen: []".
        const auto below = [&base](const QString &list) {
            QStringList paths;
            for (const QString &entry : list.split(':', Qt::SkipEmptyParts))
                paths.append(base + '/' + entry);
            return paths.join(':');
        };
        const QString script = base + "/show.qs";
        // The script reports the variable from inside the run, after the program has sorted its
        // environment. The brackets make an empty value visible and keep a longer one from
        // matching.
        QVERIFY(writeFile(script, "function Controller() { console.log(\"seen: [\" + installer.environmentVariable(\""
            + variable.toUtf8() + "\") + \"]\"); }\n"));

        QProcessEnvironment extra;
        extra.insert(variable, below(value));
        const Run run = runAsRoot(base, m_installer,
            { "install", "A", "--root", base + "/opt/app", "--script", script, "--accept-licenses", "--confirm-command" },
            extra);
        // Unlike the files root names itself, a variable with such an entry does not stop the run:
        // it goes on without the entry and installs.
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY2(run.output.contains("seen: [" + below(seen) + "]"), qPrintable(run.output));
        if (refused.isEmpty()) {
            QVERIFY2(!run.output.contains("A run with administrator rights does not use"), qPrintable(run.output));
        } else {
            // In a list, the entry named is the one dropped.
            const QString dropped = base + '/' + (value.contains(':') ? refused : value);
            // The entry that can be changed and the one left out may differ: for XDG_CONFIG_DIRS
            // set to atk/xdg, the first sentence names base/atk and the second base/atk/xdg.
            const QString warning = changeable(base + '/' + refused, "nobody")
                + QString(" A run with administrator rights does not use the %1 %2 from %3.")
                      .arg(variable == "QT_LOGGING_CONF" ? "file" : "folder", dropped, variable);
            // The warning has to appear exactly once, neither missing nor repeated.
            QVERIFY2(run.output.count(warning) == 1, qPrintable(run.output));
        }
        // Qt's QML engine prints this line when its debug categories are on. It is expected just
        // in the row where a rules file exists and its variable is kept, root's own
        // QT_LOGGING_CONF; in the others it must be absent.
        QCOMPARE(run.output.contains("Qml GC memory allocation statistics"), !rules.isEmpty() && !seen.isEmpty());
    }
};

// Sets up a QCoreApplication rather than a GUI one, so the test needs no display.
QTEST_GUILESS_MAIN(tst_RootFiles)

#include "tst_rootfiles.moc"
