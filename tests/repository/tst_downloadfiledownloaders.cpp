/*
 * Runs the local, HTTP and FTP downloaders against small repositories built in temporary
 * directories and checks which signals, files and log lines come out. A typical test fills a
 * downloader through addFiles(), attaches a DownloaderSpy, calls download() and spins the event
 * loop until the spy has seen completion or abort. The items name checksum files, yet the files
 * registered and compared are the data files beside them. The chunk size comes from the
 * environment and the proxy factory is static to the factory class, so tests that change either
 * one put it back.
 */
#include "downloader.h"
#include "downloadtestutils.h"
#include "downloadurls.h"
#include "filedownloaderfactory.h"
#include "httpdownloader.h"
#include "localfiledownloader.h"
#include "logrecorder.h"
#include "testservers.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslSocket>

using namespace Tessel;
using LumoUpdater::FileDownloader;

// Records what a downloader announces.
struct DownloaderSpy
{
    // Signals emitted before this constructor runs are not recorded, so the spy has to exist
    // before download() is called.
    explicit DownloaderSpy(FileDownloader *downloader)
        : registered(downloader, &FileDownloader::registerFile)
        , retried(downloader, &FileDownloader::retryFileDownload)
        , completed(downloader, &FileDownloader::downloadCompleted)
        , aborted(downloader, &FileDownloader::downloadAborted)
        , sha1Finished(downloader, &FileDownloader::sha1DownloadFinished)
    {}

    // True for either outcome, so an unexpected abort ends the wait at once and the checks after
    // it can show the error text instead of a bare timeout.
    bool ended() const { return !completed.isEmpty() || !aborted.isEmpty(); }

    QSignalSpy registered;
    QSignalSpy retried;
    QSignalSpy completed;
    QSignalSpy aborted;
    QSignalSpy sha1Finished;
};

class tst_DownloadFileDownloaders : public QObject
{
    Q_OBJECT

private:
    // Writes files 0..count-1 with their checksum files into directory and
    // adds one item per file (pointing at its checksum file) to downloader.
    void addFiles(FileDownloader *downloader, const QString &directory, const QString &target, int count,
                  const QString &sourcePrefix = QString())
    {
        // Files are always written below directory, while sourcePrefix only changes the address
        // put into the item. With an HTTP prefix the same file is therefore on disk for the server
        // and addressed by URL in the downloader.
        for (int i = 0; i < count; ++i) {
            const QString name = QString("file%1.7z").arg(i);
            // Lengths differ by index, file0 with 1000 bytes and file9 with 1009, which lets a
            // byte total show that each file was counted once. The modulo keeps the fill letter
            // between 'a' and 't'.
            const QByteArray data = payload(1000 + i, char('a' + i % 20));
            // A failing QVERIFY returns from addFiles() only. The calling test goes on, but QtTest
            // still marks it as failed.
            QVERIFY(writeFile(directory + '/' + name, data));
            QVERIFY(writeFile(directory + '/' + name + ".sha1", sha1(data).toHex()));
            const QString source = sourcePrefix.isEmpty() ? directory + '/' + name : sourcePrefix + name;
            // Source and target both carry the .sha1 suffix; the data file's addresses have to be
            // derived from them by dropping it.
            FileTaskItem item(source + ".sha1", target + '/' + name + ".sha1");
            item.insert(Name, name);
            downloader->addFileItem(item);
        }
    }

private slots:
    void initTestCase()
    {
        // QtTest calls initTestCase() once before the first test, and the setter belongs to the
        // class, so the interval is in place before any downloader below is built.
        Downloader::setNoDataInterval(1000);
    }

    void chunkSize_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("size");
        QTest::newRow("unset") << QByteArray() << 100;
        QTest::newRow("one") << QByteArray("1") << 1;
        QTest::newRow("zero") << QByteArray("0") << 100;
        QTest::newRow("negative") << QByteArray("-5") << 100;
        QTest::newRow("no number") << QByteArray("many") << 100;
        // 4294967296 is 2^32, which would become 0 if cut to 32 bits. Like the other values that
        // are not positive ints, it has to give the default of 100.
        QTest::newRow("beyond 32 bits") << QByteArray("4294967296") << 100;
    }

    void chunkSize()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, size);
        qputenv("ORVO_DOWNLOAD_SIZE", value);
        LumoUpdater::LocalFileDownloader downloader;
        // The variable is removed before chunkSize() is asked, so the value must have been read
        // during construction. A later read would find nothing and return 100, failing the row
        // that expects 1.
        qunsetenv("ORVO_DOWNLOAD_SIZE");
        QCOMPARE(downloader.chunkSize(), size);
    }

    void sha1Suffix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stripped");
        // Only the suffix at the end of the path goes: the directory a.sha1dir and the query ?k=v
        // stay as they are.
        QTest::newRow("url with query") << "http://h/a.sha1dir/x.7z.sha1?k=v" << "http://h/a.sha1dir/x.7z?k=v";
        QTest::newRow("path") << "/tmp/a.sha1/b.7z.sha1" << "/tmp/a.sha1/b.7z";
        // Here .sha1 ends the query and not the path, so the text must come back unchanged.
        QTest::newRow("no suffix") << "http://h/x.7z?f=a.sha1" << "http://h/x.7z?f=a.sha1";
    }

    void sha1Suffix()
    {
        QFETCH(QString, text);
        QFETCH(QString, stripped);
        QCOMPARE(withoutSha1Suffix(text), stripped);
        // The way back is checked only when something was stripped. Adding a suffix to text that
        // had none would give a different string.
        if (stripped != text)
            QCOMPARE(withSha1Suffix(stripped), text);
    }

    void localFilesInChunks()
    {
        QTemporaryDir source;
        QTemporaryDir target;
        // Ten items against a chunk size of 4, so a single download() has to carry on past the
        // first chunk until the whole list is done.
        qputenv("ORVO_DOWNLOAD_SIZE", "4");
        LumoUpdater::LocalFileDownloader downloader;
        qunsetenv("ORVO_DOWNLOAD_SIZE");
        addFiles(&downloader, source.path(), target.path(), 10);
        // The usual sha1sum output, and capitals, name the same digest.
        const QByteArray digest = sha1(readFile(source.filePath("file3.7z"))).toHex();
        QVERIFY(writeFile(source.filePath("file3.7z.sha1"), digest + "  file3.7z\n"));
        QVERIFY(writeFile(source.filePath("file4.7z.sha1"), sha1(readFile(source.filePath("file4.7z"))).toHex().toUpper()));

        DownloaderSpy spy(&downloader);
        downloader.download(FileDownloader::Sha1Files);
        QTRY_VERIFY(spy.ended());
        // value() returns an empty entry when there was no abort, so the message can be built even
        // on success, where at(0) would fail.
        QVERIFY2(spy.aborted.isEmpty(), qPrintable(spy.aborted.value(0).value(1).toString()));
        // The checksum phase is announced once for the whole run, not once per chunk or file.
        QCOMPARE(spy.sha1Finished.count(), 1);
        QCOMPARE(spy.registered.count(), 10);
        for (int i = 0; i < 10; ++i) {
            const QString name = QString("file%1.7z").arg(i);
            QCOMPARE(readFile(target.filePath(name)), readFile(source.filePath(name)));
        }
        // The item added had the target file0.7z.sha1; the registered one must name the data file
        // without the suffix.
        QCOMPARE(spy.registered.at(0).at(0).value<FileTaskItem>().target(), target.filePath("file0.7z"));
        QVERIFY(downloader.dataDownloded());
        // The lengths 1000 to 1009 add up to 10 * 1000 + (0 + 1 + ... + 9) = 10045. The checksum
        // files, about 40 bytes each, are not part of the count.
        QCOMPARE(downloader.bytesReceived(), quint64(10 * 1000 + 45));
    }

    void mismatchesAreFetchedAgain()
    {
        QTemporaryDir source;
        QTemporaryDir target;
        LumoUpdater::LocalFileDownloader downloader;
        addFiles(&downloader, source.path(), target.path(), 10);
        // Forty zeros have the form of a SHA-1 digest but do not match the data, so the file fails
        // on comparison and not on parsing.
        QVERIFY(writeFile(source.filePath("file2.7z.sha1"), QByteArray(40, '0')));
        QVERIFY(writeFile(source.filePath("file7.7z.sha1"), QByteArray(40, '0')));
        DownloaderSpy spy(&downloader);
        // The repository is mended before the second attempt.
        connect(&downloader, &FileDownloader::retryFileDownload, this, [&source](const QString &name) {
            // The signal carries the checksum file's name; chopping five characters turns
            // file2.7z.sha1 into file2.7z. The data stays untouched and only the checksum is
            // rewritten, so the retry succeeds only if it reads the checksum file again.
            const QString file = source.filePath(QString(name).chopped(5));
            writeFile(file + ".sha1", sha1(readFile(file)).toHex());
        });
        LogRecorder log("orvo.installer.installlog");
        downloader.download(FileDownloader::Sha1Files);
        QTRY_VERIFY(spy.ended());
        QCOMPARE(spy.completed.count(), 1);
        // A failed attempt registers nothing, so the two repeated files still count once each and
        // the total stays at ten.
        QCOMPARE(spy.registered.count(), 10);
        QCOMPARE(spy.retried.count(), 2);
        const QByteArray digest = sha1(readFile(source.filePath("file2.7z"))).toHex();
        // The message names the checksum file. "Expected" is what that file contained,
        // "Downloaded" the digest computed from the data that arrived.
        QVERIFY2(log.lines().contains("Hash verification error while downloading "
            + source.filePath("file2.7z.sha1") + ". This can be a temporary error, retrying download.\n\n"
            "Expected: " + QString(40, '0') + " \nDownloaded: " + digest),
            qPrintable(log.lines().join('|')));
        QCOMPARE(spy.retried.at(0).at(0).toString(), QString("file2.7z.sha1"));
        QCOMPARE(spy.retried.at(1).at(0).toString(), QString("file7.7z.sha1"));
    }

    void givesUpAfterThreeAttempts()
    {
        QTemporaryDir source;
        QTemporaryDir target;
        LumoUpdater::LocalFileDownloader downloader;
        addFiles(&downloader, source.path(), target.path(), 2);
        QVERIFY(writeFile(source.filePath("file1.7z.sha1"), "not a digest"));
        DownloaderSpy spy(&downloader);
        downloader.download(FileDownloader::Sha1Files);
        QTRY_VERIFY(spy.ended());
        QCOMPARE(spy.completed.count(), 0);
        QCOMPARE(spy.aborted.count(), 1);
        QCOMPARE(spy.aborted.at(0).at(0).value<JobError>(), DownloadError);
        QCOMPARE(spy.aborted.at(0).at(1).toString(), QString("Cannot verify Hash"));
        // Three attempts are the first one plus two announced retries. The single registered file
        // is file0, whose checksum is valid.
        QCOMPARE(spy.retried.count(), 2);
        QCOMPARE(spy.registered.count(), 1);

        // Aborted is final.
        QVERIFY(!downloader.doDownload(FileDownloader::Sha1Files));
    }

    void overHttpAndFtp()
    {
        QTemporaryDir root;
        QTemporaryDir target;
        HttpTestServer http;
        QVERIFY(http.start(root.path()));
        FtpTestServer ftp;
        QVERIFY(ftp.start(root.path(), true));

        LumoUpdater::HttpDownloader overHttp;
        addFiles(&overHttp, root.path(), target.path(), 3, http.url("/files/"));
        DownloaderSpy httpSpy(&overHttp);
        overHttp.download(FileDownloader::Sha1Files);
        QTRY_VERIFY(httpSpy.ended());
        QCOMPARE(httpSpy.registered.count(), 3);

        // FTP gets its own target directory; in the shared one, files left by the HTTP run could
        // satisfy the comparison below.
        QTemporaryDir ftpTarget;
        LumoUpdater::HttpDownloader overFtp;
        addFiles(&overFtp, root.path(), ftpTarget.path(), 3, ftp.url("/"));
        DownloaderSpy ftpSpy(&overFtp);
        overFtp.download(FileDownloader::Sha1Files);
        // Allows 20 seconds in place of the 5 that QTRY_VERIFY grants by default.
        QTRY_VERIFY_WITH_TIMEOUT(ftpSpy.ended(), 20000);
        QCOMPARE(ftpSpy.registered.count(), 3);
        QCOMPARE(readFile(ftpTarget.filePath("file2.7z")), readFile(root.filePath("file2.7z")));

        // A missing file is a failure with the task's message, not a silent gap.
        LumoUpdater::HttpDownloader missing;
        FileTaskItem item(http.url("/files/none.7z.sha1"), target.filePath("none.7z.sha1"));
        missing.addFileItem(item);
        DownloaderSpy missingSpy(&missing);
        missing.download(FileDownloader::Sha1Files);
        QTRY_VERIFY(missingSpy.ended());
        QVERIFY(missingSpy.aborted.value(0).value(1).toString().startsWith("Network error while downloading"));
    }

    void factory()
    {
        using LumoUpdater::FileDownloaderFactory;
        // The proxy factory outlives a single test, so it is cleared here for a known start and
        // again further down.
        FileDownloaderFactory::setProxyFactory(nullptr);
        QStringList schemes { "file", "ftp", "http" };
        if (QSslSocket::supportsSsl())
            schemes.append("https");
        QCOMPARE(FileDownloaderFactory::supportedSchemes(), schemes);
        QVERIFY(FileDownloaderFactory::isSupportedScheme("HTTP"));
        QVERIFY(!FileDownloaderFactory::isSupportedScheme("gopher"));
        // isSupportedScheme() ignores case but create() does not: "HTTP" yields null, so callers
        // must pass the scheme in lower case.
        QVERIFY(!FileDownloaderFactory::instance().create("HTTP"));

        std::unique_ptr<FileDownloader> plain(FileDownloaderFactory::instance().create("ftp"));
        QVERIFY(qobject_cast<LumoUpdater::HttpDownloader *>(plain.get()));
        // Without a proxy factory the downloader made for "ftp" reports "http"; with one set, as
        // below, it reports "ftp".
        QCOMPARE(plain->scheme(), QString("http"));
        QVERIFY(!plain->proxyFactory());

        FileDownloaderFactory::setProxyFactory(new FixedProxyFactory(QNetworkProxy(QNetworkProxy::NoProxy)));
        std::unique_ptr<FileDownloader> first(FileDownloaderFactory::instance().create("ftp"));
        std::unique_ptr<FileDownloader> second(FileDownloaderFactory::instance().create("ftp"));
        QCOMPARE(first->scheme(), QString("ftp"));
        // The caller owns what proxyFactory() returns, hence the unique_ptrs. Two downloaders must
        // hand out distinct objects, or both pointers would delete the same one.
        std::unique_ptr<LumoUpdater::FileDownloaderProxyFactory> a(first->proxyFactory());
        std::unique_ptr<LumoUpdater::FileDownloaderProxyFactory> b(second->proxyFactory());
        QVERIFY(a && b && a.get() != b.get());
        FileDownloaderFactory::setProxyFactory(nullptr);
        // Clearing the shared factory must not affect a downloader created earlier, which still
        // hands out a proxy factory of its own.
        std::unique_ptr<LumoUpdater::FileDownloaderProxyFactory> kept(first->proxyFactory());
        QVERIFY(kept);
        QVERIFY(qobject_cast<LumoUpdater::LocalFileDownloader *>(
            std::unique_ptr<FileDownloader>(FileDownloaderFactory::instance().create("file")).get()));
    }
};

QTEST_GUILESS_MAIN(tst_DownloadFileDownloaders)

#include "tst_downloadfiledownloaders.moc"
