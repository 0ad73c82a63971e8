/*
 * Builds an engine over prepared files, fetches its component tree and compares what comes out:
 * the tree as one line of text, the status, the error, signals and log lines. init() makes a new
 * Workspace for each test and each data row, so no files carry over. A test calls newCore() first,
 * then sets repositories and settings, and fetches last, because newCore() replaces the engine and
 * what was set on it. The packages come from directories, a local HTTP or HTTPS server, or a 7z
 * archive.
 */
#include "component.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "repositorycategory.h"
#include "settings.h"

#include "archivetestutils.h"
#include "logrecorder.h"
#include "testservers.h"
#include "tst_fetchtreefixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <optional>

// Fetching the component tree: the installed components alone, and the
// repositories on disk or over HTTP merged with them.
using namespace Tessel;
using namespace FetchFixture;

class tst_FetchTree : public QObject
{
    Q_OBJECT

    std::unique_ptr<Workspace> m_ws;

    // Usable between init() and cleanup(), while m_ws is set; the same holds for core() and
    // tree(). A pointer from core() is good until the next newCore().
    QString path(const QString &name) const { return m_ws->path(name); }
    PackageManagerCore *core() const { return m_ws->core.get(); }
    QString tree() const { return treeOf(core()->components(PackageManagerCore::AllButReplacements)); }

private slots:
    void initTestCase()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void init()
    {
        m_ws = std::make_unique<Workspace>();
        QVERIFY(m_ws->temp.isValid());
    }

    void cleanup() { m_ws.reset(); }

    void localTreeRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");

        QTest::newRow("installer") << int(Workspace::Installer) << QByteArray()
                                   << "Application not running in Package Manager mode.";
        QTest::newRow("updater") << int(Workspace::Updater) << QByteArray()
                                 << "Application not running in Package Manager mode.";
        // Well-formed but without a package, unlike the last row, whose unclosed element cannot be
        // parsed. An empty file column means that no file is written at all.
        QTest::newRow("nothing installed") << int(Workspace::PackageManager) << QByteArray("<Packages/>")
                                           << "No installed packages found.";
        QTest::newRow("no file") << int(Workspace::PackageManager) << QByteArray()
                                 << "No installed packages found.";
        // The read error stays the reason.
        QTest::newRow("unreadable file") << int(Workspace::PackageManager) << QByteArray("<Packages>")
                                         << "Failure to read packages from %1.";
    }

    void localTreeRefused()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        // No installed packages are passed, so newCore() creates the target directory but neither
        // writes nor names components.xml. The test does both itself, which lets it write broken
        // content.
        m_ws->newCore(Workspace::Mode(mode));
        const QString components = path(QStringLiteral("target/components.xml"));
        // The file object ends with this block, which closes the file and writes out its buffer
        // before readInstalled() names it to the engine.
        if (!file.isEmpty()) {
            QFile out(components);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        }
        m_ws->readInstalled();
        QSignalSpy reset(core(), &PackageManagerCore::startAllComponentsReset);
        QVERIFY(!core()->fetchLocalPackagesTree());
        QCOMPARE(core()->status(), PackageManagerCore::Failure);
        // arg() puts the path into the one error that has %1 and leaves the others as they are.
        // The path has native separators because readInstalled() passes it that way.
        QCOMPARE(core()->error(), error.arg(QDir::toNativeSeparators(components)));
        QCOMPARE(reset.count(), 0);
    }

    void localTree_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<QString>("tree");
        QTest::addColumn<bool>("conflict");

        QTest::newRow("plain") << QStringList { "A", "B tree=A.B" } << false
                               << "A.B=B+@1.0 A=A+@1.0" << false;
        // A gets the name x. B loses it and is dropped or, when unstable components are allowed as
        // in the next row, stays under its own name with the ! mark.
        QTest::newRow("tree names collide")
            << QStringList { "A tree=x", "B tree=x" } << false << "x=A+@1.0" << true;
        QTest::newRow("tree names collide, unstable allowed")
            << QStringList { "A tree=x", "B tree=x" } << true << "B=B+!@1.0 x=A+@1.0" << true;
        // A plain name beats a tree name: A comes first in the list and asks for B, yet the
        // component named B keeps it.
        QTest::newRow("tree name of another's plain name")
            << QStringList { "A tree=B", "B" } << false << "B=B+@1.0" << true;
        QTest::newRow("same, unstable allowed")
            << QStringList { "A tree=B", "B" } << true << "A=A+!@1.0 B=B+@1.0" << true;
    }

    void localTree()
    {
        QFETCH(QStringList, installed);
        QFETCH(bool, allowUnstable);
        QFETCH(QString, tree);
        QFETCH(bool, conflict);
        m_ws->newCore(Workspace::PackageManager, installed);
        core()->settings().setAllowUnstableComponents(allowUnstable);
        QSignalSpy finished(core(), &PackageManagerCore::finishAllComponentsReset);
        LogRecorder log;

        QVERIFY2(core()->fetchLocalPackagesTree(), qPrintable(core()->error()));
        QCOMPARE(core()->status(), PackageManagerCore::Success);
        // this-> is needed because QFETCH declared a local variable tree that hides the method.
        QCOMPARE(this->tree(), tree);
        QCOMPARE(finished.count(), 1);
        bool logged = false;
        for (const QString &line : log.lines())
            logged = logged || line.startsWith(QStringLiteral("Cannot register component"));
        QCOMPARE(logged, conflict);
    }

    // The package manager refuses to go on while an important update waits.
    void importantUpdate_data()
    {
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("pending");

        // A missing essential package counts as an important update, while a missing forced one in
        // the next row does not.
        QTest::newRow("essential package not installed")
            << QStringList { "A", "E Essential=true" } << QStringList { "A" } << true;
        QTest::newRow("forced package not installed")
            << QStringList { "A", "F ForcedUpdate=true" } << QStringList { "A" } << false;
        QTest::newRow("essential, nothing newer")
            << QStringList { "A Essential=true" } << QStringList { "A" } << false;
        // With a newer version the dates decide. Here the release is a month after the last
        // update, so the update is pending; on the same day, as in the next row, it is not, so the
        // release must be strictly later.
        QTest::newRow("essential update, installed before its release")
            << QStringList { "A Version=2.0 Essential=true ReleaseDate=2024-05-01" }
            << QStringList { "A date=2024-04-01" } << true;
        QTest::newRow("essential update, installed on its release day")
            << QStringList { "A Version=2.0 Essential=true ReleaseDate=2024-05-01" }
            << QStringList { "A date=2024-05-01" } << false;
        // The installed A has no date, but updatesXml() gives the remote one a default release
        // date, and that is enough to make the update pending.
        QTest::newRow("forced update, no last-update date")
            << QStringList { "A Version=2.0 ForcedUpdate=true" } << QStringList { "A" } << true;
        // The empty ReleaseDate replaces that default, so neither side has a date and the forced
        // update is not pending.
        QTest::newRow("forced update, no dates at all")
            << QStringList { "A Version=2.0 ForcedUpdate=true ReleaseDate=" }
            << QStringList { "A" } << false;
        QTest::newRow("plain update") << QStringList { "A Version=2.0" } << QStringList { "A" } << false;
    }

    void importantUpdate()
    {
        QFETCH(QStringList, remote);
        QFETCH(QStringList, installed);
        QFETCH(bool, pending);
        m_ws->newCore(Workspace::PackageManager, installed);
        core()->settings().setDefaultRepositories({ m_ws->repositoryAt(QStringLiteral("repo"), remote) });
        QSignalSpy recalculated(core(), &PackageManagerCore::componentsRecalculated);

        // The result is false while an update is pending, although the tree has been built; the
        // status tells this case from a failed fetch.
        QCOMPARE(core()->fetchRemotePackagesTree(), !pending);
        if (pending) {
            QCOMPARE(core()->status(), PackageManagerCore::ForceUpdate);
            // Pins the number of the status as well as its name, so a value inserted before it in
            // the enumeration would fail here.
            QCOMPARE(int(core()->status()), 5);
            QCOMPARE(core()->error(),
                QStringLiteral("There is an important update available, please run the updater first."));
            QCOMPARE(recalculated.count(), 0);
        } else {
            QCOMPARE(core()->status(), PackageManagerCore::Success);
            QCOMPARE(recalculated.count(), 1);
        }
        // The tree is complete either way.
        QCOMPARE(core()->components(PackageManagerCore::AllButReplacements).count(), remote.count());
    }

    // A fetch that fails is a failure, not "no packages", and the tree stays.
    void failedFetch_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        // The error column is compared as a prefix, so an empty one matches any text;
        // failedFetch() still demands some text for a failure.
        QTest::newRow("repository missing") << int(Workspace::PackageManager) << "missing"
                                            << int(PackageManagerCore::Failure) << QString();
        // The job takes the description; the finder refuses its only package.
        QTest::newRow("description the finder refuses") << int(Workspace::PackageManager)
            << "refused" << int(PackageManagerCore::Failure)
            << "Cannot retrieve remote tree Updates.xml contains invalid content: PackageUpdate element without ReleaseDate.";
        QTest::newRow("repository empty") << int(Workspace::PackageManager) << "empty"
                                          << int(PackageManagerCore::NoPackagesFound) << QString();
        // As an installation from an offline installer has it.
        QTest::newRow("no repository at all") << int(Workspace::PackageManager) << "none"
                                              << int(PackageManagerCore::NoPackagesFound) << QString();
        QTest::newRow("uninstaller") << int(Workspace::Uninstaller) << "empty"
            << int(PackageManagerCore::Failure) << "Application running in Uninstaller mode.";
    }

    void failedFetch()
    {
        QFETCH(int, mode);
        QFETCH(QString, repository);
        QFETCH(int, status);
        QFETCH(QString, error);
        m_ws->newCore(Workspace::Mode(mode), { "A" });
        // Fills the tree before the remote fetch, so that the last check can show A still in it.
        // The uninstaller skips both steps.
        if (mode != Workspace::Uninstaller)
            QVERIFY(core()->fetchLocalPackagesTree());
        // A valid repository without packages is written for every row. "empty" uses it as it is,
        // "missing" points the configured one at a directory that does not exist, and "refused"
        // overwrites its file.
        Repository configured = m_ws->repositoryAt(QStringLiteral("repo"), {});
        if (repository == QLatin1String("missing")) {
            configured.setUrl(QUrl::fromLocalFile(path(QStringLiteral("missing"))));
        } else if (repository == QLatin1String("refused")) {
            // Truncate clears the description written just above. The new package lacks a
            // ReleaseDate, which is what the expected error names. The file is closed at the end
            // of this branch, before the fetch.
            QFile file(path(QStringLiteral("repo/Updates.xml")));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                       "<PackageUpdate><Name>B</Name><Version>1.0</Version></PackageUpdate></Updates>");
        }
        if (repository != QLatin1String("none"))
            core()->settings().setDefaultRepositories({ configured });

        LogRecorder log;
        QVERIFY(!core()->fetchRemotePackagesTree());
        QCOMPARE(int(core()->status()), status);
        QVERIFY2(core()->error().startsWith(error), qPrintable(core()->error()));
        if (status == PackageManagerCore::Failure)
            QVERIFY(!core()->error().isEmpty());
        // A reason that ends a sentence brings no second full stop (in a line quoted or not).
        const QRegularExpression doubled(QStringLiteral("\\.\\.\"?$"));
        for (const QString &line : log.lines())
            QVERIFY2(!doubled.match(line).hasMatch(), qPrintable(line));
        if (mode != Workspace::Uninstaller)
            QCOMPARE(tree(), QStringLiteral("A=A+@1.0"));
    }

    // Over HTTP, both trees: the full tree merges the installed packages, the
    // updater lists what is newer.
    void httpRepository()
    {
        // The server offers www under /files, so this repository is reached as /files/repo.
        QVERIFY(writeRepository(path(QStringLiteral("www/repo")), { "A Version=2.0", "B" }));
        HttpTestServer server;
        QVERIFY(server.start(path(QStringLiteral("www"))));
        Repository repository(QUrl(server.url(QStringLiteral("/files/repo"))), true);
        repository.setEnabled(true);

        m_ws->newCore(Workspace::PackageManager, { "A" });
        core()->settings().setDefaultRepositories({ repository });
        QSignalSpy progress(core(), &PackageManagerCore::metaJobProgress);
        QVERIFY2(core()->fetchRemotePackagesTree(), qPrintable(core()->error()));
        // A shows the repository's version 2.0 together with the + mark, although 1.0 is
        // installed; B has no +, as it comes from the repository alone.
        QCOMPARE(tree(), QStringLiteral("A=A+@2.0 B=B@1.0"));
        QVERIFY(!progress.isEmpty());
        QVERIFY(!server.requests().isEmpty());

        // The new engine needs its repositories set again. In updater mode B is left out because
        // it is not installed, and A is listed because 2.0 is newer than 1.0.
        m_ws->newCore(Workspace::Updater, { "A" });
        core()->settings().setDefaultRepositories({ repository });
        QVERIFY2(core()->fetchRemotePackagesTree(), qPrintable(core()->error()));
        QStringList names;
        for (Component *component : core()->components(PackageManagerCore::RootComponents))
            names.append(component->name());
        QCOMPARE(names, QStringList({ "A" }));
    }

    // A refused certificate is logged as a TLS error with libcurl's reason, and the
    // failure that ends the fetch is the network error with the repository and that reason.
    void refusedCertificate_data()
    {
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("reason");

        // Each row is meant to fail for one reason. The next two trust the certificate, so that
        // the host name or the expiry is what remains to be refused; the first and the last leave
        // it untrusted. The reasons are compared word for word, so other wording from the TLS
        // library or libcurl fails the row.
        QTest::newRow("self-signed") << false << false << false << "127.0.0.1"
                                     << "SSL certificate problem: self-signed certificate";
        QTest::newRow("wrong host name") << false << false << true << "localhost"
            << "SSL: no alternative certificate subject name matches target host name 'localhost'";
        QTest::newRow("expired") << false << true << true << "127.0.0.1"
                                 << "SSL certificate problem: certificate has expired";
        QTest::newRow("self-signed, default repository") << true << false << false << "127.0.0.1"
            << "SSL certificate problem: self-signed certificate";
    }

    void refusedCertificate()
    {
        QFETCH(bool, isDefault);
        QFETCH(bool, expired);
        QFETCH(bool, trusted);
        QFETCH(QString, host);
        QFETCH(QString, reason);

        QVERIFY(writeRepository(path(QStringLiteral("www/repo")), { "A" }));
        QString cert;
        QString key;
        QVERIFY(QDir().mkpath(path(QStringLiteral("tls"))));
        QVERIFY2(makeCertificate(path(QStringLiteral("tls")), &cert, &key, expired), "openssl could not make a certificate");
        HttpTestServer server;
        QVERIFY(server.start(path(QStringLiteral("www")), cert, key));
        // Optional, so that trust is set up just in the rows that ask for it and still lasts past
        // the fetch to the end of the test.
        std::optional<TrustedCertificate> trust;
        if (trusted)
            trust.emplace(cert);
        // With localhost the same server answers, but the name in the address no longer matches
        // the certificate.
        const QString url = server.url(QStringLiteral("/files/repo"), host);
        Repository repository { QUrl(url), isDefault };
        repository.setEnabled(true);

        m_ws->newCore(Workspace::Installer);
        if (isDefault)
            core()->settings().setDefaultRepositories({ repository });
        else
            core()->settings().setTemporaryRepositories({ repository }, true);
        LogRecorder log;
        QVERIFY(!core()->fetchRemotePackagesTree());

        // contains() on a list compares whole entries, so the log needs a line with exactly this
        // text.
        QVERIFY2(log.lines().contains("SSL error: " + reason), qPrintable(log.lines().join('\n')));
        // Temporary or default, a repository is a repository: nothing else answered.
        QCOMPARE(core()->status(), PackageManagerCore::Failure);
        // A query follows Updates.xml in the address and its content is not compared; the text
        // before it and the reason after it are, with the closing full stop.
        QVERIFY2(core()->error().startsWith("Network error while downloading '" + url + "/Updates.xml?")
                && core()->error().endsWith("': " + reason + "."),
            qPrintable(core()->error()));
    }

    // A repository packed into one archive, fetched on its own.
    void compressedTree()
    {
        // Written to source just to be packed: the archive gets this Updates.xml at its top level,
        // and the engine is given the archive alone.
        QVERIFY(writeRepository(path(QStringLiteral("source")), { "A Version=2.0", "C" }));
        const QString archive = path(QStringLiteral("repo.7z"));
        QVERIFY(ArchiveTest::writeArchive(archive, { ArchiveTest::fileEntry("Updates.xml",
            ArchiveTest::readFile(path(QStringLiteral("source/Updates.xml")))) }));
        m_ws->newCore(Workspace::PackageManager, { "A" });
        Repository compressed(QUrl::fromLocalFile(archive), false, true);
        compressed.setEnabled(true);
        core()->settings().addTemporaryRepositories({ compressed }, false);

        QVERIFY2(core()->fetchCompressedPackagesTree(), qPrintable(core()->error()));
        QCOMPARE(tree(), QStringLiteral("A=A+@2.0 C=C@1.0"));
        QCOMPARE(core()->status(), PackageManagerCore::Success);
    }

    // Names not found switch every category on once; the check of unstable
    // components stays as it was.
    void fallbackOverCategories_data()
    {
        QTest::addColumn<bool>("categoryOn");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("found");
        // X is in a category that is off, so the first search misses it and the second finds it. Y
        // is in no repository, so switching categories on cannot help.
        QTest::newRow("category off") << false << "X" << true;
        QTest::newRow("every category on already") << true << "Y" << false;
    }

    void fallbackOverCategories()
    {
        QFETCH(bool, categoryOn);
        QFETCH(QString, wanted);
        QFETCH(bool, found);
        m_ws->newCore(Workspace::PackageManager, { "A" });
        core()->settings().setAllowUnstableComponents(false);
        core()->settings().setDefaultRepositories({ m_ws->repositoryAt(QStringLiteral("main"), { "A" }) });
        // This repository is not among the default ones; the engine reaches it through its
        // category.
        QVERIFY(writeRepository(path(QStringLiteral("extra")), { "X" }));
        Repository extra(QUrl::fromLocalFile(path(QStringLiteral("extra"))), false);
        extra.setEnabled(true);
        RepositoryCategory category;
        category.setDisplayName(QStringLiteral("Extras"));
        category.setEnabled(categoryOn);
        category.addRepository(extra);
        core()->settings().setRepositoryCategories({ category });
        LogRecorder log;

        // Starts false, so the check after the call shows that the call set it, also in the row
        // where nothing is found.
        bool fallback = false;
        QCOMPARE(core()->fetchPackagesWithFallbackRepositories({ wanted }, fallback), found);
        QVERIFY(fallback);
        if (found) {
            QVERIFY(core()->componentByName(QStringLiteral("X")));
            QVERIFY(core()->settings().repositoryCategories().cbegin()->isEnabled());
            QVERIFY(log.lines().contains(QStringLiteral(
                "Components not found with the current selection. Searching from additional repositories")));
        } else {
            QCOMPARE(core()->status(), PackageManagerCore::NoPackagesFound);
        }
        QVERIFY(!core()->settings().allowUnstableComponents());
    }
};

QTEST_MAIN(tst_FetchTree)

#include "tst_fetchtree.moc"
