#include "componentgraph.h"
#include "downloadarchivesjob.h"
#include "downloader.h"
#include "downloadtestutils.h"
#include "errors.h"
#include "testservers.h"

#include <QtCore/QTemporaryDir>

using namespace Tessel;

// Jobs live on the stack here, so each test that makes one turns auto-delete off before start and
// can still read error(), errorString() and the counts after the job has ended.
class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private:
    // A repository directory with <component>/<archive> and its checksum file.
    static void addArchive(const QString &repository, const QString &component, const QString &archive)
    {
        QDir(repository).mkpath(component);
        // Every archive made here is 5000 bytes long, and later numbers build on that: three
        // archives give an expected total of 15000, two a CompressedSize of 10000.
        const QByteArray data = payload(5000, archive.at(0).toLatin1());
        writeFile(repository + '/' + component + '/' + archive, data);
        // The checksum file holds the hex digest, two spaces and the archive name, the layout
        // sha1sum writes. The cancel test writes the bare digest instead.
        writeFile(repository + '/' + component + '/' + archive + ".sha1", sha1(data).toHex() + "  " + archive.toUtf8());
    }

    // Gives a component its repository and cache for code that works from the component. The job
    // takes address and target from its records, so a test that builds records by hand can do
    // without this call, as declaredSize does.
    static void prepare(Component *component, const QString &repositoryUrl, const QString &cache)
    {
        component->setRepositoryUrl(QUrl(repositoryUrl));
        component->setLocalTempPath(cache);
    }

    // The record the engine makes for <component>/<archive> at url.
    static ArchiveDownload download(const QString &component, const QString &archive, const QString &url,
        const QString &cache)
    {
        ArchiveDownload record;
        record.url = QUrl(url);
        record.resourceName = "installer://" + component + '/' + archive;
        // An empty cache must give an empty target, not a path such as /A at the root. The
        // failures test uses this to get a record that has nowhere to go.
        record.targetDirectory = cache.isEmpty() ? QString() : cache + '/' + component;
        record.archiveName = archive;
        record.displayName = component;
        return record;
    }

private slots:
    void initTestCase()
    {
        // Set on the class, not on a job, so it holds for all tests that follow.
        Downloader::setNoDataInterval(1000);
    }

    // The columns follow the arguments of statusText: bytes so far, the total (0 while unknown),
    // elapsed milliseconds and the byte count seen last time. Sizes are binary, so 1572864 = 1.5 *
    // 1024 * 1024 prints as 1.50 MB.
    void statusText_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<quint64>("last");
        QTest::addColumn<QString>("text");
        // 1.5 MB took 10000 ms and another 1.5 MB is left, so the same speed gives 10 more
        // seconds.
        QTest::newRow("half after ten seconds") << 1572864ULL << 3145728ULL << 10000LL << 0ULL
                                                << "Downloading: 1.50 of 3.00 MB - 10 second(s) remaining.";
        // bytes equals last, so nothing came in since then and there is no speed to estimate from.
        QTest::newRow("no new bytes") << 1572864ULL << 3145728ULL << 10000LL << 1572864ULL
                                      << "Downloading: 1.50 of 3.00 MB - unknown time remaining.";
        // Data did arrive, yet after 5000 ms no estimate is made. Each size picks its own unit:
        // 524288 bytes show as 512.00 KB beside a total in MB.
        QTest::newRow("before eight seconds") << 524288ULL << 3145728ULL << 5000LL << 0ULL
                                              << "Downloading: 512.00 KB of 3.00 MB - unknown time remaining.";
        // Without a total the text drops the "of" part and gives no estimate, even after ten
        // seconds of progress.
        QTest::newRow("total not known yet") << 1572864ULL << 0ULL << 10000LL << 0ULL
                                             << "Downloading: 1.50 MB downloaded. - unknown time remaining.";
    }

    void statusText()
    {
        QFETCH(quint64, bytes);
        QFETCH(quint64, total);
        QFETCH(qint64, elapsed);
        QFETCH(quint64, last);
        QFETCH(QString, text);
        QCOMPARE(DownloadArchivesJob::statusText(bytes, total, elapsed, last), text);
    }

    // One job serves two kinds of repository at once: A comes over HTTP and my-comp from a local
    // file URL.
    void downloadsFromFileAndHttpRepositories()
    {
        QTemporaryDir repository;
        QTemporaryDir cache;
        addArchive(repository.path(), "A", "1.0a.7z");
        addArchive(repository.path(), "A", "1.0b.7z");
        addArchive(repository.path(), "my-comp", "1.0c.7z");
        HttpTestServer http;
        QVERIFY(http.start(repository.path()));

        ComponentGraph graph(ComponentGraph::Installer, { "A", "my-comp" });
        prepare(graph["A"], http.url("/files"), cache.path());
        prepare(graph["my-comp"], QUrl::fromLocalFile(repository.path()).toString(), cache.path());
        // Must be set before the job starts. The server log then shows ?token=7 on both requests
        // for an archive, which the end of the test checks.
        graph.core->setValue("UrlQueryString", "token=7");

        DownloadArchivesJob job(graph.core.get(), "downloadArchiveJob");
        job.setAutoDelete(false);
        job.setArchivesToDownload({
            download("A", "1.0a.7z", http.url("/files/A/1.0a.7z"), cache.path()),
            download("A", "1.0b.7z", http.url("/files/A/1.0b.7z"), cache.path()),
            download("my-comp", "1.0c.7z", QUrl::fromLocalFile(repository.path()).toString() + "/my-comp/1.0c.7z",
                cache.path()),
        });
        job.setExpectedTotalSize(15000);
        // Attached before start so that no signal is missed. One is expected for each archive.
        QSignalSpy ready(&job, &DownloadArchivesJob::fileDownloadReady);
        job.start();
        job.waitForFinished();
        QVERIFY2(job.error() == 0, qPrintable(job.errorString()));
        QCOMPARE(job.numberOfDownloads(), 3);
        QCOMPARE(ready.count(), 3);

        for (const QString &name : QStringList { "A/1.0a.7z", "A/1.0b.7z", "my-comp/1.0c.7z" }) {
            QFile resource("installer://" + name);
            QVERIFY2(resource.open(QIODevice::ReadOnly), qPrintable(name));
            QCOMPARE(resource.readAll(), readFile(repository.filePath(name)));
        }
        // The query goes with the checksum file and with the archive.
        QStringList paths;
        for (const QJsonObject &request : http.requests())
            paths.append(request.value("path").toString());
        QVERIFY2(paths.contains("/files/A/1.0a.7z.sha1?token=7"), qPrintable(paths.join(' ')));
        QVERIFY2(paths.contains("/files/A/1.0a.7z?token=7"), qPrintable(paths.join(' ')));
    }

    // An archive is never larger than its component's declared download size (and a margin).
    void declaredSize_data()
    {
        // A declared size of 0 means none was given. An empty error means success, and %1 takes
        // the archive's address, which is known only after the server has started.
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("within the declared size") << qint64(5080) << 5000 << QString();
        // The margin is 65536 bytes, so the limit is 1000 + 65536 = 66536, well below the 200000
        // bytes served.
        QTest::newRow("larger than declared") << qint64(1000) << 200000
                                              << "Download of \"%1\" stopped: it is larger than its limit of 66536 bytes.";
        // The same 200000 bytes pass here, so it is the declared size that stops the row above.
        QTest::newRow("no declared size") << qint64(0) << 200000 << QString();
    }

    void declaredSize()
    {
        QFETCH(qint64, declared);
        QFETCH(int, size);
        QFETCH(QString, error);

        QTemporaryDir repository;
        QTemporaryDir cache;
        QDir(repository.path()).mkpath("A");
        // Written here without addArchive, because the size changes from row to row.
        const QByteArray data = payload(size, 'a');
        writeFile(repository.filePath("A/1.0a.7z"), data);
        writeFile(repository.filePath("A/1.0a.7z.sha1"), sha1(data).toHex() + "  1.0a.7z");
        HttpTestServer http;
        QVERIFY(http.start(repository.path()));

        ComponentGraph graph(ComponentGraph::Installer, { "A" });
        DownloadArchivesJob job(graph.core.get(), "downloadArchiveJob");
        job.setAutoDelete(false);
        ArchiveDownload record = download("A", "1.0a.7z", http.url("/files/A/1.0a.7z"), cache.path());
        record.declaredSize = declared;
        job.setArchivesToDownload({ record });
        job.start();
        job.waitForFinished();
        // The failure must name the archive's address, not that of its .sha1 file: the checksum
        // file has already arrived when the limit stops the archive.
        if (error.isEmpty()) {
            QVERIFY2(job.error() == 0, qPrintable(job.errorString()));
            QCOMPARE(job.numberOfDownloads(), 1);
        } else {
            QCOMPARE(job.error(), int(DownloadError));
            QCOMPARE(job.errorString(), error.arg(http.url("/files/A/1.0a.7z")));
        }
    }

    // The errors are compared as prefixes, since the last one is followed by a reason that comes
    // from the system. With withTarget false the record has no target directory.
    void failures_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("withTarget");
        QTest::addColumn<QString>("error");
        QTest::newRow("no target directory") << "1.0a.7z" << "file:///nowhere/B/1.0a.7z" << false
            << "Cannot create the download directory for archive \"1.0a.7z\" of component A.";
        // Refused although a target directory is given: the slash would place the file in a
        // further directory x below the component's own.
        QTest::newRow("archive name with a directory") << "x/1.0a.7z" << "file:///nowhere/A/x/1.0a.7z" << true
            << "Cannot create the download directory for archive \"x/1.0a.7z\" of component A.";
        // The address in the message ends in .sha1 because the checksum file is requested before
        // the archive. A bad scheme or a missing file therefore shows up there first, in this row
        // and the next.
        QTest::newRow("unsupported scheme") << "1.0a.7z" << "gopher://host/A/1.0a.7z" << true
            << "Scheme gopher not supported (URL: gopher://host/A/1.0a.7z.sha1).";
        QTest::newRow("archive missing") << "1.0z.7z" << "file:///nowhere/A/1.0z.7z" << true
            << "Cannot open file \"/nowhere/A/1.0z.7z.sha1\" for reading: ";
    }

    void failures()
    {
        QFETCH(QString, archive);
        QFETCH(QString, url);
        QFETCH(bool, withTarget);
        QFETCH(QString, error);
        QTemporaryDir cache;
        ComponentGraph graph(ComponentGraph::Installer, { "A" });
        DownloadArchivesJob job(graph.core.get(), "downloadArchiveJob");
        job.setAutoDelete(false);
        job.setArchivesToDownload({ download("A", archive, url, withTarget ? cache.path() : QString()) });
        job.start();
        job.waitForFinished();
        QCOMPARE(job.error(), int(DownloadError));
        QVERIFY2(job.errorString().startsWith(error), qPrintable(job.errorString()));
    }

    // Both the checksum file and the archive go out with the repository's credentials.
    void credentials_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("error");
        QTest::newRow("http, right password") << false << "s3cret" << 0;
        QTest::newRow("https, right password") << true << "s3cret" << 0;
        // The server is started with s3cret, so guess must end in a download error.
        QTest::newRow("wrong password") << false << "guess" << int(DownloadError);
    }

    void credentials()
    {
        QFETCH(bool, tls);
        QFETCH(QString, password);
        QFETCH(int, error);
        QTemporaryDir repository;
        QTemporaryDir cache;
        // A name of its own per row: resource names are registered for the process.
        const QString component = tls ? "Q" : "P";
        addArchive(repository.path(), component, "1.0a.7z");
        QStringList arguments { "--root", repository.path(), "--user", "alice", "--password", "s3cret",
            "--realm", "repo" };
        QString cert;
        QString key;
        if (tls) {
            QVERIFY(makeCertificate(cache.path(), &cert, &key));
            arguments << "--cert" << cert << "--key" << key;
        }
        // Held until the test returns, so it covers both requests. The HTTP rows pass an empty
        // path.
        const TrustedCertificate trusted(tls ? cert : QString());
        HttpTestServer http;
        // startScript sees the certificate only as plain arguments, so the use of TLS is noted on
        // the helper by hand, before its address is asked for below.
        http.m_tls = tls;
        QVERIFY(http.startScript("httptestserver.py", arguments));
        ComponentGraph graph(ComponentGraph::Installer, { component });
        ArchiveDownload record = download(component, "1.0a.7z", http.url("/auth/" + component + "/1.0a.7z"), cache.path());
        record.userName = "alice";
        record.password = password;
        DownloadArchivesJob job(graph.core.get(), "downloadArchiveJob");
        job.setAutoDelete(false);
        job.setArchivesToDownload({ record });
        job.start();
        job.waitForFinished();
        QVERIFY2(job.error() == error, qPrintable(job.errorString()));
        // Placed ahead of the early return so that the error text of the failing row is checked
        // too: it must not repeat the password.
        QVERIFY(!job.errorString().contains(password));
        if (error != 0)
            return;
        // Requests logged without credentials are left out, so a first try that is answered with a
        // challenge does not disturb the comparison. Those that carried them must be the checksum
        // file and then the archive, in this order and once each.
        QStringList withCredentials;
        for (const QJsonObject &request : http.requests()) {
            if (request.value("auth").toBool())
                withCredentials.append(request.value("path").toString());
        }
        QCOMPARE(withCredentials, QStringList({ "/auth/" + component + "/1.0a.7z.sha1", "/auth/" + component + "/1.0a.7z" }));
        QFile resource("installer://" + component + "/1.0a.7z");
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QCOMPARE(resource.readAll(), readFile(repository.filePath(component + "/1.0a.7z")));
    }

    void cancel()
    {
        QTemporaryDir repository;
        QTemporaryDir cache;
        QVERIFY(writeFile(repository.filePath("big"), payload(1000000)));
        QVERIFY(writeFile(repository.filePath("big.sha1"), sha1(payload(1000000)).toHex()));
        HttpTestServer http;
        QVERIFY(http.start(repository.path()));
        ComponentGraph graph(ComponentGraph::Installer, { "A" });
        prepare(graph["A"], http.url("/files"), cache.path());
        // The query goes out with the requests and makes the server fall silent after ten bytes.
        // The checksum text alone has forty digits, so the job is still busy with its first fetch
        // when it is canceled.
        graph.core->setValue("UrlQueryString", "stall=10&always");
        DownloadArchivesJob job(graph.core.get(), "downloadArchiveJob");
        job.setAutoDelete(false);
        job.setArchivesToDownload({ download("A", "big", http.url("/files/big"), cache.path()) });
        QSignalSpy ready(&job, &DownloadArchivesJob::fileDownloadReady);
        job.start();
        // Waits until a request has reached the server, so that cancel() meets a running transfer
        // and not a job that has yet to begin.
        QTRY_VERIFY(!http.requests().isEmpty());
        job.cancel();
        // Read right after cancel() without waiting: the error must be set by the time the call
        // returns.
        QCOMPARE(job.error(), 1);
        QCOMPARE(job.errorString(), QString("Download canceled."));
        QCOMPARE(ready.count(), 0);
    }

    // The version is put in front of each name, so ../../x.7z becomes 1.0../../x.7z and /abs.7z
    // becomes 1.0/abs.7z. The slash is what still makes them unusable as file names.
    void archiveNamesThatAreNoFileNames_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::newRow("up and out") << "../../x.7z";
        QTest::newRow("absolute") << "/abs.7z";
        QTest::newRow("in a directory") << "a/b.7z";
    }

    // An archive the repository names but that cannot be fetched fails the run; the
    // component is never installed without its data.
    void archiveNamesThatAreNoFileNames()
    {
        QFETCH(QString, archive);
        QTemporaryDir repository;
        QTemporaryDir cache;
        addArchive(repository.path(), "G", "1.0a.7z");
        ComponentGraph graph(ComponentGraph::Installer, { "G checked" });
        prepare(graph["G"], QUrl::fromLocalFile(repository.path()).toString(), cache.path());
        graph["G"]->setValue("Version", "1.0");
        // The valid archive stands first in the list. That no cache directory exists at the end
        // therefore shows that all names are checked before the first download, not one by one
        // along the way.
        graph["G"]->addDownloadableArchives("a.7z," + archive);
        QVERIFY(graph.core->calculateComponentsToInstall());
        QString error;
        // If nothing is thrown, error stays empty and the comparison below fails.
        try {
            graph.core->downloadNeededArchives(0.3);
        } catch (const Error &e) {
            error = e.message();
        }
        QCOMPARE(error, QString("Invalid archive name \"1.0%1\" for component \"G\".").arg(archive));
        // Refused before anything was fetched.
        QVERIFY(!QFileInfo::exists(cache.filePath("G")));
    }

    // Takes the whole way from the selected components to the finished signal. F is selected and
    // declares a size but has no archives, so the result of 2 comes from E alone.
    void downloadNeededArchives()
    {
        QTemporaryDir repository;
        QTemporaryDir cache;
        addArchive(repository.path(), "E", "1.0a.7z");
        addArchive(repository.path(), "E", "1.0b.7z");
        ComponentGraph graph(ComponentGraph::Installer, { "E checked CompressedSize=10000", "F checked CompressedSize=5" });
        prepare(graph["E"], QUrl::fromLocalFile(repository.path()).toString(), cache.path());
        // Given without the version, which the engine puts in front: a.7z becomes 1.0a.7z, the
        // file written above.
        graph["E"]->addDownloadableArchives("a.7z,b.7z");
        QVERIFY(graph.core->calculateComponentsToInstall());
        QSignalSpy finished(graph.core.get(), &PackageManagerCore::downloadArchivesFinished);
        QCOMPARE(graph.core->downloadNeededArchives(0.3), 2);
        QCOMPARE(finished.count(), 1);
        QFile resource("installer://E/1.0b.7z");
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QCOMPARE(resource.readAll(), readFile(repository.filePath("E/1.0b.7z")));

        // Nothing to download: no job, no signal.
        ComponentGraph local(ComponentGraph::Installer, { "C checked" });
        QVERIFY(local.core->calculateComponentsToInstall());
        QSignalSpy none(local.core.get(), &PackageManagerCore::downloadArchivesFinished);
        QCOMPARE(local.core->downloadNeededArchives(0.3), 0);
        QCOMPARE(none.count(), 0);
    }
};

QTEST_MAIN(tst_DownloadArchivesJob)

#include "tst_downloadarchivesjob.moc"
