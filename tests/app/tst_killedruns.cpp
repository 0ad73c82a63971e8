#include <QtTest/QtTest>

#include "apptestutils.h"

#include "localpackagehub.h"
#include "recordjournal.h"
#include "programrun.h"

#include <QtCore/QXmlStreamReader>

#include <memory>

// Install and add/remove runs of the real program killed at each of their
// checkpoints (ORVO_TEST_STOP_AT_CHECKPOINT ends the process there, as a kill
// would), then the maintenance tool's next commands: what it lists agrees with
// components.xml and with the files on disk, the user's file stays, and the
// purge leaves nothing of the runs behind.
class tst_KilledRuns : public QObject
{
    Q_OBJECT

    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        QString log() const { return QString::fromLocal8Bit(out + err).right(4000); }
    };

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_name;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }
    QString target() const { return path("target"); }

    static QString tool(const char *name)
    {
        return QFileInfo(QStringLiteral(PIVRA_EXECUTABLE)).absolutePath() + QLatin1Char('/')
            + QLatin1String(name);
    }

    void makePackage(const QString &name, bool byDefault)
    {
        AppTest::writeFile(path("packages/" + name + "/meta/package.xml"),
            "<?xml version=\"1.0\"?>\n<Package>\n <DisplayName>" + name.toUtf8()
            + "</DisplayName>\n <Version>1.0.0</Version>\n <ReleaseDate>2024-05-01</ReleaseDate>\n"
            + (byDefault ? " <Default>true</Default>\n" : "") + "</Package>\n");
        AppTest::writeFile(path("packages/" + name + "/data/" + name.toLower() + ".txt"),
            name.toUtf8() + " data\n");
    }

    // An online installer whose repository on disk holds A (the default), B and C.
    QString makeInstaller()
    {
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") })
            makePackage(name, name == QLatin1String("A"));
        QProcess repository;
        repository.setWorkingDirectory(m_dir->path());
        repository.start(tool("repositorygen"), { "-p", "packages", "repo" });
        if (!repository.waitForFinished(120000) || repository.exitCode() != 0)
            return QString();
        AppTest::writeFile(path("config/config.xml"),
            "<?xml version=\"1.0\"?>\n<Installer>\n <Name>" + m_name.toUtf8()
            + "</Name>\n <Version>1.0.0</Version>\n <Title>Killed Runs</Title>\n"
              " <Publisher>Vendor</Publisher>\n <TargetDir>@HomeDir@/Killed</TargetDir>\n"
              " <RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toString().toUtf8()
            + "</Url></Repository></RemoteRepositories>\n</Installer>\n");
        QProcess forge;
        forge.setWorkingDirectory(m_dir->path());
        forge.start(tool("packforge"), { "-c", "config/config.xml", "-p", "packages", "--online-only",
            "out/Setup" });
        if (!forge.waitForFinished(120000) || forge.exitCode() != 0)
            return QString();
        return path("out/Setup.app/Contents/MacOS/Setup");
    }

    // The program, stopped at the given checkpoint unless it is 0.
    Run run(const QString &program, const QStringList &arguments, int checkpoint = 0) const
    {
        QProcessEnvironment environment = environmentWithin(m_dir->path());
        if (checkpoint > 0)
            environment.insert("ORVO_TEST_STOP_AT_CHECKPOINT", QString::number(checkpoint));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments + QStringList { "--accept-licenses", "--confirm-command" });
        process.closeWriteChannel();
        Run result;
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // The maintenance tool in the target, when one is there.
    QString maintenanceTool() const
    {
        const QStringList bundles = QDir(target()).entryList({ "*.app" }, QDir::Dirs);
        if (bundles.size() != 1)
            return QString();
        const QString executable = target() + "/" + bundles.first() + "/Contents/MacOS/"
            + QFileInfo(bundles.first()).completeBaseName();
        return QFileInfo(executable).isExecutable() ? executable : QString();
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The packages components.xml names as installed, with its journal (until
    // the end of an install, the journal alone).
    QStringList recorded() const
    {
        const QString file = target() + "/components.xml";
        if (!QFile::exists(file) && !QFile::exists(Tessel::RecordJournal::pathFor(file)))
            return {};
        LumoUpdater::LocalPackageHub hub;
        hub.setFileName(target() + "/components.xml");
        hub.setAsidePending({});
        QStringList names = hub.packageNames();
        names.sort();
        return names;
    }

    // The packages whose files are on disk.
    QStringList onDisk() const
    {
        QStringList names;
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }) {
            if (QFile::exists(target() + "/" + name.toLower() + ".txt"))
                names.append(name);
        }
        return names;
    }

    // What the maintenance tool lists; its complaints about its record in log.
    QStringList listed(QString *log = nullptr)
    {
        const Run result = run(maintenanceTool(), { "list" });
        if (log)
            *log = result.log();
        [&] { QVERIFY2(result.exitCode == 0, qPrintable(result.log())); }();
        QXmlStreamReader reader(result.out);
        QStringList names;
        if (reader.readNextStartElement() && reader.name() == QLatin1String("localpackages")) {
            while (reader.readNextStartElement()) {
                names.append(reader.attributes().value(QLatin1String("name")).toString());
                reader.skipCurrentElement();
            }
        }
        names.sort();
        return names;
    }

    // The maintenance tool lists what components.xml names as installed,
    // without a complaint, or, with a warning, what was listed before a cut
    // removal that the next run puts back. Adding, what it lists is on disk
    // (one whose install was cut is not listed); removing, it lists every
    // component whose files are on disk, and one being removed may be listed
    // while its files are gone already. The user's file stays.
    void checkAgreement(bool removing, const QStringList &listedBefore = {})
    {
        QString log;
        const QStringList names = listed(&log);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(names, log.contains("was cut short") ? listedBefore : recorded());
        QVERIFY2(!log.contains("installation seems to be corrupted"), qPrintable(log));
        const QStringList present = onDisk();
        for (const QString &name : removing ? present : names) {
            QVERIFY2(names.contains(name) && present.contains(name),
                qPrintable(name + ": listed " + names.join(' ') + ", on disk " + present.join(' ')));
        }
        QCOMPARE(readFile(target() + "/mine.txt"), QByteArray("user data"));
    }

    void purgeLeavesUsersFile()
    {
        const Run result = run(maintenanceTool(), { "purge" });
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        const QStringList left = QDir(target()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden);
        QVERIFY2(left == QStringList { "mine.txt" }, qPrintable(left.join(' ')));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(path("home")) && QDir().mkpath(path("tmp")));
        m_name = QStringLiteral("Killed") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    }

    void killedInstall_data()
    {
        QTest::addColumn<int>("checkpoint");
        // The maintenance tool written before the first component (its data
        // put in place, its journal opened, the record), the operations and
        // records after the unpack, after each component, then the final data.
        for (int k = 1; k <= 12; ++k)
            QTest::addRow("checkpoint %d", k) << k;
    }

    // An install killed part way leaves a maintenance tool that lists what is
    // on disk and purges it, or nothing of the installation at all.
    void killedInstall()
    {
        QFETCH(int, checkpoint);
        const QString installer = makeInstaller();
        QVERIFY(!installer.isEmpty());
        Run result = run(installer, { "install", "A", "B", "--root", target() }, checkpoint);
        if (result.exitCode == 0)
            QSKIP("the run has fewer checkpoints");
        QVERIFY2(result.exitCode == 86, qPrintable(result.log()));

        if (maintenanceTool().isEmpty()) {
            // Killed while the tool itself is written: no component is there yet,
            // and a second install into the folder goes through unasked.
            QCOMPARE(onDisk() + recorded(), QStringList());
            result = run(installer, { "install", "A", "B", "--root", target() });
            QVERIFY2(result.exitCode == 0, qPrintable(QDir(target()).entryList().join(' ') + '\n'
                + result.log()));
            QVERIFY(!maintenanceTool().isEmpty());
            AppTest::writeFile(target() + "/mine.txt", "user data");
            purgeLeavesUsersFile();
            return;
        }
        AppTest::writeFile(target() + "/mine.txt", "user data");
        checkAgreement(false);
        if (QTest::currentTestFailed())
            return;
        // The maintenance tool completes what the kill cut short.
        result = run(maintenanceTool(), { "install", "A", "B" });
        QVERIFY2(result.exitCode == 0 || (result.exitCode == 3 && listed() == QStringList({ "A", "B" })),
            qPrintable(result.log()));
        QCOMPARE(listed(), QStringList({ "A", "B" }));
        QCOMPARE(onDisk(), QStringList({ "A", "B" }));
        purgeLeavesUsersFile();
    }

    void killedAddRemove_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::addColumn<int>("checkpoint");
        // Adding B and C: their records and the tool's data after the unpack and
        // after each component; removing B: each undone step, the record, the data.
        for (int k = 1; k <= 12; ++k)
            QTest::addRow("install B C, checkpoint %d", k) << true << k;
        for (int k = 1; k <= 8; ++k)
            QTest::addRow("remove B, checkpoint %d", k) << false << k;
    }

    // The maintenance tool adding or removing components is killed: its next
    // start lists what is on disk, the command run again completes, and the
    // purge removes everything the runs put down.
    void killedAddRemove()
    {
        QFETCH(bool, adding);
        QFETCH(int, checkpoint);
        const QString installer = makeInstaller();
        QVERIFY(!installer.isEmpty());
        Run result = run(installer, { "install", "--root", target() });
        QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        const QString program = maintenanceTool();
        QVERIFY(!program.isEmpty());
        AppTest::writeFile(target() + "/mine.txt", "user data");
        if (!adding) {
            result = run(program, { "install", "B" });
            QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        }

        const QStringList command = adding ? QStringList { "install", "B", "C" }
                                           : QStringList { "remove", "B" };
        result = run(program, command, checkpoint);
        if (result.exitCode == 0)
            QSKIP("the run has fewer checkpoints");
        QVERIFY2(result.exitCode == 86, qPrintable(result.log()));
        checkAgreement(!adding, { "A", "B" });
        if (QTest::currentTestFailed())
            return;

        // The command run again completes where the listing shows it undone.
        const QStringList wanted = adding ? QStringList({ "A", "B", "C" }) : QStringList({ "A" });
        if (listed() != wanted) {
            result = run(program, command);
            QVERIFY2(result.exitCode == 0, qPrintable(result.log()));
        }
        QString log;
        QCOMPARE(listed(&log), wanted);
        QVERIFY2(!log.contains("installation seems to be corrupted"), qPrintable(log));
        QCOMPARE(onDisk(), wanted);
        QCOMPARE(recorded(), wanted);
        purgeLeavesUsersFile();
    }
};

QTEST_GUILESS_MAIN(tst_KilledRuns)
#include "tst_killedruns.moc"
