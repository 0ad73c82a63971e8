/*
 * Takes the Extract operation through backup, perform and undo on archives built for the occasion,
 * and compares the tree, the recorded paths and the errors after the steps. publish() writes an
 * archive into a temporary directory and registers it under an installer URL; init() and cleanup()
 * renew that directory and clear the registrations around each test. Backup moves files that are
 * in the way to names ending in .tmpUpdate, perform extracts and records what it made in a data
 * file, and undo removes the recorded paths and puts the old files back. Failure, cancellation, a
 * full volume, a killed run and parallel runs are tried as departures from that path. One test
 * starts a helper process under strace to count threads.
 */
#include "operationdriver.h"

#include "archivetestutils.h"

#include "binaryformatenginehandler.h"
#include "extractarchiveoperation.h"
#include "recordjournal.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDataStream>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtTest/QtTest>

#include <sys/mount.h>

using ArchiveTest::dirEntry;
using ArchiveTest::fileEntry;
using ArchiveTest::linkEntry;
using ArchiveTest::Member;
using LumoUpdater::UpdateOperation;

namespace {

// The data file holds one QStringList in QDataStream form. A file that cannot be opened gives a
// marker entry, which no expected list contains, while an empty file gives an empty list; the two
// cases stay distinguishable in a failed comparison.
QStringList readDataFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { "<no data file>" };
    QStringList list;
    QDataStream in(&file);
    if (!file.atEnd())
        in >> list;
    return list;
}

} // namespace

class tst_ExtractArchiveOperation : public QObject
{
    Q_OBJECT

private:
    // The archive as the installer's payload serves it: installer://<component>/<name>.
    QString publish(const QString &component, const QString &name, const QList<Member> &members)
    {
        // The component is part of the file name, so equal archive names of two components do not
        // collide: component c and name d.zip give c-d.zip. undoRebuiltFromStoredForm() relies on
        // this form when it deletes the archive. An empty result means that the archive could not
        // be written.
        const QString file = m_repository->filePath(component + "-" + name);
        if (!ArchiveTest::writeArchive(file, members))
            return QString();
        const QString url = "installer://" + component + "/" + name;
        Tessel::BinaryFormatEngineHandler::instance()->registerResource(url, file);
        return url;
    }

    // Owns the published archives of the running test; resetting it deletes the directory and its
    // content.
    std::unique_ptr<QTemporaryDir> m_repository;

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    // Qt Test calls this before each test function and again for each data row, so no archive is
    // carried from one row to the next.
    void init()
    {
        m_repository = std::make_unique<QTemporaryDir>();
        QVERIFY(m_repository->isValid());
    }

    // Registrations go first because they name files in the directory that is removed next. Qt
    // Test runs this after a failed test too.
    void cleanup()
    {
        Tessel::BinaryFormatEngineHandler::instance()->clear();
        m_repository.reset();
    }

    // The suffix ends up in the archive's file name, the one thing that tells writeArchive() which
    // format is wanted. tar.gz also tries a suffix of two parts, which changes the name of the
    // data file.
    void extractAndUndo_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("7z") << "7z";
        QTest::newRow("zip") << "zip";
        QTest::newRow("tar.gz") << "tar.gz";
        QTest::newRow("tar") << "tar";
    }

    // Follows one extraction through all three steps. The starting tree has a file the archive
    // replaces, a file it does not know and a directory that it also contains, since each is
    // treated differently.
    void extractAndUndo()
    {
        QFETCH(QString, suffix);
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/readme.txt=old", "app/user.txt=mine", "app/doc/" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        const QString url = publish("tools", "1.2.0tools." + suffix, {
            fileEntry("readme.txt", "new"), dirEntry("doc"), fileEntry("doc/a", "a"),
            fileEntry("bin/tool", "x"), linkEntry("lnk", "readme.txt") });
        QVERIFY(!url.isEmpty());
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        auto *op = dynamic_cast<Tessel::ExtractArchiveOperation *>(driver.operation());
        QVERIFY(op);
        // Both spies are connected before the backup, so the first progress value below is the one
        // that backup reports.
        QSignalSpy progress(op, &Tessel::ExtractArchiveOperation::progressChanged);
        QSignalSpy output(op, &Tessel::ExtractArchiveOperation::outputTextChanged);

        // A line from run() has the form "step result # tree"; the part before the separator is
        // compared here and the tree separately.
        QCOMPARE(driver.run({ "backup" }).value(0).section(" # ", 0, 0), QString("backup ok"));
        // The backup alone has already moved readme.txt aside, before anything is extracted.
        // user.txt is not in the archive, and the directory doc is not in the way.
        QCOMPARE(driver.tree(), QString("app/ app/doc/ app/readme.txt.tmpUpdate=old app/user.txt=mine"));
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toDouble(), 0.1);
        QVERIFY(!op->hasValue("admin"));

        QCOMPARE(driver.run({ "perform" }).value(0).section(" # ", 0, 0), QString("perform ok"));
        // The data file is named after the archive without the last part of its suffix:
        // 1.2.0tools.7z gives 1.2.0tools, but 1.2.0tools.tar.gz gives 1.2.0tools.tar. The dots of
        // the version must survive.
        const QString base = QString("1.2.0tools.%1").arg(suffix).section('.', 0, -2);
        const QString dataFile = driver.expand("%T/app/installerResources/tools/" + base + ".txt");
        // The tree shows the binary data file by its size, which is read from the file itself; its
        // content is checked below.
        QCOMPARE(driver.tree(), QString(
            "app/ app/bin/ app/bin/tool=x app/doc/ app/doc/a=a app/installerResources/ "
            "app/installerResources/tools/ app/installerResources/tools/%1.txt=<%2-bytes> "
            "app/lnk->readme.txt app/readme.txt.tmpUpdate=old app/readme.txt=new app/user.txt=mine")
            .arg(base).arg(QFileInfo(dataFile).size()));
        QCOMPARE(op->value("files").toString(), dataFile);
        QStringList recorded = readDataFile(dataFile);
        recorded.sort();
        // The marker takes the place of the target directory. bin is recorded although the archive
        // has no entry for it, because the extraction made it; doc is missing because it existed
        // before, so the undo must leave it.
        QCOMPARE(recorded, QStringList({ "@RELOCATABLE_PATH@/bin", "@RELOCATABLE_PATH@/bin/tool",
                                         "@RELOCATABLE_PATH@/doc/a", "@RELOCATABLE_PATH@/lnk",
                                         "@RELOCATABLE_PATH@/readme.txt" }));
        // QFile::Permissions has one hex digit each for owner, current user, group and others.
        // 0x6644 is therefore mode 0644, and 0x7755 below is 0755.
        QCOMPARE(QFileInfo(dataFile).permissions(), QFile::Permissions(0x6644));
        QCOMPARE(QFileInfo(driver.expand("%T/app/installerResources")).permissions(),
                 QFile::Permissions(0x7755));
        QCOMPARE(output.at(0).at(0).toString(), "Extracting \"1.2.0tools." + suffix + "\"");
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        // Strictly rising from the 0.1 of the backup to 1.0: a repeated value fails just as a
        // falling one does.
        for (int i = 1; i < progress.count(); ++i)
            QVERIFY(progress.at(i).at(0).toDouble() > progress.at(i - 1).at(0).toDouble());

        QCOMPARE(driver.run({ "undo" }).value(0).section(" # ", 0, 0), QString("undo ok"));
        // What the extraction replaced comes back.
        QCOMPARE(driver.tree(), QString("app/ app/doc/ app/readme.txt=old app/user.txt=mine"));
    }

    // Moved-aside files come back when the extraction stops half way, and nothing
    // is moved, written or removed through a link or above the target.
    void failureRestoresAndStaysInside_data()
    {
        // The last three columns are the tree after each step. The middle one matters most: it
        // shows that a failed perform has already put the old files back, before any undo.
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QList<Member>>("members");
        QTest::addColumn<QString>("afterBackup");
        QTest::addColumn<QString>("afterPerform");
        QTest::addColumn<QString>("afterUndo");

        // The archive brings the link itself and then writes through it. The link has been
        // extracted by the time of the failure and stays until the undo removes it; outside/evil
        // keeps its content throughout.
        QTest::newRow("write through a link of the archive")
            << QStringList { "app/readme.txt=old", "outside/evil=precious" }
            << QList<Member> { fileEntry("readme.txt", "new"), linkEntry("out", "%T/outside"),
                               fileEntry("out/evil", "bad") }
            << "app/ app/readme.txt.tmpUpdate=old outside/ outside/evil=precious"
            << "app/ app/out->%T/outside app/readme.txt=old outside/ outside/evil=precious"
            << "app/ app/readme.txt=old outside/ outside/evil=precious";
        // Here the link belongs to the user. Nothing is in the way and nothing gets extracted, so
        // the tree is the same after all steps, and the undo must not remove the link.
        QTest::newRow("write through a link on disk")
            << QStringList { "app/pre->%T/outside", "outside/evil=precious" }
            << QList<Member> { fileEntry("pre/evil", "bad") }
            << "app/ app/pre->%T/outside outside/ outside/evil=precious"
            << "app/ app/pre->%T/outside outside/ outside/evil=precious"
            << "app/ app/pre->%T/outside outside/ outside/evil=precious";
        // From app, ../escape leads to %T/escape. Entry a comes first and succeeds, so its new
        // content has to give way to the old one when the second entry is refused.
        QTest::newRow("entry above the target")
            << QStringList { "app/a=old", "escape=precious" }
            << QList<Member> { fileEntry("a", "new"), fileEntry("../escape", "bad") }
            << "app/ app/a.tmpUpdate=old escape=precious"
            << "app/ app/a=old escape=precious"
            << "app/ app/a=old escape=precious";
    }

    void failureRestoresAndStaysInside()
    {
        QFETCH(QStringList, tree);
        QFETCH(QList<Member>, members);
        QFETCH(QString, afterBackup);
        QFETCH(QString, afterPerform);
        QFETCH(QString, afterUndo);

        OperationDriver driver(2);
        QVERIFY(driver.createTree(tree));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        // The root is not known when the rows are built, so %T in link targets is replaced here.
        // QFETCH made a copy, and changing it leaves the row as it was.
        for (Member &member : members)
            member.target = driver.expand(QString::fromUtf8(member.target)).toUtf8();
        const QString url = publish("c", "data.tar", members);
        QVERIFY(driver.create("Extract", { url, "%T/app" }));

        driver.operation()->backup();
        QCOMPARE(driver.tree(), driver.expand(afterBackup).replace(driver.root(), "%T"));
        QVERIFY(!driver.operation()->performOperation());
        QCOMPARE(driver.operation()->error(), int(UpdateOperation::UserDefinedError));
        QVERIFY2(driver.operation()->errorString().startsWith(
            "Error while extracting archive \"" + url + "\": "), qPrintable(driver.operation()->errorString()));
        // The failed perform may leave its data file behind; those entries are cut out before
        // comparing. The comparison after the undo cuts nothing, so by then they have to be gone.
        QCOMPARE(driver.tree().remove(QRegularExpression(" app/installerResources/\\S*")), afterPerform);
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(driver.tree(), afterUndo);
    }

    // The list of what was extracted must survive the disk that filled up.
    void fullVolumeUndoRemovesWhatWasExtracted()
    {
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/" }));
        // A tmpfs of 256 KiB is mounted over the target. The 400 files of 2048 bytes need 800 KiB,
        // so the extraction has to run out of space part of the way.
        const QByteArray volume = QFile::encodeName(driver.expand("%T/app"));
        if (::mount("tmpfs", volume.constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("A small volume needs a tmpfs mount (root in a mount namespace).");
        // Declared after driver and therefore run before it is destroyed, also when a check
        // returns early. MNT_DETACH takes the volume out of the tree even if something still uses
        // it.
        const auto unmount = qScopeGuard([&volume] { ::umount2(volume.constData(), MNT_DETACH); });
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        QList<Member> members;
        for (int i = 0; i < 400; ++i)
            members.append(fileEntry(QByteArray("f") + QByteArray::number(i), QByteArray(2048, 'x')));
        const QString url = publish("c", "big.tar", members);
        QVERIFY(driver.create("Extract", { url, "%T/app" }));

        driver.operation()->backup();
        // ignoreMessage() also demands the message: the test fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot write file"));
        QVERIFY(!driver.operation()->performOperation());
        // Files written before the volume filled up are still there after the failure; without
        // this check the one after the undo could pass with nothing to remove.
        QVERIFY2(driver.tree().contains("app/f0="), qPrintable(driver.tree()));
        QVERIFY(driver.operation()->undoOperation());
        QVERIFY2(!driver.tree().contains("app/f"), qPrintable(driver.tree()));
    }

    void cancelRestores()
    {
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/f000=old" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        QList<Member> members;
        // Padding to three digits gives f000 to f299. f000 is the file that already exists, f299
        // the last one to be extracted.
        for (int i = 0; i < 300; ++i)
            members.append(fileEntry(QString("f%1").arg(i, 3, 10, QChar('0')).toUtf8(), "new"));
        const QString url = publish("c", "many.zip", members);
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        driver.operation()->backup();
        // On a thread of its own, as the runner's pool runs it, while this one cancels.
        QTimer::singleShot(0, driver.core(), &Tessel::PackageManagerCore::setCanceled);
        // The zero timer above fires only once this thread handles events, which QTRY_VERIFY does
        // while it waits. Calling performOperation() here instead would block the timer, and the
        // cancel would come too late.
        QFuture<bool> performed = QtConcurrent::run([&driver] { return driver.operation()->performOperation(); });
        QTRY_VERIFY(performed.isFinished());
        QVERIFY(!performed.result());
        QVERIFY2(driver.operation()->errorString().endsWith("Extract canceled."),
                 qPrintable(driver.operation()->errorString()));
        // The failed perform has already restored f000, before the undo. That f299 is missing
        // shows the cancel took effect before the end of the archive.
        QCOMPARE(ArchiveTest::readFile(driver.expand("%T/app/f000")), QByteArray("old"));
        QVERIFY(!QFile::exists(driver.expand("%T/app/f299")));
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(driver.tree(), QString("app/ app/f000=old"));
    }

    void threadsOfOneExtract_data()
    {
        // mode is handed to the helper, occupied puts a file into the target beforehand, and most
        // is the upper limit of threads created while perform runs.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("occupied");
        QTest::addColumn<int>("most");
        // The runner's pool thread extracts; the count, when the backup did not take
        // it, runs beside it.
        QTest::newRow("counted by the backup of a filled target") << "backup" << true << 1;
        QTest::newRow("empty target, counted while extracting") << "backup" << false << 2;
        QTest::newRow("no backup, counted while extracting") << "perform-only" << false << 2;
    }

    // The threads started while the perform step runs, as strace sees them created.
    void threadsOfOneExtract()
    {
        QFETCH(QString, mode);
        QFETCH(bool, occupied);
        QFETCH(int, most);
        const QString strace = QStandardPaths::findExecutable("strace");
        if (strace.isEmpty())
            QSKIP("strace is not installed");
        QTemporaryDir dir;
        QList<Member> members;
        for (int i = 0; i < 200; ++i)
            members.append(fileEntry(QString("d/f%1").arg(i).toUtf8(), QByteArray(2000, 'x')));
        const QString archive = dir.filePath("a.tar.gz");
        QVERIFY(ArchiveTest::writeArchive(archive, members));
        if (occupied)
            QVERIFY(ArchiveTest::writeFile(dir.filePath("target/mine.txt"), "mine"));
        const QString trace = dir.filePath("trace");
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // With -f strace follows the threads as well, and the filter leaves just thread or process
        // creation and getppid, which serves as a marker in the trace. Merged channels put the
        // helper's errors into the failure message below.
        process.start(strace, { "-f", "-qq", "-e", "trace=clone,clone3,getppid", "-o", trace,
            EXTRACTTHREADS_HELPER, archive, dir.filePath("target"), mode });
        QVERIFY(process.waitForFinished(120000));
        QVERIFY2(process.exitCode() == 0, process.readAll().constData());
        // The last member exists, so the trace covers an extraction that reached the end.
        QVERIFY(QFile::exists(dir.filePath("target/d/f199")));

        QStringList started;
        int markers = 0;
        // Creations count between the first marker and the second. A call that strace splits in
        // two is counted once: the resumed half reads "clone resumed" and lacks the bracket the
        // pattern asks for.
        for (const QString &line : QString::fromUtf8(ArchiveTest::readFile(trace)).split('\n')) {
            if (line.contains(" getppid("))
                ++markers;
            else if (markers == 1 && QRegularExpression(" clone3?\\(").match(line).hasMatch())
                started.append(line);
        }
        // With any other number of markers the counted stretch would not be the perform step, and
        // the limit below would mean nothing.
        QCOMPARE(markers, 2);
        QVERIFY2(started.size() <= most, qPrintable(started.join('\n')));
    }

    void progressInWholePercents()
    {
        OperationDriver driver;
        QList<Member> members;
        for (int i = 0; i < 300; ++i)
            members.append(fileEntry(QString("f%1").arg(i).toUtf8(), "x"));
        QVERIFY(driver.create("Extract", { publish("c", "many.7z", members), "%T/app" }));
        auto *op = dynamic_cast<Tessel::ExtractArchiveOperation *>(driver.operation());
        // Backup runs before the spy is connected, so its own progress signal is not in the count.
        op->backup();
        QSignalSpy progress(op, &Tessel::ExtractArchiveOperation::progressChanged);
        QVERIFY(op->performOperation());
        // One signal for each whole percent from 10 to 100 makes 91. With 300 entries, a signal
        // per entry would go well beyond that.
        QVERIFY2(progress.count() <= 91, qPrintable(QString::number(progress.count())));
        QCOMPARE(qRound(progress.last().at(0).toDouble() * 100), 100);
        // Compared after rounding: 0.101 followed by 0.104 would be 10 percent twice and fail.
        for (int i = 1; i < progress.count(); ++i)
            QVERIFY(qRound(progress.at(i).at(0).toDouble() * 100) > qRound(progress.at(i - 1).at(0).toDouble() * 100));
    }

    // An installation that stops between the backups and the extractions.
    void movedAsideFilesComeBackWithoutExtraction()
    {
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/a=old", "app/b=old" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        const QString url = publish("c", "d.zip", { fileEntry("a", "new"), fileEntry("b", "new") });
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        driver.operation()->backup();
        QCOMPARE(driver.tree(), QString("app/ app/a.tmpUpdate=old app/b.tmpUpdate=old"));
        // The backup named the data file the extraction never wrote.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot open file .* for reading:"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot remove data file"));
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(driver.tree(), QString("app/ app/a=old app/b=old"));

        // Second way out: the operation is backed up again and then neither performed nor undone.
        // Having the driver create another one in its place is enough for the files to be back.
        driver.operation()->backup();
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        QCOMPARE(driver.tree(), QString("app/ app/a=old app/b=old"));
    }

    // Into a target that was empty at backup nothing is listed first: what is in
    // the way when the extraction reaches an entry is moved aside then, and comes
    // back when the extraction fails.
    void movedAsideWhenReached_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("extraction succeeds") << true;
        QTest::newRow("extraction fails") << false;
    }

    void movedAsideWhenReached()
    {
        QFETCH(bool, succeeds);
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/", "outside/" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        // a and d/b will meet existing files, d an existing directory, and e has no entry of its
        // own, so the extraction has to make it.
        QList<Member> members { fileEntry("a", "new"), dirEntry("d"), fileEntry("d/b", "new"),
                                fileEntry("e/f", "new") };
        // The refused write through the link comes last, so that everything before it has been
        // extracted when the failure happens.
        if (!succeeds)
            members << linkEntry("l", driver.expand("%T/outside").toUtf8()) << fileEntry("l/x", "bad");
        const QString url = publish("c", "d.tar", members);
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        driver.operation()->backup();
        QCOMPARE(driver.operation()->error(), 0);
        // Filled only after the backup, which saw an empty target and moved nothing. The order is
        // the point of the test: filled earlier, the files would have been moved aside by the
        // backup.
        QVERIFY(driver.createTree({ "app/a=old", "app/d/b=old", "app/d/keep=1" }));

        QCOMPARE(driver.operation()->performOperation(), succeeds);
        const QString tree = driver.tree().remove(QRegularExpression(" app/installerResources/\\S*"));
        if (succeeds) {
            QCOMPARE(tree, QString("app/ app/a.tmpUpdate=old app/a=new app/d/ app/d/b.tmpUpdate=old "
                                   "app/d/b=new app/d/keep=1 app/e/ app/e/f=new outside/"));
            QStringList recorded = readDataFile(driver.operation()->value("files").toString());
            recorded.sort();
            // The directory that was there is not recorded; the one made without an entry is.
            QCOMPARE(recorded, QStringList({ "@RELOCATABLE_PATH@/a", "@RELOCATABLE_PATH@/d/b",
                                             "@RELOCATABLE_PATH@/e", "@RELOCATABLE_PATH@/e/f" }));
        } else {
            // On failure a and d/b have their old content back at once, while e/f and the link
            // remain for the undo. outside/ is empty: l/x was not written through the link.
            QCOMPARE(tree, QString("app/ app/a=old app/d/ app/d/b=old app/d/keep=1 app/e/ app/e/f=new "
                                   "app/l->%T/outside outside/"));
        }
        // Both rows have to end in the same tree, the one from before perform; keep, which the
        // archive does not know, is still there.
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(driver.tree(), QString("app/ app/a=old app/d/ app/d/b=old app/d/keep=1 outside/"));
    }

    // A retry after a failure moves the put-back original aside again.
    void retryAfterFailure()
    {
        // The link pre blocks the entry pre/x, so the first perform fails after a has been
        // extracted and put back.
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/a=old", "app/pre->%T/outside", "outside/" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        const QString url = publish("c", "d.tar", { fileEntry("a", "new"), fileEntry("pre/x", "1") });
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        driver.operation()->backup();
        QVERIFY(!driver.operation()->performOperation());
        QCOMPARE(driver.tree(), QString("app/ app/a=old app/installerResources/ app/installerResources/c/ "
                                        "app/installerResources/c/d.txt=<%1-bytes> app/pre->%T/outside outside/")
                 .arg(QFileInfo(driver.expand("%T/app/installerResources/c/d.txt")).size()));
        // QFile::remove() deletes the link and not the directory it points to, which makes room
        // for a real directory pre.
        QVERIFY(QFile::remove(driver.expand("%T/app/pre")));
        // No second backup comes before this, so perform itself has to move a aside again;
        // a.tmpUpdate in the next tree shows that it did.
        QVERIFY2(driver.operation()->performOperation(), qPrintable(driver.operation()->errorString()));
        QCOMPARE(driver.tree().remove(QRegularExpression(" app/installerResources/\\S*")),
                 QString("app/ app/a.tmpUpdate=old app/a=new app/pre/ app/pre/x=1 outside/"));
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(driver.tree(), QString("app/ app/a=old outside/"));
    }

    void twoArchivesOfOneComponent()
    {
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        // Both archives are called data apart from the suffix, which is dropped for the data file,
        // so both would claim c/data.txt.
        const QString first = publish("c", "data.7z", { fileEntry("one", "1") });
        const QString second = publish("c", "data.zip", { fileEntry("two", "2") });
        // Made through the factory because two operations have to exist side by side; the test
        // owns them.
        std::unique_ptr<UpdateOperation> a(LumoUpdater::UpdateOperationFactory::instance().create("Extract", driver.core()));
        std::unique_ptr<UpdateOperation> b(LumoUpdater::UpdateOperationFactory::instance().create("Extract", driver.core()));
        a->setArguments({ first, driver.expand("%T/app") });
        b->setArguments({ second, driver.expand("%T/app") });
        // Both backups finish before either perform starts, so neither data file is on disk yet
        // when the names are chosen.
        a->backup();
        b->backup();
        // As the installation runs them: at the same time on the thread pool.
        QFuture<bool> performA = QtConcurrent::run([&a] { return a->performOperation(); });
        QFuture<bool> performB = QtConcurrent::run([&b] { return b->performOperation(); });
        // result() waits for the thread to finish, so the values read below are final.
        QVERIFY(performA.result());
        QVERIFY(performB.result());
        // Different names are not enough: the lists that follow must each hold just the paths of
        // their own archive, even though both were written at the same time.
        QVERIFY(a->value("files") != b->value("files"));
        QCOMPARE(readDataFile(a->value("files").toString()), QStringList("@RELOCATABLE_PATH@/one"));
        QCOMPARE(readDataFile(b->value("files").toString()), QStringList("@RELOCATABLE_PATH@/two"));

        // Undoing one operation takes away its own file and data file and leaves those of the
        // other. The shared directories go with the second undo, when they have become empty.
        QVERIFY(a->undoOperation());
        QCOMPARE(driver.tree(), QString("app/ app/installerResources/ app/installerResources/c/ "
                                               "app/installerResources/c/%1=<%2-bytes> app/two=2")
                 .arg(QFileInfo(b->value("files").toString()).fileName())
                 .arg(QFileInfo(b->value("files").toString()).size()));
        QVERIFY(b->undoOperation());
        QCOMPARE(driver.tree(), QString("app/"));
    }

    // A later run rebuilds the operation from its stored form and undoes it.
    void undoRebuiltFromStoredForm()
    {
        OperationDriver driver;
        QVERIFY(driver.createTree({ "app/keep=1" }));
        const QString url = publish("c", "d.zip", { fileEntry("sub/f", "x") });
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        QCOMPARE(driver.run({ "backup", "perform" }).size(), 2);
        QVERIFY(driver.operation()->sizeHint() > 1);
        // With the archive deleted, the undo and the size after the reload have to come from what
        // the operation stored.
        QVERIFY(QFile::remove(m_repository->filePath("c-d.zip")));
        const QStringList lines = driver.run({ "reload", "undo" });
        QCOMPARE(lines.value(0).section(" # ", 0, 0), QString("reload ok"));
        QCOMPARE(lines.value(1), QString("undo ok # app/ app/keep=1"));
        // The size stays known without the archive.
        QVERIFY(driver.operation()->sizeHint() > 1);
    }

    void undoAfterKilledExtraction_data()
    {
        // The length the data file is cut to. A streamed QStringList starts with a count of four
        // bytes and a length of four bytes for the first string, so nine bytes end one byte into
        // its text.
        QTest::addColumn<int>("dataFileBytes");
        QTest::newRow("killed while extracting") << 0;
        QTest::newRow("killed while the list is written") << 9;
    }

    // Killed before perform wrote its list: the backup named the data file (the
    // run stores the operation before it extracts), the journal beside it the paths.
    void undoAfterKilledExtraction()
    {
        QFETCH(int, dataFileBytes);
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/keep=1" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        const QString url = publish("c", "d.zip", { fileEntry("sub/f", "x"), fileEntry("g", "y") });
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        QCOMPARE(driver.run({ "backup" }).value(0).section(" # ", 0, 0), QString("backup ok"));
        // The name is known after the backup, before the file exists, so an operation stored at
        // that point can already lead the undo to the journal.
        const QString dataFile = driver.operation()->value("files").toString();
        QCOMPARE(dataFile, driver.expand("%T/app/installerResources/c/d.txt"));
        QCOMPARE(driver.run({ "perform" }).value(0).section(" # ", 0, 0), QString("perform ok"));
        // A perform that ends well leaves no journal behind, which is why the test has to write
        // one itself.
        QVERIFY(!QFile::exists(Tessel::RecordJournal::pathFor(dataFile)));

        // Recreates the state of a killed run: all files extracted, their paths in the journal,
        // and the data file empty or cut short.
        Tessel::RecordJournal journal;
        QVERIFY2(journal.open(dataFile), qPrintable(journal.errorString()));
        QVERIFY(journal.append({ "@RELOCATABLE_PATH@/sub", "@RELOCATABLE_PATH@/sub/f",
            "@RELOCATABLE_PATH@/g" }));
        journal.close();
        QFile file(dataFile);
        QVERIFY(file.resize(dataFileBytes));
        // Nothing in the cut file can be used as a list, so the paths must come from the journal.
        // sub, sub/f and g all go, and so do the data file and its directories.
        QCOMPARE(driver.run({ "undo" }).value(0), QString("undo ok # app/ app/keep=1"));
    }

    void undoCases()
    {
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/x=1", "app/y=2", "app/d/" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));

        // An older stored form carries the paths themselves.
        QVERIFY(driver.create("Extract", { "installer://c/a.7z", "%T/app" }));
        // A list in place of a file name, with absolute paths. The third path lies outside the
        // target and does not exist, which must not make the undo fail. y is not listed and stays.
        // No archive is published for this URL, so the list is all there is to work from.
        driver.operation()->setValue("files", QStringList { driver.expand("%T/app/x"), driver.expand("%T/app/d"),
                                                            driver.expand("%T/y-outside") });
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(driver.tree(), QString("app/ app/y=2"));

        // The data file is gone: nothing is removed.
        QVERIFY(driver.create("Extract", { "installer://c/a.7z", "%T/app" }));
        // A single string is taken as the name of a data file. Both warnings are required, yet the
        // undo reports success.
        driver.operation()->setValue("files", driver.expand("%T/app/installerResources/c/a.txt"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot open file .* for reading:"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot remove data file"));
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(driver.tree(), QString("app/ app/y=2"));
    }

    void replacementBinaryIsNeverRecorded()
    {
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        // The path lies inside the target, and the archive below has an entry beneath it.
        driver.core()->setPivraBinary(driver.expand("%T/app/tool.app"));
        const QString url = publish("c", "d.7z", { fileEntry("other", "1"),
                                                           fileEntry("tool.app/Contents/x", "2") });
        QVERIFY(driver.create("Extract", { url, "%T/app" }));
        driver.run({ "backup", "perform" });
        // Size zero means that nothing at all was recorded, not even other, which has no
        // connection with the binary.
        QCOMPARE(QFileInfo(driver.operation()->value("files").toString()).size(), qint64(0));
        driver.run({ "undo" });
        // With an empty list the undo removes none of the extracted files; just the data file and
        // its directories are gone.
        QCOMPARE(driver.tree(), QString("app/ app/other=1 app/tool.app/ app/tool.app/Contents/ "
                                               "app/tool.app/Contents/x=2"));
    }

    void refusals_data()
    {
        // text is the start of the expected message. Where it ends in a colon and a space, a
        // reason follows that the test leaves open.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("three arguments") << QStringList { "%T/a.7z", "%T/app", "x" } << 1
            << "Invalid arguments in Extract: 3 arguments given, exactly 2 arguments expected.";
        QTest::newRow("unknown suffix") << QStringList { "%T/a.foo", "%T/app" } << 128
            << "Unsupported archive \"%T/a.foo\": no handler registered for file suffix \"foo\".";
        QTest::newRow("empty archive") << QStringList { "%T/empty.tar", "%T/app" } << 128
            << "Error while reading contents of archive \"%T/empty.tar\": ";
        QTest::newRow("not an archive") << QStringList { "%T/text.7z", "%T/app" } << 128
            << "Cannot open archive \"%T/text.7z\" for reading: ";
    }

    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, text);

        OperationDriver driver;
        QVERIFY(driver.createTree({ "text.7z=just text" }));
        QVERIFY(ArchiveTest::writeArchive(driver.expand("%T/empty.tar"), {}));
        QVERIFY(driver.create("Extract", arguments));
        // The refusal already shows in the backup, so error and message are read without calling
        // perform. Neither a.7z nor a.foo exists, so the number of arguments and the suffix are
        // judged before the file is opened.
        driver.operation()->backup();
        QCOMPARE(driver.operation()->error(), error);
        QVERIFY2(driver.operation()->errorString().startsWith(driver.expand(text)),
                 qPrintable(driver.operation()->errorString()));
        // Wrong arguments also have to make perform fail, and the size hint falls back to 1
        // because there is no archive to measure.
        if (error == UpdateOperation::InvalidArguments) {
            QVERIFY(!driver.operation()->performOperation());
            QCOMPARE(driver.operation()->sizeHint(), quint64(1));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ExtractArchiveOperation)

#include "tst_extractarchiveoperation.moc"
