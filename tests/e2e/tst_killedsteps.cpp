/*
 * Runs a real installer and its maintenance tool as child processes, stops a run by a signal once
 * a chosen step's result shows in the target, and checks what the next run makes of it. Two
 * repository versions and one installer are built once; each data row then gets a fresh target,
 * and the link "repo" decides which version a run is offered. The scripts pause where STEP_PAUSE
 * tells them to, which gives the polling time to see the result. A failed QtTest check returns
 * only from the function it stands in, so callers of the comparing helpers ask currentTestFailed()
 * before they go on.
 */
#include "archivetestutils.h"
#include "killedrun.h"
#include "onlinerepository.h"
#include "programrun.h"

#include <QtCore/QDirIterator>
#include <QtTest/QtTest>

#include <memory>

#include <signal.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// The records of a journal (the format the system appends): their first bytes.
QList<char> journalKinds(const QString &path)
{
    const QByteArray bytes = readFile(path);
    QList<char> kinds;
    // The records start behind a header of 8 + 1 + 5 * 8 = 49 bytes. The position is signed on
    // purpose: for an empty or shorter file the remainder in the loop test is negative and the
    // list stays empty.
    qsizetype position = 8 + 1 + 5 * 8;
    while (bytes.size() - position >= 6) {
        // Six bytes come before each record: a big-endian 32-bit length and two more that are
        // skipped here unchecked. A record of length 10 at position 49 has its kind at 55, and the
        // next frame starts at 65.
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + position);
        // The journal may be read while the program still appends to it, so a record whose bytes
        // are not all there ends the walk. A length of zero ends it too, as there would be no
        // first byte to take.
        if (bytes.size() - position - 6 < qsizetype(length) || length == 0)
            break;
        kinds.append(bytes.at(position + 6));
        position += 6 + length;
    }
    return kinds;
}

// One line of text that names its version: versioned("tmpl", 2) gives "tmpl 2\n". Comparing a file
// with it tells at once which version wrote the file.
QByteArray versioned(const char *text, int version)
{
    return QByteArray(text) + ' ' + QByteArray::number(version) + '\n';
}

// Where each version's link points, below the target.
QString linkTargetOf(int version)
{
    // The versions point the link at different folders, so the link alone shows which version made
    // it. Both packages bring share/tmpl, so either target exists after an install.
    return version == 1 ? QStringLiteral("share") : QStringLiteral("share/tmpl");
}

} // namespace

// The steps of a script whose results are not archive entries: a CopyDirectory of
// a folder's content (its source written with a trailing separator), a CreateLink,
// an AppendFile and the component's licence. The real programs install, update
// and remove them; the test stops a run right after one of those steps, or once
// the update is recorded, and runs the next one. After it the listing agrees with
// the disk, the steps' results included, and the purge leaves only the user's file.
class tst_KilledSteps : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Empty until init() has run, so target() and what builds on it may be called only from then
    // on. Giving it a new folder deletes the one of the row before, with what was installed there;
    // m_dir lasts for the whole test.
    std::unique_ptr<QTemporaryDir> m_row;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString target() const { return m_row->filePath("target"); }
    QString maintenanceTool() const
    {
        // The name comes from MaintenanceToolName in the config.xml that initTestCase() writes;
        // the two have to change together.
        return target() + "/StepsMaintenance.app/Contents/MacOS/StepsMaintenance";
    }
    QString installer() const { return path("Online.app/Contents/MacOS/Online"); }

    // "steps" has the script; "wait" depends on it and, when the run is to be
    // stopped after the licence (the last step of "steps"), waits in a step of its own.
    bool makePackages(int version, const QString &packages, const QString &repository)
    {
        const QByteArray v = QByteArray::number(version);
        const QString steps = packages + "/steps";
        const QString wait = packages + "/wait";
        // Put into a script under an "if" without braces, so it must stay a single statement. It
        // keeps the result of the step before it on disk for five seconds while the test looks for
        // it; a run without STEP_PAUSE goes straight through.
        const QByteArray pause = "    component.addOperation(\"Execute\", \"/bin/sleep\", \"5\");\n";
        // The chain stops at the first write that fails, so repositorygen never works on half a
        // package tree. In the script the copy, the link and the append follow one another, so a
        // run stopped at "copied" has not made its link yet, and one stopped at "linked" has not
        // appended its line.
        return writeFile(steps + "/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package>\n"
                   " <DisplayName>steps</DisplayName>\n <Version>" + v + ".0.0</Version>\n"
                   " <ReleaseDate>2024-05-01</ReleaseDate>\n <Script>installscript.qs</Script>\n"
                   " <Licenses><License name=\"Steps\" file=\"license.txt\"/></Licenses>\n"
                   "</Package>\n")
            && writeFile(steps + "/meta/license.txt", versioned("licence", version))
            && writeFile(steps + "/meta/installscript.qs", "function Component() {}\n"
                   "Component.prototype.createOperations = function() {\n"
                   "    component.createOperations();\n"
                   "    var pause = installer.environmentVariable(\"STEP_PAUSE\");\n"
                   "    component.addOperation(\"CreateDesktopEntry\", \"@TargetDir@/steps.desktop\","
                   " \"Type=Application\\nName=steps " + v + "\");\n"
                   "    component.addOperation(\"Mkdir\", \"@TargetDir@/var\");\n"
                   "    component.addOperation(\"CopyDirectory\", \"@TargetDir@/share/tmpl/\","
                   " \"@TargetDir@/var/\");\n"
                   "    if (pause == \"copied\")\n" + pause
                   + "    component.addOperation(\"CreateLink\", \"@TargetDir@/current\","
                     " \"@TargetDir@/" + linkTargetOf(version).toUtf8() + "\");\n"
                   "    if (pause == \"linked\")\n" + pause
                   + "    component.addOperation(\"AppendFile\", \"@TargetDir@/many.log\","
                     " \"line " + v + "\\n\");\n"
                   "}\n")
            && writeFile(steps + "/data/share/tmpl/tmpl.txt", versioned("tmpl", version))
            && writeFile(steps + "/data/many.log", versioned("log", version))
            && writeFile(wait + "/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package>\n"
                   " <DisplayName>wait</DisplayName>\n <Version>" + v + ".0.0</Version>\n"
                   " <ReleaseDate>2024-05-01</ReleaseDate>\n <Script>installscript.qs</Script>\n"
                   " <Dependencies>steps</Dependencies>\n</Package>\n")
            && writeFile(wait + "/meta/installscript.qs", "function Component() {}\n"
                   "Component.prototype.createOperations = function() {\n"
                   "    component.createOperations();\n"
                   "    if (installer.environmentVariable(\"STEP_PAUSE\") == \"licensed\")\n"
                   + pause + "}\n")
            && writeFile(wait + "/data/wait-" + v + ".txt", versioned("wait", version))
            && ArchiveTest::run(OnlineRepository::program("repositorygen"),
                { "-p", packages, repository }, m_dir.path());
    }

    QProcessEnvironment environment() const { return environmentWithin(m_row->path()); }

    static QStringList unattended()
    {
        // With these no run should wait for an answer that nobody gives. A question can therefore
        // be answered without a trace in the exit code; a test that wants none asked has to look
        // at the output.
        return { "--accept-licenses", "--confirm-command", "--default-answer" };
    }

    Run runToEnd(const QString &program, const QStringList &arguments) const
    {
        Run run = runProgram(program, arguments + unattended(), environment(), 120000);
        // Checks on the output see just the last 4000 characters, the part where a failing run
        // says why it failed.
        run.output = run.output.right(4000);
        return run;
    }

    // Whether the step named by the moment has just put down what it makes in
    // version 2 (for "recorded": the update's record says it is complete).
    bool reached(const QString &moment) const
    {
        // An update starts with the results of version 1 in place, so that a file exists proves
        // nothing; its content has to be that of version 2.
        if (moment == QLatin1String("copied"))
            return readFile(target() + "/var/tmpl.txt") == versioned("tmpl", 2);
        if (moment == QLatin1String("linked")) {
            // symLinkTarget() gives an absolute path, hence the comparison with the full path
            // below the target.
            const QFileInfo link(target() + "/current");
            return link.isSymLink() && link.symLinkTarget() == target() + '/' + linkTargetOf(2);
        }
        if (moment == QLatin1String("licensed"))
            return readFile(target() + "/Licenses/license.txt") == versioned("licence", 2);
        // Put back by the next run: the earlier AppendFile performed again.
        if (moment == QLatin1String("backed up again"))
            return readFile(target() + "/many.log") == versioned("log", 1) + "line 1\n";
        const QString journal = target() + "/components.xml.aside/update.journal";
        // The folder that holds the journal goes once the update has cleaned up, so this moment
        // can pass between two looks; stoppedUpdate() tries again for that reason.
        return QFileInfo::exists(journal) && journalKinds(journal).contains(char(6));
    }

    // Starts the program, and sends it the signal once the moment is there; true
    // when it ended by the signal (or by itself after a signal that cancels).
    bool stopAt(const QString &program, const QStringList &arguments, const QString &moment,
        int signal, QString *log, int *exitCode) const
    {
        QProcessEnvironment environment = this->environment();
        // The name of the moment is also what the scripts compare STEP_PAUSE with. "recorded" lies
        // behind the scripts' steps, so nothing is set for it; "backed up again" is set but
        // matches no script, so that run does not pause.
        if (moment != QLatin1String("recorded"))
            environment.insert("STEP_PAUSE", moment);
        return stopProgramAt(program, arguments + unattended(), environment, moment,
            [&](const QByteArray &) { return reached(moment); },
            moment == QLatin1String("recorded") ? 0 : 1, signal, log, exitCode);
    }

    QMap<QString, int> listed(QString *log) const
    {
        const Run result = runToEnd(maintenanceTool(), { "list" });
        *log = result.output;
        // A failed listing becomes an entry that no expected map has, so the caller's comparison
        // fails and shows the log.
        if (result.exitCode != 0)
            return { { QStringLiteral("list failed"), 0 } };
        return majorVersions(listedVersions(result.output));
    }

    QStringList backupsOf(const QString &name) const
    {
        // Hidden and system entries are asked for as well, so a backup shows up whatever kind of
        // entry it is.
        return QDir(target()).entryList({ name + ".tmp.*" }, QDir::AllEntries | QDir::Hidden
            | QDir::System);
    }

    // Both components listed in the version, and every result of its steps on
    // disk as that version makes it; nothing of the other version.
    void compareListWithDisk(int version) const
    {
        QString log;
        const QMap<QString, int> names = listed(&log);
        QVERIFY2(names == (QMap<QString, int> { { "steps", version }, { "wait", version } }),
            qPrintable(log));
        QCOMPARE(readFile(target() + "/share/tmpl/tmpl.txt"), versioned("tmpl", version));
        QCOMPARE(readFile(target() + "/var/tmpl.txt"), versioned("tmpl", version));
        // Temporary or renamed copies, hidden ones included, would show here as a second name.
        QCOMPARE(QDir(target() + "/var").entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                     | QDir::Hidden), QStringList { "tmpl.txt" });
        QVERIFY2(!QFileInfo::exists(target() + "/tmpl"), "the folder itself was copied");
        const QFileInfo link(target() + "/current");
        QVERIFY2(link.isSymLink() && link.symLinkTarget() == target() + '/' + linkTargetOf(version),
            qPrintable(link.symLinkTarget()));
        QCOMPARE(QDir(target() + "/Licenses").entryList(QDir::Files | QDir::Hidden),
            QStringList { "license.txt" });
        QCOMPARE(readFile(target() + "/Licenses/license.txt"), versioned("licence", version));
        QVERIFY(readFile(target() + "/steps.desktop").endsWith("Name=steps " + QByteArray::number(version)
            + '\n'));
        // For version 2 this is "log 2\nline 2\n". A line appended twice, or one of version 1 that
        // was not taken out, breaks the equality.
        QCOMPARE(readFile(target() + "/many.log"), versioned("log", version)
                + "line " + QByteArray::number(version) + '\n');
        // One backup beside the file is accepted; a second would be left from a step that was done
        // again after the stop.
        QVERIFY2(backupsOf("many.log").size() <= 1, qPrintable(backupsOf("many.log").join(' ')));
        QCOMPARE(readFile(target() + "/wait-" + QString::number(version) + ".txt"),
            versioned("wait", version));
        // 3 - version is the other of the two: 2 for 1, and 1 for 2. The file name differs by
        // version, so nothing would overwrite a leftover.
        QVERIFY(!QFileInfo::exists(target() + "/wait-" + QString::number(3 - version) + ".txt"));
        QVERIFY(!QFileInfo::exists(target() + "/components.xml.aside"));
    }

    void purgeLeavesUsersFile() const
    {
        const Run purge = runToEnd(maintenanceTool(), { "purge" });
        // QDir::System makes the listing include links that lead nowhere. Without it a "current"
        // left behind after its folder was removed would go unseen.
        compareOnlyUsersFileLeft(target(), purge.exitCode, purge.output,
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    void useRepository(const QString &name)
    {
        // The configured address stays the same and the link below it is exchanged. remove() takes
        // away the link and not the repository, and has to come first because link() fails on a
        // name in use.
        QFile::remove(path("repo"));
        QVERIFY(QFile::link(path(name), path("repo")));
    }

    void installVersion(int version)
    {
        useRepository("repo" + QString::number(version));
        // Asking for "wait" brings in "steps" as its dependency.
        const Run install = runToEnd(installer(), { "--root", target(), "install", "wait" });
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makePackages(1, path("packages1"), path("repo1")));
        QVERIFY(makePackages(2, path("packages2"), path("repo2")));
        QVERIFY(QFile::link(path("repo1"), path("repo")));
        QVERIFY(writeFile(path("config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Steps"
            "</Name><Version>1.0</Version><MaintenanceToolName>StepsMaintenance"
            "</MaintenanceToolName><RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>\n"));
        // The packages reach a target from the repository at run time, so this one installer also
        // installs version 2 once the link points there.
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config.xml"),
            "-p", path("packages1"), "--online-only", path("Online") }, m_dir.path()));
    }

    void init()
    {
        m_row = std::make_unique<QTemporaryDir>(path("row-XXXXXX"));
        QVERIFY(m_row->isValid());
        QVERIFY(makeFoldersWithin(m_row->path()));
    }

    void stoppedUpdate_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("next");
        // A cancel puts the earlier steps back from their stored form.
        QTest::newRow("SIGINT copied, update") << "SIGINT" << "copied" << "update";
        QTest::newRow("SIGINT licensed, purge") << "SIGINT" << "licensed" << "purge";
        QTest::newRow("SIGTERM copied, update") << "SIGTERM" << "copied" << "update";
        QTest::newRow("SIGHUP linked, purge") << "SIGHUP" << "linked" << "purge";
        for (const char *moment : { "copied", "linked", "licensed" }) {
            for (const char *next : { "update", "purge" })
                QTest::addRow("SIGKILL %s, %s", moment, next) << "SIGKILL" << moment << next;
        }
        QTest::newRow("SIGKILL copied, update, SIGKILL") << "SIGKILL" << "copied"
                                                         << "update, SIGKILL";
        QTest::newRow("SIGKILL recorded, purge") << "SIGKILL" << "recorded" << "purge";
        QTest::newRow("SIGKILL recorded, update") << "SIGKILL" << "recorded" << "update";
    }

    void stoppedUpdate()
    {
        QFETCH(QString, stop);
        QFETCH(QString, moment);
        QFETCH(QString, next);
        installVersion(1);
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");

        QString log;
        int exitCode = -1;
        const QMap<QString, int> signalOf { { "SIGINT", SIGINT }, { "SIGTERM", SIGTERM },
            { "SIGHUP", SIGHUP }, { "SIGKILL", SIGKILL } };
        bool stopped = false;
        // Up to five attempts, but just for "recorded" and a log that says the moment never came.
        // That update went through, so version 1 is installed again and the user's file written
        // anew, to start from the same state as the first attempt.
        for (int attempt = 0; attempt < 5 && !stopped; ++attempt) {
            stopped = stopAt(maintenanceTool(), { "update" }, moment, signalOf.value(stop), &log,
                &exitCode);
            // Nothing waits after the record says complete: on a busy machine the update
            // may end between two looks. Then from 1.0 again.
            if (stopped || moment != QLatin1String("recorded") || !log.contains("never came"))
                break;
            QVERIFY2(runToEnd(maintenanceTool(), { "purge" }).exitCode == 0, qPrintable(log));
            QVERIFY(QFile::remove(target() + "/mine.txt"));
            installVersion(1);
            QVERIFY(writeFile(target() + "/mine.txt", "user data"));
            useRepository("repo2");
        }
        QVERIFY2(stopped, qPrintable(log));
        // A shutdown or a closed terminal cancels as Ctrl-C does.
        if (stop != QLatin1String("SIGKILL")) {
            // These signals can be caught, so the same run has to put version 1 back before it
            // ends, and this is checked before another run could do it. SIGKILL leaves that work
            // to the next run.
            QVERIFY2(exitCode == 3 && log.contains("Update aborted!"), qPrintable(log));
            compareListWithDisk(1);
            if (QTest::currentTestFailed())
                return;
        }
        if (next == QLatin1String("update, SIGKILL")) {
            // The second kill hits the recovery itself, after the earlier line was appended again.
            // The update below then starts from a half restored target and must not append that
            // line twice.
            QVERIFY2(stopAt(maintenanceTool(), { "update" }, "backed up again", SIGKILL, &log,
                         &exitCode), qPrintable(log));
            QVERIFY2(log.contains("Putting back"), qPrintable(log));
        }
        if (next.startsWith(QLatin1String("update"))) {
            const Run update = runToEnd(maintenanceTool(), { "update" });
            // After "recorded" the new version may already count as installed. A run that finds
            // nothing to update then passes whatever its exit code, and the comparison with
            // version 2 decides.
            QVERIFY2(update.exitCode == 0
                    || (moment == QLatin1String("recorded")
                        && update.output.contains("No updates available")),
                qPrintable(update.output));
            compareListWithDisk(2);
            if (QTest::currentTestFailed())
                return;
        }
        purgeLeavesUsersFile();
    }

    void killedInstallRunsAgain_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("copied") << "copied";
        QTest::newRow("linked") << "linked";
        QTest::newRow("licensed") << "licensed";
    }

    // The same command after a killed fresh install completes without a question.
    void killedInstallRunsAgain()
    {
        QFETCH(QString, moment);
        useRepository("repo2");
        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt(installer(), { "--root", target(), "install", "wait" }, moment, SIGKILL,
                     &log, &exitCode), qPrintable(log));
        const Run again = runToEnd(installer(), { "--root", target(), "install", "wait" });
        // --default-answer would settle the question silently, so the exit code alone would not
        // show that it was asked.
        QVERIFY2(again.exitCode == 0 && !again.output.contains("OverwriteTargetDirectory"),
            qPrintable(again.output));
        // Written only now, so that the second install meets nothing but what the killed one left.
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        compareListWithDisk(2);
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }
};

// Starts without a GUI application, so the test needs no display. The class is declared in this
// source file, which is why the moc output is included below it.
QTEST_GUILESS_MAIN(tst_KilledSteps)
#include "tst_killedsteps.moc"
