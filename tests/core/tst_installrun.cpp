/*
 * Runs installations into a target directory and checks what they leave: files, the components.xml
 * record, status, labels, message boxes and the list of performed operations. A test builds an
 * InstallRun from component strings, gives the components archives or operations, starts
 * install(), or installComponent() for one step alone, and reads the outcome from the same object.
 * Three operations defined here act from inside a run: one measures how unpack steps overlap, one
 * cancels during unpacking, one looks for the maintenance tool's data and then fails. The answer
 * to a failed step and the concurrency limit outlast a test, so init() sets both again each time.
 */
#include "installrunfixture.h"
#include "maintenancefixture.h"


#include "binarycontent.h"
#include "lockfile.h"
#include "rcc.h"
#include "repository.h"
#include "settings.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QMutex>
#include <QtCore/QResource>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <atomic>

using Tessel::MessageBoxHandler;
using Tessel::PackageManagerCore;

namespace {

// An unpack step of a given size that notes when it started and how many ran
// at once; it waits a moment for company so that a pool larger than allowed
// would show.
class SizedOperation : public LumoUpdater::UpdateOperation
{
public:
    // Shared by the SizedOperation objects of one run and owned by the test, which reads it after
    // install(). The steps may run on several threads at once, so the list is guarded by the mutex
    // and the counters are atomic.
    struct Journal
    {
        QMutex mutex;
        QStringList started;
        std::atomic<int> running { 0 };
        std::atomic<int> most { 0 };
        // Number of steps that should be running together. With 1 the wait in performOperation()
        // ends at once, because a step has already counted itself.
        int expected = 1;
    };

    // The group puts the step among the extractions. The id is what the journal records; the test
    // passes the size as text, so the order of the sizes can be read from the journal.
    SizedOperation(PackageManagerCore *core, const QString &id, quint64 size, Journal *journal)
        : UpdateOperation(core), m_size(size), m_journal(journal)
    {
        setName(QStringLiteral("Sized"));
        setGroup(UnpackGroup);
        setArguments({ id });
    }

    void backup() override {}
    bool performOperation() override
    {
        {
            // The inner braces release the lock before the wait below. Held any longer, it would
            // keep a second step from logging its start and being counted, and the steps would
            // never be seen together.
            QMutexLocker locker(&m_journal->mutex);
            m_journal->started.append(arguments().first());
        }
        const int now = ++m_journal->running;
        int most = m_journal->most;
        // Raises the maximum without a lock. When the exchange fails, most is reloaded with the
        // value now stored, and the loop goes on only while that is still smaller. With now 2 and
        // a stored 1 it writes 2; if another thread has written 2 meanwhile, 2 > 2 is false and
        // the loop ends.
        while (now > most && !m_journal->most.compare_exchange_weak(most, now)) {}
        // The step stays until the expected number is running, so that an overlap is sure to be
        // counted. The limit of 300 ms lets a step go on when no other joins it, as happens when
        // its partner has finished already.
        QDeadlineTimer deadline(300);
        while (m_journal->running < m_journal->expected && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        --m_journal->running;
        return true;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    // The value the order of unpacking is expected to follow, largest first.
    quint64 sizeHint() override { return m_size; }

private:
    quint64 m_size;
    Journal *m_journal;
};

// An unpack step that has the main thread cancel the run while it works, as
// the wizard's cancel button would, through a blocking request.
class CancelingOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    // Also a QObject, as it needs a signal and an invokable method; moc wants QObject as the first
    // base class. It is created on the main thread, while its group has performOperation() run
    // with the extractions.
    explicit CancelingOperation(PackageManagerCore *core)
        : UpdateOperation(core)
    {
        setName(QStringLiteral("Canceling"));
        setGroup(UnpackGroup);
    }

    void backup() override {}
    bool performOperation() override
    {
        // The first request runs cancelRun() and returns only when that is done, so the run is
        // interrupted while this step is still at work. The second names a method that does not
        // exist and has to return as well instead of blocking. The step then reports success, so
        // the canceled status comes from the interrupt and not from a failed step.
        emit requestBlockingExecution(QStringLiteral("cancelRun"));
        emit requestBlockingExecution(QStringLiteral("noSuchMethod"));
        return true;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

    // Invokable because the request passes the method by name. The thread is noted here, in the
    // call itself, for the test to check after the run.
    Q_INVOKABLE void cancelRun()
    {
        calledOnMainThread = QThread::currentThread() == qApp->thread();
        packageManager()->interrupt();
    }

    bool calledOnMainThread = false;

signals:
    void requestBlockingExecution(const QString &method);
};

// An install step that fails for good and notes whether the maintenance
// tool's data was in the target when it ran.
class ToolProbeOperation : public LumoUpdater::UpdateOperation
{
public:
    // No group is set, unlike in the two operations above, so this one runs as an install step and
    // not with the extractions.
    ToolProbeOperation(PackageManagerCore *core, const QString &dataFile)
        : UpdateOperation(core), m_dataFile(dataFile)
    {
        setName(QStringLiteral("ToolProbe"));
    }

    void backup() override {}
    bool performOperation() override
    {
        // Looked up and kept before the failure, because the rollback that follows takes the
        // tool's data away again.
        toolWasThere = QFile::exists(m_dataFile);
        // With the answer Cancel that init() sets, this failure turns into a canceled run with a
        // full rollback.
        setError(UserDefinedError, QStringLiteral("probe fails"));
        return false;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

    bool toolWasThere = false;

private:
    QString m_dataFile;
};

} // namespace

class tst_InstallRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initInstallRunTests();
    }

    // Qt Test calls this before each test function and each data row. Without it a limit from
    // unpackLargestFirstWithinLimit() or an answer from a failure test would still be in force in
    // the tests that follow.
    void init()
    {
        PackageManagerCore::setMaxConcurrentOperations(0);
        answerFailedStep(QMessageBox::Cancel);
    }

    void installsEndToEnd()
    {
        // B depends on A, so A comes first in the record and its install steps run before those of
        // B.
        InstallRun run({ "A checked DisplayName=Alpha", "B deps=A checked" });
        QVERIFY(!run.addArchive("A", { "a1.txt", "a2.txt" }).isEmpty());
        QVERIFY(!run.addArchive("B", { "b.txt" }).isEmpty());
        // The placeholder stands for the target directory; the result is the entry A/made in the
        // list below.
        run.graph["A"]->addOperation(QString("Mkdir"), QStringList { "@TargetDir@/A/made" });
        // The user's own file in an existing target stays where it is.
        QVERIFY(ArchiveTest::writeFile(run.target + "/mine.txt", "user data"));

        QSignalSpy started(run.d(), &Tessel::PackageManagerCorePrivate::installationStarted);
        QSignalSpy finished(run.d(), &Tessel::PackageManagerCorePrivate::installationFinished);
        QVERIFY2(run.install(), qPrintable(run.lines.join(QLatin1Char('\n'))));
        QCOMPARE(run.core()->status(), PackageManagerCore::Success);
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(run.boxes(), QStringList());
        QCOMPARE(run.entries(), QString("A A/a1.txt A/a2.txt A/made B B/b.txt components.xml mine.txt"));
        // Checked separately because entries() does not list this directory, as the comparison
        // above shows.
        QVERIFY(QFileInfo(run.target + "/installerResources").isDir());
        QCOMPARE(ArchiveTest::readFile(run.target + "/B/b.txt"), QByteArray("content of b.txt"));
        QCOMPARE(run.recorded(), QStringList({ "A", "B" }));
        QVERIFY(run.graph["A"]->isInstalled());

        QVERIFY(run.lines.contains("Install size: 2 components"));
        // Only A has an install step of its own besides the minimum progress.
        QVERIFY(run.labels.contains("Installing component Alpha"));
        QVERIFY(!run.labels.contains("Installing component B"));
        QCOMPARE(run.labels.last(), QString("Installation finished!"));
        QCOMPARE(Tessel::ProgressCoordinator::instance()->progressInPercentage(), 100);

        // Both extractions, then the install steps of A and of B, are recorded.
        QStringList recordedOperations;
        for (const LumoUpdater::UpdateOperation *operation :
                std::as_const(run.d()->performedOperationsCurrentSession())) {
            recordedOperations.append(operation->name());
        }
        QCOMPARE(recordedOperations, QStringList({ "Extract", "Extract", "Mkdir", "MinimumProgress",
            "MinimumProgress" }));
    }

    void failureInComponent_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("recordedFaults"); // times the operation is in the run's list
        QTest::addColumn<QStringList>("boxes");

        const int specific = LumoUpdater::UpdateOperation::UserDefinedError;
        const int invalid = LumoUpdater::UpdateOperation::InvalidArguments;
        const QStringList asked { "installationErrorWithCancel" };
        // The columns after the answer: how often the step fails, its error code, whether the run
        // succeeds, how often the step is in the run's list, and the boxes shown. A cancel asks
        // once and leaves the list empty.
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << 1 << specific << false << 0
                                << asked;
        // A step that failed with an error of its own and was ignored still goes into the list,
        // once.
        QTest::newRow("ignore, operation-specific error") << int(QMessageBox::Ignore) << 1
            << specific << true << 1 << asked;
        // The same answer with invalid arguments: the run succeeds too, but the step is not put
        // into the list.
        QTest::newRow("ignore, invalid arguments") << int(QMessageBox::Ignore) << 1 << invalid
            << true << 0 << asked;
        // Fails once and succeeds on the second attempt. The step is in the list once, not once
        // for each attempt.
        QTest::newRow("retry succeeds") << int(QMessageBox::Retry) << 1 << specific << true << 1
            << asked;
        // An unattended Retry gives up instead of asking forever.
        QTest::newRow("retry never succeeds") << int(QMessageBox::Retry) << 100 << specific
            << false << 0 << QStringList(MessageBoxHandler::MaxUnattendedRetries, asked.first());
    }

    // The second of three components fails.
    void failureInComponent()
    {
        QFETCH(int, answer);
        QFETCH(int, failures);
        QFETCH(int, errorCode);
        QFETCH(bool, success);
        QFETCH(int, recordedFaults);
        QFETCH(QStringList, boxes);

        // The chain of dependencies fixes the order A, B, C, so when B fails, A is already
        // installed and C has not had its turn.
        InstallRun run({ "A checked", "B deps=A checked", "C deps=B checked" });
        for (const char *name : { "A", "B", "C" })
            QVERIFY(!run.addArchive(name, { "f.txt" }).isEmpty());
        FaultOperation *fault = run.addFault("B", failures, errorCode);
        QVERIFY(ArchiveTest::writeFile(run.target + "/mine.txt", "user data"));
        answerFailedStep(QMessageBox::StandardButton(answer));

        QCOMPARE(run.install(), success);
        QCOMPARE(run.boxes(), boxes);
        if (success) {
            QCOMPARE(run.core()->status(), PackageManagerCore::Success);
            QCOMPARE(run.recorded(), QStringList({ "A", "B", "C" }));
            QCOMPARE(run.d()->performedOperationsCurrentSession().count(fault), recordedFaults);
            QCOMPARE(run.labels.last(), QString("Installation finished!"));
            return;
        }
        // Canceled: no error box, everything of the run is undone and the record is gone.
        QCOMPARE(run.core()->status(), PackageManagerCore::Canceled);
        QCOMPARE(run.labels.last(), QString("Installation aborted!"));
        QCOMPARE(run.entries(), QString("mine.txt"));
        // The failed step is undone as well, once, although it did not succeed and may have been
        // tried many times.
        QCOMPARE(fault->undone, 1);
        // A was complete before B failed, so its installed state has to be taken back along with
        // its files.
        QVERIFY(!run.graph["A"]->isInstalled());
        QVERIFY(run.d()->performedOperationsCurrentSession().isEmpty());
    }

    void failedExtractions_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("questions");
        QTest::newRow("cancel: asked once, both undone") << int(QMessageBox::Cancel) << false << 1;
        QTest::newRow("ignore: asked for each") << int(QMessageBox::Ignore) << true << 2;
        QTest::newRow("retry: each retried once") << int(QMessageBox::Retry) << true << 2;
    }

    // Two unpack steps of different components fail; their answers come after
    // all extractions have run.
    void failedExtractions()
    {
        QFETCH(int, answer);
        QFETCH(bool, success);
        QFETCH(int, questions);
        InstallRun run({ "A checked", "B checked" });
        QVERIFY(!run.addArchive("A", { "f.txt" }).isEmpty());
        // Passed to addFault(), this group makes the faults fail among the extractions instead of
        // among the install steps.
        const auto unpack = LumoUpdater::UpdateOperation::UnpackGroup;
        const int specific = LumoUpdater::UpdateOperation::UserDefinedError;
        FaultOperation *faultA = run.addFault("A", 1, specific, unpack);
        FaultOperation *faultB = run.addFault("B", 1, specific, unpack);
        answerFailedStep(QMessageBox::StandardButton(answer));

        QCOMPARE(run.install(), success);
        // Cancel answers for the whole run, so the second failure brings no box. Ignore and Retry
        // count for one step only, which makes two boxes.
        QCOMPARE(run.boxes(), QStringList(questions, "installationErrorWithCancel"));
        if (!success) {
            QCOMPARE(run.core()->status(), PackageManagerCore::Canceled);
            QCOMPARE(run.entries(), QString());
            // Both steps are undone, including the one whose question was never asked.
            QCOMPARE(faultA->undone + faultB->undone, 2);
            return;
        }
        QCOMPARE(run.recorded(), QStringList({ "A", "B" }));
        QCOMPARE(run.d()->performedOperationsCurrentSession().count(faultA), 1);
        QCOMPARE(run.d()->performedOperationsCurrentSession().count(faultB), 1);
        // A retry makes a second attempt, so the step has been performed twice; ignoring it leaves
        // it at one.
        QCOMPARE(faultA->performed, answer == QMessageBox::Retry ? 2 : 1);
    }

    // A component is on record as soon as it is installed, before the next one runs.
    void recordWrittenAfterEachComponent()
    {
        InstallRun run({ "A checked", "B deps=A checked" });
        QVERIFY(!run.addArchive("A", { "f.txt" }).isEmpty());
        run.addFault("B", 1);
        answerFailedStep(QMessageBox::Ignore);
        // The order of installation has to be calculated before it can be read. The test then
        // takes the place of install() and calls the steps one by one, since after a whole run
        // only the final record could be seen.
        QVERIFY(run.core()->calculateComponentsToInstall());
        const QList<Tessel::Component *> components = run.core()->orderedComponentsToInstall();
        // The record needs its file name and an existing directory before installComponent() can
        // write it.
        run.d()->localPackageHub().setFileName(run.target + "/components.xml");
        QDir().mkpath(run.target);
        run.d()->installComponent(components.at(0), 0.1);
        QCOMPARE(run.recorded(), QStringList({ "A" }));
        run.d()->installComponent(components.at(1), 0.1);
        QCOMPARE(run.recorded(), QStringList({ "A", "B" }));
    }

    // A record that cannot be written fails the run instead of leaving files
    // that no record names.
    void recordNotWritable()
    {
        InstallRun run({ "A checked" });
        QVERIFY(!run.addArchive("A", { "f.txt" }).isEmpty());
        // A directory under the name of the record cannot be opened as a file, whatever
        // permissions the user has, so writing the record is bound to fail.
        QVERIFY(QDir().mkpath(run.target + "/components.xml"));

        QVERIFY(!run.install());
        QCOMPARE(run.core()->status(), PackageManagerCore::Failure);
        QVERIFY2(run.shown("installationError", "Cannot write the installed components to"),
            qPrintable(run.lines.join('\n')));
        // Only the directory made by the test is left; f.txt, already unpacked, has been removed
        // again.
        QCOMPARE(run.entries(), QString("components.xml"));
    }

    void localRepository_data()
    {
        QTest::addColumn<bool>("payload");
        QTest::newRow("made from the payload") << true;
        // The installation still succeeds, with the repositories it had.
        QTest::newRow("no payload to make it from") << false;
    }

    // An offline-only installer turns its payload into a local repository,
    // which then replaces the default repositories.
    void localRepository()
    {
        QFETCH(bool, payload);
        InstallRun run({ "A checked" });
        QVERIFY(ArchiveTest::writeFile(run.dir.filePath("meta/config/config-internal.ini"),
            "offlineOnly=true\n"));
        QVERIFY(ArchiveTest::writeFile(run.dir.filePath("meta/Updates.xml"),
            "<Updates><ApplicationName>App</ApplicationName><PackageUpdate><Name>A</Name>"
            "<Version>1.0</Version></PackageUpdate></Updates>"));
        // The two files are compiled into a binary resource and registered under /metadata, where
        // the core finds the offline setting that is checked below.
        QCOMPARE(compileDirectory(run.dir.filePath("meta"), run.dir.filePath("meta.rcc")), 0);
        QVERIFY(QResource::registerResource(run.dir.filePath("meta.rcc"), "/metadata"));
        // The registered resource and the two static settings outlast this test. The guard resets
        // them on each way out, also when a failed QVERIFY returns early.
        const auto unregister = qScopeGuard([&run] {
            QResource::unregisterResource(run.dir.filePath("meta.rcc"), "/metadata");
            PackageManagerCore::setCreateLocalRepositoryFromBinary(false);
            Tessel::PackageManagerCorePrivate::setRunningProgramPath(QString());
        });
        QVERIFY(run.core()->isOfflineOnly());
        PackageManagerCore::setCreateLocalRepositoryFromBinary(true);
        // The program path points into an application bundle below the test directory, so the
        // payload is looked for there and not beside the real test program. Without the payload
        // nothing is ever created at that place.
        Tessel::PackageManagerCorePrivate::setRunningProgramPath(
            run.dir.filePath("Setup.app/Contents/MacOS/Setup"));
        if (payload) {
            QVERIFY(ArchiveTest::writeFile(run.dir.filePath("A-data.txt"), "data of A"));
            Tessel::ResourceCollectionManager manager;
            Tessel::ResourceCollection data("A");
            // The resource is named by the version directly followed by the file name. It
            // reappears under that name as repository/A/1.0data.txt in the finished repository.
            data.appendResource(QSharedPointer<Tessel::Resource>::create(
                run.dir.filePath("A-data.txt"), QByteArray("1.0data.txt")));
            manager.insertCollection(data);
            QDir().mkpath(run.dir.filePath("Setup.app/Contents/Resources"));
            QFile file(run.dir.filePath("Setup.app/Contents/Resources/installer.dat"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            Tessel::BinaryContent::writeBinaryContent(&file, {}, manager, Tessel::InstallerMarker,
                Tessel::BinaryCookie);
        }
        // Needed only as an entry in the settings: afterwards it is told from the local repository
        // by its URL.
        const Tessel::Repository remote(QUrl("https://example.com/repository"), true);
        run.core()->settings().setDefaultRepositories({ remote });
        QVERIFY(!run.addArchive("A", { "f.txt" }).isEmpty());
        QSignalSpy titles(run.core(), &PackageManagerCore::titleMessageChanged);

        QVERIFY2(run.install(), qPrintable(run.lines.join('\n')));
        QCOMPARE(run.core()->status(), PackageManagerCore::Success);
        // The closing label ends as the title: a page kept open for its details
        // does not name a finished step as running.
        QCOMPARE(titles.count(), 3);
        QCOMPARE(titles.first().first().toString(), QString("Creating local repository"));
        QCOMPARE(titles.last().first().toString(), QString("Installation finished!"));
        QVERIFY(run.labels.contains("Creating local repository"));
        const QList<LumoUpdater::UpdateOperation *> &session
            = run.d()->performedOperationsCurrentSession();
        // Without a payload an error box is shown, but the run still counts as a success. The
        // remote repository stays as it was, and the last recorded step is that of component A,
        // with none for a local repository.
        if (!payload) {
            QCOMPARE(run.boxes(), QStringList({ "installationError" }));
            QCOMPARE(run.core()->settings().defaultRepositories(), QSet<Tessel::Repository>({ remote }));
            QCOMPARE(run.entries(), QString("A A/f.txt components.xml"));
            QCOMPARE(session.last()->name(), QString("MinimumProgress"));
            return;
        }
        QCOMPARE(run.boxes(), QStringList());
        QCOMPARE(run.entries(), QString("A A/f.txt components.xml repository repository/A "
            "repository/A/1.0data.txt repository/A/1.0meta.7z repository/Updates.xml"));
        // The local repository is the only one in use; the others stay, switched off.
        const QSet<Tessel::Repository> repositories = run.core()->settings().defaultRepositories();
        QCOMPARE(repositories.size(), 2);
        // A set has no fixed order, so the two are told apart by URL.
        for (const Tessel::Repository &repository : repositories) {
            if (repository.url() == remote.url()) {
                QVERIFY(!repository.isEnabled());
                continue;
            }
            QCOMPARE(repository.url(), QUrl::fromLocalFile(run.target + "/repository/"));
            QVERIFY(repository.isEnabled());
            QVERIFY(repository.isDefault());
            QVERIFY(!repository.isCompressed());
        }
        // Recorded for removal with the installation, no longer owned by the run.
        QCOMPARE(session.last()->name(), QString("CreateLocalRepository"));
        // Both checks belong together: the operation is kept in the list for the uninstaller, and
        // the run no longer has it among those it owns.
        QVERIFY(session.last()->value("uninstall-only").toBool());
        QVERIFY(!run.d()->ownedOperations().contains(session.last()));
    }

    void oneRunPerTarget_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("held");
        QTest::newRow("install, lock held") << int(ComponentGraph::Installer) << true;
        QTest::newRow("install, lock of a killed run") << int(ComponentGraph::Installer) << false;
        QTest::newRow("add/remove, lock held") << int(ComponentGraph::PackageManager) << true;
        QTest::newRow("add/remove, lock of a killed run")
            << int(ComponentGraph::PackageManager) << false;
    }

    // Two runs in one target would each write a record without the other's packages.
    void oneRunPerTarget()
    {
        QFETCH(int, mode);
        QFETCH(bool, held);
        InstallRun run({ "A checked" }, ComponentGraph::Mode(mode));
        QVERIFY(!run.addArchive("A", { "a.txt" }).isEmpty());
        QVERIFY(QDir().mkpath(run.target));
        const QString lockPath = run.target + "/components.xml.lock";
        // Stands for the second program. It uses the same lock path as the run, beside the record
        // in the target.
        LumoUpdater::LockFile other(lockPath);
        if (held)
            QVERIFY2(other.lock(), qPrintable(other.errorString()));
        else
            QVERIFY(ArchiveTest::writeFile(lockPath, "999999"));
        const QString before = run.entries();

        const bool result = run.install();
        const QString log = run.lines.join(QLatin1Char('\n'));
        // The run has to succeed exactly when the lock is not held.
        QVERIFY2(result != held, qPrintable(log));
        if (held) {
            QCOMPARE(run.core()->status(), PackageManagerCore::Failure);
            QVERIFY2(log.contains("Another installer or maintenance tool is working on \""
                + QDir::toNativeSeparators(run.target) + "\""), qPrintable(log));
            // A refused run changes nothing: the entries are the same as before, and the other
            // side can still release its own lock.
            QCOMPARE(run.entries(), before);
            QVERIFY(other.unlock());
        } else {
            QCOMPARE(run.recorded(), QStringList({ "A" }));
            QVERIFY2(!QFile::exists(lockPath), "the run left its lock behind");
        }
    }

    void refusedTargets_data()
    {
        QTest::addColumn<QString>("target"); // relative to the test directory; "" stays empty
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << "Variable 'TargetDir' not set.";
        QTest::newRow("a file") << "file" << "You have selected an existing file or symlink, "
            "please choose a different target for installation.";
        QTest::newRow("another installation") << "installed" << "The directory you selected "
            "already exists and contains an installation. Choose a different target for "
            "installation.";
    }

    void refusedTargets()
    {
        QFETCH(QString, target);
        QFETCH(QString, error);
        InstallRun run({ "A checked" });
        QVERIFY(ArchiveTest::writeFile(run.dir.filePath("file"), "user file"));
        // A file of this name is all it takes for the directory to count as an installation.
        QVERIFY(ArchiveTest::writeFile(run.dir.filePath("installed/maintenancetool"), "tool"));
        // The empty row is passed on as it is; filePath() would turn it into a path inside the
        // test directory, and the case of an unset target would be lost.
        run.core()->setValue("TargetDir", target.isEmpty() ? target : run.dir.filePath(target));
        // Told to fail zero times, the step would succeed if it ran. The last check uses it to
        // show that no step of A has reached the existing installation.
        run.addFault("A", 0);

        QVERIFY(!run.install());
        QCOMPARE(run.core()->status(), PackageManagerCore::Failure);
        QCOMPARE(run.boxes(), QStringList({ "installationError" }));
        QVERIFY2(run.shown("installationError", error), qPrintable(run.lines.join('\n')));
        QCOMPARE(run.labels.last(), QString("Installation aborted!"));
        QCOMPARE(ArchiveTest::readFile(run.dir.filePath("file")), QByteArray("user file"));
        QVERIFY(!QFile::exists(run.dir.filePath("installed/fault-A")));
    }

    void archiveNamedByTheRepository_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::newRow("up and out") << "../../x.7z";
        QTest::newRow("absolute") << "/abs.7z";
        QTest::newRow("in a directory") << "a/b.7z";
    }

    // A component whose declared archive cannot be fetched fails the run, which
    // leaves nothing installed; it never ends without the component's data.
    void archiveNamedByTheRepository()
    {
        QFETCH(QString, archive);
        InstallRun run({ "A checked", "B checked" });
        QVERIFY(!run.addArchive("B", { "b.txt" }).isEmpty());
        // A has a good archive too. It must not make up for the one that cannot be fetched, and
        // neither A's nor B's file may be left.
        QVERIFY(!run.addArchive("A", { "a.txt" }).isEmpty());
        run.graph["A"]->setRepositoryUrl(QUrl::fromLocalFile(run.dir.filePath("repository")));
        run.graph["A"]->setLocalTempPath(run.dir.filePath("cache"));
        run.graph["A"]->addDownloadableArchives(archive);

        QVERIFY(!run.install());
        QCOMPARE(run.core()->status(), PackageManagerCore::Failure);
        // The message shows the archive with the version in front: "../../x.7z" is reported as
        // "1.0../../x.7z".
        QVERIFY2(run.shown("installationError", QString("Invalid archive name \"1.0%1\" for component \"A\".")
            .arg(archive)), qPrintable(run.lines.join('\n')));
        QCOMPARE(run.labels.last(), QString("Installation aborted!"));
        QVERIFY(!QFile::exists(run.target + "/A/a.txt"));
        QVERIFY(!QFile::exists(run.target + "/B/b.txt"));
        QCOMPARE(run.recorded(), QStringList());
    }

    void targetDirectoryOnRollback_data()
    {
        QTest::addColumn<bool>("removeTargetDir");
        QTest::addColumn<bool>("targetExisted");
        QTest::addColumn<bool>("targetRemains");
        QTest::newRow("made by the run, RemoveTargetDir") << true << false << false;
        QTest::newRow("made by the run, kept") << false << false << true;
        // RemoveTargetDir does not reach a directory that was there before the run; the user's
        // file in it has to survive.
        QTest::newRow("there before, RemoveTargetDir") << true << true << true;
    }

    void targetDirectoryOnRollback()
    {
        QFETCH(bool, removeTargetDir);
        QFETCH(bool, targetExisted);
        QFETCH(bool, targetRemains);
        InstallRun run({ "A checked" });
        // Below a missing parent, which the run creates and never removes.
        run.target = run.dir.filePath("parent/target");
        run.core()->setValue("TargetDir", run.target);
        // Writing the file creates the target directory too, which is what makes it one that
        // existed before the run.
        if (targetExisted)
            QVERIFY(ArchiveTest::writeFile(run.target + "/mine.txt", "user data"));
        run.core()->setValue("RemoveTargetDir", removeTargetDir ? "true" : "false");
        QVERIFY(!run.addArchive("A", { "f.txt" }).isEmpty());
        // The step fails once and init() has set the answer Cancel, so the run is rolled back.
        run.addFault("A", 1);

        QVERIFY(!run.install());
        QVERIFY(QFileInfo(run.dir.filePath("parent")).isDir());
        QCOMPARE(QFileInfo::exists(run.target), targetRemains);
        if (targetExisted)
            QCOMPARE(run.entries(), QString("mine.txt"));
    }

    void failedRunRemovesItsTool_data()
    {
        QTest::addColumn<bool>("targetExisted");
        QTest::newRow("target made by the run, RemoveTargetDir") << false;
        QTest::newRow("target with the user's file") << true;
    }

    // The maintenance tool is there before the first component's operations
    // run; a run canceled later takes it away with them, and the target is
    // as the run found it.
    void failedRunRemovesItsTool()
    {
        QFETCH(bool, targetExisted);
        InstallRun run({ "A checked", "B deps=A checked" });
        QVERIFY(configureCore(*run.core()));
        // This test needs the maintenance tool written, which the plain runs above do without:
        // their list of entries has no such file.
        run.core()->disableWriteMaintenanceTool(false);
        run.core()->setValue("RemoveTargetDir", "true");
        const QString installer = makeInstallerBundle(run.dir.filePath("installer"));
        QVERIFY(!installer.isEmpty());
        Tessel::PackageManagerCorePrivate::setRunningProgramPath(installer);
        // The program path is static, so it is cleared again even when a check below ends the test
        // early.
        const auto restore = qScopeGuard([] {
            Tessel::PackageManagerCorePrivate::setRunningProgramPath(QString());
        });
        QVERIFY(!run.addArchive("A", { "a.txt" }).isEmpty());
        QVERIFY(!run.addArchive("B", { "b.txt" }).isEmpty());
        auto *probe = new ToolProbeOperation(run.core(), run.target + "/maintenancetool.dat");
        probe->setValue("component", "B");
        // Placed in B, which depends on A, so the failure comes after A has been installed and the
        // rollback has both components and the tool to remove.
        run.graph["B"]->addOperation(probe);
        if (targetExisted)
            QVERIFY(ArchiveTest::writeFile(run.target + "/mine.txt", "user data"));

        QVERIFY(!run.install());
        QCOMPARE(run.core()->status(), PackageManagerCore::Canceled);
        QVERIFY(probe->toolWasThere);
        // With the user's file in it the target stays and holds just that file. Otherwise
        // RemoveTargetDir applies to a directory the run has made, and nothing may be left of it.
        if (targetExisted)
            QCOMPARE(run.entries(), QString("mine.txt"));
        else
            QVERIFY2(!QFileInfo::exists(run.target), qPrintable(run.entries()));
    }

    void unpackLargestFirstWithinLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("two at a time") << 2;
    }

    void unpackLargestFirstWithinLimit()
    {
        QFETCH(int, limit);
        InstallRun run({ "A checked", "B checked" });
        SizedOperation::Journal journal;
        // The steps wait for as many partners as the limit allows, so the limit is really reached
        // and not only kept.
        journal.expected = limit;
        // The sizes are mixed within and across the components. The expected order 300, 20, 10, 5
        // switches from B to A and back to B, so it can only come from sorting all steps together,
        // not those of each component.
        const QList<std::pair<const char *, quint64>> sizes
            = { { "A", 10 }, { "B", 300 }, { "A", 20 }, { "B", 5 } };
        for (const auto &[component, size] : sizes) {
            auto *operation = new SizedOperation(run.core(), QString::number(size), size, &journal);
            operation->setValue("component", component);
            run.graph[component]->addOperation(operation);
        }
        PackageManagerCore::setMaxConcurrentOperations(limit);
        QVERIFY2(run.install(), qPrintable(run.lines.join(QLatin1Char('\n'))));
        // Equal to the limit, not merely at most: fewer would mean that the steps did not overlap,
        // more that the pool was too large.
        QCOMPARE(journal.most.load(), limit);
        if (limit == 1)
            QCOMPARE(journal.started, QStringList({ "300", "20", "10", "5" }));
        else {
            // The two largest start together; which of them logs first is up to the threads.
            QStringList firstTwo = journal.started.mid(0, 2);
            firstTwo.sort();
            QCOMPARE(firstTwo, QStringList({ "20", "300" }));
        }
    }

    // The cancel arrives while the extractions run: nothing stays installed.
    void cancelDuringUnpacking()
    {
        InstallRun run({ "A checked", "B checked" });
        QVERIFY(!run.addArchive("A", { "f.txt" }).isEmpty());
        auto *canceling = new CancelingOperation(run.core());
        canceling->setValue("component", "B");
        run.graph["B"]->addOperation(canceling);
        // An install step that would succeed if it ran. Its count of 0 shows that the run stopped
        // after unpacking and did not go on to the components.
        FaultOperation *notReached = run.addFault("B", 0);

        QVERIFY(!run.install());
        QVERIFY(canceling->calledOnMainThread);
        QCOMPARE(run.core()->status(), PackageManagerCore::Canceled);
        // The user's own cancel is no failure, so no question and no error is shown.
        QCOMPARE(run.boxes(), QStringList());
        QCOMPARE(run.labels.last(), QString("Installation aborted!"));
        QCOMPARE(notReached->performed, 0);
        // The extracted files of A are gone as well, although nothing was wrong with its archive.
        QCOMPARE(run.entries(), QString());
        QVERIFY(!run.graph["A"]->isInstalled());
    }

    void restartFlag_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<bool>("restart");
        QTest::newRow("essential, installer") << qint64(Tessel::InstallerMarker) << "Essential"
                                              << false << false;
        QTest::newRow("essential, package manager") << qint64(Tessel::PackageManagerMarker)
                                                    << "Essential" << false << true;
        // The same case as the row above it, except for the command line, which is enough to keep
        // the flag from being set.
        QTest::newRow("essential, command line") << qint64(Tessel::PackageManagerMarker)
                                                 << "Essential" << true << false;
        // ForcedUpdate counts in the updater; the next row has the same value in a package
        // manager, where it leaves the flag unset.
        QTest::newRow("forced update, updater") << qint64(Tessel::UpdaterMarker)
                                                << "ForcedUpdate" << false << true;
        QTest::newRow("forced update, package manager") << qint64(Tessel::PackageManagerMarker)
                                                        << "ForcedUpdate" << false << false;
    }

    void restartFlag()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, value);
        QFETCH(bool, commandLine);
        QFETCH(bool, restart);
        InstallRun run({ "A" });
        run.core()->setUserSetBinaryMarker(marker);
        run.core()->setCommandLineInstance(commandLine);
        run.graph["A"]->setValue(value, "true");
        QDir().mkpath(run.target);
        // installComponent() is called without a whole run around it, so the directory and the
        // file for the record have to be prepared here.
        run.d()->localPackageHub().setFileName(run.target + "/components.xml");
        run.d()->installComponent(run.graph["A"], 1.0);
        QCOMPARE(run.core()->needsHardRestart(), restart);
    }
};

// Takes the main function with a GUI application, since these runs go through message boxes, even
// though a preset answer replaces the user's.
QTEST_MAIN(tst_InstallRun)

#include "tst_installrun.moc"
