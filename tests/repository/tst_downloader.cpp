/*
 * Runs DownloadFileTask against local HTTP, HTTPS, FTP and proxy servers and checks what arrives,
 * how failures are classed, and when a transfer is resumed, refused or given up. Tests build items
 * from a source address and a target path, run a task and look at its outcome, the files and the
 * server's request log. The outcome's kind is task, auth or meta for an error and empty without
 * one. One HTTP server lives as long as the test object, so its log keeps growing from test to
 * test. Timeouts and limits are static settings of Downloader, and a test that changes one puts it
 * back.
 */
#include "downloader.h"
#include "downloadfiletask.h"
#include "downloadtestutils.h"
#include "logrecorder.h"
#include "networkaccessmanager.h"
#include "networkreachability.h"
#include "testservers.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>

using namespace Tessel;

class tst_Downloader : public QObject
{
    Q_OBJECT

private:
    // Served by the shared HTTP server, and again by the HTTPS and FTP servers that single tests
    // start.
    QTemporaryDir m_root;
    HttpTestServer m_http;
    // The contents of big.bin, kept to compare downloads with. It has 3145745 bytes, 17 more than
    // three full megabytes, so it does not end on a block boundary.
    QByteArray m_big;
    // 8388608 bytes. The same constant is handed to Downloader and expected in the error for an
    // endless Updates.xml, so the two cannot drift apart.
    static constexpr qint64 DescriptionLimit = 8 * 1024 * 1024;

    FileTaskItem item(const QString &source, const QString &target)
    {
        return FileTaskItem(source, target);
    }

private slots:
    // Prepares the state that all tests share. The settings of Downloader have to be in place
    // before the first task runs.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_big = payload(3 * 1024 * 1024 + 17);
        QVERIFY(writeFile(m_root.filePath("big.bin"), m_big));
        QVERIFY(writeFile(m_root.filePath("small.txt"), "small file\n"));
        QVERIFY(writeFile(m_root.filePath("empty"), QByteArray()));
        QVERIFY(writeFile(m_root.filePath("big.bin.sha1"), sha1(m_big).toHex() + "  big.bin\n"));
        QVERIFY2(m_http.start(m_root.path()), "the HTTP test server did not start");
        // Short, so that the rows that stall on every try get through all their restarts quickly.
        Downloader::setNoDataInterval(1000);
        // The no-data timer fires first on silence; the rate window catches trickles.
        Downloader::setMinimumRate(64 * 1024, 1500);
        Downloader::setDescriptionSizeLimit(DescriptionLimit);
    }

    // One task with four different items: a large file, one without a target, an empty body and a
    // checksum file.
    void downloadsAllItemsWithTheirChecksums()
    {
        QTemporaryDir target;
        DownloadFileTask task({
            item(m_http.url("/files/big.bin"), target.filePath("big.bin")),
            item(m_http.url("/files/small.txt"), QString()),
            item(m_http.url("/files/empty"), target.filePath("empty")),
            // Arrives in two writes: the checksum text must be the whole body.
            item(m_http.url("/files/big.bin.sha1?drip"), target.filePath("big.bin.sha1")),
        });
        QSignalSpy downloaded(&task, &DownloadFileTask::fileDownloaded);
        const TaskOutcome outcome = runAndWait(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 4);

        // Looked up by name, so the test does not depend on the order in which downloads end.
        // fileName() leaves the query out, so ?drip is not part of the key.
        QHash<QString, FileTaskResult> bySource;
        for (const FileTaskResult &result : outcome.results)
            bySource.insert(QUrl(result.taskItem().source()).fileName(), result);

        QCOMPARE(bySource["big.bin"].checkSum(), sha1(m_big));
        QCOMPARE(readFile(target.filePath("big.bin")), m_big);

        // Without a target the task chooses a file itself and names it in the result. It is
        // removed by hand, as nothing else in the test does so.
        const QString temporary = bySource["small.txt"].target();
        QVERIFY(!temporary.isEmpty());
        QCOMPARE(readFile(temporary), QByteArray("small file\n"));
        QFile::remove(temporary);

        // An empty body gives a result with the SHA-1 of no data but creates no file, and the
        // reported target is empty although one was asked for.
        QCOMPARE(bySource["empty"].target(), QString());
        QCOMPARE(bySource["empty"].checkSum(), sha1(QByteArray()));
        QVERIFY(!QFile::exists(target.filePath("empty")));

        // The text of a .sha1 file is handed over in the item's Checksum value. It is not hashed,
        // so checkSum() is that of empty input.
        const FileTaskResult checksum = bySource["big.bin.sha1"];
        QCOMPARE(checksum.taskItem().value(Checksum).toByteArray(), sha1(m_big).toHex() + "  big.bin\n");
        QCOMPARE(checksum.checkSum(), sha1(QByteArray()));
        // Polled, not read once, so that signals still queued when the outcome is in are counted
        // too.
        QTRY_COMPARE(downloaded.count(), 4);
    }

    // An empty error means the file must arrive. %1 stands for the server's port, which the test
    // fills in.
    void redirects_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("three hops") << "/chain/3/small.txt" << QString();
        // /chain/9 must still arrive and /chain/10 must fail, which fixes the limit from both
        // sides.
        QTest::newRow("ten hops") << "/chain/9/small.txt" << QString();
        QTest::newRow("eleven hops") << "/chain/10/small.txt" << "Too many redirects for";
        QTest::newRow("A to B to B") << "/redirect?to=/self" << "Redirect loop detected for \"http://127.0.0.1:%1/self\".";
        // The error names b, not a: coming back to the starting address is not yet reported, the
        // second visit to b is.
        QTest::newRow("A to B to A to B") << "/pingpong/a" << "Redirect loop detected for \"http://127.0.0.1:%1/pingpong/b\".";
        // A remote server must not be able to turn a download into a read of a local file.
        QTest::newRow("to a local file") << "/redirect?to=file:///etc/hostname" << "Refusing the redirect";
    }

    void redirects()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        QTemporaryDir target;
        DownloadFileTask task(item(m_http.url(path), target.filePath("out")));
        const TaskOutcome outcome = runAndWait(&task);
        if (error.isEmpty()) {
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(readFile(target.filePath("out")), QByteArray("small file\n"));
        } else {
            QCOMPARE(outcome.kind, QString("task"));
            // Qt prints a warning when arg() finds no placeholder, so errors without one are left
            // as they are.
            if (error.contains("%1"))
                error = error.arg(m_http.port());
            QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
        }
    }

    // The expected error is the realm and the host that asked for credentials. An empty one means
    // the download succeeds.
    void authentication_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("no credentials") << "/auth/small.txt" << QString() << QString() << "Orvo test at 127.0.0.1";
        QTest::newRow("right ones") << "/auth/small.txt" << "user" << "secret" << QString();
        // The outcome is the same as without credentials, so a caller can ask the user again
        // instead of reporting a plain network error.
        QTest::newRow("wrong ones: asked again") << "/auth/small.txt" << "user" << "wrong" << "Orvo test at 127.0.0.1";
        QTest::newRow("redirect on the server") << "/redirect?to=/auth/small.txt" << "user" << "secret" << QString();
        // Both names reach the same server and port, but the host differs, so the credentials must
        // not follow the redirect. The error names localhost, which then asks for its own.
        QTest::newRow("redirect to another origin")
            << QString("/redirect?to=http://localhost:%1/auth/small.txt").arg(m_http.port()) << "user" << "secret"
            << "Orvo test at localhost";
    }

    void authentication()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QTemporaryDir target;
        FileTaskItem download = item(m_http.url(path), target.filePath("out"));
        // A row without a user leaves the Authenticator key out of the item altogether.
        if (!user.isEmpty()) {
            QAuthenticator authenticator;
            authenticator.setUser(user);
            authenticator.setPassword(password);
            download.insert(Authenticator, QVariant::fromValue(authenticator));
        }
        DownloadFileTask task(download);
        const TaskOutcome outcome = runAndWait(&task);
        if (error.isEmpty()) {
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(readFile(target.filePath("out")), QByteArray("small file\n"));
            return;
        }
        QCOMPARE(outcome.kind, QString("auth"));
        QCOMPARE(outcome.error, error);
        // Tells a request by the server from one by a proxy, which the proxy test expects.
        QCOMPARE(outcome.authentication->type(), AuthenticationRequiredException::Server);
        // The item carries the server's request (its realm) for asking the user.
        const QAuthenticator asked = outcome.authentication->taskItem().value(Authenticator).value<QAuthenticator>();
        QCOMPARE(asked.realm(), QString("Orvo test"));
    }

    // Without always the restarted request gets through and the file must be complete. With always
    // each try is disturbed, and the task has to give up with an error.
    void restarts_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("ranged");
        QTest::addColumn<QString>("error");
        QTest::newRow("cut, resumed with a range") << "?cut=100000" << true << QString();
        QTest::newRow("stall, resumed with a range") << "?stall=200000" << true << QString();
        // The server answers the range request with the whole file. Appending that to the part
        // already received would spoil both size and checksum, so the download has to begin again
        // from the first byte.
        QTest::newRow("cut, server ignores the range") << "?cut=100000&norange" << true << QString();
        QTest::newRow("stalls every time") << "?stall=1000&always" << true << "no data received";
        // A little data keeps coming, so the no-data timer stays quiet and the minimum rate has to
        // catch it.
        QTest::newRow("trickle, resumed with a range") << "?trickle=200" << true << QString();
        // 65536 is the 64 * 1024 set in initTestCase. Its window of 1500 ms is printed in whole
        // seconds, hence 1.
        QTest::newRow("trickles every time") << "?trickle=200&always" << true
                                             << "less than 65536 bytes per second for 1 second(s)";
    }

    void restarts()
    {
        QFETCH(QString, query);
        QFETCH(bool, ranged);
        QFETCH(QString, error);
        QTemporaryDir target;
        // The log also holds the requests of earlier tests. Cutting it at this point leaves those
        // of this task.
        const int before = m_http.requests().size();
        DownloadFileTask task(item(m_http.url("/files/big.bin" + query), target.filePath("big.bin")));
        const TaskOutcome outcome = runAndWait(&task);
        const QList<QJsonObject> requests = m_http.requests().mid(before);
        if (!error.isEmpty()) {
            QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
            // Bounded: the first request and the restarts, no more.
            QCOMPARE(requests.size(), 1 + Downloader::MaxRestarts);
            return;
        }
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // value(0) returns a default result for an empty list, so a missing result fails the
        // comparison instead of reading past the end.
        QCOMPARE(outcome.results.value(0).checkSum(), sha1(m_big));
        QCOMPARE(readFile(target.filePath("big.bin")), m_big);
        // Shows that the transfer really was interrupted and restarted, and makes at(1) below
        // valid.
        QVERIFY(requests.size() >= 2);
        if (ranged)
            QVERIFY2(requests.at(1).value("range").toString().startsWith("bytes="),
                     qPrintable(requests.at(1).value("range").toString()));
    }

    // An endless or oversized body fails at the limit of its kind and never fills the disk.
    void sizeLimits_data()
    {
        // The target's name decides which limit applies: Updates.xml has the description limit and
        // a .sha1 file 512 bytes, while other files are held to the item's own SizeLimit.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");
        QTest::addColumn<qint64>("declared"); // the item's SizeLimit, 0 for none
        QTest::addColumn<qint64>("limit"); // the limit named in the error, 0 for success
        // Has to equal the size of m_big, or the last two rows no longer sit on either side of the
        // limit.
        const qint64 big = 3 * 1024 * 1024 + 17;
        QTest::newRow("endless description") << "/endless" << "Updates.xml" << 0LL << DescriptionLimit;
        QTest::newRow("endless archive of a declared size") << "/endless" << "a.7z" << 2000000LL << 2000000LL;
        QTest::newRow("checksum file longer than a line") << "/files/big.bin" << "a.7z.sha1" << 0LL << 512LL;
        // The declared size is that of the archive and must not raise the 512 bytes allowed for
        // its checksum file.
        QTest::newRow("checksum file of an archive") << "/files/big.bin" << "a.7z.sha1" << big << 512LL;
        // 3145745 bytes are announced and 3145744 allowed, so a single byte too many is refused.
        // The next row shows that a file of exactly the limit passes.
        QTest::newRow("announced length above the declared size") << "/files/big.bin" << "big.bin" << big - 1 << big - 1;
        QTest::newRow("exactly the declared size") << "/files/big.bin" << "big.bin" << big << 0LL;
    }

    void sizeLimits()
    {
        QFETCH(QString, path);
        QFETCH(QString, target);
        QFETCH(qint64, declared);
        QFETCH(qint64, limit);
        QTemporaryDir directory;
        FileTaskItem download = item(m_http.url(path), directory.filePath(target));
        // 0 leaves the key out, so just the limit for this kind of file is left to apply.
        if (declared != 0)
            download.insert(SizeLimit, declared);
        DownloadFileTask task(download);
        const TaskOutcome outcome = runAndWait(&task);
        if (limit == 0) {
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(readFile(directory.filePath(target)), m_big);
            return;
        }
        QCOMPARE(outcome.kind, QString("task"));
        QCOMPARE(outcome.error, QString("Download of \"%1\" stopped: it is larger than its limit of %2 bytes.")
                                    .arg(m_http.url(path)).arg(limit));
        // A part may stay on disk, but no more than the limit. size() is 0 for a missing file, so
        // a target that was removed or never created passes as well.
        QVERIFY(QFileInfo(directory.filePath(target)).size() <= limit);
    }

    // The kind follows from how the address ends, query included: _meta.7z gives a meta error, and
    // updates.xml, even in other letter case, gives none.
    void serverErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::newRow("404") << "/status/404" << "task";
        QTest::newRow("500") << "/status/500" << "task";
        QTest::newRow("meta archive") << "/status/404?x=1.0.0_meta.7z" << "meta";
        QTest::newRow("a repository description") << "/status/404?x=updates.XML" << "";
    }

    void serverErrors()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QTemporaryDir target;
        // The second item shows whether the task carries on after the first one has failed.
        DownloadFileTask task({ item(m_http.url(path), target.filePath("out")),
                                item(m_http.url("/files/small.txt"), target.filePath("small")) });
        const TaskOutcome outcome = runAndWait(&task);
        QCOMPARE(outcome.kind, kind);
        if (kind.isEmpty()) {
            // Dropped with a warning; the other file still arrives.
            QCOMPARE(outcome.results.size(), 1);
            QCOMPARE(readFile(target.filePath("small")), QByteArray("small file\n"));
        } else {
            QVERIFY2(outcome.error.startsWith(QString("Network error while downloading '%1': ").arg(m_http.url(path))),
                     qPrintable(outcome.error));
        }
    }

    // Neither item can be downloaded: one address has an IPv6 bracket that is never closed, the
    // other target is an existing directory.
    void invalidSourceAndTarget()
    {
        QTemporaryDir target;
        DownloadFileTask invalid(item("http://[::1", target.filePath("out")));
        QVERIFY(runAndWait(&invalid).error.startsWith("Invalid source URL \"http://[::1\": "));

        QVERIFY(QDir(target.path()).mkdir("directory"));
        DownloadFileTask directory(item(m_http.url("/files/small.txt"), target.filePath("directory")));
        QCOMPARE(runAndWait(&directory).error,
                 QString("Target file \"%1\" already exists but is not a file.").arg(target.filePath("directory")));
    }

    void cancelEndsTheTask()
    {
        QTemporaryDir target;
        DownloadFileTask task(item(m_http.url("/files/big.bin?stall=1000&always"), target.filePath("out")));
        // Long enough that the silent server cannot end the task by a timeout first, so it is the
        // cancel that ends it.
        Downloader::setNoDataInterval(60000);
        QFuture<FileTaskResult> future = runTask(&task);
        // Waits until the server has the request, so that the cancel meets a running transfer.
        QTRY_VERIFY(m_http.requests().constLast().value("path").toString().contains("stall"));
        future.cancel();
        // The cancel poll runs every second.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 2500);
        Downloader::setNoDataInterval(1000);
    }

    void reachability()
    {
        QTemporaryDir target;
        // At 60000 the no-data timer cannot restart the transfer within the 20000 ms allowed
        // below, so a finished download must be due to the network coming back.
        Downloader::setNoDataInterval(60000);
        DownloadFileTask task(item(m_http.url("/files/big.bin?stall=50000"), target.filePath("big.bin")));
        QSignalSpy disconnected(&task, &DownloadFileTask::networkDisconnected);
        QFuture<FileTaskResult> future = runTask(&task);
        // The full value is matched because the last request of the cancel test contains stall
        // too.
        QTRY_VERIFY(m_http.requests().constLast().value("path").toString().contains("stall=50000"));
        // Taken once the first request is in the log, so this index belongs to the request that
        // resumes.
        const int before = m_http.requests().size();
        NetworkReachability::instance()->announce(QNetworkInformation::Reachability::Disconnected);
        // Keeps the two announcements apart: Online follows only after the task has reacted to
        // Disconnected.
        QTRY_COMPARE(disconnected.count(), 1);
        NetworkReachability::instance()->announce(QNetworkInformation::Reachability::Online);
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
        Downloader::setNoDataInterval(1000);
        QCOMPARE(future.results().value(0).checkSum(), sha1(m_big));
        // The server sent bytes 0 to 49999 before it fell silent, so the next one needed is 50000.
        QCOMPARE(m_http.requests().value(before).value("range").toString(), QString("bytes=50000-"));
    }

    void tls()
    {
        QTemporaryDir directory;
        QString cert;
        QString key;
        QVERIFY2(makeCertificate(directory.path(), &cert, &key), "openssl could not make a certificate");
        HttpTestServer https;
        QVERIFY(https.start(m_root.path(), cert, key));

        // Has to come before the TrustedCertificate below, which then stays in force until the
        // test returns.
        DownloadFileTask untrusted(item(https.url("/files/small.txt"), directory.filePath("untrusted")));
        QCOMPARE(runAndWait(&untrusted).kind, QString("task"));

        TrustedCertificate trust(cert);
        DownloadFileTask trusted(item(https.url("/files/small.txt"), directory.filePath("trusted")));
        const TaskOutcome outcome = runAndWait(&trusted);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(readFile(directory.filePath("trusted")), QByteArray("small file\n"));

        // Trusted, but made for another name.
        DownloadFileTask wrongHost(item(https.url("/files/small.txt", "localhost"), directory.filePath("wronghost")));
        QCOMPARE(runAndWait(&wrongHost).kind, QString("task"));
        QVERIFY(!QFile::exists(directory.filePath("wronghost")));

        // The certificate is accepted here. What is refused is the step from HTTPS down to plain
        // HTTP.
        DownloadFileTask downgrade(item(https.url("/redirect?to=" + m_http.url("/files/small.txt")),
                                        directory.filePath("downgrade")));
        QVERIFY(runAndWait(&downgrade).error.startsWith("Refusing the redirect from \"https://"));
    }

    // Each refused certificate is logged with libcurl's reason, and the failure carries it.
    void tlsFailures_data()
    {
        // Each row fails for one reason: the last two trust the certificate, so that only the host
        // name or the expiry date is left to object to.
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("reason");

        QTest::newRow("self-signed") << false << false << "127.0.0.1"
                                     << "SSL certificate problem: self-signed certificate";
        QTest::newRow("wrong host name") << false << true << "localhost"
            << "SSL: no alternative certificate subject name matches target host name 'localhost'";
        QTest::newRow("expired") << true << true << "127.0.0.1" << "SSL certificate problem: certificate has expired";
    }

    void tlsFailures()
    {
        QFETCH(bool, expired);
        QFETCH(bool, trusted);
        QFETCH(QString, host);
        QFETCH(QString, reason);

        QTemporaryDir directory;
        QString cert;
        QString key;
        QVERIFY2(makeCertificate(directory.path(), &cert, &key, expired), "openssl could not make a certificate");
        HttpTestServer https;
        QVERIFY(https.start(m_root.path(), cert, key));
        // An optional keeps the certificate trusted until the test returns in the rows that want
        // it. An object local to the if would be gone before the task runs.
        std::optional<TrustedCertificate> trust;
        if (trusted)
            trust.emplace(cert);

        const QString url = https.url("/files/small.txt", host);
        DownloadFileTask task(item(url, directory.filePath("out")));
        // Must exist before the task runs, or it misses the lines.
        LogRecorder log("orvo.server");
        const TaskOutcome outcome = runAndWait(&task);
        QCOMPARE(outcome.kind, QString("task"));
        QCOMPARE(outcome.error, "Network error while downloading '" + url + "': " + reason + ".");
        // Compares the whole list, so the reason has to be logged exactly once and without the
        // full stop that the task's error adds.
        QCOMPARE(log.lines(), QStringList { "SSL error: " + reason });
        QVERIFY(!QFile::exists(directory.filePath("out")));
    }

    // Covers refusal without credentials, a complete download with them, and a transfer that
    // starts in the middle of the file.
    void ftp()
    {
        QTemporaryDir target;
        FtpTestServer server;
        QVERIFY2(server.start(m_root.path(), false), "the FTP test server did not start");

        DownloadFileTask anonymous(item(server.url("/small.txt"), target.filePath("anonymous")));
        const TaskOutcome refused = runAndWait(&anonymous);
        QVERIFY2(refused.kind == "auth", qPrintable(refused.error));
        // FTP has no realm, so nothing stands before "at".
        QCOMPARE(refused.error, QString(" at 127.0.0.1"));

        FileTaskItem withCredentials = item(server.url("/big.bin"), target.filePath("big.bin"));
        QAuthenticator authenticator;
        authenticator.setUser("user");
        authenticator.setPassword("secret");
        withCredentials.insert(Authenticator, QVariant::fromValue(authenticator));
        DownloadFileTask task(withCredentials);
        // Makes the progress value a byte count, so that the last one can be compared with the
        // size of big.bin.
        task.setProgressValueInBytes(true);
        QSignalSpy progress(&task, &DownloadFileTask::progressChanged);
        const TaskOutcome outcome = runAndWait(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.value(0).checkSum(), sha1(m_big));
        QCOMPARE(readFile(target.filePath("big.bin")), m_big);
        QTRY_VERIFY(!progress.isEmpty() && progress.constLast().at(0).toULongLong() == quint64(m_big.size()));

        // A range request resumes where it says.
        NetworkAccessManager manager;
        // Uses the access manager without a task. It has to honour an HTTP-style Range header for
        // FTP as well and deliver the file from byte 1000 on.
        QNetworkRequest request(QUrl(server.url("/big.bin")));
        request.setRawHeader("Range", "bytes=1000-");
        // There is no item to carry credentials here, so they are supplied when the manager asks
        // for them.
        connect(&manager, &QNetworkAccessManager::authenticationRequired, this,
                [](QNetworkReply *, QAuthenticator *credentials) {
                    credentials->setUser("user");
                    credentials->setPassword("secret");
                });
        // The caller owns the reply that get() returns. Declared after the manager, it is
        // destroyed before it.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), m_big.mid(1000));
    }

    void proxy()
    {
        QTemporaryDir directory;
        ProxyTestServer proxyServer;
        if (!proxyServer.start(directory.path()))
            QSKIP("tinyproxy is not available");
        FtpTestServer ftpServer;
        QVERIFY(ftpServer.start(m_root.path(), true));

        QNetworkProxy proxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxyServer.port());
        // The proxy has no user yet, so it is the proxy that asks and not the server behind it.
        // The exception carries the proxy, here checked by its port, so that credentials can be
        // requested for the right one.
        DownloadFileTask refused(item(m_http.url("/files/small.txt"), directory.filePath("refused")));
        refused.setProxyFactory(new FixedProxyFactory(proxy));
        const TaskOutcome outcome = runAndWait(&refused);
        QCOMPARE(outcome.kind, QString("auth"));
        QCOMPARE(outcome.error, QString("Proxy requires authentication."));
        QCOMPARE(outcome.authentication->type(), AuthenticationRequiredException::Proxy);
        QCOMPARE(outcome.authentication->proxy().port(), proxyServer.port());

        proxy.setUser("user");
        proxy.setPassword("secret");
        // One HTTP proxy has to carry both schemes. The files are named http and ftp after them,
        // so the second download does not meet the target of the first.
        for (const QString &source : { m_http.url("/files/small.txt"), ftpServer.url("/small.txt") }) {
            const QString file = directory.filePath(QUrl(source).scheme());
            DownloadFileTask task(item(source, file));
            task.setProxyFactory(new FixedProxyFactory(proxy));
            const TaskOutcome result = runAndWait(&task);
            QVERIFY2(result.error.isEmpty(), qPrintable(source + ": " + result.error));
            QCOMPARE(readFile(file), QByteArray("small file\n"));
        }
    }
};

// Tasks and signals need an event loop but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(tst_Downloader)

#include "tst_downloader.moc"
