#include "archivetestutils.h"
#include "onlinerepository.h"
#include "programrun.h"

#include <QtCore/QDirIterator>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

#include <memory>

#include <signal.h>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// "big" has enough files for the test to stop the update while its earlier
// version is half set aside; "desk" makes a desktop entry in its target and, from
// 2.0 on, waits in a later step; "other" and "extra" are small ("extra" is not
// installed at first).
constexpr int BigFiles = 600;
constexpr int SmallFiles = 5;
const QStringList Components = { "big", "desk", "extra", "other" };

QString contentDirectory(const QString &name, int version)
{
    return name + QLatin1Char('-') + QString::number(version);
}

QStringList filesOf(const QString &name, int version)
{
    QStringList files;
    const bool big = name == QLatin1String("big");
    for (int i = 0; i < (big ? BigFiles : SmallFiles); ++i) {
        files.append(big ? QString::asprintf("big-%d/d%02d/f%04d.txt", version, i % 20, i)
                         : QString::asprintf("%s/f%02d.txt",
                               qPrintable(contentDirectory(name, version)), i));
    }
    return files;
}

QByteArray contentOf(int version, const QString &file)
{
    return QByteArray::number(version) + ".0.0 " + file.toUtf8() + '\n';
}

// The records of a journal (the format the system appends): their first bytes.
QList<char> journalKinds(const QString &path)
{
    const QByteArray bytes = readFile(path);
    QList<char> kinds;
    qsizetype position = 8 + 1 + 5 * 8;
    while (bytes.size() - position >= 6) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + position);
        if (bytes.size() - position - 6 < qsizetype(length) || length == 0)
            break;
        kinds.append(bytes.at(position + 6));
        position += 6 + length;
    }
    return kinds;
}

int signalNamed(const QString &name)
{
    if (name == QLatin1String("SIGTERM"))
        return SIGTERM;
    if (name == QLatin1String("SIGHUP"))
        return SIGHUP;
    if (name == QLatin1String("SIGINT"))
        return SIGINT;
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
    std::unique_ptr<QTemporaryDir> m_row;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString target() const { return m_row->filePath("target"); }
    QString aside() const { return target() + "/components.xml.aside"; }
    QString maintenanceTool() const
    {
        return target() + "/KilledMaintenance.app/Contents/MacOS/KilledMaintenance";
    }

    bool makePackages(int version, const QString &packages, const QString &repository)
    {
        const QByteArray versionText = QByteArray::number(version) + ".0.0";
        for (const QString &name : Components) {
            const QString root = packages + '/' + name;
            const bool desk = name == QLatin1String("desk");
            if (!writeFile(root + "/meta/package.xml", "<?xml version=\"1.0\"?>\n<Package>\n"
                    " <DisplayName>" + name.toUtf8() + "</DisplayName>\n <Version>" + versionText
                    + "</Version>\n <ReleaseDate>2024-05-01</ReleaseDate>\n"
                    + (desk ? " <Script>installscript.qs</Script>\n" : "") + "</Package>\n")) {
                return false;
            }
            if (desk && !writeFile(root + "/meta/installscript.qs", "function Component() {}\n"
                    "Component.prototype.createOperations = function() {\n"
                    "    component.createOperations();\n"
                    "    component.addOperation(\"CreateDesktopEntry\", \"@TargetDir@/k.desktop\","
                    " \"Type=Application\\nName=desk " + versionText + "\");\n"
                    + (version > 1 ? "    component.addOperation(\"Execute\", \"/bin/sleep\","
                                     " \"2\");\n" : "")
                    + "}\n")) {
                return false;
            }
            for (const QString &file : filesOf(name, version)) {
                if (!writeFile(root + "/data/" + file, contentOf(version, file)))
                    return false;
            }
        }
        return ArchiveTest::run(OnlineRepository::program("repositorygen"),
            { "-p", packages, repository }, m_dir.path());
    }

    QProcessEnvironment environment() const
    {
        return environmentWithin(m_row->path());
    }

    static QStringList unattended()
    {
        return { "--accept-licenses", "--confirm-command", "--default-answer" };
    }

    QPair<int, QString> runToEnd(const QString &program, const QStringList &arguments) const
    {
        const Run run = runProgram(program, arguments + unattended(), environment(), 120000);
        return { run.exitCode, run.output.right(4000) };
    }

    int filesAside() const
    {
        int count = 0;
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
        QProcess process;
        QProcessEnvironment environment = this->environment();
        if (wizard)
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(maintenanceTool(), wizard ? arguments : arguments + unattended());
        if (!process.waitForStarted())
            return false;
        QByteArray output;
        int mostAside = 0;
        const QString journal = aside() + "/update.journal";
        const auto reached = [&] {
            if (moment == QLatin1String("recovering"))
                return output.contains("Putting back") || output.contains("Completing the update");
            if (moment == QLatin1String("aside"))
                return QFileInfo::exists(aside()) && filesAside() >= BigFiles / 3;
            if (moment == QLatin1String("after a desktop entry"))
                return readFile(target() + "/k.desktop").contains("Name=desk 2.0.0");
            // Recorded: the update's record says so, or what it set aside is being removed.
            if (QFileInfo::exists(journal) && journalKinds(journal).contains(char(6)))
                return true;
            if (!QFileInfo::exists(aside()))
                return false;
            const int count = filesAside();
            mostAside = std::max(mostAside, count);
            return mostAside >= BigFiles && count < mostAside
                && QFileInfo::exists(target() + '/' + filesOf("big", 2).last());
        };
        QElapsedTimer timer;
        timer.start();
        while (!reached()) {
            if (process.state() == QProcess::NotRunning || timer.hasExpired(120000)) {
                process.kill();
                process.waitForFinished();
                *log = QString::fromLocal8Bit(output + process.readAll()).right(4000)
                    + "\n(the moment \"" + moment + "\" never came)";
                return false;
            }
            process.waitForReadyRead(moment == QLatin1String("recorded") ? 0 : 1);
            output += process.readAll();
        }
        ::kill(pid_t(process.processId()), signal);
        const bool ended = process.waitForFinished(120000);
        *log = QString::fromLocal8Bit(output + process.readAll()).right(4000);
        *exitCode = process.exitCode();
        return ended && (signal == SIGKILL) == (process.exitStatus() == QProcess::CrashExit);
    }

    QMap<QString, int> listed(QString *log) const
    {
        const QPair<int, QString> result = runToEnd(maintenanceTool(), { "list" });
        *log = result.second;
        if (result.first != 0)
            return { { QStringLiteral("list failed"), 0 } };
        QMap<QString, int> versions;
        QXmlStreamReader reader(result.second.mid(result.second.indexOf("<localpackages")));
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("package")) {
                versions.insert(reader.attributes().value("name").toString(),
                    reader.attributes().value("version").toString().section('.', 0, 0).toInt());
                reader.skipCurrentElement();
            }
        }
        return versions;
    }

    // Every entry of the target with its size and time (the log of runs aside):
    // what a look must not change.
    QStringList snapshot() const
    {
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
        QVERIFY2(!log.contains("installation seems to be corrupted"), qPrintable(log));
        for (const QString &name : Components) {
            for (int version = 1; version <= 2; ++version) {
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
        QVERIFY2(purge.first == 0, qPrintable(purge.second));
        const QStringList left = QDir(target()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden);
        QVERIFY2(left == QStringList { "mine.txt" }, qPrintable(left.join(' ') + '\n' + purge.second));
        QCOMPARE(readFile(target() + "/mine.txt"), QByteArray("user data"));
    }

    void useRepository(const QString &name)
    {
        QFile::remove(path("repo"));
        QVERIFY(QFile::link(path(name), path("repo")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makePackages(1, path("packages1"), path("repo1")));
        QVERIFY(makePackages(2, path("packages2"), path("repo2")));
        QVERIFY(QFile::link(path("repo1"), path("repo")));
        QVERIFY(writeFile(path("config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Killed"
            "</Name><Version>1.0</Version><MaintenanceToolName>KilledMaintenance"
            "</MaintenanceToolName><RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories></Installer>\n"));
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config.xml"),
            "-p", path("packages1"), "--online-only", path("Online") }, m_dir.path()));
    }

    void init()
    {
        m_row = std::make_unique<QTemporaryDir>(path("row-XXXXXX"));
        QVERIFY(m_row->isValid());
        QVERIFY(QDir().mkpath(m_row->filePath("home")) && QDir().mkpath(m_row->filePath("tmp")));
        useRepository("repo1");
    }

    void stoppedUpdate_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("next");
        const char *const nexts[] = { "remove other", "install extra", "update big",
            "update, SIGINT", "update", "purge" };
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
            // A look changes nothing and says what the next run will find.
            const QStringList before = snapshot();
            const QMap<QString, int> names = listed(&log);
            QVERIFY2(names == (QMap<QString, int> { { "big", kept }, { "desk", kept },
                         { "other", kept } }), qPrintable(log));
            QVERIFY2(kept == 2 || log.contains("cut short"), qPrintable(log));
            QCOMPARE(snapshot(), before);
        }
        const int base = stop == QLatin1String("SIGKILL") ? kept : 1;

        QMap<QString, int> expected { { "big", base }, { "desk", base }, { "other", base } };
        if (next == QLatin1String("purge")) {
            purgeLeavesUsersFile();
            return;
        }
        if (next.startsWith(QLatin1String("update, "))) {
            const QString signal = next.section(' ', 1);
            QVERIFY2(stopAt({ "update" }, "recovering", signalNamed(signal), &log, &exitCode),
                qPrintable(log));
            QVERIFY2(log.contains("Putting back") == (base == 1), qPrintable(log));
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
            QVERIFY2(result.first == 0
                    || (base == 2 && result.second.contains("No updates available")),
                qPrintable(result.second));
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
        QVERIFY2(stopAt({ "--script", m_row->filePath("update.qs") }, "aside", signalNamed(stop),
                     &log, &exitCode, true), qPrintable(log));
        QVERIFY2(exitCode == 3, qPrintable(QString::number(exitCode) + log));
        compareListWithDisk({ { "big", 1 }, { "desk", 1 }, { "other", 1 } });
        if (QTest::currentTestFailed())
            return;
        purgeLeavesUsersFile();
    }
};

QTEST_GUILESS_MAIN(tst_KilledUpdate)
#include "tst_killedupdate.moc"
