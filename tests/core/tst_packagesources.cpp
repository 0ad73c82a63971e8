#include "component.h"
#include "messageboxhandler.h"
#include "metadata.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"

#include "archivetestutils.h"
#include "componentgraph.h"
#include "testservers.h"
#include "tst_fetchtreefixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// The engine's package sources built from what its own metadata job fetched
// from repositories on disk, the update finder run over them, and the extra
// space an installer needs.
using namespace Tessel;
using namespace FetchFixture;

class tst_PackageSources : public QObject
{
    Q_OBJECT

    std::unique_ptr<Workspace> m_ws;

    QString path(const QString &name) const { return m_ws->path(name); }
    PackageManagerCorePrivate *d() const { return m_ws->d(); }
    void newCore(bool installer)
    {
        m_ws->newCore(installer ? Workspace::Installer : Workspace::PackageManager);
    }
    Repository repositoryAt(const QString &name, const QStringList &packages)
    {
        return m_ws->repositoryAt(name, packages);
    }

    static QStringList describe(const QSet<PackageSource> &sources)
    {
        QStringList result;
        for (const PackageSource &source : sources) {
            result.append(QStringLiteral("%1 %2%3").arg(source.url.toString()).arg(source.priority)
                              .arg(source.postLoadScript ? QStringLiteral(" post") : QString()));
        }
        result.sort();
        return result;
    }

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

    // The source is the fetched item's directory in the cache, never the
    // repository's own URL, beside the installer's own metadata.
    void installerSources()
    {
        newCore(true);
        Repository repository = repositoryAt(QStringLiteral("repo"), { "A", "B" });
        repository.setPostLoadComponentScript(true);
        m_ws->core->settings().setDefaultRepositories({ repository });

        QVERIFY2(d()->fetchMetaInformationFromRepositories(RepositoryMetadata),
            qPrintable(m_ws->core->error()));
        QVERIFY(d()->repoFetched());
        const QList<Metadata *> items = d()->metadataJob().metadata();
        QCOMPARE(items.count(), 1);
        QVERIFY(d()->addUpdateResourcesFromRepositories(false));
        QCOMPARE(describe(d()->packageSources()), QStringList({
            QUrl::fromLocalFile(items.first()->path()).toString() + QStringLiteral(" 0 post"),
            QStringLiteral("resource://metadata/ 1") }));
        QVERIFY(items.first()->path().startsWith(path(QStringLiteral("cache"))));
        QVERIFY(d()->compressedPackageSources().isEmpty());

        // Built once per fetch: a second call changes nothing.
        d()->packageSources().insert(PackageSource(QUrl(QStringLiteral("file:///marker")), 5));
        QVERIFY(d()->addUpdateResourcesFromRepositories(false));
        QCOMPARE(d()->packageSources().count(), 3);

        const QList<LumoUpdater::Update *> updates = d()->remotePackages();
        QCOMPARE(updates.count(), 2);
    }

    // A maintenance tool whose only repository is compressed: the plain sources stay
    // empty, and the compressed one is source enough for either call.
    void onlyCompressedRepositories()
    {
        newCore(false);
        QVERIFY(writeRepository(path(QStringLiteral("source")), { "A" }));
        const QString archive = path(QStringLiteral("repo.7z"));
        QVERIFY(ArchiveTest::writeArchive(archive, { ArchiveTest::fileEntry("Updates.xml",
            ArchiveTest::readFile(path(QStringLiteral("source/Updates.xml")))) }));
        Repository compressed(QUrl::fromLocalFile(archive), false, true);
        compressed.setEnabled(true);
        m_ws->core->settings().addTemporaryRepositories({ compressed }, false);

        QVERIFY(d()->fetchMetaInformationFromRepositories(RepositoryMetadata));
        QVERIFY2(d()->fetchMetaInformationFromRepositories(CompressedRepositories),
            qPrintable(m_ws->core->error()));
        QVERIFY2(d()->addUpdateResourcesFromRepositories(false), qPrintable(m_ws->core->error()));
        QVERIFY(d()->packageSources().isEmpty());
        QCOMPARE(d()->compressedPackageSources().count(), 1);
        QCOMPARE(d()->compressedPackageSources().cbegin()->priority, 2);

        m_ws->core->reset();
        QVERIFY(d()->addUpdateResourcesFromRepositories(true));
        QCOMPARE(d()->remotePackages().count(), 1);
    }

    // Nothing fetched: nothing to build, and the installer keeps its own source.
    void noMetadata()
    {
        newCore(true);
        // As the initialization gives it to an installer.
        d()->packageSources().insert(
            PackageSource(QUrl(QStringLiteral("resource://metadata/")), 1));
        QVERIFY(d()->fetchMetaInformationFromRepositories(RepositoryMetadata));
        QVERIFY(d()->addUpdateResourcesFromRepositories(false));
        QVERIFY(d()->updateSourcesAdded());
        QCOMPARE(describe(d()->packageSources()), QStringList({ "resource://metadata/ 1" }));
    }

    // The finder runs once per set of sources; a fetch makes a new one.
    void remotePackagesComputedOnce()
    {
        newCore(false);
        m_ws->core->settings().setDefaultRepositories({ repositoryAt(QStringLiteral("repo"), { "A" }) });
        QVERIFY(d()->fetchMetaInformationFromRepositories(RepositoryMetadata));
        QVERIFY(d()->addUpdateResourcesFromRepositories(false));
        QCOMPARE(d()->remotePackages().count(), 1);
        // Watched by its end, not by its address: a new finder may get the old one's.
        QSignalSpy firstEnded(d()->updateFinder(), &QObject::destroyed);
        QCOMPARE(d()->remotePackages().count(), 1);
        QCOMPARE(firstEnded.count(), 0);

        QVERIFY(d()->fetchMetaInformationFromRepositories(RepositoryMetadata));
        QVERIFY(d()->addUpdateResourcesFromRepositories(false));
        QCOMPARE(firstEnded.count(), 0);
        QCOMPARE(d()->remotePackages().count(), 1);
        // Replaced by a new finder.
        QCOMPARE(firstEnded.count(), 1);
        QVERIFY(d()->updateFinder());
    }

    void finderFindsNothing()
    {
        newCore(false);
        d()->packageSources().insert(
            PackageSource(QUrl::fromLocalFile(path(QStringLiteral("missing"))), 0));
        QVERIFY(d()->remotePackages().isEmpty());
        QCOMPARE(m_ws->core->status(), PackageManagerCore::Failure);
        QVERIFY2(m_ws->core->error().startsWith(QStringLiteral("Cannot retrieve remote tree "))
                && m_ws->core->error().size() > 30,
            qPrintable(m_ws->core->error()));
        QVERIFY(d()->updateFinder());
    }

    // A canceled job is a failure with the job's text; a maintenance tool that no
    // repository answered fails with the default repository's reason.
    void jobFailure_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("default repository missing") << false;
        QTest::newRow("canceled") << true;
    }

    void jobFailure()
    {
        QFETCH(bool, cancel);
        newCore(false);
        Repository repository = repositoryAt(QStringLiteral("www/repo"), { "A" });
        HttpTestServer server;
        if (cancel) {
            // The server never finishes the description; the cancel ends the wait.
            QVERIFY(server.start(path(QStringLiteral("www"))));
            repository.setUrl(QUrl(server.url(QStringLiteral("/files/repo"))));
            m_ws->core->setValue(QStringLiteral("UrlQueryString"), QStringLiteral("stall=0"));
            connect(m_ws->core.get(), &PackageManagerCore::metaJobInfoMessage, m_ws->core.get(),
                &PackageManagerCore::cancelMetaInfoJob, Qt::QueuedConnection);
        } else {
            repository.setUrl(QUrl::fromLocalFile(path(QStringLiteral("missing"))));
        }
        m_ws->core->settings().setDefaultRepositories({ repository });
        QSignalSpy failed(m_ws->core.get(), &PackageManagerCore::metadataDownloadFailed);

        QVERIFY(!d()->fetchMetaInformationFromRepositories(RepositoryMetadata));
        QCOMPARE(m_ws->core->status(), PackageManagerCore::Failure);
        QCOMPARE(m_ws->core->error(), cancel ? d()->metadataJob().errorString()
                                              : d()->metadataJob().unansweredRepository());
        QVERIFY(!m_ws->core->error().isEmpty());
        QVERIFY(!d()->repoFetched());
        if (cancel)
            QCOMPARE(m_ws->core->error(), QStringLiteral("Metadata download canceled."));
        QCOMPARE(failed.count(), d()->metadataJob().error() == 150279 ? 1 : 0);
    }

    // The local repository's share follows the selection.
    void installerSpaceFollowsSelection()
    {
        const bool before = PackageManagerCore::createLocalRepositoryFromBinary();
        const auto restore = qScopeGuard(
            [before] { PackageManagerCore::setCreateLocalRepositoryFromBinary(before); });
        PackageManagerCore::setCreateLocalRepositoryFromBinary(true);

        ComponentGraph g(ComponentGraph::Installer,
            { "A CompressedSize=100", "B CompressedSize=1000" });
        g.core->disableWriteMaintenanceTool();
        auto *priv = PackageManagerCorePrivate::get(g.core.get());
        g["A"]->setCheckState(Qt::Checked);
        QVERIFY(g.core->calculateComponentsToInstall());
        QCOMPARE(priv->installationResourcesSpace(), 100);
        g["B"]->setCheckState(Qt::Checked);
        QVERIFY(g.core->calculateComponentsToInstall());
        QCOMPARE(priv->installationResourcesSpace(), 1100);

        // The maintenance tool comes with the installer's own program file.
        g.core->disableWriteMaintenanceTool(false);
        QCOMPARE(priv->installationResourcesSpace(),
            1100 + QFileInfo(QCoreApplication::applicationFilePath()).size());

        ComponentGraph tool(ComponentGraph::PackageManager, { "A CompressedSize=100 installed=1.0" });
        QCOMPARE(PackageManagerCorePrivate::get(tool.core.get())->installationResourcesSpace(), 0);
    }
};

QTEST_MAIN(tst_PackageSources)

#include "tst_packagesources.moc"
