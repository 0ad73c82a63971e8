/*
 * Drives the summary page that stands before an installation, update or removal, inside a small
 * wizard on a made-up component graph. The Summary fixture prepares the core and a fixed disk
 * volume and shows the wizard on a plain first page; enter() then moves to the summary, whose
 * texts, trees and commit button the tests read. Whatever should influence the page has to be set
 * before enter(). Going back and entering again lets one test look at the same page in a second
 * mode.
 */
#include "component.h"
#include "componentmodel.h"
#include "labelwithpixmap.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "readyforinstallationpage.h"
#include "sysinfo.h"

#include "componentgraph.h"
#include "pagesfixture.h"
#include "screenshot.h"

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTreeView>

using namespace Tessel;

namespace {

// The LL suffix makes the arithmetic 64 bits wide, which the multiples need: 20 * GiB is
// 21474836480 and does not fit into 32 bits.
constexpr qint64 GiB = 1024LL * 1024 * 1024;

// Describes a disk of 1000 GiB in total, of which only the free space, in bytes, differs between
// tests.
LumoUpdater::VolumeInfo volume(qint64 available)
{
    LumoUpdater::VolumeInfo info;
    info.setVolumeDescriptor(QStringLiteral("disk"));
    info.setMountPath(QStringLiteral("/mnt/disk"));
    info.setSize(quint64(1000 * GiB));
    info.setAvailableSize(quint64(available));
    return info;
}

// Top-level names of the tree, children after a slash.
QStringList names(const QTreeView *tree)
{
    // Just two levels are walked, so a grandchild would be missing from the list. For a root A
    // with the child B the result is "A", "A/B".
    QStringList result;
    const QAbstractItemModel *model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex top = model->index(row, 0);
        result.append(top.data().toString());
        for (int child = 0; child < model->rowCount(top); ++child)
            result.append(top.data().toString() + '/' + model->index(child, 0, top).data().toString());
    }
    return result;
}

} // namespace

class tst_ReadyForInstallationPage : public QObject
{
    Q_OBJECT

    // The summary on its own page after a plain first page.
    struct Summary
    {
        // Sets up the core completely before the pages are added, then shows the wizard on its
        // first page without entering the summary. With 500 GiB free by default, space is no
        // obstacle unless a test passes a smaller figure.
        Summary(ComponentGraph::Mode mode, const QStringList &components, qint64 available = 500 * GiB)
            : graph(mode, components)
            , gui(graph.core.get())
        {
            PackageManagerCore *core = graph.core.get();
            core->settings().setAllowUnstableComponents(false);
            core->disableWriteMaintenanceTool();
            // The trees show display names; a plain graph has none.
            for (Tessel::Component *component : graph.core->components(PackageManagerCore::AllComponents)) {
                if (component->value(QStringLiteral("DisplayName")).isEmpty())
                    component->setValue(QStringLiteral("DisplayName"), component->name());
            }
            const QList<Component *> roots = core->components(PackageManagerCore::RootComponents);
            // Both models get the same roots whatever the mode is, so the fixture needs no special
            // case for the updater.
            core->defaultComponentModel()->reset(roots);
            core->updaterComponentModel()->reset(roots);
            core->recalculateAllComponents();
            core->setValue(QStringLiteral("ProductName"), QStringLiteral("Foo"));
            // The path is left with its detour on purpose of the check in uninstaller(), which
            // expects /opt/foo in the message and so needs the path resolved before it is shown.
            core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/foo/../foo"));
            const LumoUpdater::VolumeInfo info = volume(available);
            // The lookup ignores the path it is asked about, which keeps the results independent
            // of the disks of the machine running the test. It captures the volume by value
            // because it is called after this constructor and its local variable are gone.
            PackageManagerCorePrivate::get(core)->setVolumeLookup([info](const QString &) { return info; });
            // The summary needs a page before it, from which enter() comes and to which back()
            // returns, and one after it to commit to.
            gui.add<PackageManagerPage>(PackageManagerCore::ComponentSelection);
            page = gui.add<ReadyForInstallationPage>(PackageManagerCore::ReadyForInstallation);
            gui.add<PackageManagerPage>(PackageManagerCore::PerformInstallation);
            gui.show();
        }

        void enter()
        {
            // Expects the first page to be current, so a test that enters twice has to call back()
            // in between.
            gui.next();
            QCOMPARE(gui.currentPage(), page);
        }

        // Searches below the summary page, not in the whole wizard, and gives null when no child
        // has both the type and the name.
        template<typename T>
        T *child(const char *name) const { return page->findChild<T *>(QLatin1String(name)); }

        // Has to stay before gui, which is constructed from the core held here. Members are
        // destroyed in reverse order, so the wizard goes before its core.
        ComponentGraph graph;
        PagesGui gui;
        ReadyForInstallationPage *page = nullptr;
    };

private slots:
    void initTestCase()
    {
        rejectUnansweredBoxes();
    }

    void byMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("installing");
        QTest::addColumn<QStringList>("uninstalling");
        // Each component is written as a name followed by its attributes. C is not checked and
        // must therefore be absent from the tree, while B is listed as "A/B" because of its
        // parent.
        QTest::newRow("installer") << int(ComponentGraph::Installer) << false
            << QStringList { "A checked", "B parent=A checked", "C" } << "&Install"
            << "You are installing" << QStringList { "A", "A/B" } << QStringList();
        QTest::newRow("offline installer") << int(ComponentGraph::Installer) << true
            << QStringList { "A checked" } << "Create Offline Installer"
            << "You are including following packages" << QStringList { "A" } << QStringList();
        // A is checked but not installed, B is installed but not checked, so one is added and the
        // other removed and both trees show.
        QTest::newRow("package manager") << int(ComponentGraph::PackageManager) << false
            << QStringList { "A checked", "B installed=1.0" } << "U&pdate"
            << "You are installing" << QStringList { "A" } << QStringList { "B" };
        // The empty heading belongs to the empty install list: the install part must then be
        // hidden, and byMode() does not read its heading.
        QTest::newRow("package manager, only removal") << int(ComponentGraph::PackageManager) << false
            << QStringList { "B installed=1.0" } << "U&pdate" << QString()
            << QStringList() << QStringList { "B" };
        // A is installed as 1.0 and offered as 2.0, so it appears on the install side under the
        // updating heading and nothing is listed for removal.
        QTest::newRow("updater") << int(ComponentGraph::Updater) << false
            << QStringList { "A installed=1.0 version=2.0 checked" } << "U&pdate"
            << "You are updating" << QStringList { "A" } << QStringList();
    }

    void byMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, offline);
        QFETCH(QStringList, components);
        QFETCH(QString, commit);
        QFETCH(QString, heading);
        QFETCH(QStringList, installing);
        QFETCH(QStringList, uninstalling);
        Summary summary(ComponentGraph::Mode(mode), components);
        // The texts are read after entering the page, so the switch to the offline generator has
        // to come before enter().
        if (offline)
            summary.graph.core->setOfflineGenerator();
        summary.enter();

        QCOMPARE(summary.gui.button(QWizard::CommitButton)->text(), commit);
        QVERIFY(summary.gui.button(QWizard::CommitButton)->isEnabled());
        QVERIFY(summary.page->isComplete());
        auto *install = summary.child<QWidget>("InstallComponentsWidget");
        QCOMPARE(install->isVisible(), !installing.isEmpty());
        if (!installing.isEmpty()) {
            QCOMPARE(summary.child<QLabel>("InstallMsgLabel")->text(), heading);
            QCOMPARE(names(summary.child<QTreeView>("InstallComponentsTreeview")), installing);
        }
        auto *uninstall = summary.child<QWidget>("UninstallComponentsWidget");
        QCOMPARE(uninstall->isVisible(), !uninstalling.isEmpty());
        if (!uninstalling.isEmpty())
            QCOMPARE(names(summary.child<QTreeView>("UninstallComponentsTreeview")), uninstalling);
        QVERIFY(!summary.child<QLabel>("RemoveAllMsgLabel")->isVisible());
        // This check retries while events are processed, so the space display may appear a little
        // after the page itself.
        QTRY_VERIFY(summary.page->findChild<QWidget *>("SpaceItem")->isVisible());
        // The file name does not contain the row's name, so just one row takes the picture; others
        // would use the same name again.
        if (mode == ComponentGraph::Installer && !offline)
            saveScreenshot(&summary.gui, "ready-for-installation-page");

        // Back restores the wizard's own commit text.
        summary.gui.back();
        QCOMPARE(summary.gui.button(QWizard::CommitButton)->text(),
            summary.gui.defaultButtonText(QWizard::CommitButton));
    }

    void uninstaller()
    {
        // No byte is free on the disk, yet the commit button is expected to be enabled below:
        // removing must not depend on free space.
        Summary summary(ComponentGraph::Installer, { "A checked" }, 0);
        summary.enter();
        summary.gui.back();
        // The earlier entering made the space widget; the uninstaller hides it.
        summary.graph.core->setUninstaller();
        // The spy is created after the set-up and the first visit, so that recalculations done
        // there are not counted. Entering as uninstaller must add none.
        QSignalSpy recalculated(summary.graph.core.get(), &PackageManagerCore::componentsRecalculated);
        summary.enter();
        QCOMPARE(summary.gui.button(QWizard::CommitButton)->text(), QString("U&ninstall"));
        QVERIFY(summary.gui.button(QWizard::CommitButton)->isEnabled());
        QCOMPARE(recalculated.count(), 0);
        auto *message = summary.child<QLabel>("RemoveAllMsgLabel");
        QVERIFY(message->isVisible());
        QVERIFY2(message->text().contains("The program directory /opt/foo will be deleted completely"),
            qPrintable(message->text()));
        QVERIFY(message->text().startsWith("All required information is now available to begin removing Foo"));
        QVERIFY(!summary.child<QWidget>("InstallComponentsWidget")->isVisible());
        QVERIFY(!summary.page->findChild<QWidget *>("SpaceItem")->isVisible());
    }

    void notEnoughSpace()
    {
        // The size is given in bytes. 20 GiB are needed with 1 GiB free on a disk of 1000 GiB, so
        // what is short is the free space and not the total size.
        Summary summary(ComponentGraph::Installer, { QString("A checked UncompressedSize=%1").arg(20 * GiB) },
            GiB);
        summary.enter();
        QVERIFY(!summary.page->isComplete());
        QVERIFY(!summary.gui.button(QWizard::CommitButton)->isEnabled());
        // The warning is looked up first and checked for null, then waited for, since it may
        // become visible only after the page was entered.
        auto *warning = summary.page->findChild<LabelWithPixmap *>("SpaceWarning");
        QVERIFY(warning);
        QTRY_VERIFY(warning->isVisible());
        QCOMPARE(warning->findChild<QLabel *>("LabelText")->text(),
            QString("There is not enough disk space for the installation"));
        saveScreenshot(&summary.gui, "ready-for-installation-page-no-space");
    }

    void failedCalculation()
    {
        // The graph has no component called Missing, so the dependency of A cannot be resolved and
        // the page must not let the user commit.
        Summary summary(ComponentGraph::Installer, { "A checked deps=Missing" });
        summary.enter();
        QVERIFY(!summary.page->isComplete());
        QVERIFY(!summary.gui.button(QWizard::CommitButton)->isEnabled());
    }

    // Header 25 pixels high with nine rows of 20: 205.
    void treeHeight()
    {
        // Three top-level items with two children each give 3 + 6 = 9 rows, which all count only
        // when the tree is fully expanded.
        Summary summary(ComponentGraph::Installer, { "A checked", "A1 parent=A checked",
            "A2 parent=A checked", "B checked", "B1 parent=B checked", "B2 parent=B checked",
            "C checked", "C1 parent=C checked", "C2 parent=C checked" });
        summary.enter();
        auto *tree = summary.child<QTreeView>("InstallComponentsTreeview");
        // The heights are measured in the live view because they depend on style and font. The
        // comparison below leaves no room for anything besides header and rows, such as a frame or
        // a spare row.
        const int header = tree->header()->height();
        const int row = tree->visualRect(tree->model()->index(0, 0)).height();
        // visualRect() gives an empty rectangle for an item that is not shown, and with a row
        // height of 0 the comparison would say nothing about the rows.
        QVERIFY(row > 0);
        QCOMPARE(tree->height(), header + 9 * row);
    }
};

QTEST_MAIN(tst_ReadyForInstallationPage)

#include "tst_readyforinstallationpage.moc"
