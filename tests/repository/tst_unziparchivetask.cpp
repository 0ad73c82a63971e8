/*
 * Unpacks small crafted archives with UnzipArchiveTask and checks what is left on disk: the
 * extracted files, the empty ".sha1" marker files named after content hashes, and the archive
 * itself. Options are set on the task before it runs. run() turns a reported exception into its
 * message, so an empty string means success, and markers() lists the marker files for comparison.
 * The last test skips the runner and calls doTask() itself, because the cancel has to come first.
 */
#include "metadatafixture.h"
#include "unziparchivetask.h"

#include "archivetestutils.h"

#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace Tessel;
using namespace MetadataFixture;
using ArchiveTest::dirEntry;
using ArchiveTest::fileEntry;
using ArchiveTest::linkEntry;

namespace {

// Runs the task through the pool runner; the message of a reported failure, else empty.
QString run(UnzipArchiveTask *task)
{
    // The task works on the pool, so its exception cannot reach this thread directly; the future
    // carries it over.
    QFuture<void> future = runTask<void>(task);
    try {
        // Waiting rethrows the exception stored in the future. Only UnzipArchiveException is
        // turned into text; another type would leave run() and fail the test.
        future.waitForFinished();
    } catch (const UnzipArchiveException &e) {
        return e.message();
    }
    return QString();
}

// Paths are relative to root, so expected lists do not depend on the temporary directory. The
// Files filter leaves out a directory that happens to end in ".sha1".
QStringList markers(const QString &root)
{
    QStringList found;
    QDirIterator it(root, { QLatin1String("*.sha1") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order, so the list is sorted; expected lists with several entries
    // have to be sorted too.
    found.sort();
    return found;
}

} // namespace

class tst_UnzipArchiveTask : public QObject
{
    Q_OBJECT

private slots:
    void metaArchiveGetsMarkersAndGoes_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("7z") << QString::fromLatin1("7z");
        QTest::newRow("zip") << QString::fromLatin1("zip");
        // This gives "pkg-1.0-meta.tar.gz", a name with dots in the version as well as in the
        // suffix, so neither the first nor the last dot alone marks where the suffix begins.
        QTest::newRow("tar.gz") << QString::fromLatin1("tar.gz");
    }

    void metaArchiveGetsMarkersAndGoes()
    {
        QFETCH(QString, suffix);
        QTemporaryDir temp;
        const QString archive = temp.filePath(QLatin1String("pkg-1.0-meta.") + suffix);
        // license.txt and copy.txt have the same contents and directory, so they share one marker
        // name. The five files therefore give four markers but five checksums.
        QVERIFY(ArchiveTest::writeArchive(archive, {
            dirEntry("pkg/"), fileEntry("pkg/installscript.qs", "script"),
            fileEntry("pkg/license.txt", "same"), fileEntry("pkg/copy.txt", "same"),
            dirEntry("pkg/forms/"), fileEntry("pkg/forms/page.ui", "form"), fileEntry("top.txt", "top") }));
        const QString target = temp.filePath(QLatin1String("item"));

        UnzipArchiveTask task(archive, target);
        task.setRemoveArchive(true);
        task.setStoreChecksums(true);
        QCOMPARE(run(&task), QString());

        QCOMPARE(readFile(target + QLatin1String("/pkg/installscript.qs")), QByteArray("script"));
        QVERIFY(!QFileInfo::exists(archive));
        const QString same = QString::fromLatin1(sha1Hex("same"));
        QStringList expected = {
            QLatin1String("pkg/") + QString::fromLatin1(sha1Hex("script")) + QLatin1String(".sha1"),
            QLatin1String("pkg/") + same + QLatin1String(".sha1"),
            QLatin1String("pkg/forms/") + QString::fromLatin1(sha1Hex("form")) + QLatin1String(".sha1"),
            QString::fromLatin1(sha1Hex("top")) + QLatin1String(".sha1") };
        // The entries begin with hashes, so their order is not obvious from the list above;
        // markers() returns sorted paths.
        expected.sort();
        QCOMPARE(markers(target), expected);
        // The marker's name carries all the information; the file itself has no contents.
        QCOMPARE(QFileInfo(target + QLatin1String("/pkg/") + same + QLatin1String(".sha1")).size(), 0);

        // What the cache's check trusts later: every extracted file by its path.
        const QHash<QString, QByteArray> checksums = task.checksums();
        QCOMPARE(checksums.size(), 5);
        // The keys are cleaned absolute paths, so a lookup has to clean its path in the same way.
        // A missing key would give an empty array and fail the comparison.
        QCOMPARE(checksums.value(QDir::cleanPath(target + QLatin1String("/pkg/forms/page.ui"))), sha1Hex("form"));
        QCOMPARE(checksums.value(QDir::cleanPath(target + QLatin1String("/pkg/copy.txt"))), sha1Hex("same"));
    }

    void compressedRepositoryStays()
    {
        QTemporaryDir temp;
        const QString archive = temp.filePath(QLatin1String("repository.7z"));
        QVERIFY(ArchiveTest::writeArchive(archive, { dirEntry("only/"), dirEntry("only/dirs/"),
            fileEntry("Updates.xml", "<Updates/>") }));
        // Neither option is set here, so this pins the defaults: the archive is kept and no
        // markers are written.
        UnzipArchiveTask task(archive, temp.filePath(QLatin1String("repo")));
        QCOMPARE(run(&task), QString());
        QVERIFY(QFileInfo::exists(archive));
        QVERIFY(QFileInfo::exists(temp.filePath(QLatin1String("repo/Updates.xml"))));
        QVERIFY(markers(temp.filePath(QLatin1String("repo"))).isEmpty());

        // Only directories: nothing to vouch for.
        const QString dirs = temp.filePath(QLatin1String("dirs.7z"));
        // Markers are switched on this time, yet a run that extracts no files has to succeed and
        // write none.
        QVERIFY(ArchiveTest::writeArchive(dirs, { dirEntry("a/"), dirEntry("a/b/") }));
        UnzipArchiveTask onlyDirs(dirs, temp.filePath(QLatin1String("dirs")));
        onlyDirs.setStoreChecksums(true);
        QCOMPARE(run(&onlyDirs), QString());
        QVERIFY(markers(temp.filePath(QLatin1String("dirs"))).isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // empty: a real archive with an escaping member
        QTest::addColumn<QString>("message");
        // The %1 in the message columns is replaced by the archive's full path in failures().
        QTest::newRow("unknown suffix") << QString::fromLatin1("meta.rar") << QByteArray("x")
                                        << QString::fromLatin1("Unsupported archive \"%1\": no handler registered for file suffix \"rar\".");
        QTest::newRow("no dot") << QString::fromLatin1("meta") << QByteArray("x")
                                << QString::fromLatin1("Unsupported archive \"%1\": no handler registered for file suffix \"\".");
        // The suffix is accepted here and the contents fail, so only the start of the message is
        // fixed; what follows the colon is left open.
        QTest::newRow("not an archive") << QString::fromLatin1("meta.7z") << QByteArray("not an archive at all")
                                        << QString::fromLatin1("Error while extracting archive \"%1\":");
        QTest::newRow("member leaves the target") << QString::fromLatin1("meta.tar") << QByteArray()
                                                  << QString::fromLatin1("Error while extracting archive \"%1\":");
    }

    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir temp;
        const QString archive = temp.filePath(name);
        // writeArchive() stores "../escaped.txt" unchanged. Unpacked into temp/target without a
        // check, it would land at temp/escaped.txt, the path tested at the end.
        if (content.isEmpty())
            QVERIFY(ArchiveTest::writeArchive(archive, { fileEntry("ok.txt", "ok"), fileEntry("../escaped.txt", "bad") }));
        else
            QVERIFY(writeFile(archive, content));
        UnzipArchiveTask task(archive, temp.filePath(QLatin1String("target")));
        task.setRemoveArchive(true);
        task.setStoreChecksums(true);
        const QString error = run(&task);
        QVERIFY2(error.startsWith(message.arg(archive)), qPrintable(error));
        // Removal was asked for, but a failed extraction has to keep the archive.
        QVERIFY(QFileInfo::exists(archive));
        QVERIFY(!QFileInfo::exists(temp.filePath(QLatin1String("escaped.txt"))));
    }

    void failedMarkerStillRemovesTheArchive()
    {
        QTemporaryDir temp;
        const QString archive = temp.filePath(QLatin1String("meta.7z"));
        QVERIFY(ArchiveTest::writeArchive(archive, { fileEntry("pkg/a.txt", "a") }));
        const QString target = temp.filePath(QLatin1String("item"));
        // A directory where the marker should go: it cannot be opened for writing.
        QDir().mkpath(target + QLatin1String("/pkg/") + QString::fromLatin1(sha1Hex("a")) + QLatin1String(".sha1"));
        UnzipArchiveTask task(archive, target);
        task.setRemoveArchive(true);
        task.setStoreChecksums(true);
        const QString error = run(&task);
        // The message is checked in two pieces because the path between them and the system's
        // reason after them vary.
        QVERIFY2(error.startsWith(QLatin1String("Cannot open file \"")) && error.contains(QLatin1String("for writing:")),
            qPrintable(error));
        // Unlike in failures(), the extraction itself worked. The marker error is still reported,
        // but the archive is gone and the extracted file stays.
        QVERIFY(!QFileInfo::exists(archive));
        QCOMPARE(readFile(target + QLatin1String("/pkg/a.txt")), QByteArray("a"));
    }

    // A link in a meta archive vouches for nothing, and what it points to is never read.
    void linksGetNoMarker()
    {
        QTemporaryDir temp;
        // This file lies next to the target directory, not inside it, and the link below names it
        // by its absolute path.
        writeFile(temp.filePath(QLatin1String("secret")), "outside");
        const QString archive = temp.filePath(QLatin1String("meta.tar"));
        QVERIFY(ArchiveTest::writeArchive(archive, { fileEntry("pkg/a.txt", "a"),
            linkEntry("pkg/link.txt", temp.filePath(QLatin1String("secret")).toUtf8()) }));
        const QString target = temp.filePath(QLatin1String("item"));
        UnzipArchiveTask task(archive, target);
        task.setStoreChecksums(true);
        QCOMPARE(run(&task), QString());
        // If the link were followed, a second marker named after the hash of "outside" would show
        // up here.
        QCOMPARE(markers(target), QStringList { QLatin1String("pkg/") + QString::fromLatin1(sha1Hex("a")) + QLatin1String(".sha1") });
        // With a single expected key, the arbitrary order of QHash::keys() does not matter.
        QCOMPARE(task.checksums().keys(), QList<QString> { QDir::cleanPath(target + QLatin1String("/pkg/a.txt")) });
    }

    void canceledBeforeItRuns()
    {
        QTemporaryDir temp;
        const QString archive = temp.filePath(QLatin1String("meta.7z"));
        QVERIFY(ArchiveTest::writeArchive(archive, { fileEntry("a.txt", "a") }));
        UnzipArchiveTask task(archive, temp.filePath(QLatin1String("target")));
        task.setRemoveArchive(true);
        // runTask() would start the task before it could be canceled, so the test prepares the
        // future interface itself.
        QFutureInterface<void> future;
        future.reportStarted();
        future.cancel();
        task.doTask(future);
        // Nothing in this test reports the end, so doTask() has to do it even when it was canceled
        // beforehand. Otherwise a waiting caller would hang.
        QVERIFY(future.isFinished());
        QVERIFY(QFileInfo::exists(archive));
        // Not even an empty target directory may be left behind.
        QVERIFY(!QFileInfo::exists(temp.filePath(QLatin1String("target"))));
    }
};

QTEST_GUILESS_MAIN(tst_UnzipArchiveTask)

#include "tst_unziparchivetask.moc"
