/*
 * Kills or cancels real maintenance tool runs at moments read from the target's files or the run's
 * output, sometimes damages what they left, and checks the next run. Packages, repositories and
 * the installer are built once; init() gives each row a new target and points "repo" at version 1,
 * and a test switches it to version 2 after installing. stopAt() brings about the interrupted
 * state, runToEnd() performs the recovering run, and compareListWithDisk() sets the listing
 * against the files. The helpers' checks return only from the helper, so tests ask
 * currentTestFailed() before they go on.
 */
#include "archivetestutils.h"
#include "killedrun.h"
#include "onlinerepository.h"
#include "programrun.h"

#include <QtCore/QDirIterator>
#include <QtTest/QtTest>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// "big" has enough files for the test to stop the update while its earlier
// version is half set aside; "desk" makes a desktop entry in its target and, from
// 2.0 on, waits in a later step; "other" and "extra" are small ("extra" is not
// installed at first).
constexpr int BigFiles = 600;
// Enough to notice a component that is missing or mixed. Just "big" has to keep the update busy:
// the moment "aside" waits for a third of its files, 600 / 3 = 200.
constexpr int SmallFiles = 5;
// Holds "extra" too, so that compareListWithDisk() also notices files of a component that should
// not be there.
const QStringList Components = { "big", "desk", "extra", "other" };

QString contentDirectory(const QString &name, int version)
{
    // The version is part of the folder name, as in "desk-2", so two versions share no content
    // path and a leftover folder gives itself away.
    return name + QLatin1Char('-') + QString::number(version);
}

QStringList filesOf(const QString &name, int version)
{
    QStringList files;
    const bool big = name == QLatin1String("big");
    for (int i = 0; i < (big ? BigFiles : SmallFiles); ++i) {
        // The files of "big" are spread over 20 folders of 30 each: number 45 of version 1 is
        // big-1/d05/f0045.txt. The literal "big-%d" has to agree with contentDirectory(), which
        // compareListWithDisk() uses to look for leftovers.
        files.append(big ? QString::asprintf("big-%d/d%02d/f%04d.txt", version, i % 20, i)
                         : QString::asprintf("%s/f%02d.txt",
                               qPrintable(contentDirectory(name, version)), i));
    }
    return files;
}

QByteArray contentOf(int version, const QString &file)
{
    // The path is part of the content, so a file put back under another file's name is noticed as
    // well as one of the wrong version.
    return QByteArray::number(version) + ".0.0 " + file.toUtf8() + '\n';
}

// The records of a journal (the format the system appends): their first bytes.
QList<char> journalKinds(const QString &path)
{
    const QByteArray bytes = readFile(path);
    QList<char> kinds;
    // The signed position makes the loop test fail at once for a missing or short file, which then
    // gives no kinds.
    qsizetype position = 8 + 1 + 5 * 8;
    while (bytes.size() - position >= 6) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + position);
        // A record still being written ends the walk, so a poll during the update counts whole
        // records only. Journal::parse() differs in one point: it keeps records of length zero,
        // which have no kind to give here.
        if (bytes.size() - position - 6 < qsizetype(length) || length == 0)
            break;
        kinds.append(bytes.at(position + 6));
        position += 6 + length;
    }
    return kinds;
}

// A journal taken apart: its header and its framed records, as the system writes them.
struct Journal
{
    QByteArray header;
    // The bodies alone, without their six bytes of frame. bytes() computes the frames anew, so a
    // record changed in this list gets a length and a checksum that fit it.
    QList<QByteArray> records;

    static Journal parse(const QByteArray &bytes)
    {
        // Checksums are not compared here, and an incomplete record at the end is dropped. Where a
        // damage has to keep the exact bytes of the file, damageRecord() therefore works on the
        // raw bytes and not on a parsed journal.
        Journal journal { bytes.left(8 + 1 + 5 * 8), {} };
        qsizetype position = journal.header.size();
        while (bytes.size() - position >= 6) {
            const quint32 length = qFromBigEndian<quint32>(bytes.constData() + position);
            if (bytes.size() - position - 6 < qsizetype(length))
                break;
            journal.records.append(bytes.mid(position + 6, length));
            position += 6 + length;
        }
        return journal;
    }

    static QByteArray framed(const QByteArray &record)
    {
        // Bytes 0 to 3 take the length and bytes 4 and 5 the checksum, both big-endian. The
        // checksum covers the body and not the length.
        QByteArray frame(6, '\0');
        qToBigEndian<quint32>(quint32(record.size()), frame.data());
        qToBigEndian<quint16>(qChecksum(record), frame.data() + 4);
        return frame + record;
    }

    QByteArray bytes() const
    {
        QByteArray all = header;
        for (const QByteArray &record : records)
            all += framed(record);
        return all;
    }

    // The first record with each stored operation's name and form changed as asked.
    void changeOperations(const std::function<void(QString *name, QString *xml)> &change)
    {
        QDataStream in(records.first());
        in.setVersion(QDataStream::Qt_6_4);
        quint8 kind = 0;
        qint32 count = 0;
        in >> kind >> count;
        QByteArray changed;
        QDataStream out(&changed, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << kind << count;
        for (qint32 i = 0; i < count; ++i) {
            QString name;
            QString xml;
            in >> name >> xml;
            change(&name, &xml);
            out << name << xml;
        }
        records.first() = changed + records.first().mid(in.device()->pos());
    }
};

// The steps of "desk" that lead out of the target or run a program, as an author
// writes them: chosen by OUTSIDE_STEP in the environment of the run that installs.
QByteArray stepsOfDesk(const QByteArray &version)
{
    // The version arrives in full, as "2.0.0"; the part before the first dot names the content
    // folder, here desk-2. Each choice writes "desk 2.0.0" somewhere, which is how
    // compareStepWithDisk() tells the versions apart. The two Execute steps carry their own undo
    // command, which removes step.txt; with OUTSIDE_STEP unset no step is added.
    return "    var step = installer.environmentVariable(\"OUTSIDE_STEP\");\n"
           "    if (step == \"home\") {\n"
           "        component.addOperation(\"Mkdir\", \"@HomeDir@/.local/share/applications\");\n"
           "        component.addOperation(\"CreateDesktopEntry\","
           " \"@HomeDir@/.local/share/applications/k.desktop\", \"Type=Application\\nName=desk "
        + version + "\");\n"
           "    } else if (step == \"sh\") {\n"
           "        component.addOperation(\"Execute\", \"sh\", \"-c\", \"echo desk " + version
        + " > @TargetDir@/step.txt\", \"UNDOEXECUTE\", \"rm\", \"@TargetDir@/step.txt\");\n"
           "    } else if (step == \"program\") {\n"
           "        component.addOperation(\"Execute\", \"@TargetDir@/desk-"
        + version.left(version.indexOf('.')) + "/bin/x\", \"@TargetDir@/step.txt\", \"desk "
        + version + "\", \"UNDOEXECUTE\", \"rm\", \"@TargetDir@/step.txt\");\n"
           "    }\n";
}

int signalNamed(const QString &name)
{
    if (name == QLatin1String("SIGTERM"))
        return SIGTERM;
    if (name == QLatin1String("SIGHUP"))
        return SIGHUP;
    if (name == QLatin1String("SIGINT"))
        return SIGINT;
    // Names other than the three above end up here, so a row has to spell its signal exactly.
    return SIGKILL;
}

} // namespace

// The real maintenance tool's update of three components stopped from outside
// at moments the test picks by watching the target: while the earlier version
// is being set aside, in a step after a desktop entry was written, and once the
// new versions are recorded. Each stop is followed by one next run; after it the
// listing agrees with the disk file by file, nothing of the stopped run is left,
// and the purge leaves only the user's files.
class tst_KilledUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced by init() before each row, which deletes the previous row's folder. The target, the
    // child's home and the folders that tests move away lie in it, so none of them outlives its
    // row.
    std::unique_ptr<QTemporaryDir> m_row;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString target() const { return m_row->filePath("target"); }
    // Where an update keeps the files of the earlier version and its journal until it is done.
    // That this folder exists is the sign of an unfinished update, for the moments in stopAt() as
    // well as for the final checks.
    QString aside() const { return target() + "/components.xml.aside"; }
    QString maintenanceTool() const
    {
        return target() + "/KilledMaintenance.app/Contents/MacOS/KilledMaintenance";
    }

    // appending: "other" also appends a line to user.conf in its target.
    bool makePackages(int version, const QString &packages, const QString &repository,
        bool appending = false)
    {
        const QByteArray versionText = QByteArray::number(version) + ".0.0";
        for (const QString &name : Components) {
            const QString root = packages + '/' + name;
            const bool desk = name == QLatin1String("desk");
            if (appending && name == QLatin1String("other")
                && !writeFile(root + "/meta/installscript.qs", "function Component() {}\n"
                    "Component.prototype.createOperations = function() {\n"
                    "    component.createOperations();\n"
                    "    component.addOperation(\"AppendFile\", \"@TargetDir@/user.conf\","
                    " \"other " + versionText + "\\n\");\n}\n")) {
                return false;
            }
            // The Script element has to be there exactly when an installscript.qs is written, so
            // its condition repeats those of the two script writes: "desk" in any case, "other"
            // only when appending.
            if (!writeFile(root + "/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package>\n"
                    " <DisplayName>" + name.toUtf8() + "</DisplayName>\n <Version>" + versionText
                    + "</Version>\n <ReleaseDate>2024-05-01</ReleaseDate>\n"
                    + (desk || (appending && name == QLatin1String("other"))
                              ? " <Script>installscript.qs</Script>\n" : "")
                    + "</Package>\n")) {
                return false;
            }
            // The sleep comes last and from version 2 on. It holds the update open for two seconds
            // after the desktop entry was written, long enough for the test to see the entry;
            // installs of version 1 do not wait.
            if (desk && !writeFile(root + "/meta/installscript.qs", "function Component() {}\n"
                    "Component.prototype.createOperations = function() {\n"
                    "    component.createOperations();\n"
                    "    component.addOperation(\"CreateDesktopEntry\", \"@TargetDir@/k.desktop\","
                    " \"Type=Application\\nName=desk " + versionText + "\");\n"
                    + stepsOfDesk(versionText)
                    + (version > 1 ? "    component.addOperation(\"Execute\", \"/bin/sleep\","
                                     " \"2\");\n" : "")
                    + "}\n")) {
                return false;
            }
            // A program of its own, run from the target by one of the steps.
            if (desk) {
                const QString program = root + "/data/" + contentDirectory(name, version) + "/bin/x";
                // The program writes its second argument into the file named by the first. The
                // execute bits have to be set before repositorygen runs below, as it packs the
                // data folder the way it finds it.
                if (!writeFile(program, "#!/bin/sh\necho \"$2\" > \"$1\"\n")
                    || !QFile::setPermissions(program, QFile::permissions(program)
                        | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)) {
                    return false;
                }
            }
            for (const QString &file : filesOf(name, version)) {
                if (!writeFile(root + "/data/" + file, contentOf(version, file)))
                    return false;
            }
        }
        return ArchiveTest::run(OnlineRepository::program("repositorygen"),
            { "-p", packages, repository }, m_dir.path());
    }

    // The step of "desk" the row's runs write (see stepsOfDesk), none when empty.
    QString m_step;

    QProcessEnvironment environment() const
    {
        // Both the install and the update read OUTSIDE_STEP when they create their operations, so
        // a test has to set m_step before its first run and leave it alone afterwards.
        QProcessEnvironment environment = environmentWithin(m_row->path());
        if (!m_step.isEmpty())
            environment.insert("OUTSIDE_STEP", m_step);
        return environment;
    }

    // The same path that stepsOfDesk() writes as @HomeDir@/.local/share/applications/k.desktop,
    // with the row's own folder "home" as the child's home. It lies outside the target, so a look
    // at the target alone would miss it.
    QString homeEntry() const { return m_row->filePath("home/.local/share/applications/k.desktop"); }

    // What the row's step of "desk" left, as the listed version of "desk" wrote it.
    void compareStepWithDisk(int version) const
    {
        // Version 0 means that "desk" is no longer installed: the expected text is then empty and
        // the file must not exist. Otherwise finding the text is enough, since a desktop entry has
        // other lines around it.
        const QByteArray expected = version == 0 ? QByteArray()
            : "desk " + QByteArray::number(version) + ".0.0";
        const QString written = m_step == QLatin1String("home") ? homeEntry()
                                                                : target() + "/step.txt";
        if (m_step.isEmpty())
            return;
        const QByteArray content = readFile(written);
        QVERIFY2(expected.isEmpty() ? !QFileInfo::exists(written) : content.contains(expected),
            qPrintable(written + ": " + content));
    }

    static QStringList unattended()
    {
        return { "--accept-licenses", "--confirm-command", "--default-answer" };
    }

    QPair<int, QString> runToEnd(const QString &program, const QStringList &arguments) const
    {
        const Run run = runProgram(program, arguments + unattended(), environment(), 120000);
        // Just the last 4000 characters are kept. Tests that look for a message which may come
        // early in a long update, such as "Putting back", call runProgram() themselves and search
        // the whole output.
        return { run.exitCode, run.output.right(4000) };
    }

    int filesAside() const
    {
        int count = 0;
        // Counts at any depth, the journal included, and gives 0 when the folder does not exist.
        // It is called while the program moves files in or out, so the number is right only for
        // that instant.
        QDirIterator it(aside(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }

    // Starts the program and sends it the signal once the moment is there (in the
    // target, or in its output for "recovering"); true when it ended by the signal
    // or by itself after it. *log gets its output, *exitCode its code.
    bool stopAt(const QStringList &arguments, const QString &moment, int signal, QString *log,
        int *exitCode, bool wizard = false) const
    {
        QProcessEnvironment environment = this->environment();
        // The wizard needs a platform plugin, and "offscreen" lets it run without a display. A
        // control script presses its buttons, so it does not get the console options that answer
        // questions.
        if (wizard)
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        // Lives outside the lambda because it has to survive from one look to the next: a falling
        // count can be noticed only against the highest one seen before.
        int mostAside = 0;
        const QString journal = aside() + "/update.journal";
        const auto reached = [&](const QByteArray &output) {
            // Read from the output, since on disk a recovery that has just begun looks like the
            // stopped update it follows. The other moments are read from the files.
            if (moment == QLatin1String("recovering"))
                return output.contains("Putting back") || output.contains("Completing the update");
            // At 200 files the set-aside is well under way, while most of "big" is still in its
            // place, so the stop leaves an earlier version split between two folders.
            if (moment == QLatin1String("aside"))
                return QFileInfo::exists(aside()) && filesAside() >= BigFiles / 3;
            if (moment == QLatin1String("aside gone"))
                return !QFileInfo::exists(aside());
            if (moment == QLatin1String("line taken out")) {
                // The update has undone version 1's AppendFile but is not finished, so putting
                // that version back means appending the line again.
                return QFileInfo::exists(aside())
                    && !readFile(target() + "/user.conf").contains("other 1.0.0");
            }
            // The entry has the same name in both versions and exists from the install on, so only
            // its content shows that the update has written it.
            if (moment == QLatin1String("after a desktop entry"))
                return readFile(target() + "/k.desktop").contains("Name=desk 2.0.0");
            // Recorded: the update's record says so, or what it set aside is being removed.
            if (QFileInfo::exists(journal) && journalKinds(journal).contains(char(6)))
                return true;
            if (!QFileInfo::exists(aside()))
                return false;
            // The journal may be gone before a look finds the mark in it, so a shrinking folder
            // counts as well. It must have held at least 600 files, and the last file of version
            // 2, big-2/d19/f0599.txt, must be in place; this tells the cleaning up from a
            // put-back, which empties the folder too.
            const int count = filesAside();
            mostAside = std::max(mostAside, count);
            return mostAside >= BigFiles && count < mostAside
                && QFileInfo::exists(target() + '/' + filesOf("big", 2).last());
        };
        return stopProgramAt(maintenanceTool(), wizard ? arguments : arguments + unattended(),
            environment, moment, reached, moment == QLatin1String("recorded") ? 0 : 1, signal, log,
            exitCode);
    }

    QMap<QString, int> listed(QString *log) const
    {
        const QPair<int, QString> result = runToEnd(maintenanceTool(), { "list" });
        *log = result.second;
        // No expected map has this entry, so a listing that failed cannot pass for an empty
        // installation.
        if (result.first != 0)
            return { { QStringLiteral("list failed"), 0 } };
        return majorVersions(listedVersions(result.second));
    }

    // Every entry of the target with its size and time (the log of runs aside):
    // what a look must not change.
    QStringList snapshot() const
    {
        // The time in milliseconds shows a file that was rewritten with the same bytes. Each line
        // starts with the path and a space, which stoppedUpdate() relies on to pick out the lock,
        // and the lines are sorted because the iterator promises no order.
        QStringList entries;
        QDirIterator it(target(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
            | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.fileName() == QLatin1String("InstallationLog.txt"))
                continue;
            entries.append(info.filePath() + ' ' + QString::number(info.size()) + ' '
                + QString::number(info.lastModified().toMSecsSinceEpoch()));
        }
        entries.sort();
        return entries;
    }

    // The listing is what is expected, every file of each listed version is there
    // with that version's content, and nothing of another version, of an unlisted
    // component or of a stopped run is left.
    void compareListWithDisk(const QMap<QString, int> &expected) const
    {
        QString log;
        const QMap<QString, int> names = listed(&log);
        QVERIFY2(names == expected, qPrintable(log));
        // A listing can have the right versions and still warn about missing files; after a
        // recovery neither warning may appear.
        QVERIFY2(!log.contains("installation seems to be corrupted")
                && !log.contains("is listed as installed, but"), qPrintable(log));
        for (const QString &name : Components) {
            for (int version = 1; version <= 2; ++version) {
                // A component that is not listed has the value 0 here, which is neither 1 nor 2,
                // so both of its folders have to be gone. For a listed one the folder of the other
                // version has to be gone.
                const bool present = names.value(name) == version;
                if (!present) {
                    const QString directory = target() + '/' + contentDirectory(name, version);
                    QVERIFY2(!QFileInfo::exists(directory), qPrintable(directory + " is left"));
                    continue;
                }
                for (const QString &file : filesOf(name, version)) {
                    QVERIFY2(readFile(target() + '/' + file) == contentOf(version, file),
                        qPrintable(file + " of the listed " + name));
                }
            }
        }
        const QByteArray entry = readFile(target() + "/k.desktop");
        QVERIFY2(entry.contains("Name=desk " + QByteArray::number(names.value("desk")) + ".0.0")
                == names.contains("desk"), entry.constData());
        // The checks above look at known paths; this one catches copies beside the desktop entry
        // and the set-aside folder itself, whose presence would make the next run start another
        // recovery.
        const QStringList top = QDir(target()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden);
        for (const QString &entryName : top) {
            QVERIFY2(!entryName.startsWith("k.desktop.") && entryName != "components.xml.aside",
                qPrintable(entryName + " is left"));
        }
    }

    void purgeLeavesUsersFile() const
    {
        const QPair<int, QString> purge = runToEnd(maintenanceTool(), { "purge" });
        compareOnlyUsersFileLeft(target(), purge.first, purge.second);
    }

    void useRepository(const QString &name)
    {
        // Installer and maintenance tool know the path "repo" alone, so exchanging this link is
        // what makes an update available. The old link has to go first, because link() does not
        // replace an existing name.
        QFile::remove(path("repo"));
        QVERIFY(QFile::link(path(name), path("repo")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makePackages(1, path("packages1"), path("repo1")));
        QVERIFY(makePackages(2, path("packages2"), path("repo2")));
        // These two differ from repo1 and repo2 only in the line that "other" appends to
        // user.conf. diskFullDuringPutBack() needs a step whose put-back takes room on the disk.
        QVERIFY(makePackages(1, path("packages1a"), path("repo1a"), true));
        QVERIFY(makePackages(2, path("packages2a"), path("repo2a"), true));
        QVERIFY(QFile::link(path("repo1"), path("repo")));
        QVERIFY(writeFile(path("config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Killed"
            "</Name><Version>1.0</Version><MaintenanceToolName>KilledMaintenance"
            "</MaintenanceToolName><RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>\n"));
        // Made from the packages of version 1 but with --online-only: what a run installs comes
        // from wherever the link "repo" points at that time.
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config.xml"),
            "-p", path("packages1"), "--online-only", path("Online") }, m_dir.path()));
    }

    void init()
    {
        // A step chosen by an earlier test would otherwise go into this row's packages through the
        // environment. In the same way the link goes back to version 1, since most tests leave it
        // at version 2 and the next install would then have nothing to update.
        m_step.clear();
        m_row = std::make_unique<QTemporaryDir>(path("row-XXXXXX"));
        QVERIFY(m_row->isValid());
        QVERIFY(makeFoldersWithin(m_row->path()));
        useRepository("repo1");
    }

    void stoppedUpdate_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("next");
        // A text behind "update, " names the signal that stops the recovering run. The others are
        // commands for the tool, split at their spaces, so "remove other" becomes a command and
        // its argument.
        const char *const nexts[] = { "remove other", "install extra", "update big",
            "update, SIGINT", "update", "purge" };
        // Three moments with six next runs each give 18 rows for SIGKILL. The rows below add a
        // second kill during the recovery and the signals that a program can catch.
        for (const char *moment : { "aside", "after a desktop entry", "recorded" }) {
            for (const char *next : nexts)
                QTest::addRow("SIGKILL %s, %s", moment, next) << "SIGKILL" << moment << next;
        }
        QTest::newRow("SIGKILL aside, update, SIGKILL") << "SIGKILL" << "aside" << "update, SIGKILL";
        QTest::newRow("SIGKILL after a desktop entry, update, SIGKILL")
            << "SIGKILL" << "after a desktop entry" << "update, SIGKILL";
        QTest::newRow("SIGKILL aside, update, SIGTERM") << "SIGKILL" << "aside" << "update, SIGTERM";
        QTest::newRow("SIGKILL aside, update, SIGHUP") << "SIGKILL" << "aside" << "update, SIGHUP";
        QTest::newRow("SIGTERM aside, update") << "SIGTERM" << "aside" << "update";
        QTest::newRow("SIGTERM after a desktop entry, purge") << "SIGTERM"
                                                              << "after a desktop entry" << "purge";
        QTest::newRow("SIGHUP aside, remove other") << "SIGHUP" << "aside" << "remove other";
        QTest::newRow("SIGHUP after a desktop entry, update") << "SIGHUP"
                                                              << "after a desktop entry" << "update";
    }

    void stoppedUpdate()
    {
        QFETCH(QString, stop);
        QFETCH(QString, moment);
        QFETCH(QString, next);
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");

        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt({ "update" }, moment, signalNamed(stop), &log, &exitCode), qPrintable(log));
        // Killed once the new versions are recorded, the update is as good as done;
        // stopped any other way, the earlier versions come back.
        const int kept = moment == QLatin1String("recorded") ? 2 : 1;
        if (stop != QLatin1String("SIGKILL")) {
            // A shutdown or a closed terminal cancels as Ctrl-C does.
            QVERIFY2(exitCode == 3 && log.contains("Update aborted!"), qPrintable(log));
            compareListWithDisk({ { "big", 1 }, { "desk", 1 }, { "other", 1 } });
            if (QTest::currentTestFailed())
                return;
        } else {
            // A look changes nothing but the killed run's lock, which goes, and says
            // what the next run will find.
            QStringList before = snapshot();
            const QString lock = target() + "/components.xml.lock";
            // The killed run could not take its lock away and the listing does, so the lock is
            // left out of what is expected afterwards. The space behind the name keeps other paths
            // that merely begin with it.
            before.erase(std::remove_if(before.begin(), before.end(), [&lock](const QString &entry) {
                return entry.startsWith(lock + ' ');
            }), before.end());
            const QMap<QString, int> names = listed(&log);
            QVERIFY2(names == (QMap<QString, int> { { "big", kept }, { "desk", kept },
                         { "other", kept } }), qPrintable(log));
            // A stop before the new versions were recorded has to be announced in the listing.
            // After that point the listing already shows version 2, and the notice is not asked
            // for.
            QVERIFY2(kept == 2 || log.contains("cut short"), qPrintable(log));
            QCOMPARE(snapshot(), before);
        }
        // The version from which the next run goes on. It is 2 only for a kill after the
        // recording: a cancelled update has put version 1 back itself, whatever the moment was.
        const int base = stop == QLatin1String("SIGKILL") ? kept : 1;

        QMap<QString, int> expected { { "big", base }, { "desk", base }, { "other", base } };
        if (next == QLatin1String("purge")) {
            purgeLeavesUsersFile();
            return;
        }
        if (next.startsWith(QLatin1String("update, "))) {
            const QString signal = next.section(' ', 1);
            // The signal goes out as soon as the run says that it recovers, so the recovery is hit
            // at its start and before any new update.
            QVERIFY2(stopAt({ "update" }, "recovering", signalNamed(signal), &log, &exitCode),
                qPrintable(log));
            // Going back and completing exclude each other: from version 1 the run must say that
            // it puts files back, from version 2 it must not.
            QVERIFY2(log.contains("Putting back") == (base == 1), qPrintable(log));
            // With the other signals the expected versions stay as they are: that run finishes its
            // recovery and stops without updating, so the comparison below wants the base version
            // and no set-aside folder.
            if (signal == QLatin1String("SIGKILL")) {
                // Killed while it puts back: the run after does it again, then updates.
                const QPair<int, QString> result = runToEnd(maintenanceTool(), { "update" });
                QVERIFY2(result.first == 0
                        || (base == 2 && result.second.contains("No updates available")),
                    qPrintable(result.second));
                expected = { { "big", 2 }, { "desk", 2 }, { "other", 2 } };
            }
        } else {
            const QPair<int, QString> result = runToEnd(maintenanceTool(), next.split(' '));
            // When the killed update was completed by this very run, nothing may be left to
            // update, and that message passes whatever the exit code is.
            QVERIFY2(result.first == 0
                    || (base == 2 && result.second.contains("No updates available")),
                qPrintable(result.second));
            // Each command changes just its own component on top of the recovered state. From base
            // 1, "install extra" leaves the three others at 1 and adds "extra" at 2, because the
            // repository offers version 2 by then.
            if (next == QLatin1String("remove other"))
                expected.remove("other");
            else if (next == QLatin1String("install extra"))
                expected.insert("extra", 2);
            else if (next == QLatin1String("update big"))
                expected.insert("big", 2);
            else
                expected = { { "big", 2 }, { "desk", 2 }, { "other", 2 } };
        }
        compareListWithDisk(expected);
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    void wizardUpdateStopped_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGHUP") << "SIGHUP";
    }

    // The wizard's update cancels on a shutdown or a closed terminal as on its
    // Cancel button: it puts the earlier versions back and closes.
    void wizardUpdateStopped()
    {
        QFETCH(QString, stop);
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");
        // Takes the wizard as far as the start of the update: choose the updater, go on twice,
        // commit. No page after that is answered, so what closes the wizard is the signal.
        QVERIFY(writeFile(m_row->filePath("update.qs"), "function Controller() {}\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    gui.findChild(gui.currentPageWidget(), \"UpdaterRadioButton\").checked = true;\n"
            "    gui.clickButton(buttons.NextButton);\n}\n"
            "Controller.prototype.ComponentSelectionPageCallback = function() {"
            " gui.clickButton(buttons.NextButton); }\n"
            "Controller.prototype.ReadyForInstallationPageCallback = function() {"
            " gui.clickButton(buttons.CommitButton); }\n"));
        QString log;
        int exitCode = -1;
        // The last argument makes it a wizard run. The moment is the same as for the console,
        // since both leave the same traces in the target.
        QVERIFY2(stopAt({ "--script", m_row->filePath("update.qs") }, "aside", signalNamed(stop),
                     &log, &exitCode, true), qPrintable(log));
        QVERIFY2(exitCode == 3, qPrintable(QString::number(exitCode) + log));
        compareListWithDisk({ { "big", 1 }, { "desk", 1 }, { "other", 1 } });
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    void outsideSteps_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("none") << QString();
        QTest::newRow("desktop entry in the home") << "home";
        QTest::newRow("Execute sh") << "sh";
        QTest::newRow("Execute of a program in the target") << "program";
    }

    // An update killed once its record was written, for a product whose earlier
    // version has a step that leads out of the target or runs a program: the next
    // update puts it back and updates it whole, and the purge removes all of it.
    void outsideSteps()
    {
        QFETCH(QString, step);
        // Set before the install, so that version 1 gets the step too; the recovery then has an
        // earlier step of this kind to deal with.
        m_step = step;
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        compareStepWithDisk(1);
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");
        QString log;
        int exitCode = -1;
        // At "aside" the files of version 1 are partly moved away. For "program" this may include
        // the very program that the step runs, so the recovery cannot count on finding it in its
        // place.
        QVERIFY2(stopAt({ "update" }, "aside", SIGKILL, &log, &exitCode), qPrintable(log));

        // Called directly to keep the whole output: "Putting back" may come long before the last
        // 4000 characters.
        const Run update = runProgram(maintenanceTool(), QStringList { "update" } + unattended(),
            environment(), 120000);
        QVERIFY2(update.exitCode == 0 && update.output.contains("Putting back"),
            qPrintable(update.output.right(3000)));
        compareListWithDisk({ { "big", 2 }, { "desk", 2 }, { "other", 2 } });
        compareStepWithDisk(2);
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
        // The purge check looks at the target alone; the desktop entry in the home has to be
        // looked for separately.
        compareStepWithDisk(0);
    }

private:
    // Every entry below a folder with the start of its content (the run's log and lock aside).
    static QStringList contents(const QString &folder)
    {
        // Unlike snapshot() this leaves out sizes and times and takes the first 32 bytes of a
        // file, as 64 hex digits. A file that was moved and came back unchanged counts as the
        // same, while changed text at its start shows. Links to folders are listed but not
        // entered.
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
            | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.fileName() == QLatin1String("InstallationLog.txt")
                || info.fileName() == QLatin1String("components.xml.lock")) {
                continue;
            }
            entries.append(info.filePath() + ' '
                + (info.isFile() ? QString::fromLatin1(readFile(info.filePath()).toHex().left(64))
                                 : QString(info.isDir() ? "dir" : "other")));
        }
        entries.sort();
        return entries;
    }

    void damageRecord(const QString &damage)
    {
        const QString journalPath = aside() + "/update.journal";
        const QByteArray bytes = readFile(journalPath);
        // The cases below count on a first record that is whole and of kind 1. Without this check
        // a journal cut by the kill itself would make a row test another damage than the one it
        // names.
        Journal journal = Journal::parse(bytes);
        QVERIFY2(!journal.records.isEmpty() && journal.records.first().startsWith('\x01'),
            qPrintable(damage));
        // The offset just behind the first record: with a body of 100 bytes it is 49 + 6 + 100 =
        // 155. "cut inside the first record" then keeps 105 bytes, so the length in the frame
        // promises more than is there.
        const qsizetype firstEnd = journal.header.size() + 6 + journal.records.first().size();
        QByteArray damaged;
        // Nothing to do: the empty array is written below and leaves a journal of no bytes.
        if (damage == QLatin1String("empty")) {
        } else if (damage == QLatin1String("cut inside the first record")) {
            damaged = bytes.left(firstEnd - journal.records.first().size() / 2);
        } else if (damage == QLatin1String("first byte changed")) {
            damaged = bytes;
            damaged[0] = char(damaged.at(0) ^ 0x20);
        } else if (damage == QLatin1String("missing") || damage == QLatin1String("a folder")) {
            QVERIFY(QFile::remove(journalPath));
            if (damage == QLatin1String("a folder"))
                QVERIFY(QDir().mkdir(journalPath));
            // Returns early, because the write at the end would create the file again or fail on
            // the folder.
            return;
        } else if (damage == QLatin1String("a huge count")) {
            // The count follows the kind byte, hence the offset 1. The journal is framed anew, so
            // length and checksum fit the changed record and a reader can stumble only over the
            // count itself.
            qToBigEndian<qint32>(0x7ffffff0, journal.records.first().data() + 1);
            damaged = journal.bytes();
        } else if (damage == QLatin1String("a bad checksum in a later mark")) {
            // At least one record has to follow the damaged one, to see that a reader copes with
            // marks behind a bad one.
            QVERIFY2(journal.records.size() > 2, qPrintable(QString::number(journal.records.size())));
            damaged = bytes;
            // Bytes 4 and 5 behind the first record's end are the checksum of the second. Flipping
            // one bit there leaves its length and body alone, so the records can still be told
            // apart.
            damaged[firstEnd + 5] = char(damaged.at(firstEnd + 5) ^ 0x01);
        } else if (damage.startsWith(QLatin1String("the last "))) {
            // Counting from 0, field 2 of "the last 20 bytes" is "20".
            const int cut = damage.section(' ', 2, 2).toInt();
            // The cut has to stay within the marks; if it reached the first record, the row would
            // belong to those that are refused.
            QVERIFY2(bytes.size() - cut > firstEnd, qPrintable(QString::number(bytes.size() - firstEnd)));
            damaged = bytes.left(bytes.size() - cut);
        } else if (damage == QLatin1String("all marks cut")) {
            damaged = bytes.left(firstEnd);
        }
        QVERIFY(writeFile(journalPath, damaged));
    }

private slots:
    void damagedRecord_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("refused");
        // In these rows the first record cannot be read or is not there at all, and the run has to
        // refuse.
        for (const char *damage : { "empty", "cut inside the first record", "first byte changed",
                 "missing", "a folder", "a huge count" }) {
            QTest::addRow("aside, %s", damage) << "aside" << damage << true;
        }
        // Here the first record stays whole and only later marks suffer, so the put-back has to
        // work.
        for (const char *damage : { "a bad checksum in a later mark", "the last 1 bytes",
                 "the last 20 bytes", "all marks cut" }) {
            QTest::addRow("aside, %s", damage) << "aside" << damage << false;
        }
        QTest::newRow("after a desktop entry, all marks cut")
            << "after a desktop entry" << "all marks cut" << false;
        QTest::newRow("after a desktop entry, the last 20 bytes")
            << "after a desktop entry" << "the last 20 bytes" << false;
    }

    // An update killed while it sets the earlier version aside, its record then
    // damaged as a power cut or another user may leave it, followed by an ordinary
    // run: what the folder holds goes back where the first record says whatever
    // marks are lost; a record that cannot be read changes nothing and says so, in
    // the run and in the listing.
    void damagedRecord()
    {
        QFETCH(QString, moment);
        QFETCH(QString, damage);
        QFETCH(bool, refused);
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        const QString outside = m_row->filePath("outside");
        // A file beside the target with the same relative path as one of "other" 1. Neither a
        // put-back nor a refusal may touch it.
        QVERIFY(writeFile(outside + "/other-1/f00.txt", "not the installation's"));
        useRepository("repo2");

        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt({ "update" }, moment, SIGKILL, &log, &exitCode), qPrintable(log));
        damageRecord(damage);
        if (QTest::currentTestFailed())
            return;
        // Taken after the damage, so that a difference found later comes from the tool and not
        // from damageRecord().
        const QStringList before = contents(target());
        const QStringList outsideBefore = contents(outside);

        const QPair<int, QString> next = runToEnd(maintenanceTool(), { "install", "extra" });
        if (!refused) {
            QVERIFY2(next.first == 0, qPrintable(next.second));
            // The interrupted update is taken back and not resumed: the three components are at 1
            // again, and only "extra" comes from version 2 of the repository.
            compareListWithDisk({ { "big", 1 }, { "desk", 1 }, { "extra", 2 }, { "other", 1 } });
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(contents(outside), outsideBefore);
            purgeLeavesUsersFile();
            return;
        }
        // The message has to come exactly once; a run that repeats it or goes on to try its own
        // work fails here.
        QVERIFY2(next.first != 0
                && next.second.count("Error : An update that an earlier run left unfinished set "
                                     "aside files of the earlier version in \""
                       + QDir::toNativeSeparators(aside()) + "\"") == 1,
            qPrintable(QString::number(next.first) + next.second.right(700)));
        QCOMPARE(contents(target()), before);
        QCOMPARE(contents(outside), outsideBefore);
        const QPair<int, QString> list = runToEnd(maintenanceTool(), { "list" });
        // A look still succeeds, but it must not promise a put-back that the next run would
        // refuse.
        QVERIFY2(list.first == 0 && list.second.contains("cannot be put back")
                && !list.second.contains("puts back"), qPrintable(list.second));
        // No file of the listed version is lost: each is in place or in the folder.
        const QStringList numbered = QDir(aside()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &name : { QString("big"), QString("desk"), QString("other") }) {
            for (const QString &file : filesOf(name, 1)) {
                // How far the update came before the kill differs from run to run, so each file is
                // searched in both places. Below a numbered folder it keeps the relative path it
                // had in the target.
                bool found = readFile(target() + '/' + file) == contentOf(1, file);
                for (const QString &place : numbered)
                    found = found || readFile(aside() + '/' + place + '/' + file) == contentOf(1, file);
                QVERIFY2(found, qPrintable(file + " is lost"));
            }
        }
    }

    void damagedRecordWayOut_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("again");
        QTest::newRow("update") << QStringList { "update" } << "run the update again";
        QTest::newRow("install extra") << QStringList { "install", "extra" }
                                       << "add or remove the components again";
        QTest::newRow("purge") << QStringList { "purge" } << "remove the installation again";
    }

    // A record that cannot be read names one way out, worded for the command the user
    // ran; done as written, the command then goes through whole and the purge after
    // it leaves nothing.
    void damagedRecordWayOut()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, again);
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");
        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt({ "update" }, "aside", SIGKILL, &log, &exitCode), qPrintable(log));
        damageRecord("first byte changed");
        if (QTest::currentTestFailed())
            return;

        const QPair<int, QString> refused = runToEnd(maintenanceTool(), command);
        // The whole sentence is compared, quotation marks and full stop included, so a change of
        // the tool's wording has to be made here as well.
        const QString wayOut = "To go on, move the folder out of \""
            + QDir::toNativeSeparators(target()) + "\" (it keeps the files set aside); then "
            + again + '.';
        QVERIFY2(refused.first != 0 && refused.second.contains(wayOut)
                && !refused.second.contains("numbered folder"),
            qPrintable(refused.second.right(1500)));
        // Does what the message says. Without that folder the target is simply an installation of
        // version 1 with files missing, and the command should no longer refuse.
        QVERIFY(QDir().rename(aside(), m_row->filePath("kept")));

        const QPair<int, QString> next = runToEnd(maintenanceTool(), command);
        QVERIFY2(next.first == 0, qPrintable(next.second));
        // Here the second run was itself the purge, so its result is checked directly and no tool
        // is left to ask for a listing.
        if (command.first() == QLatin1String("purge")) {
            compareOnlyUsersFileLeft(target(), next.first, next.second);
            return;
        }
        if (command.first() == QLatin1String("install")) {
            // Listed as they were, each component whose files are in the kept folder
            // with one warning that names some of them.
            QString listLog;
            QVERIFY2(listed(&listLog) == (QMap<QString, int> { { "big", 1 }, { "desk", 1 },
                         { "extra", 2 }, { "other", 1 } }), qPrintable(listLog));
            int lost = 0;
            for (const QString &name : { QString("big"), QString("desk"), QString("other") }) {
                const QStringList files = filesOf(name, 1);
                // Which components lost files depends on the instant of the kill, so it is read
                // from the disk and not assumed. The warning must then appear once for each of
                // these and for no other.
                const bool missing = std::any_of(files.cbegin(), files.cend(),
                    [this](const QString &file) { return !QFileInfo::exists(target() + '/' + file); });
                lost += missing ? 1 : 0;
                const QString warning = name + " 1.0.0 is listed as installed, but ";
                QVERIFY2(listLog.count(warning) == (missing ? 1 : 0), qPrintable(warning + '\n' + listLog));
                if (!missing)
                    continue;
                // What it names first is truly gone.
                const QRegularExpressionMatch named = QRegularExpression(
                    QRegularExpression::escape(warning) + "[^\n]* are missing: \"([^\"]+)\"")
                                                          .match(listLog);
                // The path in quotation marks is checked on the disk, so a warning that names a
                // file which is still there fails.
                QVERIFY2(named.hasMatch() && named.captured(1).startsWith(QDir::toNativeSeparators(target()))
                        && !QFileInfo::exists(named.captured(1)),
                    qPrintable(named.captured(1) + '\n' + listLog));
            }
            // The moment "aside" waited for 200 files, so at least one component has to miss some.
            // The limit of 100 lines fails a listing that names each missing file of "big" on a
            // line of its own.
            QVERIFY2(lost > 0 && listLog.count('\n') < 100, qPrintable(listLog));
            // The update puts them back whole.
            const QPair<int, QString> update = runToEnd(maintenanceTool(), { "update" });
            QVERIFY2(update.first == 0, qPrintable(update.second));
            compareListWithDisk({ { "big", 2 }, { "desk", 2 }, { "extra", 2 }, { "other", 2 } });
        } else {
            compareListWithDisk({ { "big", 2 }, { "desk", 2 }, { "other", 2 } });
        }
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    // A set-aside folder replaced by a link to a folder elsewhere is not followed,
    // wherever it leads; put back in its place as the refusal says, it is.
    void linkedAsideFolder()
    {
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");
        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt({ "update" }, "aside", SIGKILL, &log, &exitCode), qPrintable(log));
        const QString elsewhere = m_row->filePath("elsewhere");
        QVERIFY(QDir().rename(aside(), elsewhere));
        // The files stay reachable under the old path and their content is unchanged, so the link
        // is the one thing that can make the tool refuse.
        QVERIFY(QFile::link(elsewhere, aside()));
        const QStringList before = contents(target());
        const QStringList elsewhereBefore = contents(elsewhere);
        // contents() compares just the first 32 bytes of a file; a mark appended to the journal
        // would change only its end, so the journal is also compared in full.
        const QByteArray record = readFile(elsewhere + "/update.journal");

        for (const QStringList &command : { QStringList { "update" }, QStringList { "list" } }) {
            const QPair<int, QString> refused = runToEnd(maintenanceTool(), command);
            // Both commands must name the reason, but only the update may fail for it; the listing
            // still ends with 0.
            QVERIFY2((refused.first != 0) == (command.first() == QLatin1String("update"))
                    && refused.second.contains("never through a symbolic link")
                    && !refused.second.contains("Putting back"),
                qPrintable(refused.second.right(1500)));
            // The target's entries show the link itself and do not go through it, which is why the
            // folder it leads to is compared on its own.
            QCOMPARE(contents(target()), before);
            QCOMPARE(contents(elsewhere), elsewhereBefore);
            QCOMPARE(readFile(elsewhere + "/update.journal"), record);
        }
        // Removes the link and not the folder behind it; the name has to be free before the real
        // folder can return to it.
        QVERIFY(QFile::remove(aside()));
        QVERIFY(QDir().rename(elsewhere, aside()));
        const Run next = runProgram(maintenanceTool(), QStringList { "update" } + unattended(),
            environment(), 120000);
        QVERIFY2(next.exitCode == 0 && next.output.contains("Putting back"),
            qPrintable(next.output.right(3000)));
        compareListWithDisk({ { "big", 2 }, { "desk", 2 }, { "other", 2 } });
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    // A record whose marks cannot be written (an immutable file) stops the put-back
    // before its first step, which could otherwise be done twice; once it can be
    // written, the next run puts back and updates whole.
    void unwritableMarks()
    {
        // Setting the immutable flag takes root's rights; ordinary write permissions would not do,
        // because root may write regardless of them.
        if (::geteuid() != 0 || QStandardPaths::findExecutable("chattr").isEmpty())
            QSKIP("Needs root and chattr to make the record immutable.");
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");
        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt({ "update" }, "aside", SIGKILL, &log, &exitCode), qPrintable(log));
        const QString journal = aside() + "/update.journal";
        const Run immutable = runProgram("chattr", { "+i", journal }, environment(), 30000);
        if (immutable.exitCode != 0)
            QSKIP(qPrintable("The file system keeps no immutable flag: " + immutable.output));
        // Runs on each way out, failed checks included. With the flag still set the journal could
        // not be deleted, and the row's folder would stay behind.
        const auto writable = qScopeGuard([&] {
            runProgram("chattr", { "-i", journal }, environment(), 30000);
        });
        const QStringList before = contents(target());

        const QPair<int, QString> refused = runToEnd(maintenanceTool(), { "update" });
        QVERIFY2(refused.first != 0 && refused.second.contains("Cannot record the progress of "
                     "putting back what an earlier update set aside"),
            qPrintable(refused.second.right(1500)));
        // Equal contents show that the run refused before it moved its first file, and not halfway
        // through.
        QCOMPARE(contents(target()), before);

        // The flag has to go before the next run, which appends its marks to this file. The guard
        // above tries again at the end and does not mind when the journal is gone by then.
        QCOMPARE(runProgram("chattr", { "-i", journal }, environment(), 30000).exitCode, 0);
        const QPair<int, QString> next = runToEnd(maintenanceTool(), { "update" });
        QVERIFY2(next.first == 0, qPrintable(next.second));
        compareListWithDisk({ { "big", 2 }, { "desk", 2 }, { "other", 2 } });
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    // Only the last write of the update fails: held by a control script as the
    // maintenance tool is to be written, after the work and its last checkpoint, the
    // tool's data file is made immutable. The run fails with that reason and does not say it
    // finished; what the tool lists is what the disk holds, and the next run goes through.
    void finalRecordUnwritable_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("update again") << "update";
        QTest::newRow("purge") << "purge";
    }

    void finalRecordUnwritable()
    {
        QFETCH(QString, next);
        if (::geteuid() != 0 || QStandardPaths::findExecutable("chattr").isEmpty())
            QSKIP("Needs root and chattr to make the record immutable.");
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");

        const QString ready = m_row->filePath("ready");
        const QString go = m_row->filePath("go");
        // The test and the update meet over two files: at the title of the last phase the script
        // creates "ready" and then waits until "go" exists. In between, the test can change the
        // data file while nothing else moves.
        QVERIFY(writeFile(m_row->filePath("hold.qs"), "function Controller() {\n"
            "    installer.titleMessageChanged.connect(function(title) {\n"
            "        if (title == \"Creating Maintenance Tool\")\n"
            "            installer.execute(\"/bin/sh\", [\"-c\", \"touch " + QFile::encodeName(ready)
            + "; while [ ! -e " + QFile::encodeName(go) + " ]; do sleep 0.05; done\"]);\n"
            "    });\n}\n"));
        // The tool's data, which the last write writes whole.
        const QString record = target() + "/KilledMaintenance.dat";
        // Started here and not through runProgram(), because the test has to act while the run is
        // held.
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        // A question would find the end of its input at once and could not hold up the run.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(maintenanceTool(), QStringList { "update", "--script", m_row->filePath("hold.qs") }
            + unattended());
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        const auto stop = qScopeGuard([&] {
            // "go" is written first: killing the tool alone would leave the shell loop of the
            // script waiting. The flag is cleared last, so that the row's folder can be deleted.
            writeFile(go, QByteArray());
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished();
            }
            runProgram("chattr", { "-i", record }, environment(), 30000);
        });
        const QDeadlineTimer deadline(120000);
        // The short wait serves as the pause between two looks and also notices a run that ends
        // early. In that case "ready" is missing and the next check says so.
        while (!QFileInfo::exists(ready) && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForFinished(20);
        QVERIFY2(QFileInfo::exists(ready), "the update never came to write the maintenance tool");
        const Run immutable = runProgram("chattr", { "+i", record }, environment(), 30000);
        // Written before the result of chattr is judged, so that the update is released even when
        // the test is then skipped.
        QVERIFY(writeFile(go, QByteArray()));
        if (immutable.exitCode != 0)
            QSKIP(qPrintable("The file system keeps no immutable flag: " + immutable.output));
        QVERIFY(process.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(process.readAll());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 1, qPrintable(QString::number(process.exitCode()) + '\n' + output.right(3000)));
        QVERIFY2(output.contains("Cannot write maintenance tool data to " + record), qPrintable(output.right(3000)));
        // A run that fails in its last write has done nearly all of its work, so a cheerful
        // message could easily slip through; none of these texts may appear beside the error.
        for (const char *wrong : { "Update finished!", "successfully", "not registered in the right way" })
            QVERIFY2(!output.contains(wrong), qPrintable(output.right(3000)));
        QCOMPARE(runProgram("chattr", { "-i", record }, environment(), 30000).exitCode, 0);

        // The failed write costs no information: the checkpoint before it has recorded version 2,
        // so the listing and the files still agree.
        compareListWithDisk({ { "other", 2 } });
        if (QTest::currentTestFailed())
            return;
        if (next == QLatin1String("purge")) {
            purgeLeavesUsersFile();
            return;
        }
        const QPair<int, QString> again = runToEnd(maintenanceTool(), { "update" });
        // Either outcome will do, an update done again or none found, since the comparison below
        // settles that version 2 is in place.
        QVERIFY2(again.first == 0 || again.second.contains("No updates available"), qPrintable(again.second));
        compareListWithDisk({ { "other", 2 } });
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    // Root follows no set-aside folder that another user could change, as it reads
    // no data file of another user: nothing moves or runs, and the way out it names
    // lets the run after go through.
    void rootRefusesOthersAsideFolder()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to give the folder to another user.");
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");
        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt({ "update" }, "aside", SIGKILL, &log, &exitCode), qPrintable(log));
        // The numeric ids need no account of that name. The target itself stays root's, so the
        // owner of the set-aside folder is what the refusal is about.
        const Run chown = runProgram("/bin/chown", { "-R", "65534:65534", aside() },
            environment(), 60000);
        QVERIFY2(chown.exitCode == 0, qPrintable(chown.output));
        // In Qt's permission flags 0x7777 is read, write and execute for owner, user, group and
        // others, so the journal can be changed by anybody.
        QVERIFY(QFile::setPermissions(aside() + "/update.journal", QFileDevice::Permissions(0x7777)));
        const QStringList before = contents(target());

        const QPair<int, QString> refused = runToEnd(maintenanceTool(), { "update" });
        QVERIFY2(refused.first != 0 && refused.second.contains("can be changed by other users")
                && refused.second.contains("move the folder " + QDir::toNativeSeparators(aside())
                    + " out of the installation (it keeps the files set aside); then run the "
                      "update again.")
                && !refused.second.contains("Putting back"),
            qPrintable(refused.second.right(1500)));
        QCOMPARE(contents(target()), before);

        // A rename keeps the owner and the files as they are; what counts is that the folder no
        // longer lies in the installation.
        QVERIFY(QDir().rename(aside(), m_row->filePath("kept")));
        const QPair<int, QString> next = runToEnd(maintenanceTool(), { "update" });
        QVERIFY2(next.first == 0, qPrintable(next.second));
        compareListWithDisk({ { "big", 2 }, { "desk", 2 }, { "other", 2 } });
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    // The updater wizard with nothing to update finishes an update killed once its
    // new versions were recorded, as the console does.
    void wizardFinishesRecordedUpdate()
    {
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2");
        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt({ "update" }, "recorded", SIGKILL, &log, &exitCode), qPrintable(log));
        // Without the folder the "aside gone" moment below would be there at once, and the test
        // would pass without the wizard having done anything.
        QVERIFY2(QFileInfo::exists(aside()), "nothing was left to finish");
        // Only the first page is answered. With version 2 recorded there is nothing to select or
        // to commit, so finishing the old update must not depend on those pages.
        QVERIFY(writeFile(m_row->filePath("update.qs"), "function Controller() {}\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    gui.findChild(gui.currentPageWidget(), \"UpdaterRadioButton\").checked = true;\n"
            "    gui.clickButton(buttons.NextButton);\n}\n"));
        // The folder goes as the wizard finishes the old update; the wizard itself stays open, and
        // SIGTERM then closes it.
        QVERIFY2(stopAt({ "--script", m_row->filePath("update.qs") }, "aside gone", SIGTERM, &log,
                     &exitCode, true), qPrintable(log));
        // Whoever ends the run, its lock has to go with it. This is looked at before the next
        // listing, which would clear a dead lock itself.
        QVERIFY2(!QFileInfo::exists(target() + "/components.xml.lock"), qPrintable(log));
        compareListWithDisk({ { "big", 2 }, { "desk", 2 }, { "other", 2 } });
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }

    void deadRunsLock_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("held");
        QTest::newRow("list") << QStringList { "list" } << false;
        QTest::newRow("search") << QStringList { "search", "big" } << false;
        QTest::newRow("check-updates") << QStringList { "check-updates" } << false;
        QTest::newRow("clear-cache") << QStringList { "clear-cache" } << false;
        QTest::newRow("list, held by a running run") << QStringList { "list" } << true;
    }

    // A killed run's lock file goes with the next run of any kind; one that a
    // running run holds stays.
    void deadRunsLock()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, held);
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        const QString lock = target() + "/components.xml.lock";
        QVERIFY(writeFile(lock, "2147483646\n"));
        // O_CLOEXEC keeps the tool from inheriting the descriptor. A flock belongs to the open
        // file, so an inherited copy would share the very lock that the tool is to find held by
        // someone else.
        const int descriptor = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(descriptor >= 0);
        const auto closeLock = qScopeGuard([descriptor] { ::close(descriptor); });
        // The existence of the file is the same in all rows; this lock alone makes the difference
        // between a dead run and a running one. LOCK_NB fails at once where waiting would hang the
        // test.
        if (held)
            QVERIFY(::flock(descriptor, LOCK_EX | LOCK_NB) == 0);
        const QPair<int, QString> run = runToEnd(maintenanceTool(), command);
        QVERIFY2(run.first == 0, qPrintable(run.second));
        QVERIFY2(QFileInfo::exists(lock) == held, qPrintable(run.second));
    }

    // The disk fills while a killed update is put back: the run fails and keeps the
    // record, and what it could not put back (a line appended to a file) the next
    // run does, once there is room again.
    void diskFullDuringPutBack()
    {
        // The mount needs an existing folder to cover.
        QVERIFY(QDir().mkpath(target()));
        if (::geteuid() != 0)
            QSKIP("Mounting a small file system as the target needs root.");
        const Run mount = runProgram("/bin/mount", { "-t", "tmpfs", "-o", "size=192m,mode=0755", "tmpfs",
            target() }, environment(), 30000);
        if (mount.exitCode != 0)
            QSKIP(qPrintable("Cannot mount a file system as the target: " + mount.output));
        // Detaches the file system even if something still uses it. It has to happen before the
        // row's folder is deleted, and the guard sees to it when a check fails as well.
        const auto unmount = qScopeGuard([this] {
            runProgram("/bin/umount", { "-l", target() }, environment(), 30000);
        });
        useRepository("repo1a");
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        QCOMPARE(readFile(target() + "/user.conf"), QByteArray("other 1.0.0\n"));
        QVERIFY(writeFile(target() + "/mine.txt", "user data"));
        useRepository("repo2a");
        QString log;
        int exitCode = -1;
        // At this moment the earlier line is out of user.conf, so the put-back has to write to a
        // file and not merely move others, and writing is what a full disk prevents.
        QVERIFY2(stopAt({ "update" }, "line taken out", SIGKILL, &log, &exitCode),
            qPrintable(log));

        // Full to the last byte.
        {
            QFile filler(target() + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, 'x');
            // Whole blocks of 1 MiB go in until one no longer fits.
            while (filler.write(block) == block.size()) {
            }
            // The remaining gap is closed with pieces from 4096 bytes down to a single one.
            // flush() is part of the test because write() may only fill Qt's buffer, and the lack
            // of room would show later.
            for (qint64 size = 4096; size > 0; size /= 2) {
                while (filler.write(block.left(size)) == size && filler.flush()) {
                }
            }
        }
        // A removal asks for no room: it starts, and the put-back meets the full disk.
        const QPair<int, QString> full = runToEnd(maintenanceTool(), { "remove", "desk" });
        QVERIFY2(full.first != 0, qPrintable(full.second));
        // The folder has to outlive the failure, because the rest of the put-back is known only
        // from there.
        QVERIFY2(QFileInfo::exists(aside()), qPrintable(full.second));

        QVERIFY(QFile::remove(target() + "/filler"));
        const QPair<int, QString> next = runToEnd(maintenanceTool(), { "remove", "desk" });
        QVERIFY2(next.first == 0, qPrintable(next.second));
        // Exactly one line: the failed attempt neither lost it nor left a part of it for the
        // second one to add to.
        QCOMPARE(readFile(target() + "/user.conf"), QByteArray("other 1.0.0\n"));
        // The command that failed on the full disk is now carried out too: "desk" is gone, and the
        // others are at version 1 and not updated.
        compareListWithDisk({ { "big", 1 }, { "other", 1 } });
        if (QTest::currentTestFailed())
            return;
        const QPair<int, QString> purge = runToEnd(maintenanceTool(), { "purge" });
        QVERIFY2(purge.first == 0, qPrintable(purge.second));
        const QStringList left = QDir(target()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden);
        QVERIFY2(left == QStringList { "mine.txt" }, qPrintable(left.join(' ') + '\n' + purge.second));
    }

    // Root's look at another user's installation with a cut update refuses before
    // it says anything of what the record there holds.
    void rootLooksAtOthersCutUpdate()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to hand the installation to another user.");
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "big", "desk", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        useRepository("repo2");
        QString log;
        int exitCode = -1;
        QVERIFY2(stopAt({ "update" }, "aside", SIGKILL, &log, &exitCode), qPrintable(log));
        // This time the whole installation changes hands and not just the set-aside folder, so
        // root has to refuse the look as well, where other tests let a listing succeed.
        const Run chown = runProgram("/bin/chown", { "-R", "65534:65534", target() },
            environment(), 60000);
        QVERIFY2(chown.exitCode == 0, qPrintable(chown.output));
        const QPair<int, QString> list = runToEnd(maintenanceTool(), { "list" });
        // The absent texts matter as much as the refusal: both would repeat something taken from a
        // record that another user can write.
        QVERIFY2(list.first != 0 && list.second.contains("can be changed by other users")
                && !list.second.contains("puts back") && !list.second.contains("cut short"),
            qPrintable(list.second));
    }

    // A second ordinary user who asks for no rights is refused in terms of what
    // that user may do in the owner's installation.
    void otherUserInstalls()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("Needs root and setpriv to run as two other users.");
        const QPair<int, QString> install = runToEnd(path("Online.app/Contents/MacOS/Online"),
            { "--root", target(), "install", "other" });
        QVERIFY2(install.first == 0, qPrintable(install.second));
        const QString home = m_row->filePath("second");
        QVERIFY(QDir().mkpath(home));
        // QTemporaryDir opens its folders to their owner alone. The execute bit lets other users
        // pass through to the target without letting them list the folders.
        for (const QString &folder : { m_dir.path(), m_row->path() })
            QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ExeOther));
        QVERIFY(::chown(QFile::encodeName(home).constData(), 65533, 65533) == 0);
        // The installation goes to one user and the run below is made by another, so neither is
        // root and neither owns the other's files.
        const Run chown = runProgram("/bin/chown", { "-R", "65534:65534", target() },
            environment(), 60000);
        QVERIFY2(chown.exitCode == 0, qPrintable(chown.output));
        const QProcessEnvironment second = environmentWithin(home);
        for (const QString &folder : { home + "/home", home + "/tmp" }) {
            // Root creates these folders, so each one has to be handed to the second user;
            // otherwise the run could fail for want of a place to write before it reaches the
            // installation.
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65533, 65533) == 0);
        }
        // --clear-groups drops the groups of root that would otherwise stay with the process and
        // might open files to it.
        const Run run = runProgram("setpriv", QStringList { "--reuid=65533", "--regid=65533",
            "--clear-groups", maintenanceTool(), "install", "extra" } + unattended(), second,
            120000);
        // The run has to fail with what this user may do, and must not suggest administrator
        // rights, which were not asked for.
        QVERIFY2(run.exitCode != 0 && run.output.contains("this user may not change it")
                && !run.output.contains("A run with administrator rights"),
            qPrintable(run.output.right(3000)));
    }
};

// The test itself opens no window; the wizard runs are child processes with a platform of their
// own.
QTEST_GUILESS_MAIN(tst_KilledUpdate)
#include "tst_killedupdate.moc"
