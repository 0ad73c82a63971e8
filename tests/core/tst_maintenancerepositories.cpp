#include "maintenancefixture.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagerproxyfactory.h"
#include "repository.h"
#include "repositorycategory.h"
#include "settings.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

using namespace Tessel;

class tst_MaintenanceRepositories : public QObject
{
    Q_OBJECT

private slots:
    void repositories()
    {
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        QVERIFY(!core.validRepositoriesAvailable());

        Repository disabled = Repository::fromUserInput("https://off.example");
        disabled.setEnabled(false);
        core.settings().setDefaultRepositories({ disabled });
        QVERIFY(!core.validRepositoriesAvailable());

        core.addUserRepositories({ "https://user.example" });
        QVERIFY(core.validRepositoriesAvailable());
        QCOMPARE(core.settings().userRepositories().size(), 1);
        QVERIFY(!core.settings().userRepositories().cbegin()->isCompressed());

        QVERIFY(!core.addVorbRepositories({}));
        QVERIFY(core.settings().temporaryRepositories().isEmpty());
        QVERIFY(core.addVorbRepositories({ "/tmp/bundle.vorb" }));
        const QSet<Repository> temporary = core.settings().temporaryRepositories();
        QCOMPARE(temporary.size(), 1);
        QVERIFY(temporary.cbegin()->isCompressed() && temporary.cbegin()->isEnabled());
        // The configured ones stay in use beside it.
        QVERIFY(core.settings().repositories().size() > 1);

        // Replacing: only the temporary ones count.
        core.setTemporaryRepositories({ "https://temp.example" }, true);
        QCOMPARE(core.settings().repositories(), core.settings().temporaryRepositories());
        QVERIFY(core.validRepositoriesAvailable());
    }

    void categories()
    {
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        core.setPackageManager();
        core.settings().setAllowUnstableComponents(false);
        QVERIFY(!core.showRepositoryCategories());

        RepositoryCategory category;
        category.setDisplayName("Extras");
        category.setEnabled(false);
        core.settings().setRepositoryCategories({ category });

        core.setUpdater();
        QVERIFY(!core.showRepositoryCategories());
        QVERIFY(!core.settings().allowUnstableComponents());
        core.setPackageManager();
        QVERIFY(core.showRepositoryCategories());
        QVERIFY(!core.settings().allowUnstableComponents());

        core.enableRepositoryCategory("Unknown", true);
        QVERIFY(!core.settings().repositoryCategories().cbegin()->isEnabled());
        core.enableRepositoryCategory("Extras", true);
        QCOMPARE(core.settings().repositoryCategories().size(), 1);
        QVERIFY(core.settings().repositoryCategories().cbegin()->isEnabled());
        const QMap<QString, QVariant> organized = core.organizedRepositoryCategories();
        QCOMPARE(organized.keys(), QStringList({ "Extras" }));
        QVERIFY(organized.value("Extras").value<RepositoryCategory>().isEnabled());
    }

    void networkSettingsChanged_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("installer writes nothing") << true << false;
        QTest::newRow("maintenance tool writes its files") << false << false;
        QTest::newRow("maintenance tool, files cannot be written") << false << true;
    }

    void networkSettingsChanged()
    {
        QFETCH(bool, installer);
        QFETCH(bool, blocked);
        QTemporaryDir target;
        if (blocked)
            QVERIFY(QDir(target.path()).mkdir("maintenancetool.ini"));
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        installer ? core.setInstaller() : core.setPackageManager();
        core.setValue("TargetDir", target.path());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        d->setFetchState(true, true, true, true);
        core.setProxyFactory(nullptr);

        QSignalSpy spy(&core, &PackageManagerCore::coreNetworkSettingsChanged);
        if (blocked)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Cannot write installer .*"));
        core.networkSettingsChanged();

        QCOMPARE(spy.count(), 1);
        QVERIFY(!d->repoFetched() && !d->updatesFetched() && !d->aliasesFetched()
            && !d->updateSourcesAdded());
        QVERIFY(d->hasProxyFactory());
        QCOMPARE(QFile::exists(target.path() + "/network.xml"), !installer && !blocked);
    }
};

QTEST_GUILESS_MAIN(tst_MaintenanceRepositories)

#include "tst_maintenancerepositories.moc"
