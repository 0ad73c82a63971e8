#include "component.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "repositorycategory.h"
#include "settings.h"

#include "logrecorder.h"
#include "testservers.h"
#include "tst_fetchtreefixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// Fetching the component tree: the installed components alone, and the
// repositories on disk or over HTTP merged with them.
using namespace Tessel;
using namespace FetchFixture;

class tst_FetchTree : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<PackageManagerCore> m_core;

    QString path(const QString &name) const { return m_temp->filePath(name); }

    enum Mode { Installer, PackageManager, Updater, Uninstaller };

    // An engine of that mode with the installed packages in its target directory.
    void newCore(Mode mode, const QStringList &installed = QStringList())
    {
        m_core = std::make_unique<PackageManagerCore>();
        switch (mode) {
        case Installer: m_core->setInstaller(); break;
        case PackageManager: m_core->setPackageManager(); break;
        case Updater: m_core->setUpdater(); break;
        case Uninstaller: m_core->setUninstaller(); break;
        }
        QDir().mkpath(path(QStringLiteral("target")));
        m_core->setValue(QStringLiteral("TargetDir"), path(QStringLiteral("target")));
        m_core->settings().setLocalCachePath(path(QStringLiteral("cache")));
        const QString file = path(QStringLiteral("target/components.xml"));
        if (!installed.isEmpty()) {
            if (!writeInstalled(file, installed))
                qFatal("cannot write the installed packages");
            readInstalled();
        }
    }

    // As the engine's initialization names the file.
    void readInstalled()
    {
        PackageManagerCorePrivate::get(m_core.get())->m_localPackageHub.setFileName(
            QDir::toNativeSeparators(path(QStringLiteral("target/components.xml"))));
    }

    Repository repositoryAt(const QString &name, const QStringList &packages)
    {
        if (!writeRepository(path(name), packages))
            qFatal("cannot write the repository");
        Repository repository(QUrl::fromLocalFile(path(name)), true);
        repository.setEnabled(true);
        return repository;
    }

    QString tree() const { return treeOf(m_core->components(PackageManagerCore::AllButReplacements)); }

private slots:
    void initTestCase()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void init()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
    }

    void cleanup()
    {
        m_core.reset();
        m_temp.reset();
    }

    void localTreeRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");

        QTest::newRow("installer") << int(Installer) << QByteArray()
                                   << "Application not running in Package Manager mode.";
        QTest::newRow("updater") << int(Updater) << QByteArray()
                                 << "Application not running in Package Manager mode.";
        QTest::newRow("nothing installed") << int(PackageManager) << QByteArray("<Packages/>")
                                           << "No installed packages found.";
        QTest::newRow("no file") << int(PackageManager) << QByteArray()
                                 << "No installed packages found.";
        // The read error stays the reason.
        QTest::newRow("unreadable file") << int(PackageManager) << QByteArray("<Packages>")
                                         << "Failure to read packages from %1.";
    }

    void localTreeRefused()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        newCore(Mode(mode));
        const QString components = path(QStringLiteral("target/components.xml"));
        if (!file.isEmpty()) {
            QFile out(components);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        }
        readInstalled();
        QSignalSpy reset(m_core.get(), &PackageManagerCore::startAllComponentsReset);
        QVERIFY(!m_core->fetchLocalPackagesTree());
        QCOMPARE(m_core->status(), PackageManagerCore::Failure);
        QCOMPARE(m_core->error(), error.arg(QDir::toNativeSeparators(components)));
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
        QTest::newRow("tree names collide")
            << QStringList { "A tree=x", "B tree=x" } << false << "x=A+@1.0" << true;
        QTest::newRow("tree names collide, unstable allowed")
            << QStringList { "A tree=x", "B tree=x" } << true << "B=B+!@1.0 x=A+@1.0" << true;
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
        newCore(PackageManager, installed);
        m_core->settings().setAllowUnstableComponents(allowUnstable);
        QSignalSpy finished(m_core.get(), &PackageManagerCore::finishAllComponentsReset);
        LogRecorder log;

        QVERIFY2(m_core->fetchLocalPackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(m_core->status(), PackageManagerCore::Success);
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

        QTest::newRow("essential package not installed")
            << QStringList { "A", "E Essential=true" } << QStringList { "A" } << true;
        QTest::newRow("forced package not installed")
            << QStringList { "A", "F ForcedUpdate=true" } << QStringList { "A" } << false;
        QTest::newRow("essential, nothing newer")
            << QStringList { "A Essential=true" } << QStringList { "A" } << false;
        QTest::newRow("essential update, installed before its release")
            << QStringList { "A Version=2.0 Essential=true ReleaseDate=2024-05-01" }
            << QStringList { "A date=2024-04-01" } << true;
        QTest::newRow("essential update, installed on its release day")
            << QStringList { "A Version=2.0 Essential=true ReleaseDate=2024-05-01" }
            << QStringList { "A date=2024-05-01" } << false;
        QTest::newRow("forced update, no last-update date")
            << QStringList { "A Version=2.0 ForcedUpdate=true" } << QStringList { "A" } << true;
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
        newCore(PackageManager, installed);
        m_core->settings().setDefaultRepositories({ repositoryAt(QStringLiteral("repo"), remote) });
        QSignalSpy recalculated(m_core.get(), &PackageManagerCore::componentsRecalculated);

        QCOMPARE(m_core->fetchRemotePackagesTree(), !pending);
        if (pending) {
            QCOMPARE(m_core->status(), PackageManagerCore::ForceUpdate);
            QCOMPARE(int(m_core->status()), 5);
            QCOMPARE(m_core->error(),
                QStringLiteral("There is an important update available, please run the updater first."));
            QCOMPARE(recalculated.count(), 0);
        } else {
            QCOMPARE(m_core->status(), PackageManagerCore::Success);
            QCOMPARE(recalculated.count(), 1);
        }
        // The tree is complete either way.
        QCOMPARE(m_core->components(PackageManagerCore::AllButReplacements).count(), remote.count());
    }

    // A fetch that fails is a failure, not "no packages", and the tree stays.
    void failedFetch_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::newRow("repository missing") << int(PackageManager) << true
                                            << int(PackageManagerCore::Failure) << QString();
        QTest::newRow("repository empty") << int(PackageManager) << false
                                          << int(PackageManagerCore::NoPackagesFound) << QString();
        QTest::newRow("uninstaller") << int(Uninstaller) << false << int(PackageManagerCore::Failure)
                                     << "Application running in Uninstaller mode.";
    }

    void failedFetch()
    {
        QFETCH(int, mode);
        QFETCH(bool, missing);
        QFETCH(int, status);
        QFETCH(QString, error);
        newCore(Mode(mode), { "A" });
        if (mode != Uninstaller)
            QVERIFY(m_core->fetchLocalPackagesTree());
        Repository repository = repositoryAt(QStringLiteral("repo"), {});
        if (missing)
            repository.setUrl(QUrl::fromLocalFile(path(QStringLiteral("missing"))));
        m_core->settings().setDefaultRepositories({ repository });

        QVERIFY(!m_core->fetchRemotePackagesTree());
        QCOMPARE(int(m_core->status()), status);
        if (!error.isEmpty())
            QCOMPARE(m_core->error(), error);
        if (status == PackageManagerCore::Failure)
            QVERIFY(!m_core->error().isEmpty());
        if (mode != Uninstaller)
            QCOMPARE(tree(), QStringLiteral("A=A+@1.0"));
    }

    // Over HTTP, both trees: the full tree merges the installed packages, the
    // updater lists what is newer.
    void httpRepository()
    {
        QVERIFY(writeRepository(path(QStringLiteral("www/repo")), { "A Version=2.0", "B" }));
        HttpTestServer server;
        QVERIFY(server.start(path(QStringLiteral("www"))));
        Repository repository(QUrl(server.url(QStringLiteral("/files/repo"))), true);
        repository.setEnabled(true);

        newCore(PackageManager, { "A" });
        m_core->settings().setDefaultRepositories({ repository });
        QSignalSpy progress(m_core.get(), &PackageManagerCore::metaJobProgress);
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QCOMPARE(tree(), QStringLiteral("A=A+@2.0 B=B@1.0"));
        QVERIFY(!progress.isEmpty());
        QVERIFY(!server.requests().isEmpty());

        m_core.reset();
        newCore(Updater, { "A" });
        m_core->settings().setDefaultRepositories({ repository });
        QVERIFY2(m_core->fetchRemotePackagesTree(), qPrintable(m_core->error()));
        QStringList names;
        for (Component *component : m_core->components(PackageManagerCore::RootComponents))
            names.append(component->name());
        QCOMPARE(names, QStringList({ "A" }));
    }

    // Names not found switch every category on once; the check of unstable
    // components stays as it was.
    void fallbackOverCategories_data()
    {
        QTest::addColumn<bool>("categoryOn");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<bool>("found");
        QTest::newRow("category off") << false << "X" << true;
        QTest::newRow("every category on already") << true << "Y" << false;
    }

    void fallbackOverCategories()
    {
        QFETCH(bool, categoryOn);
        QFETCH(QString, wanted);
        QFETCH(bool, found);
        newCore(PackageManager, { "A" });
        m_core->settings().setAllowUnstableComponents(false);
        m_core->settings().setDefaultRepositories({ repositoryAt(QStringLiteral("main"), { "A" }) });
        QVERIFY(writeRepository(path(QStringLiteral("extra")), { "X" }));
        Repository extra(QUrl::fromLocalFile(path(QStringLiteral("extra"))), false);
        extra.setEnabled(true);
        RepositoryCategory category;
        category.setDisplayName(QStringLiteral("Extras"));
        category.setEnabled(categoryOn);
        category.addRepository(extra);
        m_core->settings().setRepositoryCategories({ category });
        LogRecorder log;

        bool fallback = false;
        QCOMPARE(m_core->fetchPackagesWithFallbackRepositories({ wanted }, fallback), found);
        QVERIFY(fallback);
        if (found) {
            QVERIFY(m_core->componentByName(QStringLiteral("X")));
            QVERIFY(m_core->settings().repositoryCategories().cbegin()->isEnabled());
            QVERIFY(log.lines().contains(QStringLiteral(
                "Components not found with the current selection. Searching from additional repositories")));
        } else {
            QCOMPARE(m_core->status(), PackageManagerCore::NoPackagesFound);
        }
        QVERIFY(!m_core->settings().allowUnstableComponents());
    }
};

QTEST_MAIN(tst_FetchTree)

#include "tst_fetchtree.moc"
