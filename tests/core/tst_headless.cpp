// The console's headless entry points of the engine, on component trees made in
// the test.
#include "component.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "repositorycategory.h"
#include "settings.h"

#include "componentgraph.h"

#include <QtTest/QtTest>

using Tessel::Component;
using Tessel::ComponentAlias;
using Tessel::ComponentModel;
using Tessel::PackageManagerCore;
using Tessel::PackageManagerCorePrivate;

namespace {

// The models follow the tree through the reset signals, as after a fetch.
void resetModels(ComponentGraph &graph)
{
    PackageManagerCore *core = graph.core.get();
    core->defaultComponentModel()->reset(core->components(PackageManagerCore::RootComponents));
    core->updaterComponentModel()->reset(
        core->components(PackageManagerCore::UpdaterDependencyComponents
            | PackageManagerCore::RootComponents));
}

ComponentAlias *addAlias(ComponentGraph &graph, const QString &name,
    const QHash<QString, QString> &values)
{
    auto *alias = new ComponentAlias(graph.core.get());
    alias->setValue("Name", name);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        alias->setValue(it.key(), it.value());
    alias->components(); // resolves the required and optional components
    PackageManagerCorePrivate::get(graph.core.get())->m_componentAliases.insert(name, alias);
    return alias;
}

QString checkedNames(const ComponentModel *model)
{
    return ComponentGraph::names(model->checked());
}

} // namespace

class tst_Headless : public QObject
{
    Q_OBJECT

private slots:
    void checkComponentsForInstallation_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("fallbackReposFetched");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<bool>("aliasCheckFailed");
        QTest::addColumn<QString>("checked");  // components checked afterwards
        QTest::addColumn<QString>("selected"); // aliases selected afterwards

        QTest::newRow("every reason, one selected")
            << QStringList { "A", "I", "V", "H", "D", "N", "U", "X" } << false << true
            << "Component I already installed\n"
               "Cannot install V. Component is virtual.\n"
               "Cannot install H. Component is a descendant of a virtual component W.\n"
               "Cannot install component D. Component is installed only as automatic "
               "dependency to A,I.\n"
               "Cannot install component N. Component is not checkable, meaning you have to "
               "select one of the subcomponents.\n"
               "Cannot install component U. There was a problem loading this component, so it "
               "is marked unstable and cannot be selected.\n"
               "Cannot install X. Component not found.\n"
            << false << "A" << "";
        QTest::newRow("nothing selectable") << QStringList { "X", "V" } << false << false
            << "Cannot install X. Component not found.\nCannot install V. Component is virtual.\n"
            << false << "" << "";
        QTest::newRow("no names") << QStringList() << false << false << "" << false << "" << "";
        QTest::newRow("alias") << QStringList { "plain" } << false << true << "" << false << ""
                               << "plain";
        QTest::newRow("virtual alias") << QStringList { "hidden" } << false << false
            << "Cannot select hidden. Alias is marked virtual, meaning it cannot be selected "
               "manually.\n"
            << false << "" << "";
        QTest::newRow("alias missing optional components, first pass")
            << QStringList { "partial", "A" } << false << false << "" << true << "" << "";
        QTest::newRow("alias missing optional components, all repositories")
            << QStringList { "partial", "A" } << true << true << "" << false << "A"
            << "partial";
        QTest::newRow("unstable alias stops the check") << QStringList { "broken", "A" } << true
            << false
            << "Cannot select alias broken. There was a problem loading this alias, so it is "
               "marked unstable and cannot be selected.\n"
            << true << "" << "";
    }

    void checkComponentsForInstallation()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, fallbackReposFetched);
        QFETCH(bool, result);
        QFETCH(QString, errorMessage);
        QFETCH(bool, aliasCheckFailed);
        QFETCH(QString, checked);
        QFETCH(QString, selected);

        ComponentGraph graph(ComponentGraph::Installer,
            { "A", "I installed=1.0", "V virtual", "W virtual", "H parent=W", "D auto=A,I",
              "N Checkable=false", "U" });
        graph["U"]->setUnstable(Component::ShaMismatch, "bad checksum");
        resetModels(graph);
        QList<ComponentAlias *> aliases {
            addAlias(graph, "plain", { { "RequiredComponents", "A" } }),
            addAlias(graph, "hidden", { { "Virtual", "true" } }),
            addAlias(graph, "partial", { { "OptionalComponents", "Elsewhere" } }),
            addAlias(graph, "broken", { { "RequiredComponents", "Missing" } }),
        };
        QVERIFY(aliases.at(2)->missingOptionalComponents());
        QVERIFY(aliases.at(3)->isUnstable());
        PackageManagerCore *core = graph.core.get();

        QString error;
        bool aliasFailed = false;
        QCOMPARE(core->checkComponentsForInstallation(names, error, aliasFailed,
                     fallbackReposFetched),
            result);
        QCOMPARE(error, errorMessage);
        QCOMPARE(aliasFailed, aliasCheckFailed);
        QCOMPARE(checkedNames(core->defaultComponentModel()), checked);
        QStringList selectedAliases;
        for (const ComponentAlias *alias : std::as_const(aliases)) {
            if (alias->isSelected())
                selectedAliases.append(alias->name());
        }
        QCOMPARE(selectedAliases.join(','), selected);
        if (!result)
            QCOMPARE(core->status(), PackageManagerCore::Canceled);
    }

    void uninstallableFromCommandLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("uninstallable");
        QTest::addColumn<QString>("warning");

        QTest::newRow("plain") << "Q" << true << "";
        QTest::newRow("parent of a forced child: only the child's reason")
            << "P" << false << "Cannot uninstall ForcedInstallation component K";
        QTest::newRow("automatic dependency") << "R" << false
            << "Cannot uninstall component R because it is added as auto dependency to Q,S";
        QTest::newRow("virtual") << "S" << false << "Cannot uninstall virtual component S";
        QTest::newRow("without a check box") << "T" << false << "Cannot uninstall component T";
    }

    void uninstallableFromCommandLine()
    {
        QFETCH(QString, name);
        QFETCH(bool, uninstallable);
        QFETCH(QString, warning);

        ComponentGraph graph(ComponentGraph::PackageManager,
            { "P installed=1.0", "K parent=P installed=1.0 forced", "Q installed=1.0",
              "R installed=1.0 auto=Q,S", "S installed=1.0 virtual",
              "T installed=1.0 Checkable=false" });
        resetModels(graph);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QTest::failOnWarning(QRegularExpression("Cannot uninstall"));
        QCOMPARE(graph.core->componentUninstallableFromCommandLine(name), uninstallable);
    }

    void installInMaintenanceTool_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no names") << QStringList();
        QTest::newRow("installed names") << QStringList { "B", "A", "A" };
    }

    void installInMaintenanceTool()
    {
        QFETCH(QStringList, names);

        ComponentGraph graph(ComponentGraph::Updater, { "A installed=1.0", "B installed=1.0" });
        PackageManagerCore *core = graph.core.get();
        const PackageManagerCore::Status before = core->status();
        QSignalSpy markers(core, &PackageManagerCore::installerBinaryMarkerChanged);

        QTest::ignoreMessage(QtDebugMsg, "Components already installed.");
        QCOMPARE(core->installSelectedComponentsSilently(names), int(PackageManagerCore::Canceled));
        QCOMPARE(core->status(), before);
        QVERIFY(core->isPackageManager());
        QCOMPARE(markers.size(), 1);
    }

    void uninstallWithoutNames()
    {
        ComponentGraph graph(ComponentGraph::PackageManager, { "A installed=1.0" });
        const PackageManagerCore::Status before = graph.core->status();
        QTest::ignoreMessage(QtDebugMsg, "No components selected for uninstallation.");
        QCOMPARE(graph.core->uninstallComponentsSilently({}), int(PackageManagerCore::Canceled));
        QCOMPARE(graph.core->status(), before);
    }

    void setComponentSelection_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("installer: the default model") << int(ComponentGraph::Installer);
        QTest::newRow("updater: the updater model") << int(ComponentGraph::Updater);
    }

    void setComponentSelection()
    {
        QFETCH(int, mode);
        ComponentGraph graph(ComponentGraph::Mode(mode), { "A", "B" });
        resetModels(graph);
        PackageManagerCore *core = graph.core.get();
        auto *d = PackageManagerCorePrivate::get(core);
        const bool updater = mode == ComponentGraph::Updater;

        d->setComponentSelection("B", Qt::Checked);
        QCOMPARE(checkedNames(core->updaterComponentModel()), QString(updater ? "B" : ""));
        QCOMPARE(checkedNames(core->defaultComponentModel()), QString(updater ? "" : "B"));

        QTest::ignoreMessage(QtWarningMsg, "Unable to set selection for: \"b\". Component not found.");
        d->setComponentSelection("b", Qt::Checked);
    }

    void enableAllCategories()
    {
        ComponentGraph graph(ComponentGraph::Installer, { "A" });
        auto *d = PackageManagerCorePrivate::get(graph.core.get());
        QVERIFY(!d->enableAllCategories()); // none there

        Tessel::Settings &settings = graph.core->settings();
        QSet<Tessel::RepositoryCategory> categories;
        for (const QString &name : { "on", "off" }) {
            Tessel::RepositoryCategory category;
            category.setDisplayName(name);
            category.setEnabled(name == QLatin1String("on"));
            categories.insert(category);
        }
        settings.setRepositoryCategories(categories);

        QVERIFY(d->enableAllCategories());
        for (const Tessel::RepositoryCategory &category : settings.repositoryCategories())
            QVERIFY2(category.isEnabled(), qPrintable(category.displayname()));
        QVERIFY(!d->enableAllCategories());
    }
};

QTEST_GUILESS_MAIN(tst_Headless)

#include "tst_headless.moc"
