/*
 * Runs the metadata job from start to finish against small repositories built on disk and checks
 * the cache, the engine's settings and the job's errors afterwards. makeRepository() writes the
 * archives and the description, newJob() ties a job to the engine that all jobs of one test share,
 * and run() turns the event loop until the job ends. The order matters: newJob() creates the
 * engine, so settings are filled in after it and before run(). Only httpsNeverBecomesHttp() and
 * packageArchives() skip the run and call the parsing steps directly.
 */
#include "downloader.h"
#include "joberror.h"
#include "metadatafixture.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"

#include "archivetestutils.h"
#include "logrecorder.h"
#include "testservers.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtCore/QUrl>
#include <QtNetwork/QTcpServer>
#include <QtTest/QtTest>

#include <cstdio>
#include <iostream>

#include <unistd.h>

// The metadata job against real repositories: served over HTTP by the test
// server on 127.0.0.1 or read from file URLs, with meta archives made by libarchive.
using namespace Tessel;
using MetadataFixture::readFile;
using MetadataFixture::sha1Hex;
using MetadataFixture::writeFile;

namespace {

// Every meta archive made here holds this script. Tests compare the unpacked file with it and
// derive the name of its checksum marker from it, so the text may change without touching them.
const QByteArray scScript("function Component() {}\n");

// A repository directory with one meta archive per package; extra goes
// into the root of Updates.xml. Returns the SHA-1 of Updates.xml.
QByteArray makeRepository(const QString &directory, const QStringList &packages,
    const QByteArray &extra = QByteArray(), const QByteArray &wrongSha1For = QByteArray())
{
    QByteArray xml = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>" + extra;
    for (const QString &package : packages) {
        // The job builds the same address from the package's name and version: A with version 1.0
        // gives A/1.0meta.7z. The name here and the Version element below must therefore change
        // together.
        const QString archive = directory + QLatin1Char('/') + package + QLatin1String("/1.0meta.7z");
        QDir().mkpath(QFileInfo(archive).absolutePath());
        if (!ArchiveTest::writeArchive(archive,
                { ArchiveTest::fileEntry(package.toUtf8() + "/installscript.qs", scScript) })) {
            // An empty result means failure, and no Updates.xml has been written by then.
            return QByteArray();
        }
        // The chosen package gets 40 digits, the length of a hexadecimal SHA-1, instead of its
        // archive's real checksum. The empty default matches no package, so normally every
        // checksum is right.
        const QByteArray sha1 = package.toUtf8() == wrongSha1For
            ? QByteArray(40, '0') : sha1Hex(readFile(archive));
        xml += "<PackageUpdate><Name>" + package.toUtf8() + "</Name><Version>1.0</Version>"
            "<Script>installscript.qs</Script><SHA1>" + sha1 + "</SHA1></PackageUpdate>";
    }
    xml += "</Updates>";
    writeFile(directory + QLatin1String("/Updates.xml"), xml);
    // Taken from the same bytes that were written, so it can be given to
    // Repository::setXmlChecksum() as the expected value.
    return sha1Hex(xml);
}

// A description that only announces repository updates.
QByteArray announcing(const QString &directory, const QByteArray &repositories)
{
    // Without packages the description names no meta archives, so a run fetches nothing from here
    // but Updates.xml.
    return makeRepository(directory, {},
        "<RepositoryUpdate>" + repositories + "</RepositoryUpdate>");
}

Repository defaultRepository(const QString &url)
{
    // The second argument marks the repository as a default one; being enabled is a separate
    // state, set on the next line.
    Repository repository(QUrl(url), true);
    repository.setEnabled(true);
    return repository;
}

// Standard input fed from given bytes and standard output caught in a file
// while it lives.
class ConsoleRedirect
{
public:
    explicit ConsoleRedirect(const QByteArray &input)
    {
        m_output.open();
        int fds[2];
        // If no pipe can be made, m_in stays -1 and nothing is redirected; restore() then only
        // reads the empty output file.
        if (pipe(fds) == 0) {
            // All input is written before anybody reads it. That works for the few bytes used
            // here, but input larger than the pipe's buffer would block at this point.
            if (write(fds[1], input.constData(), size_t(input.size())) != input.size())
                qWarning("short write to the input pipe");
            // With the write end closed, the reader meets end of file after the given bytes; with
            // empty input that happens at the first read.
            close(fds[1]);
            // Text still buffered belongs to the real standard output and must leave before
            // descriptor 1 is pointed at the file.
            std::fflush(stdout);
            m_in = dup(0);
            m_out = dup(1);
            dup2(fds[0], 0);
            // Descriptor 0 now keeps the read end open, so this second handle to it is not needed.
            close(fds[0]);
            dup2(m_output.handle(), 1);
        }
    }
    ~ConsoleRedirect() { restore(); }
    // Puts both descriptors back and returns what was written in between. A second call, such as
    // the destructor's after an explicit one, finds m_in at -1 and only reads the file again.
    QByteArray restore()
    {
        if (m_in >= 0) {
            // Both the C++ and the C buffers are emptied while descriptor 1 still leads to the
            // file; flushed later, the text would be missing from the result and show up on the
            // real output.
            std::cout << std::flush;
            std::fflush(stdout);
            dup2(m_in, 0);
            dup2(m_out, 1);
            close(m_in);
            close(m_out);
            m_in = m_out = -1;
            // Running into the end of the input leaves error flags on std::cin, and with them set
            // every later read in this process would fail.
            std::cin.clear();
        }
        return readFile(m_output.fileName());
    }

private:
    QTemporaryFile m_output;
    int m_in = -1;
    int m_out = -1;
};

} // namespace

class tst_MetadataJobFetch : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<PackageManagerCore> m_core;

    QString path(const QString &name) const { return m_temp->filePath(name); }
    QString fileUrl(const QString &name) const { return QUrl::fromLocalFile(path(name)).toString(); }

    // Returns a job on the test's engine. The first call creates the engine as an installer with a
    // persistent cache in the temporary directory; later calls reuse it, so a second job sees the
    // settings and the cache the first one left.
    std::unique_ptr<MetadataJob> newJob()
    {
        if (!m_core) {
            m_core.reset(new PackageManagerCore);
            m_core->setInstaller();
            m_core->settings().setLocalCachePath(path(QLatin1String("cache")));
            m_core->settings().setPersistentLocalCache(true);
        }
        std::unique_ptr<MetadataJob> job(new MetadataJob);
        // The unique_ptr is the owner; a job that deleted itself after finishing would leave it
        // dangling.
        job->setAutoDelete(false);
        job->setPackageManagerCore(m_core.get());
        return job;
    }

    // Makes the engine a maintenance tool installed in target, with the
    // settings a configuration file gives (the settings file's name).
    bool makeMaintenanceTool(const QString &target)
    {
        // Works on the engine that newJob() made, so that has to be called before.
        const QString config = path(QLatin1String("config/config.xml"));
        if (!writeFile(config, "<Installer><Name>Fixture</Name><Version>1.0</Version></Installer>"))
            return false;
        // Replaces all settings at once. The cache path and persistence must be set again, and
        // repositories configured earlier are lost, so callers add theirs after this call.
        m_core->settings() = Settings::fromFileAndPrefix(config, QFileInfo(config).absolutePath());
        m_core->settings().setLocalCachePath(path(QLatin1String("cache")));
        m_core->settings().setPersistentLocalCache(true);
        m_core->setUpdater();
        // The settings file that the job writes and storedDefaultRepositories() reads lies in this
        // directory.
        m_core->setValue(QLatin1String("TargetDir"), target);
        return QDir().mkpath(target);
    }

    // The default repositories a maintenance tool in target reads back.
    QList<Repository> storedDefaultRepositories(const QString &target)
    {
        PackageManagerCore core;
        core.settings() = m_core->settings();
        // The copied settings supply the rest of the configuration, but the repositories are
        // emptied so that whatever is returned can only have come from the files in target.
        core.settings().setDefaultRepositories({});
        PackageManagerCorePrivate::get(&core)->readMaintenanceConfigFiles(target);
        return core.settings().defaultRepositories().values();
    }

    static bool run(MetadataJob *job)
    {
        // The spy exists before start(), so not even an immediate finish is missed.
        QSignalSpy finished(job, &Job::finished);
        job->start();
        // wait() notices only signals that arrive while it waits; the count covers a job that
        // finished earlier. True means that the job ended, not that it succeeded, so tests check
        // error() themselves.
        return finished.wait(60000) || finished.count() == 1;
    }

    // Lists the files of all usable items relative to their item directories, sorted because
    // neither the items nor the directory entries come in a fixed order. A name found in two items
    // appears twice.
    QStringList cachedFiles(MetadataJob *job) const
    {
        QStringList files;
        for (Metadata *item : job->metadata()) {
            QDirIterator it(item->path(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(QDir(item->path()).relativeFilePath(it.next()));
        }
        files.sort();
        return files;
    }

private Q_SLOTS:
    void init()
    {
        m_temp.reset(new QTemporaryDir);
        QVERIFY(m_temp->isValid());
    }

    void cleanup()
    {
        // The engine goes before the directory that holds its cache.
        m_core.reset();
        m_temp.reset();
    }

    void httpRepositoryFetchedThenCached()
    {
        const QByteArray checksum = makeRepository(path(QLatin1String("www/repo")),
            { QLatin1String("A"), QLatin1String("B"), QLatin1String("C") });
        HttpTestServer server;
        QVERIFY(server.start(path(QLatin1String("www"))));
        const QString url = server.url(QLatin1String("/files/repo"));
        auto job = newJob();
        m_core->settings().setDefaultRepositories({ defaultRepository(url) });

        QVERIFY(run(job.get()));
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        // Four requests: one for the description and one for each of the three meta archives.
        QTRY_COMPARE(server.requests().count(), 4);
        const QList<QJsonObject> requests = server.requests();
        // The description is asked for first, since it names the archives, and its address ends in
        // a query made of digits. That number changes, so only its form is checked.
        QVERIFY2(QRegularExpression(QLatin1String("^/files/repo/Updates\\.xml\\?\\d+$"))
                     .match(requests.at(0).value(QLatin1String("path")).toString()).hasMatch(),
            qPrintable(requests.at(0).value(QLatin1String("path")).toString()));
        QStringList archives;
        for (int i = 1; i < requests.count(); ++i)
            archives.append(requests.at(i).value(QLatin1String("path")).toString());
        // The archives may be requested in any order, so only the set of addresses is compared.
        archives.sort();
        QCOMPARE(archives, QStringList({ QLatin1String("/files/repo/A/1.0meta.7z"),
            QLatin1String("/files/repo/B/1.0meta.7z"), QLatin1String("/files/repo/C/1.0meta.7z") }));

        // Beside each unpacked script lies a file named after the script's SHA-1.
        const QString marker = QString::fromLatin1(sha1Hex(scScript)) + QLatin1String(".sha1");
        // Two files for the item itself and two for each of the three packages make eight.
        QStringList expected { QLatin1String("Updates.xml"), QLatin1String("repository.txt") };
        for (const char *package : { "A", "B", "C" }) {
            expected << QLatin1String(package) + QLatin1String("/installscript.qs")
                     << QLatin1String(package) + QLatin1Char('/') + marker;
        }
        expected.sort();
        QCOMPARE(cachedFiles(job.get()), expected);

        // With the expected checksum configured, the cached item answers
        // (one job per process holds the cache).
        job.reset();
        Repository known = defaultRepository(url);
        // The configured checksum lets the job recognize the cached description without asking the
        // server for it.
        known.setXmlChecksum(checksum);
        m_core->settings().setDefaultRepositories({ known });
        auto again = newJob();
        // Created after the first run, so the line looked for below can only come from the second
        // one.
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QVERIFY(run(again.get()));
        QCOMPARE(again->error(), 0);
        QVERIFY2(log.lines().contains(QLatin1String("Loaded from cache 1/1. Downloading remaining 0/1.")),
            qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Still the four requests of the first run: the second one did not even ask for the
        // description.
        QCOMPARE(server.requests().count(), 4);
        QCOMPARE(again->metadata().count(), 1);
    }

    void metaArchiveChecksum_data()
    {
        QTest::addColumn<bool>("allowUnstable");
        QTest::newRow("refused") << false;
        QTest::newRow("unstable allowed") << true;
    }

    void metaArchiveChecksum()
    {
        QFETCH(bool, allowUnstable);
        // The last argument gives package A a checksum that its archive does not have.
        makeRepository(path(QLatin1String("repo")), { QLatin1String("A") }, QByteArray(), "A");
        auto job = newJob();
        m_core->settings().setAllowUnstableComponents(allowUnstable);
        m_core->settings().setDefaultRepositories({ defaultRepository(fileUrl(QLatin1String("repo"))) });

        QVERIFY(run(job.get()));
        const QString archiveUrl = fileUrl(QLatin1String("repo")) + QLatin1String("/A/1.0meta.7z");
        if (allowUnstable) {
            QCOMPARE(job->error(), 0);
            // When unstable components are allowed, a mismatch does not fail the job; the package
            // is noted by name instead.
            QCOMPARE(job->checksumMismatchPackages(), QStringList(QLatin1String("A")));
        } else {
            QCOMPARE(job->error(), int(DownloadError));
            QCOMPARE(job->errorString(),
                QString::fromLatin1("Checksum mismatch detected for \"%1\".").arg(archiveUrl));
        }
        // The archive was never unpacked: nothing of it reaches the cache.
        QVERIFY(job->metadata().isEmpty());
        // The cache directory is searched as well, because metadata() lists only usable items and
        // would not show files left behind.
        QDirIterator it(path(QLatin1String("cache")), { QLatin1String("installscript.qs") },
            QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(!it.hasNext());
    }

    void descriptionChecksumRefused()
    {
        makeRepository(path(QLatin1String("repo")), { QLatin1String("A") });
        auto job = newJob();
        Repository repository = defaultRepository(fileUrl(QLatin1String("repo")));
        // Has the length of a SHA-1 but is not the checksum of the description just written.
        repository.setXmlChecksum(QByteArray(40, 'a'));
        m_core->settings().setDefaultRepositories({ repository });

        QVERIFY(run(job.get()));
        QCOMPARE(job->error(), int(DownloadError));
        QVERIFY2(job->errorString().contains(QLatin1String("does not match its configured checksum")),
            qPrintable(job->errorString()));
        QVERIFY(job->metadata().isEmpty());
    }

    // A repository that cannot be read is left out and the others are read. The job names
    // one, default or not, as unanswered only when no repository answered at all: the
    // engine then fails unless packages of its own stand in.
    void unreachableRepository_data()
    {
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<bool>("othersAnswer");
        QTest::newRow("default, another answers") << true << true;
        QTest::newRow("user, another answers") << false << true;
        QTest::newRow("default, none answers") << true << false;
        QTest::newRow("user, none answers") << false << false;
    }

    void unreachableRepository()
    {
        QFETCH(bool, isDefault);
        QFETCH(bool, othersAnswer);
        makeRepository(path(QLatin1String("repo")), { QLatin1String("A") });
        auto job = newJob();
        // No directory of this name is ever made, so its Updates.xml cannot be read.
        Repository missing(QUrl::fromLocalFile(path(QLatin1String("missing"))), isDefault);
        missing.setEnabled(true);
        const Repository good = othersAnswer ? defaultRepository(fileUrl(QLatin1String("repo")))
                                             : defaultRepository(fileUrl(QLatin1String("also-missing")));
        m_core->settings().setDefaultRepositories({ good });
        // The unreadable repository joins the good one either among the defaults or as a user
        // repository; the outcome must be the same.
        if (isDefault)
            m_core->settings().addDefaultRepositories({ missing });
        else
            m_core->settings().setUserRepositories({ missing });

        QVERIFY(run(job.get()));
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        QCOMPARE(job->metadata().count(), othersAnswer ? 1 : 0);
        // In the rows where none answers, "also-missing" fails too, which makes two unread
        // descriptions instead of one.
        QCOMPARE(job->unreadDescriptions().count(), othersAnswer ? 1 : 2);
        const QString unanswered = job->unansweredRepository();
        if (othersAnswer) {
            QVERIFY2(unanswered.isEmpty(), qPrintable(unanswered));
        } else {
            // Both are missing; one of them is named, by the network error of its description.
            QVERIFY2(unanswered.startsWith(QLatin1String("Network error while downloading 'file://")),
                qPrintable(unanswered));
            // The repository named as unanswered carries the same text as its entry in the list,
            // whichever of the two was picked.
            QVERIFY(job->unreadDescriptions().contains(unanswered));
        }
    }

    // A repository that answers what is no description counts as one that did not answer:
    // left out with its reason, and named as unanswered when nothing else answered.
    void unreadableDescription_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("othersAnswer");
        QTest::addColumn<QString>("reason");
        // The second line breaks off inside a tag after 43 characters: 9 for Updates, 15 for
        // PackageUpdate, 14 for the complete Name element and 5 for the cut tag. This is where
        // column 43 in the expected reason comes from.
        const QByteArray cut("<?xml version=\"1.0\"?>\n<Updates><PackageUpdate><Name>A</Name><Vers");
        QTest::newRow("not XML, alone") << QByteArray("not XML\n") << false << "Line 1, column 1: Start tag expected.";
        QTest::newRow("not XML, beside another") << QByteArray("not XML\n") << true
                                                 << "Line 1, column 1: Start tag expected.";
        QTest::newRow("cut XML, alone") << cut << false << "Line 2, column 43: Premature end of document.";
        // Nothing was read before the end, hence column 0.
        QTest::newRow("empty, alone") << QByteArray() << false << "Line 1, column 0: Premature end of document.";
    }

    void unreadableDescription()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, othersAnswer);
        QFETCH(QString, reason);
        makeRepository(path(QLatin1String("www/repo")), { QLatin1String("A") });
        QVERIFY(QDir().mkpath(path(QLatin1String("www/bad"))));
        QFile bad(path(QLatin1String("www/bad/Updates.xml")));
        // In the empty row this still creates a file of zero bytes; without it the test would
        // cover a missing description instead of an empty one.
        QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write(answer) == answer.size());
        bad.close();
        HttpTestServer server;
        QVERIFY(server.start(path(QLatin1String("www"))));
        const QString badUrl = server.url(QLatin1String("/files/bad"));
        auto job = newJob();
        QSet<Repository> repositories { defaultRepository(badUrl) };
        // The good repository must be read in spite of the bad one, and its answer decides whether
        // the bad one is named as unanswered.
        if (othersAnswer)
            repositories.insert(defaultRepository(server.url(QLatin1String("/files/repo"))));
        m_core->settings().setDefaultRepositories(repositories);

        QVERIFY(run(job.get()));
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        QCOMPARE(job->metadata().count(), othersAnswer ? 1 : 0);
        const QStringList unread = job->unreadDescriptions();
        QCOMPARE(unread.count(), 1);
        QCOMPARE(unread.first(), "Cannot fetch a valid version of Updates.xml from repository \"" + badUrl
            + "\": \"" + reason + "\"");
        // If this repository stood alone, the same text is given again as the unanswered one; if
        // another answered, the list alone keeps it.
        QCOMPARE(job->unansweredRepository(), othersAnswer ? QString() : unread.first());
    }

    // A default repository whose description comes through a redirect is read, not missing.
    void redirectedDefaultRepository()
    {
        makeRepository(path(QLatin1String("www/repo")), { QLatin1String("A") });
        HttpTestServer server;
        QVERIFY(server.start(path(QLatin1String("www"))));
        auto job = newJob();
        m_core->settings().setDefaultRepositories({ defaultRepository(server.url(QLatin1String("/chain/1/repo"))) });

        QVERIFY(run(job.get()));
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        QCOMPARE(job->metadata().count(), 1);
        // The meta archive has to arrive as well, not just the redirected description.
        QVERIFY2(cachedFiles(job.get()).contains(QLatin1String("A/installscript.qs")),
            qPrintable(cachedFiles(job.get()).join(QLatin1Char(' '))));
    }

    // A repository that takes connections and never answers is given up by the stall
    // rules like one that is not found: a warning naming it, and the others are read.
    void silentRepository_data()
    {
        QTest::addColumn<bool>("isDefault");
        QTest::newRow("user") << false;
        QTest::newRow("default") << true;
    }

    void silentRepository()
    {
        QFETCH(bool, isDefault);
        QSet<Repository> good;
        HttpTestServer server;
        QVERIFY(server.start(path(QLatin1String("www"))));
        for (const QString &name : QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
            // Each repository has a package of its own, the upper case form of its directory name.
            QVERIFY(!makeRepository(path(QLatin1String("www/") + name), { name.toUpper() }).isEmpty());
            good.insert(defaultRepository(server.url(QLatin1String("/files/") + name)));
        }
        // Listens, but nothing here reads from its connections or writes to them, so a client gets
        // connected and then waits.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString deadUrl = QString::fromLatin1("http://127.0.0.1:%1/dead").arg(silent.serverPort());
        Repository dead(QUrl(deadUrl), isDefault);
        dead.setEnabled(true);

        auto job = newJob();
        m_core->settings().setDefaultRepositories(good);
        if (isDefault)
            m_core->settings().addDefaultRepositories({ dead });
        else
            m_core->settings().setUserRepositories({ dead });

        const int interval = Downloader::noDataInterval();
        // At 1000 milliseconds, the six waits take 6 seconds in all, well inside the 60 seconds
        // that run() allows.
        Downloader::setNoDataInterval(1000);
        // The interval is shared by the whole process, so it must be put back even when a check
        // below returns early.
        const auto restore = qScopeGuard([interval] { Downloader::setNoDataInterval(interval); });
        QVERIFY(run(job.get()));

        // Every wait counts: the first and five more after it. The engine warns with the text.
        const QString reason = QLatin1String("no data received through 6 waits of 1 second(s), 6 second(s) in all");
        const QStringList unread = job->unreadDescriptions();
        QCOMPARE(unread.count(), 1);
        // The query after the question mark changes, so the text is checked before and after it.
        QVERIFY2(unread.first().startsWith("Network error while downloading '" + deadUrl + "/Updates.xml?")
                && unread.first().endsWith("': " + reason + "."),
            qPrintable(unread.first()));
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        QCOMPARE(job->metadata().count(), good.count());
        QCOMPARE(job->unansweredRepository(), QString());
    }

    void repositoryUpdates_data()
    {
        QTest::addColumn<QByteArray>("announcement");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<int>("fetched");

        // The address is resolved against the announcing repository: "../second" seen from "first"
        // is its neighbour. Both are then fetched, since "first" still counts as an item although
        // it has no packages.
        QTest::newRow("relative add") << QByteArray("<Repository action=\"add\" url=\"../second\"/>")
                                      << QStringList { "first", "second" } << 2;
        // "first" leaves the defaults and the run goes on with "second" alone, so one item
        // remains.
        QTest::newRow("replace") << QByteArray("<Repository action=\"replace\" oldUrl=\"../first\" newUrl=\"../second\"/>")
                                 << QStringList { "second" } << 1;
        // Removing the only repository leaves nothing to fetch, which is not an error.
        QTest::newRow("remove") << QByteArray("<Repository action=\"remove\" url=\"../first\"/>")
                                << QStringList {} << 0;
        // Actions are compared with regard to case, so "Add" is ignored and "first" stays alone.
        QTest::newRow("capital action") << QByteArray("<Repository action=\"Add\" url=\"../second\"/>")
                                        << QStringList { "first" } << 1;
        QTest::newRow("no entries") << QByteArray() << QStringList { "first" } << 1;
        // The trailing slash does not make it another repository: "first" is neither listed nor
        // fetched twice.
        QTest::newRow("add existing") << QByteArray("<Repository action=\"add\" url=\"../first/\"/>")
                                      << QStringList { "first" } << 1;
    }

    void repositoryUpdates()
    {
        QFETCH(QByteArray, announcement);
        QFETCH(QStringList, defaults);
        QFETCH(int, fetched);
        announcing(path(QLatin1String("first")), announcement);
        makeRepository(path(QLatin1String("second")), { QLatin1String("B") });
        auto job = newJob();
        m_core->settings().setDefaultRepositories({ defaultRepository(fileUrl(QLatin1String("first"))) });

        QVERIFY(run(job.get()));
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        QStringList names;
        for (const Repository &repository : m_core->settings().defaultRepositories())
            names.append(QFileInfo(repository.url().toLocalFile()).fileName());
        // The repositories come from a set without a fixed order.
        names.sort();
        QCOMPARE(names, defaults);
        QCOMPARE(job->metadata().count(), fetched);
    }

    void replacementLoopIsBounded()
    {
        // a is replaced by b and b again by a, so each description sends the job on to the other
        // one. Without a limit on restarts the run would never end.
        announcing(path(QLatin1String("a")),
            "<Repository action=\"replace\" oldUrl=\"../a\" newUrl=\"../b\"/>");
        announcing(path(QLatin1String("b")),
            "<Repository action=\"replace\" oldUrl=\"../b\" newUrl=\"../a\"/>");
        auto job = newJob();
        m_core->settings().setDefaultRepositories({ defaultRepository(fileUrl(QLatin1String("a"))) });

        QVERIFY(run(job.get()));
        QCOMPARE(job->error(), int(DownloadError));
        QVERIFY2(job->errorString().contains(QLatin1String("restarts")), qPrintable(job->errorString()));
    }

    // A maintenance tool stores what descriptions change at once, also when a
    // cached description announces the change again in a later run.
    void maintenanceToolStoresChanges_data()
    {
        QTest::addColumn<bool>("cachedFirst");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("stored") << false << false;
        QTest::newRow("cannot be stored") << false << true;
        QTest::newRow("cached description, cannot be stored") << true << true;
    }

    void maintenanceToolStoresChanges()
    {
        QFETCH(bool, cachedFirst);
        QFETCH(bool, blocked);
        const QByteArray checksum = announcing(path(QLatin1String("first")),
            "<Repository action=\"add\" url=\"../second\"/>");
        makeRepository(path(QLatin1String("second")), { QLatin1String("B") });
        Repository first = defaultRepository(fileUrl(QLatin1String("first")));
        // With this checksum a later run can take the description from the cache, which the third
        // row depends on.
        first.setXmlChecksum(checksum);
        if (cachedFirst) {
            // An installer run puts the announcing description into the cache.
            auto installerJob = newJob();
            m_core->settings().setDefaultRepositories({ first });
            QVERIFY(run(installerJob.get()));
            QVERIFY2(installerJob->error() == 0, qPrintable(installerJob->errorString()));
            // The job goes first, since it uses the engine and holds the cache that the next job
            // needs. The cached files stay on disk because the cache is persistent.
            installerJob.reset();
            // The installer run added "second" to this engine's settings; with a new engine the
            // change has to be announced again.
            m_core.reset();
        }
        const QString target = path(QLatin1String("target"));
        // makeMaintenanceTool() works on the engine that this call provides.
        auto job = newJob();
        QVERIFY(makeMaintenanceTool(target));
        // Asked for only now, because the settings have just been replaced.
        const QString ini = target + QLatin1Char('/') + m_core->settings().maintenanceToolIniFile();
        // A directory in the place of the settings file cannot be written by anyone.
        if (blocked)
            QVERIFY(QDir().mkpath(ini));
        m_core->settings().setDefaultRepositories({ first });

        QVERIFY(run(job.get()));
        if (blocked) {
            QCOMPARE(job->error(), int(DownloadError));
            QCOMPARE(job->errorString(),
                QString::fromLatin1("Cannot write installer configuration to %1: Access error").arg(ini));
            return;
        }
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        QStringList names;
        // Read back through a separate engine, so the names come from the stored file and not from
        // the settings in memory.
        for (const Repository &repository : storedDefaultRepositories(target))
            names.append(QFileInfo(repository.url().toLocalFile()).fileName());
        names.sort();
        QCOMPARE(names, QStringList({ QLatin1String("first"), QLatin1String("second") }));
    }

    void temporaryRepositoryAnnouncesNewOne()
    {
        // The announcement comes from a repository that is temporary itself, and "second" becomes
        // a temporary one too.
        announcing(path(QLatin1String("temp")), "<Repository action=\"add\" url=\"../second\"/>");
        makeRepository(path(QLatin1String("second")), { QLatin1String("B") });
        makeRepository(path(QLatin1String("default")), { QLatin1String("D") });
        auto job = newJob();
        m_core->settings().setDefaultRepositories({ defaultRepository(fileUrl(QLatin1String("default"))) });
        Repository temporary(QUrl(fileUrl(QLatin1String("temp"))), false);
        temporary.setEnabled(true);
        m_core->settings().addTemporaryRepositories({ temporary }, false);

        QVERIFY(run(job.get()));
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        // The temporary repositories now stand alone: the default one is not fetched.
        QCOMPARE(m_core->settings().repositories().count(), 2);
        // One item each for "temp" and "second"; package D of the default repository is not among
        // them.
        QCOMPARE(job->metadata().count(), 2);
    }

    // Many repositories on one real server: every description and every meta archive
    // arrives, although they share six connections.
    void thousandRepositoriesOverNginx()
    {
        constexpr int repositories = 1000;
        const QStringList packages { QLatin1String("A"), QLatin1String("B") };
        for (int r = 0; r < repositories; ++r) {
            QStringList named;
            // Names such as r5.A occur once in the whole set, so counting distinct names later
            // shows whether anything was lost or fetched twice in place of another.
            for (const QString &package : packages)
                named.append(QStringLiteral("r%1.%2").arg(r).arg(package));
            QVERIFY(!makeRepository(path(QStringLiteral("www/r%1").arg(r)), named).isEmpty());
        }
        NginxTestServer server;
        if (!server.start(path(QLatin1String("nginx")), path(QLatin1String("www"))))
            QSKIP("nginx is not available");
        QSet<Repository> configured;
        for (int r = 0; r < repositories; ++r)
            configured.insert(defaultRepository(server.url(QStringLiteral("/r%1").arg(r))));
        auto job = newJob();
        m_core->settings().setDefaultRepositories(configured);

        QVERIFY(run(job.get()));
        QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
        const QList<Metadata *> items = job->metadata();
        QCOMPARE(items.count(), repositories);
        QSet<QString> scripts;
        for (Metadata *item : items) {
            QDirIterator it(item->path(), { QLatin1String("installscript.qs") }, QDir::Files,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString script = it.next();
                QCOMPARE(readFile(script), scScript);
                // The script lies in a directory named after its package, which makes the set a
                // list of the packages that arrived.
                scripts.insert(QFileInfo(script).dir().dirName());
            }
        }
        // 1000 repositories with two packages each must give 2000 different names.
        QCOMPARE(scripts.count(), repositories * int(packages.count()));
        QVERIFY(scripts.contains(QStringLiteral("r%1.B").arg(repositories - 1)));
    }

    void httpsNeverBecomesHttp()
    {
        auto job = newJob();
        // The item only supplies the address the description came from; nothing is fetched, and
        // the invalid domain is reserved and never resolves.
        FileTaskItem item(QLatin1String("https://example.invalid/r/Updates.xml?1"), QString());
        const FileTaskResult result(QString(), QByteArray(), item);
        QDomDocument doc;
        QVERIFY(doc.setContent(QByteArray("<RepositoryUpdate>"
            "<Repository action=\"replace\" oldUrl=\"https://example.invalid/r\" newUrl=\"http://example.invalid/r\"/>"
            "<Repository action=\"replace\" oldUrl=\"https://example.invalid/r\" newUrl=\"../s\"/>"
            "</RepositoryUpdate>")));
        const Settings::RepositoryChanges changes
            = job->searchAdditionalRepositories(doc.documentElement(), result, Metadata());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.values(QLatin1String("replace")).at(0).second.url(),
            QUrl(QLatin1String("https://example.invalid/s")));
    }

    void packageArchives_data()
    {
        QTest::addColumn<QString>("repositoryUrl");
        QTest::addColumn<QByteArray>("root");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("checksums");

        const QByteArray package = "<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                                   "<SHA1>abc</SHA1><Script>s.qs</Script></PackageUpdate>";
        // Each row gives the addresses expected in m_pendingMetaArchives and their checksums.
        // Parsing only carries a checksum along, so a short word like "abc" will do.
        QTest::newRow("checksums taken") << "http://h/r" << package
                                         << QStringList { "http://h/r/A/1.0meta.7z" } << QStringList { "abc" };
        // The value is read without regard to case.
        QTest::newRow("Checksum TRUE") << "http://h/r" << "<Checksum>TRUE</Checksum>" + package
                                       << QStringList { "http://h/r/A/1.0meta.7z" } << QStringList { "abc" };
        // The archive is still listed, but without a checksum to compare it with.
        QTest::newRow("Checksum false") << "http://h/r" << "<Checksum>false</Checksum>" + package
                                        << QStringList { "http://h/r/A/1.0meta.7z" } << QStringList { "" };
        // For an address without a scheme the version is left out of the archive's name.
        QTest::newRow("no scheme") << "r" << package << QStringList { "r/A/meta.7z" } << QStringList { "abc" };
        // The switch also counts when it follows the packages, so it has to be known before their
        // checksums are taken over.
        QTest::newRow("Checksum false after the packages") << "http://h/r" << package + "<Checksum>false</Checksum>"
                                                          << QStringList { "http://h/r/A/1.0meta.7z" } << QStringList { "" };
        // The package in front is valid, yet the whole description is dropped because of its
        // depth. Such input must not exhaust the stack either.
        QTest::newRow("nested 100000 levels: refused") << "http://h/r"
                                                       << package + QByteArray("<a>").repeated(100000)
                + QByteArray("</a>").repeated(100000) << QStringList {} << QStringList {};
        // With both a SHA1 and a MetadataName at the root, one archive serves all packages and
        // replaces those of the single ones.
        QTest::newRow("single archive") << "http://h/r" << "<SHA1>f00</SHA1><MetadataName>all.7z</MetadataName>" + package
                                        << QStringList { "http://h/r/all.7z" } << QStringList { "f00" };
        // Without a MetadataName the SHA1 at the root has no effect, and the package's own archive
        // and checksum are used.
        QTest::newRow("SHA1 alone") << "http://h/r" << "<SHA1>f00</SHA1>" + package
                                    << QStringList { "http://h/r/A/1.0meta.7z" } << QStringList { "abc" };
        // The package has no Script or other meta element, so there is no archive to fetch for it.
        QTest::newRow("no meta content") << "http://h/r"
                                         << QByteArray("<PackageUpdate><Name>A</Name><Version>1.0</Version></PackageUpdate>")
                                         << QStringList {} << QStringList {};
        // A name or version containing ".." would lead out of the item's directory, so neither
        // package gets an archive.
        QTest::newRow("name leaves the item") << "http://h/r"
                                              << QByteArray("<PackageUpdate><Name>..</Name><Version>1.0</Version><Script>s</Script></PackageUpdate>"
                                                            "<PackageUpdate><Name>x</Name><Version>/../../y</Version><Script>s</Script></PackageUpdate>")
                                              << QStringList {} << QStringList {};
        QTest::newRow("archive name leaves the item") << "http://h/r"
                                                      << QByteArray("<SHA1>f</SHA1><MetadataName>../all.7z</MetadataName>")
                                                      << QStringList {} << QStringList {};
    }

    void packageArchives()
    {
        QFETCH(QString, repositoryUrl);
        QFETCH(QByteArray, root);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, checksums);
        auto job = newJob();
        // run() is not used here, so the cache has to be opened by hand before parsing.
        QVERIFY(job->resetCache(true));
        const QString updates = path(QLatin1String("fetched/Updates.xml"));
        QVERIFY(writeFile(updates, "<Updates>" + root + "</Updates>"));
        Repository repository(QUrl(repositoryUrl), true);
        // The source is the address that archive names are built on; the target is the local file
        // that gets parsed.
        FileTaskItem item(repositoryUrl + QLatin1String("/Updates.xml?1"), updates);
        // Parsing learns from this value which repository the description belongs to.
        item.insert(UserRole, QVariant::fromValue(repository));

        // Descriptions that yield no archives, the refused one included, end in ParsingDone as
        // well.
        QCOMPARE(job->parseUpdatesXml({ FileTaskResult(updates, QByteArray(), item) }),
            MetadataJob::ParsingDone);
        QStringList gotSources;
        QStringList gotChecksums;
        for (const FileTaskItem &archive : job->m_pendingMetaArchives) {
            gotSources.append(archive.source());
            gotChecksums.append(QString::fromLatin1(archive.value(Checksum).toByteArray()));
            // Each archive is to be stored right beside its Updates.xml, whatever the package is
            // called.
            QVERIFY(QFileInfo(archive.target()).absolutePath() == path(QLatin1String("fetched")));
        }
        QCOMPARE(gotSources, sources);
        QCOMPARE(gotChecksums, checksums);
        // One archive fits into one batch; with nothing to fetch there is no batch at all.
        QCOMPARE(job->m_totalBatches, sources.isEmpty() ? 0 : 1);
        QVERIFY(!QFileInfo::exists(path(QLatin1String("y"))));
    }

    void consoleCredentials_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("maintenanceTool");
        QTest::addColumn<int>("error");
        // One line answers each prompt: first the user name, then the password.
        QTest::newRow("given") << QByteArray("user\nsecret\n") << false << 0;
        QTest::newRow("given to a maintenance tool") << QByteArray("user\nsecret\n") << true << 0;
        // The first prompt already meets the end of the input. The job has to give up then instead
        // of asking again.
        QTest::newRow("empty") << QByteArray() << false << int(DownloadError);
    }

    void consoleCredentials()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, maintenanceTool);
        QFETCH(int, error);
        makeRepository(path(QLatin1String("www/repo")), { QLatin1String("A") });
        HttpTestServer server;
        QVERIFY(server.start(path(QLatin1String("www"))));
        auto job = newJob();
        const QString target = path(QLatin1String("target"));
        // Must come before the repositories are configured below, since it replaces the settings.
        if (maintenanceTool)
            QVERIFY(makeMaintenanceTool(target));
        // Lets the job ask on the console when the server wants credentials.
        m_core->setCommandLineInstance(true);
        m_core->settings().setDefaultRepositories({ defaultRepository(server.url(QLatin1String("/auth/repo"))) });

        ConsoleRedirect console(input);
        // The result is checked only after restore(): the test library reports to standard output,
        // and a failure reported earlier would end up in the file.
        const bool ended = run(job.get());
        const QByteArray output = console.restore();
        QVERIFY(ended);
        // Both prompts are expected even for empty input.
        QVERIFY2(output.contains("Username: ") && output.contains("Password: "), output.constData());
        QCOMPARE(job->error(), error);
        if (error != 0) {
            QCOMPARE(job->errorString(), QLatin1String("Authentication failed."));
            return;
        }
        // The repository keeps the credentials and its metadata arrived with them.
        const QList<Repository> defaults = m_core->settings().defaultRepositories().values();
        QCOMPARE(defaults.count(), 1);
        QCOMPARE(defaults.at(0).username(), QLatin1String("user"));
        // The server hands out this repository only with credentials, so the item shows that they
        // were sent.
        QCOMPARE(job->metadata().count(), 1);
        if (maintenanceTool) {
            // Stored with the user name, never with the password.
            const QList<Repository> stored = storedDefaultRepositories(target);
            QCOMPARE(stored.count(), 1);
            QCOMPARE(stored.at(0).username(), QLatin1String("user"));
            QVERIFY(stored.at(0).password().isEmpty());
        }
    }

    void compressedRepositories_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::newRow("repository archive") << "good" << 0;
        // Content that cannot be unpacked fails in the extraction, while a readable archive
        // without Updates.xml fails only afterwards, hence the two different errors.
        QTest::newRow("not an archive") << "text" << int(ExtractionError);
        QTest::newRow("no description inside") << "empty" << int(DownloadError);
    }

    void compressedRepositories()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        const QString source = path(QLatin1String("source"));
        makeRepository(source, { QLatin1String("A") });
        const QString archive = path(QLatin1String("repo.7z"));
        if (kind == QLatin1String("good")) {
            // The archive holds the repository's files at its top level, with the meta archive
            // packed inside unchanged.
            QVERIFY(ArchiveTest::writeArchive(archive, {
                ArchiveTest::fileEntry("Updates.xml", readFile(source + QLatin1String("/Updates.xml"))),
                ArchiveTest::fileEntry("A/1.0meta.7z", readFile(source + QLatin1String("/A/1.0meta.7z"))) }));
        } else if (kind == QLatin1String("empty")) {
            QVERIFY(ArchiveTest::writeArchive(archive, { ArchiveTest::fileEntry("readme.txt", "nothing") }));
        } else {
            QVERIFY(writeFile(archive, "this is not an archive"));
        }
        auto job = newJob();
        // The type selects which repositories start() handles; with this one it unpacks the
        // compressed ones.
        job->setDownloadType(CompressedRepositories);
        // Not a default repository, but a compressed one, as the third argument says.
        Repository compressed(QUrl::fromLocalFile(archive), false, true);
        compressed.setEnabled(true);
        m_core->settings().addTemporaryRepositories({ compressed }, false);

        QVERIFY(run(job.get()));
        QCOMPARE(job->error(), error);
        const QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
        if (error == 0) {
            QCOMPARE(job->metadata().count(), 1);
            // The item stays assigned to the compressed repository it was unpacked from.
            QVERIFY(job->metadata().at(0)->repository().isCompressed());
        } else if (error == int(DownloadError)) {
            // An archive without a description is taken out of the settings altogether.
            QVERIFY(temporaries.isEmpty());
        }
        // Unpacked at most once: a second compressed start has nothing to do.
        for (const Repository &repository : temporaries)
            QVERIFY(!repository.isEnabled());
        QVERIFY(run(job.get()));
        // Holds after the failing rows too: the error of the first run does not carry over into
        // the second.
        QCOMPARE(job->error(), 0);
    }
};

// Supplies a QCoreApplication without any GUI; its event loop is needed for the network replies
// and for the job's queued start.
QTEST_GUILESS_MAIN(tst_MetadataJobFetch)
#include "tst_metadatajob_fetch.moc"
