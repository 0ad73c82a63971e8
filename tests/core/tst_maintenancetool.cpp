/*
 * Tests how the engine writes the maintenance tool into a target directory: the copied program,
 * the data file beside it, their permissions, and what is left when a step fails. A test that
 * writes a tool first makes an installer bundle the running program, then builds an engine aimed
 * at the target, adds operations to its session list where it needs some, and runs the writer. The
 * outcome is read from the engine's status and from the files on disk. The running program path
 * and the injected fault are static engine state, so they are set before the write and reset after
 * every test.
 */
#include "binarycontent.h"
#include "binaryformat.h"
#include "errors.h"
#include "maintenancefixture.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "rcc.h"
#include "repository.h"
#include "settings.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include "exposurewatch.h"
#include "logrecorder.h"
#include "programrun.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

using namespace Tessel;

namespace {

// Creates missing parent directories and replaces whatever the file held, since WriteOnly
// truncates. Returns the path so that calls can be chained, or a null string if the file cannot be
// opened.
QString writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads back the operations stored in a payload. The cookie must fit the file: DataFileCookie for
// the separate data file, BinaryCookie for a payload appended to an executable. Resource
// collections go into a local manager and are dropped on return.
QList<OperationBlob> readOperations(const QString &path, quint64 cookie, qint64 *marker = nullptr)
{
    QFile file(path);
    openForRead(&file);
    QList<OperationBlob> operations;
    ResourceCollectionManager manager;
    qint64 found = 0;
    BinaryContent::readBinaryContent(&file, &operations, &manager, &found, cookie);
    if (marker)
        *marker = found;
    return operations;
}

// Runs the engine's writer the way the facade does after a run.
void writeTool(PackageManagerCore &core)
{
    PackageManagerCorePrivate::get(&core)->setNeedToWriteMaintenanceTool(true);
    core.writeMaintenanceTool();
}

} // namespace

// The installer helpers form a chain: compileMetadata and appendContent feed makeInstaller, and
// startInstaller points the engine at the result. A failed compile or copy travels up as an empty
// path and ends as false from startInstaller, which the tests check before anything else.
class tst_MaintenanceTool : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_target;
    // Operations this fixture still owns, deleted by cleanup(). A test that puts one on an
    // engine's performedOperationsCurrentSession() gives it away and must clear this list, or the
    // operation would be deleted twice.
    QList<LumoUpdater::UpdateOperation *> m_operations;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // A compiled resource block holding the installer configuration, made by the
    // project's own resource compiler.
    QString compileMetadata()
    {
        writeFile(path("meta/installer-config/config.xml"),
            "<Installer><Name>Fixture</Name><Version>1.0</Version></Installer>");
        if (compileDirectory(path("meta"), path("meta.rcc")) != 0)
            return QString();
        return path("meta.rcc");
    }

    // Appends a payload without operations. Each file in metaFiles becomes one resource, named
    // after its file name in UTF-8, in a single collection. The cookie is BinaryCookie for both
    // uses, the bundle's installer.dat and the executable itself.
    void appendContent(const QString &file, const QStringList &metaFiles, qint64 marker)
    {
        ResourceCollectionManager manager;
        ResourceCollection meta("QResources");
        for (const QString &meta_ : metaFiles) {
            meta.appendResource(QSharedPointer<Resource>::create(meta_,
                QFileInfo(meta_).fileName().toUtf8()));
        }
        manager.insertCollection(meta);
        QFile out(file);
        openForAppend(&out);
        BinaryContent::writeBinaryContent(&out, {}, manager, marker, BinaryCookie);
    }

    // An installer laid out as a bundle: a program, its Info.plist and its payload
    // file. withOwnContent appends a payload to the executable as well.
    QString makeInstaller(bool withOwnContent, const QString &program)
    {
        const QString contents = path("Setup.app/Contents");
        // The CRLF line ends and the second string give installerWritesTool something to check:
        // the written plist must have plain LF, the tool's name in place of Setup, and Other
        // untouched.
        writeFile(contents + "/Info.plist", "<plist>\r\n<string>Setup</string>\r\n"
            "<string>Other</string>\r\n</plist>");
        const QString exe = contents + "/MacOS/Setup";
        QDir().mkpath(contents + "/MacOS");
        if (!QFile::copy(program, exe))
            return QString();
        // Qt keeps permissions as hex digits for owner, user, group and others, so 0x7755 is Unix
        // mode 0755. It is set here because a copy takes the mode of its source, and
        // installerWritesTool compares the tool's mode with this value.
        QFile::setPermissions(exe, QFileDevice::Permissions(0x7755));
        const QString meta = compileMetadata();
        if (meta.isEmpty())
            return QString();
        // Writing an empty file first also creates the Resources directory, which a plain open
        // would not do.
        writeFile(contents + "/Resources/installer.dat", QByteArray());
        appendContent(contents + "/Resources/installer.dat", { meta }, InstallerMarker);
        // A payload behind the program gives the engine something to fall back on when the data
        // file cannot be written; fallbackAppendsPayload relies on it.
        if (withOwnContent)
            appendContent(exe, { meta }, InstallerMarker);
        return exe;
    }

    // Makes the installer the running program; false when it cannot be made. The
    // program is only copied, so a small stand-in does but where the real one is meant.
    bool startInstaller(bool withOwnContent = false, const QString &program = QStringLiteral(STANDIN_EXECUTABLE))
    {
        const QString installer = makeInstaller(withOwnContent, program);
        PackageManagerCorePrivate::setRunningProgramPath(installer);
        return !installer.isEmpty();
    }

    // The maintenance tool as a first installation leaves it.
    bool installFirstTool()
    {
        auto core = makeCore(InstallerMarker);
        writeTool(*core);
        return core->status() == PackageManagerCore::Unfinished;
    }

    // Only InstallerMarker gives an installer; with any other marker the engine runs as package
    // manager. TargetDir is set last, after the configuration.
    std::unique_ptr<PackageManagerCore> makeCore(qint64 marker)
    {
        auto core = std::make_unique<PackageManagerCore>();
        configureCore(*core);
        if (marker == InstallerMarker)
            core->setInstaller();
        else
            core->setPackageManager();
        core->setValue("TargetDir", m_target);
        return core;
    }

    // Creates a Mkdir operation without performing it, because the tests only need something to
    // store and read back. The fixture owns the result until the test gives it to an engine.
    LumoUpdater::UpdateOperation *operation(PackageManagerCore *core, const QString &dir)
    {
        LumoUpdater::UpdateOperation *op
            = LumoUpdater::UpdateOperationFactory::instance().create("Mkdir", core);
        op->setArguments({ dir });
        op->setValue("component", "A");
        m_operations.append(op);
        return op;
    }

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        m_target = path("target");
        QDir().mkpath(m_target);
        PackageManagerCorePrivate::setMaintenanceToolFault(QString());
    }

    // The running program path and the fault outlive the engines, so a value left behind would
    // steer the next test. The application name is process-wide too but is not reset here; a test
    // whose tool name comes from it has to set it.
    void cleanup()
    {
        qDeleteAll(m_operations);
        m_operations.clear();
        PackageManagerCorePrivate::setRunningProgramPath(QString());
        PackageManagerCorePrivate::setMaintenanceToolFault(QString());
    }

    // In maintenance mode the program keeps the name it runs under, here mtool. An installer takes
    // the configured name, uninstall, and wraps it in an .app when it runs from a bundle itself.
    void paths_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::addColumn<bool>("bundle");
        QTest::addColumn<QString>("expected");
        QTest::newRow("installer in a bundle") << true << true
            << "/uninstall.app/Contents/MacOS/uninstall";
        QTest::newRow("installer, plain") << true << false << "/uninstall";
        QTest::newRow("maintenance tool keeps its own name") << false << false << "/mtool";
    }

    void paths()
    {
        QFETCH(bool, installer);
        QFETCH(bool, bundle);
        QFETCH(QString, expected);
        QCoreApplication::setApplicationName("mtool");
        const QString running = bundle ? path("S.app/Contents/MacOS/S") : path("bin/S");
        QDir().mkpath(QFileInfo(running).path());
        PackageManagerCorePrivate::setRunningProgramPath(running);

        PackageManagerCore core;
        configureCore(core, "<MaintenanceToolName>uninstall</MaintenanceToolName>"
            "<MaintenanceToolAlias>Foo Maintenance</MaintenanceToolAlias>");
        installer ? core.setInstaller() : core.setPackageManager();
        core.setValue("TargetDir", m_target);
        core.setValue("ApplicationsDirUser", "/home/u/Applications");
        core.setValue("ApplicationsDir", "/home/u/Applications");
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QCOMPARE(d->maintenanceToolName(), m_target + expected);
        QCOMPARE(d->maintenanceToolAliasPath(), QString("/home/u/Applications/Foo Maintenance.app"));
        // The data file follows the configured name even in the row where the tool itself is
        // called mtool.
        QCOMPARE(d->datFileName(), m_target + "/uninstall.dat");
        // TargetDir changes after the data file name was first asked for. That name stays with the
        // old target, while the offline binary's name moves to /elsewhere.
        core.setValue("TargetDir", "/elsewhere");
        QCOMPARE(d->datFileName(), m_target + "/uninstall.dat");
        QCOMPARE(d->offlineBinaryName(), "/elsewhere/mtool_offline-"
            + QDate::currentDate().toString(Qt::ISODate));
    }

    // Calls the engine's payload writer directly and reads the result back, once from a data file
    // of its own and once from behind other bytes. The closing cookie is not part of what the
    // writer puts out, so the test appends the one that fits each kind of file.
    void payloadBlock()
    {
        auto core = makeCore(PackageManagerMarker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        const QString input = writeFile(path("in.dat"), QByteArray());
        QFile in(input);
        openForRead(&in);

        // Empty: the two counts, three zero words, two ranges, n, size and marker.
        QFile empty(path("empty.dat"));
        openForWrite(&empty);
        d->writeMaintenanceToolBinaryData(&empty, &in, {}, BinaryLayout());
        appendInt64(&empty, qint64(DataFileCookie));
        empty.close();
        // The block is 12 words of 8 bytes, 96 in all: 2 counts, 3 zeros, 2 ranges of 2 words
        // each, n, size and marker. The cookie appended above adds 8 and gives 104.
        QCOMPARE(empty.size(), 104);
        QVERIFY(readOperations(empty.fileName(), DataFileCookie).isEmpty());

        // Behind an executable of X bytes every position is relative to X, and the
        // operations come back in the order they were performed.
        QList<LumoUpdater::UpdateOperation *> ops;
        // The names are not in alphabetical order, so a writer that sorted them would give a, m, z
        // and fail the comparison below. The writer only borrows these operations; cleanup()
        // deletes them.
        for (const char *name : { "z", "a", "m" })
            ops.append(operation(core.get(), m_target + "/" + QLatin1String(name)));
        const QByteArray prefix(1000, 'x');
        QFile appended(writeFile(path("exe"), prefix));
        openForAppend(&appended);
        d->writeMaintenanceToolBinaryData(&appended, &in, ops, BinaryLayout());
        appendInt64(&appended, qint64(BinaryCookie));
        appended.close();
        const QList<OperationBlob> back = readOperations(appended.fileName(), BinaryCookie);
        QCOMPARE(back.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(back.at(i).name, QString("Mkdir"));
            QVERIFY(back.at(i).xml.contains(
                "/" + QFileInfo(ops.at(i)->arguments().first()).fileName() + "</argument>"));
        }
        QFile reread(appended.fileName());
        openForRead(&reread);
        QCOMPARE(BinaryContent::binaryLayout(&reread, BinaryCookie).contentSize,
            reread.size() - prefix.size());
    }

    void resourceReplacement_data()
    {
        QTest::addColumn<bool>("fromEngineTemp");
        QTest::newRow("from the engine's temporary directory") << true;
        QTest::newRow("from anywhere else") << false;
    }

    // A replacement for the default resource is accepted only from a directory registered through
    // addPathForDeletion. From elsewhere it is refused with a warning and the old resource is
    // copied instead. File and folder are the same in both rows; only the registration differs.
    void resourceReplacement()
    {
        QFETCH(bool, fromEngineTemp);
        auto core = makeCore(PackageManagerMarker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        const QString input = writeFile(path("in.dat"), "AAAABBBBBB");
        BinaryLayout layout;
        // The first segment covers AAAA and the second BBBBBB. Only the first is replaced, so RRR
        // in its place gives RRRBBBBBB, 9 bytes, where a plain copy gives 10.
        layout.metaResourceSegments = { Range<qint64>::fromStartAndLength(0, 4),
            Range<qint64>::fromStartAndLength(4, 6) };
        const QString replacement = writeFile(path("tmp/replacement.rcc"), "RRR");
        if (fromEngineTemp)
            d->addPathForDeletion(path("tmp"));
        core->setValue("DefaultResourceReplacement", replacement);
        // QtTest fails a test when a message announced this way does not appear, so this also
        // proves that the refusal is reported.
        if (!fromEngineTemp)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot replace default .*"));

        QFile in(input);
        openForRead(&in);
        QFile out(path("out.dat"));
        openForWrite(&out);
        d->writeMaintenanceToolBinaryData(&out, &in, {}, layout);
        appendInt64(&out, qint64(DataFileCookie));
        out.close();

        openForRead(&out);
        const BinaryLayout written = BinaryContent::binaryLayout(&out, DataFileCookie);
        QCOMPARE(written.metaResourceSegments.size(), 2);
        QCOMPARE(readFile(out.fileName()).left(fromEngineTemp ? 9 : 10),
            fromEngineTemp ? QByteArray("RRRBBBBBB") : QByteArray("AAAABBBBBB"));
        // Kept until the data file is in place.
        QVERIFY(QFile::exists(replacement));
        QCOMPARE(core->value("DefaultResourceReplacement"), replacement);
    }

    void installerWritesTool()
    {
        QVERIFY2(startInstaller(false, QStringLiteral(PIVRA_EXECUTABLE)), "cannot make the installer");
        auto core = makeCore(InstallerMarker);
        // network.xml hands the tool this engine's cache: the test's, not the user's.
        core->settings().setLocalCachePath(path("run/home/.cache/tool"));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        d->performedOperationsCurrentSession().append(operation(core.get(), m_target + "/one"));
        d->performedOperationsCurrentSession().append(operation(core.get(), m_target + "/two"));
        m_operations.clear(); // owned by the engine now
        // A data file left from earlier must not stop the write. The engine warns about it, and
        // the operations read back below show that it was replaced.
        writeFile(m_target + "/maintenancetool.dat", "stale");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Found binary data file .*"));
        writeTool(*core);
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);

        const QString bundle = m_target + "/maintenancetool.app/Contents";
        const QString tool = bundle + "/MacOS/maintenancetool";
        QCOMPARE(QFile::permissions(tool), QFileDevice::Permissions(0x7755));
        // This installer has no payload in its executable, so the tool must equal the bare program
        // byte for byte.
        QCOMPARE(readFile(tool), readFile(PIVRA_EXECUTABLE));
        QVERIFY(!QFile::exists(tool + ".new"));
        QCOMPARE(QFileInfo(bundle + "/Resources/installer.dat").size(), 48);
        QCOMPARE(readFile(bundle + "/Info.plist"),
            QByteArray("<plist>\n<string>maintenancetool</string>\n<string>Other</string>\n"
                       "</plist>\n"));
        QVERIFY(QFile::exists(m_target + "/maintenancetool.ini"));
        QVERIFY(QFile::exists(m_target + "/network.xml"));

        qint64 marker = 0;
        const QList<OperationBlob> stored = readOperations(m_target + "/maintenancetool.dat",
            DataFileCookie, &marker);
        QCOMPARE(marker, qint64(UninstallerMarker));
        // In the order they were performed: the bundle's own directory is made
        // by this write, after the run's operations.
        QCOMPARE(stored.size(), 3);
        QVERIFY(stored.at(0).xml.contains("/one</argument>"));
        QVERIFY(stored.at(1).xml.contains("/two</argument>"));
        QVERIFY(stored.at(2).xml.contains("/Contents/MacOS</argument>"));
        QCOMPARE(core->value("installedOperationAreSorted"), QString("true"));
        // A successful write empties the session list, as the operations are now in the data file;
        // failureKeepsOldTool checks that a failed write does not.
        QVERIFY(d->performedOperationsCurrentSession().isEmpty());

        // The written tool starts from its data file, in maintenance mode.
        QVERIFY(QDir().mkpath(path("run/home/.cache")) && QDir().mkpath(path("run/tmp")));
        QProcess process;
        process.setProcessEnvironment(environmentWithin(path("run")));
        process.start(tool, { "--verbose", "list" });
        QVERIFY(process.waitForFinished(60000));
        const QByteArray listing = process.readAllStandardOutput();
        QVERIFY2(process.exitCode() == 0 && listing.contains("<localpackages"),
            (listing + process.readAllStandardError()).constData());

        // Damage the data file: the tool can no longer start.
        writeFile(m_target + "/maintenancetool.dat", "broken");
        // The same QProcess is used again and keeps its environment, so the tool starts under the
        // same conditions as before, apart from the damaged file.
        process.start(tool, { "list" });
        QVERIFY(process.waitForFinished(60000));
        QVERIFY(process.exitCode() != 0);
        QVERIFY(!process.readAllStandardOutput().contains("<localpackages"));
    }

    // Each row breaks one step of the write in one mode. The datafile fault is listed for
    // maintenance mode only: an installer with a payload in its executable survives it, as
    // fallbackAppendsPayload shows.
    void failureKeepsOldTool_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("fault");
        QTest::newRow("installer: executable") << qint64(InstallerMarker) << "executable";
        QTest::newRow("installer: settings") << qint64(InstallerMarker) << "settings";
        QTest::newRow("installer: data file rename") << qint64(InstallerMarker) << "rename";
        QTest::newRow("maintenance: settings") << qint64(PackageManagerMarker) << "settings";
        QTest::newRow("maintenance: data file rename") << qint64(PackageManagerMarker) << "rename";
        // The tool's executable carries no payload of its own to fall back to.
        QTest::newRow("maintenance: data file") << qint64(PackageManagerMarker) << "datafile";
    }

    // Installs a tool, lets a second write fail, and checks that the first tool's program and data
    // file are unchanged to the byte and that the new operation is still waiting in the session
    // list.
    void failureKeepsOldTool()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, fault);
        QVERIFY2(startInstaller(), "cannot make the installer");
        QVERIFY(installFirstTool());
        const QString tool = m_target + "/maintenancetool.app/Contents/MacOS/maintenancetool";
        const QString dat = m_target + "/maintenancetool.dat";
        const QByteArray oldTool = readFile(tool);
        const QByteArray oldDat = readFile(dat);

        // In a maintenance run the installed tool itself has to be the running program, under its
        // own name; otherwise the engine would still be pointed at the installer.
        if (marker != InstallerMarker) {
            QCoreApplication::setApplicationName("maintenancetool");
            PackageManagerCorePrivate::setRunningProgramPath(tool);
        }
        auto core = makeCore(marker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        d->performedOperationsCurrentSession().append(operation(core.get(), m_target + "/x"));
        m_operations.clear();
        // Set only after installFirstTool(), whose write would fail with the fault in place.
        PackageManagerCorePrivate::setMaintenanceToolFault(fault);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Error writing Maintenance Tool: .*"));
        writeTool(*core);

        QCOMPARE(core->status(), PackageManagerCore::Failure);
        QCOMPARE(readFile(tool), oldTool);
        QCOMPARE(readFile(dat), oldDat);
        // The first installation had no operations of its own, so its data file holds just 1, the
        // making of the bundle's directory. The operation for x must not have joined it.
        QCOMPARE(readOperations(dat, DataFileCookie).size(), 1);
        QCOMPARE(d->performedOperationsCurrentSession().size(), 1);
    }

    void installFailsWithoutTool_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("executable") << "executable";
        QTest::newRow("settings") << "settings";
        QTest::newRow("data file rename") << "rename";
    }

    // An installation that cannot be removed is no success.
    void installFailsWithoutTool()
    {
        // Unlike failureKeepsOldTool, no tool is installed beforehand, and the whole
        // runInstaller() is used instead of writeTool(): a failed tool write has to fail the
        // entire installation.
        QFETCH(QString, fault);
        QVERIFY2(startInstaller(), "cannot make the installer");
        auto core = makeCore(InstallerMarker);
        PackageManagerCorePrivate::setMaintenanceToolFault(fault);
        // Records the log so that the message can be searched for the failed step. The fault
        // settings, for example, must give "Write failed at settings: No space left on device".
        LogRecorder log;
        QVERIFY(!core->runInstaller());
        const QString text = log.lines().join('\n');
        QVERIFY2(text.contains("Cannot write the maintenance tool: Write failed at " + fault
            + ": No space left on device"), qPrintable(text));
        QCOMPARE(core->status(), PackageManagerCore::Failure);
        QVERIFY(!core->finishedWithSuccess());
        // Nothing of the tool's partial write stays in the target it found empty.
        const QStringList left = QDir(m_target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden);
        // Hidden entries are listed too, so a leftover whose name starts with a dot would also be
        // found.
        QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
    }

    // The modes are in Qt's hex form: 0x6644 is 0644, readable by everyone, and 0x6600 is 0600,
    // for the owner alone. A password counts whether it is set on the repository or written into
    // its address.
    void dataFileMode_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("mode");
        QTest::newRow("no secret") << "https://host.example/repo" << QString() << 0x6644;
        QTest::newRow("repository password") << "https://host.example/repo" << "hunter2" << 0x6600;
        QTest::newRow("password in the address") << "https://u:p@host.example/repo" << QString()
            << 0x6600;
    }

    // The data file carries the configuration whole, credentials included.
    void dataFileMode()
    {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(int, mode);
        QVERIFY2(startInstaller(), "cannot make the installer");
        auto core = makeCore(InstallerMarker);
        Repository repository(QUrl(url), true);
        // Every row has a user name, so the first row shows that a name without a password does
        // not narrow the mode.
        repository.setUsername("u");
        repository.setPassword(password);
        core->settings().setDefaultRepositories({ repository });
        // A stored step marks the content of the data (and of its temporary file).
        PackageManagerCorePrivate::get(core.get())->performedOperationsCurrentSession().append(
            operation(core.get(), m_target + "/stored-step"));
        m_operations.clear();
        // The final mode says nothing about the time before, when a temporary file could have been
        // readable. The watch therefore has to start before the write and stop after it.
        ExposureWatch watch(m_target, { "stored-step" });
        QVERIFY(watch.isValid());
        writeTool(*core);
        const QStringList exposed = watch.stop();
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
        QCOMPARE(QFile::permissions(m_target + "/maintenancetool.dat"),
            QFileDevice::Permissions(mode));
        // Only the rows with a secret demand this, since a file with mode 0644 is readable by
        // others anyway.
        if (mode == 0x6600)
            QVERIFY2(exposed.isEmpty(), qPrintable(exposed.join(' ')));
    }

    // 0x7755 is 0755 and 0x7700 is 0700: the tool stays executable, but with a password inside
    // only its owner may read or run it.
    void fallbackAppendsPayload_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("mode");
        QTest::newRow("no secret") << QString() << 0x7755;
        // The tool then carries the configuration with the password.
        QTest::newRow("repository password") << "hunter2" << 0x7700;
    }

    // When the data file cannot be written, the payload goes behind the tool's own program and the
    // write still counts as a success. This way out needs an installer that carries a payload in
    // its executable, hence startInstaller(true).
    void fallbackAppendsPayload()
    {
        QFETCH(QString, password);
        QFETCH(int, mode);
        QVERIFY2(startInstaller(true), "cannot make the installer");
        auto core = makeCore(InstallerMarker);
        if (!password.isEmpty()) {
            Repository repository(QUrl("https://host.example/repo"), true);
            repository.setUsername("u");
            repository.setPassword(password);
            core->settings().setDefaultRepositories({ repository });
        }
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        d->performedOperationsCurrentSession().append(operation(core.get(), m_target + "/one"));
        m_operations.clear();
        PackageManagerCorePrivate::setMaintenanceToolFault("datafile");
        const QString tool = m_target + "/maintenancetool.app/Contents/MacOS/maintenancetool";
        ExposureWatch watch(m_target, { (m_target + "/one").toUtf8() });
        QVERIFY(watch.isValid());
        writeTool(*core);
        const QStringList exposed = watch.stop();

        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
        if (!password.isEmpty())
            QVERIFY2(exposed.isEmpty(), qPrintable(exposed.join(' ')));
        // Neither the data file nor its temporary .new file may remain, since the payload now
        // lives in the tool.
        QVERIFY(!QFile::exists(m_target + "/maintenancetool.dat"));
        QVERIFY(!QFile::exists(m_target + "/maintenancetool.dat.new"));
        QCOMPARE(QFile::permissions(tool), QFileDevice::Permissions(mode));
        const QByteArray program = readFile(STANDIN_EXECUTABLE);
        // Only the executable part of the running installer, then the new payload.
        QVERIFY(readFile(tool).startsWith(program));
        qint64 marker = 0;
        // The payload is read from the executable this time, so the cookie is BinaryCookie and not
        // DataFileCookie.
        const QList<OperationBlob> stored = readOperations(tool, BinaryCookie, &marker);
        QCOMPARE(marker, qint64(UninstallerMarker));
        QCOMPARE(stored.size(), 2);
        // In the order performed: the tool's directory is made by this write.
        QVERIFY(stored.at(0).xml.contains("/one</argument>"));
    }

    // Clears the target that makeCore set. An empty target joined with /maintenancetool.dat would
    // name a file in the root directory, so the write must fail and leave nothing there.
    void refusesEmptyTarget()
    {
        QVERIFY2(startInstaller(), "cannot make the installer");
        auto core = makeCore(InstallerMarker);
        core->setValue("TargetDir", QString());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("Error writing Maintenance Tool: .*"));
        writeTool(*core);
        QCOMPARE(core->status(), PackageManagerCore::Failure);
        QVERIFY(!QFile::exists("/maintenancetool.dat"));
    }

    void replacementExecutable_data()
    {
        QTest::addColumn<bool>("fromEngineTemp");
        QTest::newRow("downloaded by the engine") << true;
        QTest::newRow("anywhere else") << false;
    }

    // A new program offered through setPivraBinary is installed only from a folder registered with
    // addPathForDeletion. A refused one is no error: the engine warns, and the write succeeds
    // without it.
    void replacementExecutable()
    {
        QFETCH(bool, fromEngineTemp);
        QVERIFY2(startInstaller(), "cannot make the installer");
        QVERIFY(installFirstTool());
        const QString tool = m_target + "/maintenancetool.app/Contents/MacOS/maintenancetool";
        // The suffix makes these bytes differ from the installed tool, so the comparison below can
        // tell whether the file was swapped in.
        const QByteArray replacementBytes = readFile(STANDIN_EXECUTABLE) + "-replacement";
        const QString replacement = writeFile(path("download/new-tool"), replacementBytes);

        QCoreApplication::setApplicationName("maintenancetool");
        PackageManagerCorePrivate::setRunningProgramPath(tool);
        auto core = makeCore(PackageManagerMarker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        if (fromEngineTemp)
            d->addPathForDeletion(path("download"));
        else
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*was not downloaded.*"));
        core->setValue("Download", path("download"));
        core->setPivraBinary("@Download@/new-tool");
        writeTool(*core);

        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
        // This check and the next cover both rows at once: an accepted file becomes the tool and
        // disappears from the download folder, while a refused one stays where it is.
        QCOMPARE(readFile(tool) == replacementBytes, fromEngineTemp);
        QCOMPARE(QFile::exists(replacement), !fromEngineTemp);
        QVERIFY(!QFile::exists(tool + ".new"));
        // The setting is cleared in either case, so a refused program is not offered again to the
        // next write.
        QVERIFY(core->pivraBinary().isEmpty());
        qint64 marker = 0;
        readOperations(m_target + "/maintenancetool.dat", DataFileCookie, &marker);
        QCOMPARE(marker, qint64(UninstallerMarker));
    }

    // Builds its own engine because makeCore has no parameter for the extra alias setting.
    void alias()
    {
        QVERIFY2(startInstaller(), "cannot make the installer");
        const QString apps = path("Applications");
        const QString alias = apps + "/Fixture Maintenance.app";
        auto core = std::make_unique<PackageManagerCore>();
        configureCore(*core, "<MaintenanceToolAlias>Fixture Maintenance</MaintenanceToolAlias>");
        core->setInstaller();
        core->setValue("TargetDir", m_target);
        core->setValue("ApplicationsDir", apps);
        core->setValue("ApplicationsDirUser", apps);
        writeTool(*core);
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
        // The link has to point to the bundle as a whole, not to the program inside it.
        QCOMPARE(QFileInfo(alias).symLinkTarget(), m_target + "/maintenancetool.app");
        QCOMPARE(core->value("CreatedMaintenanceToolAlias"), alias);

        // Something else in the alias's place is never removed.
        QVERIFY(QFile::remove(alias));
        writeFile(alias, "user file");
        PackageManagerCorePrivate::get(core.get())->deleteMaintenanceToolAlias();
        QCOMPARE(readFile(alias), QByteArray("user file"));
    }

    // Runs three renames in one target: a file over a file, a refused one, and a whole bundle.
    // They build on each other, since the listing at the end covers what all three leave behind.
    void deferredRename()
    {
        auto core = makeCore(PackageManagerMarker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        const QString oldTool = writeFile(m_target + "/tool", "old");
        writeFile(m_target + "/tool.new", "new");
        d->deferredRename(m_target + "/tool.new", oldTool, false);
        QCOMPARE(readFile(oldTool), QByteArray("new"));
        QVERIFY(!QFile::exists(m_target + "/tool.new"));

        // Never over anything outside the target.
        const QString outside = writeFile(path("target2/tool"), "keep");
        writeFile(m_target + "/tool.new", "new");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not replacing .*"));
        d->deferredRename(m_target + "/tool.new", outside, false);
        QCOMPARE(readFile(outside), QByteArray("keep"));

        // A bundle takes the old bundle's place as a whole.
        writeFile(m_target + "/T.app/Contents/MacOS/T", "old");
        writeFile(m_target + "/tmp/T.app/Contents/MacOS/T", "new");
        d->deferredRename(m_target + "/tmp/T.app", m_target + "/T.app", false);
        QCOMPARE(readFile(m_target + "/T.app/Contents/MacOS/T"), QByteArray("new"));
        // The entry tool.new is left from the refused rename. The tmp folder is missing although
        // only the bundle in it was moved, so the emptied folder must be removed as well.
        QCOMPARE(QDir(m_target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({ "T.app", "tool", "tool.new" }));
    }

    // The second argument packs four values into one comma-separated field: the new file, the old
    // file, the number passed in and the restart flag.
    void updaterArguments_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no restart") << false
            << QStringList({ "--update-maintenancetool", "/t/a.new,/t/a,42,false" });
        QTest::newRow("restart") << true
            << QStringList({ "--update-maintenancetool", "/t/a.new,/t/a,42,true",
                   "--maintenancetool-arguments", "--verbose my file" });
    }

    void updaterArguments()
    {
        QFETCH(bool, restart);
        QFETCH(QStringList, expected);
        // With restart, the first entry of the list, the program path /t/a, is dropped and the
        // rest are joined by spaces into the single argument "--verbose my file". Without restart
        // the list is left out entirely.
        QCOMPARE(PackageManagerCorePrivate::maintenanceToolUpdaterArguments("/t/a.new", "/t/a",
            42, restart, { "/t/a", "--verbose", "my file" }), expected);
    }
};

QTEST_GUILESS_MAIN(tst_MaintenanceTool)

#include "tst_maintenancetool.moc"
