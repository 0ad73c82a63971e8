/*
 * Drives the component selection page inside a shown wizard and checks its widgets, links, search,
 * descriptions, error boxes and categories. A Selection turns a short list of component
 * descriptions into a core, a window and a page, and has already moved onto that page when its
 * constructor returns. Tests then click or call the page and read the result back from the core's
 * components. The cases for a throwing script and for categories build their own core, because
 * they need files on disk. Boxes are answered by the shared message-box handler and, where they
 * matter, found again in the recorded log.
 */
#include "categorycombobox.h"
#include "clickablelabel.h"
#include "component.h"
#include "componentmodel.h"
#include "componentselectionpage.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagesource.h"
#include "settings.h"
#include "update.h"

#include "../core/tst_fetchtreefixture.h"
#include "archivetestutils.h"
#include "componentgraph.h"
#include "logrecorder.h"
#include "pagesfixture.h"
#include "screenshot.h"
#include "../core/shownboxes.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeView>

using namespace Tessel;

class tst_ComponentSelectionPage : public QObject
{
    Q_OBJECT

    struct Selection
    {
        // Each string in components starts with a name, followed by flags and key=value words, as
        // in "A checked UncompressedSize=1000". With actionColumn set, the settings come from a
        // configuration file written here, since that is where the column is switched on.
        Selection(ComponentGraph::Mode mode, const QStringList &components, bool actionColumn = false)
            : graph(mode, components)
            , gui(graph.core.get())
        {
            if (actionColumn) {
                const QString config = configDir.filePath("config.xml");
                QFile file(config);
                if (!file.open(QIODevice::WriteOnly) || file.write("<Installer><Name>App</Name><Version>1.0"
                        "</Version><InstallActionColumnVisible>true</InstallActionColumnVisible></Installer>") < 0) {
                    qFatal("cannot write %s", qPrintable(config));
                }
                // Closing flushes the buffered text, so the settings are read from a complete
                // file.
                file.close();
                // This replaces the whole settings object, so it has to come before the single
                // settings changed below, which it would otherwise overwrite.
                graph.core->settings() = Settings::fromFileAndPrefix(config, configDir.path());
            }
            graph.core->settings().setAllowUnstableComponents(false);
            graph.core->disableWriteMaintenanceTool();
            graph.core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/foo"));
            // The trees show display names; a plain graph has none.
            for (Tessel::Component *component : graph.core->components(PackageManagerCore::AllComponents)) {
                // Names must be set before the models are reset and the page is shown, because
                // index() finds rows by their displayed text. Components that were given a
                // DisplayName keep it.
                if (component->value(QStringLiteral("DisplayName")).isEmpty())
                    component->setValue(QStringLiteral("DisplayName"), component->name());
            }
            // Both models get the same roots, so this setup serves the updater mode as well as the
            // other two.
            graph.core->defaultComponentModel()->reset(graph.core->components(PackageManagerCore::RootComponents));
            graph.core->updaterComponentModel()->reset(graph.core->components(PackageManagerCore::RootComponents));
            // The pages around the selection give Back and Next somewhere to go. Without the last
            // one the selection would be the wizard's final page, and Next could not be tested.
            gui.add<PackageManagerPage>(PackageManagerCore::Introduction);
            page = gui.add<ComponentSelectionPage>(PackageManagerCore::ComponentSelection);
            gui.add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
            gui.show();
            // Leaves the introduction, so the page goes through its real entering steps before a
            // test looks at it.
            gui.next();
        }

        template<typename T>
        T *child(const char *name) const
        {
            T *widget = page->findChild<T *>(QLatin1String(name));
            // QVERIFY returns without a value and so cannot be used in a function that returns a
            // pointer. A missing widget ends the whole run here instead of handing out null.
            if (!widget)
                qFatal("no %s", name);
            return widget;
        }

        QTreeView *tree() const { return child<QTreeView>("ComponentsTreeView"); }

        // Searches all levels from the first top row and stops at the first exact match. When
        // nothing matches, value(0) yields an invalid index, which search() uses to tell that a
        // row is filtered out.
        QModelIndex index(const QString &name) const
        {
            const QModelIndexList found = tree()->model()->match(tree()->model()->index(0, 0),
                Qt::DisplayRole, name, 1, Qt::MatchRecursive | Qt::MatchExactly);
            return found.value(0);
        }

        // The order of these members matters: gui is built from graph.core, so graph must come
        // first, and destruction in reverse order takes the window down while the core still
        // exists.
        QTemporaryDir configDir;
        ComponentGraph graph;
        PagesGui gui;
        ComponentSelectionPage *page = nullptr;
    };

private slots:
    // Runs once before the first test. The rule is set on the shared handler, so the tests below
    // need no setup of their own for it.
    void initTestCase()
    {
        rejectUnansweredBoxes();
    }

    // The column "third" holds the object name of the link beside SelectAll and SelectNone, which
    // differs by mode. It also ends the screenshot's name, as in
    // "component-selection-page-Default".
    void widgets_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("subTitle");
        QTest::newRow("installer") << int(ComponentGraph::Installer) << "Default"
                                   << "Please select the components you want to install.";
        QTest::newRow("package manager") << int(ComponentGraph::PackageManager) << "Reset"
            << "Select the components to install. Deselect installed components to uninstall them.";
    }

    void widgets()
    {
        QFETCH(int, mode);
        QFETCH(QString, third);
        QFETCH(QString, subTitle);
        Selection s(ComponentGraph::Mode(mode), { "A checked Description=First", "B" });
        QCOMPARE(s.gui.currentPage(), s.page);
        for (const char *name : { "ComponentsTreeView", "SearchLineEdit", "SelectAll", "SelectNone",
                 "ComponentDescriptionLabel", "DescriptionScrollArea", "CreateOfflineInstallerButton",
                 "BrowseVorbButton", "CompressedInstallProgressBar" }) {
            // The name is passed as the message, so a failure tells which widget of the list is
            // absent.
            QVERIFY2(s.page->findChild<QWidget *>(name), name);
        }
        QVERIFY(s.page->findChild<ClickableLabel *>(third));
        QVERIFY(s.page->subTitle().contains(subTitle));
        // The window is already shown, so this is about the button being hidden and not about a
        // window that has yet to appear.
        QVERIFY(!s.child<QWidget>("CreateOfflineInstallerButton")->isVisible());
        if (mode == ComponentGraph::Installer)
            QVERIFY(s.gui.nextEnabled());
        saveScreenshot(&s.gui, QString("component-selection-page-%1").arg(third));
    }

    // The action column shows each state's own picture from the bundle, drawn in the tree.
    void stateIcons()
    {
        // The four components cover each pairing of installed and checked: both, installed only,
        // checked only, and neither.
        Selection s(ComponentGraph::PackageManager, { "Kept installed=1.0 checked", "Removed installed=1.0",
            "Added checked", "Absent" }, true);
        QTreeView *tree = s.tree();
        QVERIFY(!tree->isColumnHidden(1));
        // visualRect() below answers in viewport coordinates, so the viewport is grabbed and not
        // the tree with its frame and header.
        const QImage shown = tree->viewport()->grab().toImage();
        const QList<QPair<QString, QString>> states { { "Kept", ":/keepinstalled.png" },
            { "Removed", ":/uninstall.png" }, { "Added", ":/install.png" }, { "Absent", ":/keepuninstalled.png" } };
        QList<QImage> pictures;
        for (const auto &[name, picture] : states) {
            const QModelIndex cell = s.index(name).siblingAtColumn(1);
            const QIcon icon = cell.data(Qt::DecorationRole).value<QIcon>();
            QVERIFY2(!icon.isNull(), qPrintable(name));
            // Images in different formats do not compare equal even with the same pixels, so both
            // sides are converted first.
            QCOMPARE(icon.pixmap(16).toImage().convertToFormat(QImage::Format_ARGB32),
                QImage(picture).convertToFormat(QImage::Format_ARGB32));

            // Something is drawn where the icon goes, and each state looks its own.
            const QRect rect = tree->visualRect(cell);
            QVERIFY2(rect.isValid(), qPrintable(name));
            QSet<QRgb> colours;
            // Collects the colours along one line through the middle of the cell. A cell showing
            // nothing but a flat background would give one colour and fail the check for more than
            // two.
            for (int x = rect.left(); x <= rect.right(); ++x)
                colours.insert(shown.pixel(x, rect.center().y()));
            QVERIFY2(colours.size() > 2, qPrintable(name));
            // Each picture is compared with those of the earlier rows, 0 + 1 + 2 + 3 = 6
            // comparisons in all, so two states sharing one picture would be noticed.
            for (const QImage &other : std::as_const(pictures))
                QVERIFY2(other != QImage(picture), qPrintable(picture));
            pictures.append(QImage(picture));
        }
        saveScreenshot(&s.gui, "component-selection-page-state-icons");
    }

    // Links by check state, the size recalculated after each.
    void links()
    {
        // Only A is checked at the start, so A alone is the default. The three links therefore
        // lead to three different selections: A and B, nothing, then A.
        Selection s(ComponentGraph::Installer, { "A checked UncompressedSize=1000", "B UncompressedSize=3000" });
        auto *all = s.child<ClickableLabel>("SelectAll");
        auto *none = s.child<ClickableLabel>("SelectNone");
        auto *reset = s.child<ClickableLabel>("Default");

        QTest::mouseClick(all, Qt::LeftButton);
        QCOMPARE(ComponentGraph::names(s.graph.core->orderedComponentsToInstall()), QString("A,B"));
        // A link is disabled once the selection is already what it would produce, while the other
        // two stay usable.
        QVERIFY(!all->isEnabled());
        QVERIFY(none->isEnabled());
        QVERIFY(reset->isEnabled());
        QVERIFY(s.gui.nextEnabled());

        QTest::mouseClick(none, Qt::LeftButton);
        QCOMPARE(ComponentGraph::names(s.graph.core->orderedComponentsToInstall()), QString());
        QVERIFY(!none->isEnabled());
        // With nothing selected there is nothing to install, so the wizard must not go on.
        QVERIFY(!s.gui.nextEnabled());

        QTest::mouseClick(reset, Qt::LeftButton);
        QCOMPARE(ComponentGraph::names(s.graph.core->orderedComponentsToInstall()), QString("A"));
        QVERIFY(!reset->isEnabled());
    }

    // A hit deep in the tree opens its ancestors, not itself; clearing the field
    // goes back to the default expansion.
    void search()
    {
        // Delta exists so that Gamma has a child. Without one, the check that the hit itself stays
        // closed would hold for any leaf and prove nothing. Xi is a second root without a match,
        // there to be filtered out.
        Selection s(ComponentGraph::Installer, { "A DisplayName=Alpha", "A.B parent=A DisplayName=Beta",
            "A.B.C parent=A.B DisplayName=Gamma", "A.B.C.D parent=A.B.C DisplayName=Delta",
            "X DisplayName=Xi", "X.Y parent=X DisplayName=Ypsilon" });
        QTreeView *tree = s.tree();
        auto *field = s.child<QLineEdit>("SearchLineEdit");
        // The field carries one action while it is empty and none while it holds text, which is
        // why the count is checked again after typing and after clearing.
        QCOMPARE(field->actions().size(), 1);

        // Typed in lower case on purpose: the row is called "Gamma", so the search has to ignore
        // case.
        QTest::keyClicks(field, "gamma");
        QVERIFY(tree->isExpanded(s.index("Alpha")));
        QVERIFY(tree->isExpanded(s.index("Beta")));
        QVERIFY(!tree->isExpanded(s.index("Gamma")));
        QVERIFY(!s.index("Xi").isValid());
        QCOMPARE(field->actions().size(), 0);
        saveScreenshot(&s.gui, "component-selection-page-search");

        field->clear();
        QVERIFY(s.index("Xi").isValid());
        QVERIFY(tree->isExpanded(s.index("Alpha")));
        QVERIFY(!tree->isExpanded(s.index("Beta")));
        QVERIFY(!tree->isExpanded(s.index("Xi")));
        QCOMPARE(field->actions().size(), 1);
    }

    // Both modes start from the same installed components, and only the mode decides whether the
    // Reset link becomes usable.
    void resetOnlyWhereDefaultsExist_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("package manager") << int(ComponentGraph::PackageManager) << true;
        QTest::newRow("updater") << int(ComponentGraph::Updater) << false;
    }

    void resetOnlyWhereDefaultsExist()
    {
        QFETCH(int, mode);
        QFETCH(bool, enabled);
        Selection s(ComponentGraph::Mode(mode), { "A installed=1.0 checked", "B installed=1.0 checked" });
        // Moves the selection away from its starting state, so a disabled link cannot be explained
        // by there being nothing to reset.
        s.graph["B"]->setCheckState(Qt::Unchecked);
        s.page->deselectAll();
        QCOMPARE(s.child<ClickableLabel>("Reset")->isEnabled(), enabled);
        // The page's own call changes nothing outside the installer.
        const Qt::CheckState before = s.graph["A"]->checkState();
        s.page->selectDefault();
        QCOMPARE(s.graph["A"]->checkState(), before);
    }

    void description()
    {
        Selection s(ComponentGraph::Installer, { "A DisplayName=A Description=First",
            "B DisplayName=B Description=Second" });
        auto *label = s.child<QLabel>("ComponentDescriptionLabel");
        // No row has been clicked yet, so the page must pick a current row by itself when it is
        // entered.
        QVERIFY2(label->text().contains("First"), qPrintable(label->text()));
        s.tree()->setCurrentIndex(s.index("B"));
        QVERIFY2(label->text().contains("Second"), qPrintable(label->text()));
    }

    void failedCalculation()
    {
        // The answer and the recorder must be ready before the Selection is built, because the
        // constructor walks onto the page and the box already comes up there.
        MessageBoxHandler::instance()->setAutomaticAnswer("CalculateComponentsError", QMessageBox::Ok);
        LogRecorder log;
        // A depends on "Missing", which is not in the graph, so the calculation cannot succeed.
        Selection s(ComponentGraph::Installer, { "A checked deps=Missing", "B" });
        // Exactly one box: entering the page must not report the same failure twice.
        QCOMPARE(shownBoxes(log.lines(), { "CalculateComponentsError" }).size(), 1);
        QVERIFY(!s.page->isComplete());
        QVERIFY(!s.gui.nextEnabled());
    }

    void scriptThatThrows()
    {
        // The component is loaded from a package directory here, since its script has to be a real
        // file. The script lies in a folder named after the component, A/post.qs.
        QTemporaryDir dir;
        QVERIFY(ArchiveTest::writeFile(dir.filePath("A/post.qs"),
            "function Component() { throw new Error('broken on purpose'); }\n"));
        ComponentGraph graph(ComponentGraph::Installer, {});
        LumoUpdater::UpdateInfo info;
        info.data = { { "Name", "A" }, { "Version", "1.0" }, { "Default", "true" },
            { "Script", QHash<QString, QVariant> { { "postLoadScript", "post.qs" } } } };
        auto *component = new Component(graph.core.get());
        graph.core->appendRootComponent(component);
        component->loadDataFromPackage(LumoUpdater::Update(PackageSource(QUrl::fromLocalFile(dir.path()), 1), info));
        component->setCheckState(Qt::Checked);
        // The calculation succeeds first, so the failure seen later can only come from the script.
        QVERIFY(graph.core->recalculateAllComponents());

        PagesGui gui(graph.core.get());
        auto *page = gui.add<ComponentSelectionPage>(PackageManagerCore::ComponentSelection);
        gui.add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
        graph.core->defaultComponentModel()->reset(graph.core->components(PackageManagerCore::RootComponents));
        gui.show();
        // Started after the window is shown, so the recorded lines belong to the click on Next.
        LogRecorder log;
        QTest::mouseClick(gui.button(QWizard::NextButton), Qt::LeftButton);
        // The failing script must hold the wizard on this page even though the component itself is
        // valid.
        QCOMPARE(gui.currentPage(), page);
        QCOMPARE(shownBoxes(log.lines(), { "Error" }), QStringList { "Error" });
        QVERIFY(log.lines().join('\n').contains("broken on purpose"));
    }

    // Only a component that is both installed and virtual is accepted. The other rows each break
    // one of these conditions or name no component at all.
    void virtualComponentToUninstall_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("installed virtual") << "V" << true;
        QTest::newRow("installed visible") << "A" << false;
        QTest::newRow("virtual, not installed") << "W" << false;
        QTest::newRow("unknown") << "Nothing" << false;
    }

    void virtualComponentToUninstall()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        Selection s(ComponentGraph::PackageManager, { "A installed=1.0 checked",
            "V installed=1.0 virtual checked", "W virtual" });
        QCOMPARE(s.page->addVirtualComponentToUninstall(name), taken);
        // V is unchecked only in the row that names it. With "W", for example, the call returns
        // false and V stays checked.
        QCOMPARE(s.graph["V"]->checkState(), taken ? Qt::Unchecked : Qt::Checked);
        QCOMPARE(s.graph["A"]->checkState(), Qt::Checked);
    }

    // Switching a category on fetches the tree again, with that category's
    // repository; the box is made once however often the page is entered.
    void categories()
    {
        FetchFixture::Workspace ws;
        ws.newCore(FetchFixture::Workspace::Installer);
        PackageManagerCore *core = ws.core.get();
        core->settings().setDefaultRepositories({ ws.repositoryAt("base", { "A" }) });
        RepositoryCategory extras;
        extras.setDisplayName("Extras");
        extras.setTooltip("More packages");
        // The category is off while its repository is on, so the category's switch is the only
        // thing that keeps B out of the first fetch.
        extras.setEnabled(false);
        Repository extraRepository(QUrl::fromLocalFile(ws.repositoryDirectory("extras", { "B" })), false);
        extraRepository.setEnabled(true);
        extras.addRepository(extraRepository);
        core->settings().setRepositoryCategories({ extras });
        QVERIFY(core->showRepositoryCategories());

        PagesGui gui(core);
        gui.add<PackageManagerPage>(PackageManagerCore::Introduction);
        auto *page = gui.add<ComponentSelectionPage>(PackageManagerCore::ComponentSelection);
        gui.add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
        // The first fetch comes before the page is shown and brings in only the base repository,
        // so A is the single root at this point.
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        gui.show();
        gui.next();
        // Going back and forth enters the page a second time, which would leave two boxes if each
        // entry made a new one.
        gui.back();
        gui.next();
        QCOMPARE(page->findChildren<CategoryComboBox *>("CategoryGroupBox").size(), 1);
        auto *box = page->findChild<CategoryComboBox *>("CategoryGroupBox");
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->itemText(0), QString("Extras"));
        QCOMPARE(box->uncheckedItems(), QStringList { "Extras" });
        QCOMPARE(ComponentGraph::names(core->components(PackageManagerCore::RootComponents)), QString("A"));

        // Choosing the entry switches it on. The new tree is read straight afterwards, so the
        // fetch must be finished when this call returns.
        box->setCurrentIndex(0);
        QCOMPARE(box->checkedItems(), QStringList { "Extras" });
        QStringList names;
        for (const Component *component : core->components(PackageManagerCore::RootComponents))
            names.append(component->name());
        // Sorted because the order of the roots after a fetch is not what is being checked.
        names.sort();
        QCOMPARE(names, QStringList({ "A", "B" }));
        // Back on the selection, and the wizard's buttons usable again.
        QVERIFY(page->findChild<QTreeView *>("ComponentsTreeView")->isVisible());
        QVERIFY(gui.button(QWizard::BackButton)->isEnabled());
        saveScreenshot(&gui, "component-selection-page-categories");
    }

    void leavingTellsTheSelection()
    {
        Selection s(ComponentGraph::Installer, { "A checked", "B" });
        // The spy is attached after the page has been entered, so it counts only what leaving
        // causes. Going back must report the selection just as going forward would.
        QSignalSpy selected(s.page, &ComponentSelectionPage::componentsSelected);
        s.gui.back();
        QCOMPARE(selected.count(), 1);
        QCOMPARE(ComponentGraph::names(selected.first().first().value<QSet<Component *>>()), QString("A"));
    }
};

// With the widgets module in use this creates a main() with a QApplication, which the windows
// above need.
QTEST_MAIN(tst_ComponentSelectionPage)

#include "tst_componentselectionpage.moc"
