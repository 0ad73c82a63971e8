// The console's headless entry points of the engine, on component trees made in
// the test.
#include "component.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "repositorycategory.h"
#include "settings.h"

#include "archivetestutils.h"
#include "componentgraph.h"
#include "logrecorder.h"
#include "tst_fetchtreefixture.h"

#include <QtCore/QTemporaryDir>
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
    // The updater model gets the roots plus the updater's dependency components, the default model
    // the roots alone. Both are filled whatever mode the graph has, so a test can also check that
    // the model it did not expect to change stayed empty.
    core->updaterComponentModel()->reset(
        core->components(PackageManagerCore::UpdaterDependencyComponents
            | PackageManagerCore::RootComponents));
}

// Makes an alias and registers it in the core's table under the same name. The values have to be
// set before components() is called, since RequiredComponents and OptionalComponents are what it
// resolves; with the order turned round, missingOptionalComponents() and isUnstable() would have
// nothing to report on.
ComponentAlias *addAlias(ComponentGraph &graph, const QString &name,
    const QHash<QString, QString> &values)
{
    auto *alias = new ComponentAlias(graph.core.get());
    alias->setValue("Name", name);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        alias->setValue(it.key(), it.value());
    alias->components(); // resolves the required and optional components
    PackageManagerCorePrivate::get(graph.core.get())->componentAliasTable().insert(name, alias);
    return alias;
}

// The names come back as one string, such as "A,B", and as an empty one when nothing is checked,
// so a single comparison covers both cases.
QString checkedNames(const ComponentModel *model)
{
    return ComponentGraph::names(model->checked());
}

// A maintenance tool: the installed packages in its target directory and one
// repository beside it, missing when it offers no packages.
struct MaintenanceTool
{
    // An entry is a package name, with values after it where needed, as in "A Version=2.0
    // Essential=TRUE". With an empty remote list the repository directory is not written, yet the
    // core still points at it below, so a fetch has nothing to read; failedFetch() depends on
    // that.
    MaintenanceTool(const QStringList &installed, const QStringList &remote)
        : core(std::make_unique<PackageManagerCore>())
    {
        QVERIFY(QDir().mkpath(dir.filePath("target")));
        QVERIFY(FetchFixture::writeInstalled(dir.filePath("target/components.xml"), installed));
        if (!remote.isEmpty())
            QVERIFY(FetchFixture::writeRepository(dir.filePath("repository"), remote));
        core->setPackageManager();
        core->setValue("TargetDir", dir.filePath("target"));
        // As the engine's initialization names the installed-components file.
        PackageManagerCorePrivate::get(core.get())->localPackageHub().setFileName(
            QDir::toNativeSeparators(dir.filePath("target/components.xml")));
        Tessel::Repository source(QUrl::fromLocalFile(dir.filePath("repository")), true);
        source.setEnabled(true);
        // The one default repository is a local directory, so a fetch in these tests needs no
        // network.
        core->settings().setDefaultRepositories({ source });
        // The cache lies under the temporary directory as well, so no metadata of one test can
        // turn up in the next.
        core->settings().setLocalCachePath(dir.filePath("cache"));
        core->disableWriteMaintenanceTool();
    }

    // Declared before core because members are destroyed in reverse order: the core goes first,
    // while its target, cache and repository still exist, and the directory is removed after it.
    QTemporaryDir dir;
    std::unique_ptr<PackageManagerCore> core;
};

} // namespace

// Two fixtures carry these tests. ComponentGraph serves calls that work on a tree already in
// memory, MaintenanceTool serves commands that fetch from a repository on disk and change a
// target. The silent commands return a status as an int; the tests hold it against core->status()
// and against the lines caught by LogRecorder or announced with QTest::ignoreMessage().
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

        // Eight names are asked for and only A can be checked. The other seven add one line each,
        // in the order of the request, and the result is still true because one selection is
        // enough.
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
        // With nothing selected the result is false. The lines again follow the request, X before
        // V, not the order of the tree.
        QTest::newRow("nothing selectable") << QStringList { "X", "V" } << false << false
            << "Cannot install X. Component not found.\nCannot install V. Component is virtual.\n"
            << false << "" << "";
        // An empty request fails like one with nothing selectable, but without a message.
        QTest::newRow("no names") << QStringList() << false << false << "" << false << "" << "";
        QTest::newRow("alias") << QStringList { "plain" } << false << true << "" << false << ""
                               << "plain";
        QTest::newRow("virtual alias") << QStringList { "hidden" } << false << false
            << "Cannot select hidden. Alias is marked virtual, meaning it cannot be selected "
               "manually.\n"
            << false << "" << "";
        // The tree has no component Elsewhere, which the alias names as optional. As long as the
        // fallback repositories have not been fetched, this fails the alias check without a
        // message, and A, asked for in the same request, stays unchecked.
        QTest::newRow("alias missing optional components, first pass")
            << QStringList { "partial", "A" } << false << false << "" << true << "" << "";
        // Once the fallback repositories have been fetched, the missing optional component is
        // accepted: the alias is selected and A, next in the request, is checked.
        QTest::newRow("alias missing optional components, all repositories")
            << QStringList { "partial", "A" } << true << true << "" << false << "A"
            << "partial";
        // A missing required component makes the alias unstable, and no further fetch changes
        // that. The check ends there even with fallbackReposFetched set, so A stays unchecked
        // although nothing is wrong with it.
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

        // Both outputs start out empty and false, so the comparisons below see only what the check
        // itself has written.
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
        // A false result has to come with the status Canceled. After a true one the status is left
        // open here.
        if (!result)
            QCOMPARE(core->status(), PackageManagerCore::Canceled);
    }

    void uninstallableFromCommandLine_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("uninstallable");
        QTest::addColumn<QString>("warning");

        QTest::newRow("plain") << "Q" << true << "";
        // K is forced and lies below P, so P cannot go either. The warning names K alone, with no
        // second one for P.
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

        // S has two parts to play: it is the virtual component of its own row and one of the two
        // names in the auto value of R, which the warning for R lists as "Q,S".
        ComponentGraph graph(ComponentGraph::PackageManager,
            { "P installed=1.0", "K parent=P installed=1.0 forced", "Q installed=1.0",
              "R installed=1.0 auto=Q,S", "S installed=1.0 virtual",
              "T installed=1.0 Checkable=false" });
        resetModels(graph);
        // A message announced with ignoreMessage() is taken out before failOnWarning() looks at
        // it, and the test fails if it never comes. A further warning with "Cannot uninstall" in
        // it fails the test too, so exactly the one expected reason may be given, and none at all
        // for Q.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QTest::failOnWarning(QRegularExpression("Cannot uninstall"));
        QCOMPARE(graph.core->componentUninstallableFromCommandLine(name), uninstallable);
    }

    void installInMaintenanceTool_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no names") << QStringList();
        // Order and repetition make no difference: B, A, A is still a request with nothing new in
        // it.
        QTest::newRow("installed names") << QStringList { "B", "A", "A" };
    }

    void installInMaintenanceTool()
    {
        QFETCH(QStringList, names);

        // The graph starts as an updater, so the checks at the end can tell that the command
        // itself has made it a package manager, with one marker signal for the change.
        ComponentGraph graph(ComponentGraph::Updater, { "A installed=1.0", "B installed=1.0" });
        PackageManagerCore *core = graph.core.get();
        const PackageManagerCore::Status before = core->status();
        QSignalSpy markers(core, &PackageManagerCore::installerBinaryMarkerChanged);

        QTest::ignoreMessage(QtDebugMsg, "Components already installed.");
        // Canceled is only the value returned here. The core's own status stays what it was before
        // the call.
        QCOMPARE(core->installSelectedComponentsSilently(names), int(PackageManagerCore::Canceled));
        QCOMPARE(core->status(), before);
        QVERIFY(core->isPackageManager());
        QCOMPARE(markers.size(), 1);
    }

    // Every requested name must be a remote package or an alias, exactly.
    void installablePackagesFound_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("missing"); // empty: all found

        QTest::newRow("no names") << QStringList() << "";
        QTest::newRow("packages and an alias") << QStringList { "B", "tools", "A" } << "";
        QTest::newRow("letter case counts") << QStringList { "a" } << "a";
        // The missing names are listed as they were asked for, "c, a" and not sorted, and A, which
        // the repository has, is left out.
        QTest::newRow("missing ones in request order") << QStringList { "c", "A", "a" } << "c, a";
    }

    void installablePackagesFound()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, missing);

        QTemporaryDir dir;
        QVERIFY(FetchFixture::writeRepository(dir.filePath("repository"), { "A", "B" }));
        QVERIFY(ArchiveTest::writeFile(dir.filePath("aliases.xml"),
            "<Aliases><Alias><Name>tools</Name><Version>1.0</Version>"
            "<RequiredComponents>A</RequiredComponents></Alias></Aliases>"));
        // The tree stays empty on purpose: A, B and tools can then be found only through the
        // package source and the alias file registered below, not through a component in memory.
        ComponentGraph graph(ComponentGraph::Installer, {});
        auto *d = PackageManagerCorePrivate::get(graph.core.get());
        d->packageSources().insert(
            Tessel::PackageSource(QUrl::fromLocalFile(dir.filePath("repository")), 0));
        graph.core->addAliasSource(
            Tessel::AliasSource(Tessel::AliasSource::Xml, dir.filePath("aliases.xml"), 0));
        const PackageManagerCore::Status before = graph.core->status();

        // Created after the setup, so that the lines compared below are those of the lookup alone.
        LogRecorder log("orvo.installer.installlog");
        QCOMPARE(d->installablePackagesFound(names), missing.isEmpty());
        // Success leaves the status untouched. A miss sets NoPackagesFound and logs a single line
        // that holds all the missing names together.
        if (missing.isEmpty()) {
            QCOMPARE(graph.core->status(), before);
        } else {
            QCOMPARE(graph.core->status(), PackageManagerCore::NoPackagesFound);
            QCOMPARE(log.lines(), QStringList("Cannot select " + missing
                + ". Component(s) not found."));
        }
    }

    void createOfflineInstaller_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("plain") << int(PackageManagerCore::PlainOffline);
        QTest::newRow("hybrid") << int(PackageManagerCore::HybridOffline);
    }

    // The run becomes an offline generation of the same installer, whatever the
    // fetch then finds.
    void createOfflineInstaller()
    {
        QFETCH(int, kind);
        // Neither a component nor a repository is set up, so the run cannot succeed. The offline
        // mode checked below must therefore have been set without help from a successful fetch.
        ComponentGraph graph(ComponentGraph::Installer, {});
        PackageManagerCore *core = graph.core.get();
        QSignalSpy markers(core, &PackageManagerCore::installerBinaryMarkerChanged);
        const int result = core->createOfflineInstaller({ "A" },
            PackageManagerCore::HybridInstaller(kind));
        QCOMPARE(result, int(core->status()));
        QVERIFY(result != PackageManagerCore::Success);
        QVERIFY(core->isOfflineGenerator());
        QVERIFY(core->isInstaller());
        QCOMPARE(core->isHybridInstaller(), kind == PackageManagerCore::HybridOffline);
        // At least one marker change is required; the number of signals is left open.
        QVERIFY(!markers.isEmpty());
    }

    void uninstallWithoutNames()
    {
        ComponentGraph graph(ComponentGraph::PackageManager, { "A installed=1.0" });
        const PackageManagerCore::Status before = graph.core->status();
        QTest::ignoreMessage(QtDebugMsg, "No components selected for uninstallation.");
        // As in installInMaintenanceTool(), having nothing to do is returned as Canceled while the
        // core's status keeps its earlier value.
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

        // The call does not name a model; the mode of the core decides which one is changed. Both
        // are compared, so a selection that reached the two of them would fail as well.
        d->setComponentSelection("B", Qt::Checked);
        QCOMPARE(checkedNames(core->updaterComponentModel()), QString(updater ? "B" : ""));
        QCOMPARE(checkedNames(core->defaultComponentModel()), QString(updater ? "" : "B"));

        // Only the letter case differs from the existing B. The lookup must not find it, and the
        // call ends with this warning instead of a selection.
        QTest::ignoreMessage(QtWarningMsg,
            "Unable to set selection for: \"b\". Component not found.");
        d->setComponentSelection("b", Qt::Checked);
    }

    // The names are checked against the repository before anything is selected;
    // letter case counts.
    void namedInstall_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("confirm");
        // Statuses stand as plain numbers in the rows, so a changed value of the enum shows up
        // here.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");

        // A and B are on offer, but two of the four names are not, and that ends the whole
        // request: the line names a and c, and the success line must be missing.
        QTest::newRow("unknown names") << QStringList { "a", "A", "B", "c" } << true << 7
                                       << "Cannot select a, c. Component(s) not found.";
        // Nobody can answer the question of an engine without a console.
        QTest::newRow("not confirmed") << QStringList { "B" } << false << 3
                                       << "Installation aborted.";
        // An installed name does not spoil the request. A is passed over with the line expected
        // here, B is installed, and the result is 0.
        QTest::newRow("confirmed") << QStringList { "A", "B" } << true << 0
                                   << "Component A already installed";
    }

    void namedInstall()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, confirm);
        QFETCH(int, status);
        QFETCH(QString, line);

        MaintenanceTool tool({ "A" }, { "A", "B" });
        if (confirm)
            tool.core->setAutoConfirmCommand();
        LogRecorder log("orvo.installer.installlog");
        const int result = tool.core->installSelectedComponentsSilently(names);
        const QStringList lines = log.lines();
        const QString text = lines.join('\n');
        QCOMPARE(result, int(tool.core->status()));
        QVERIFY2(result == status, qPrintable(QString::number(result) + '\n' + text));
        // The expected line may be part of a longer one, so the joined text is searched. The
        // success line below has to match as a whole and appears exactly when the result is 0.
        QVERIFY2(text.contains(line), qPrintable(text));
        QCOMPARE(lines.contains("Components installed successfully"), result == 0);
    }

    // A name that only a switched-off category offers is found once every
    // category is switched on.
    void categoryFallback()
    {
        MaintenanceTool tool({ "A" }, { "A" });
        QVERIFY(FetchFixture::writeRepository(tool.dir.filePath("extra"), { "B" }));
        // The repository itself is enabled and only its category is off, so switching the category
        // on is all it takes to reach B.
        Tessel::Repository extra(QUrl::fromLocalFile(tool.dir.filePath("extra")), false);
        extra.setEnabled(true);
        Tessel::RepositoryCategory category;
        category.setDisplayName("Extras");
        category.addRepository(extra);
        category.setEnabled(false);
        tool.core->settings().setRepositoryCategories({ category });

        LogRecorder log("orvo.installer.installlog");
        QCOMPARE(tool.core->installSelectedComponentsSilently({ "B" }),
            int(PackageManagerCore::Canceled)); // nobody confirms
        const QString text = log.lines().join('\n');
        QVERIFY2(text.contains("Components not found with the current selection. "
                               "Searching from additional repositories"), qPrintable(text));
        QVERIFY2(text.contains("Installation aborted."), qPrintable(text));
        // A is checked because it is installed, B because it was found in the second search. The
        // command thus got as far as the question before it was aborted.
        QCOMPARE(checkedNames(tool.core->defaultComponentModel()), QString("A,B"));
        // The categories stay switched on in the settings after the abort.
        for (const Tessel::RepositoryCategory &known : tool.core->settings().repositoryCategories())
            QVERIFY(known.isEnabled());
    }

    // A fetch the user cancels is not started again with every category.
    void canceledFetchNotRetried()
    {
        MaintenanceTool tool({ "A" }, { "A" });
        // The same starting point as in categoryFallback(): a category that is off and a B the
        // default repository lacks. That would lead to a second search, so its absence below is
        // due to the cancel.
        Tessel::RepositoryCategory category;
        category.setDisplayName("Extras");
        category.setEnabled(false);
        tool.core->settings().setRepositoryCategories({ category });
        PackageManagerCore *core = tool.core.get();
        // The first message of the metadata job cancels the run from inside the fetch. The
        // connection is good for one call, so later messages do not cancel again.
        QObject::connect(core, &PackageManagerCore::metaJobInfoMessage, core,
            [core]() { core->setCanceled(); }, Qt::SingleShotConnection);

        LogRecorder log("orvo.installer.installlog");
        const int result = core->installSelectedComponentsSilently({ "B" });
        const QString text = log.lines().join('\n');
        // A canceled metadata job ends the fetch as canceled, with the job's text.
        QVERIFY2(result == PackageManagerCore::Canceled, qPrintable(text));
        QCOMPARE(core->error(), QString("Metadata download canceled."));
        QVERIFY2(!text.contains("Searching from additional repositories"), qPrintable(text));
        // A category still off shows that the step before a second search was not taken either.
        for (const Tessel::RepositoryCategory &known : core->settings().repositoryCategories())
            QVERIFY(!known.isEnabled());
    }

    // A fetch that fails is reported as the failure it is, never as "nothing
    // there to install or update".
    void failedFetch_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("named install") << 0;
        QTest::newRow("default install") << 1;
        QTest::newRow("named update") << 2;
        QTest::newRow("update all") << 3;
    }

    void failedFetch()
    {
        QFETCH(int, command);

        // No remote packages means no repository on disk, so each of the four commands meets the
        // same failing fetch.
        MaintenanceTool tool({ "A" }, {});
        PackageManagerCore *core = tool.core.get();
        // Confirmed in advance, so that an unanswered question cannot be the cause of a Canceled
        // result.
        core->setAutoConfirmCommand();
        LogRecorder log("orvo.installer.installlog");
        int result = -1;
        switch (command) {
        case 0: result = core->installSelectedComponentsSilently({ "B" }); break;
        case 1: result = core->installDefaultComponentsSilently(); break;
        case 2: result = core->updateComponentsSilently({ "A" }); break;
        default: result = core->updateComponentsSilently({}); break;
        }
        const QString text = log.lines().join('\n');
        // Which failure status comes back is left open; success and cancel are the two that would
        // hide the failed fetch.
        QVERIFY2(result != PackageManagerCore::Success && result != PackageManagerCore::Canceled,
            qPrintable(QString::number(result) + '\n' + text));
        QVERIFY2(!text.contains("No components available") && !text.contains("No updates"),
            qPrintable(text));
    }

    // Unknown names are passed over; when nothing is left to remove, that is no
    // success.
    void remove_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("result");
        // Letter case counts here too: "a" is unknown although A is installed.
        QTest::newRow("unknown names only") << QStringList { "X", "a" }
                                            << int(PackageManagerCore::Failure);
        QTest::newRow("one known name") << QStringList { "X", "B" }
                                        << int(PackageManagerCore::Success);
    }

    void remove()
    {
        QFETCH(QStringList, names);
        QFETCH(int, result);

        MaintenanceTool tool({ "A", "B" }, { "A", "B" });
        tool.core->setAutoConfirmCommand();
        LogRecorder log("orvo.installer.installlog");
        QCOMPARE(tool.core->uninstallComponentsSilently(names), result);
        QCOMPARE(int(tool.core->status()), result);
        const QStringList lines = log.lines();
        // Both rows ask for X, so this line is due whether or not the removal then succeeds.
        QVERIFY2(lines.contains("Cannot uninstall component X. Component not found in install "
                                "tree."), qPrintable(lines.join('\n')));
        QCOMPARE(lines.contains("Components uninstalled successfully"), result == 0);
    }

    void updateSelection_data()
    {
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");

        // A has an update to 2.0, but only C was asked for and C has none. The line differs from
        // that of the next row, where there is no update for any package.
        QTest::newRow("requested name has no update") << QStringList { "A Version=2.0", "C" }
            << QStringList { "C" } << 3 << "No updates available for selected components.";
        QTest::newRow("nothing to update") << QStringList { "A", "C" } << QStringList() << 3
                                           << "No updates available.";
        // An essential update runs first, whatever was asked for; here nobody
        // can confirm it.
        QTest::newRow("essential update") << QStringList { "A Version=2.0 Essential=TRUE", "C" }
            << QStringList { "C" } << 3 << "Installation aborted.";
    }

    void updateSelection()
    {
        QFETCH(QStringList, remote);
        QFETCH(QStringList, names);
        QFETCH(int, result);
        QFETCH(QString, line);

        MaintenanceTool tool({ "A", "C" }, remote);
        LogRecorder log("orvo.installer.installlog");
        QCOMPARE(tool.core->updateComponentsSilently(names), result);
        QVERIFY2(log.lines().contains(line), qPrintable(log.lines().join('\n')));
        // The fixture sets the core up as a package manager; the command itself has to switch it
        // to an updater, even when it ends without an update.
        QVERIFY(tool.core->isUpdater());
    }

    // The return value tells whether a category had to be switched on: false with no categories,
    // true when one of two was off, false again on the second call, when both are on already.
    void enableAllCategories()
    {
        ComponentGraph graph(ComponentGraph::Installer, { "A" });
        auto *d = PackageManagerCorePrivate::get(graph.core.get());
        QVERIFY(!d->enableAllCategories()); // none there

        Tessel::Settings &settings = graph.core->settings();
        QSet<Tessel::RepositoryCategory> categories;
        // One category is on from the start, so the call has to return true for a single one that
        // is off and leave the other as it is.
        for (const char *name : { "on", "off" }) {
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

// A main function without a GUI is enough here, since the commands are tested for use from a
// console.
QTEST_GUILESS_MAIN(tst_Headless)

#include "tst_headless.moc"
