/*
 * Exercises the wizard page base class against a real core: coloured titles, pixmaps, the choice
 * of the next page, the page list, placing widgets by name, and completeness. Each test builds its
 * own ComponentGraph, and its pages take that graph's core. Tests that depend on configuration
 * write a small config.xml to a temporary directory, parse it and assign the result to the core's
 * settings before they create the pages concerned. Pages that need a wizard around them are put
 * into a TestGui; the others are tested standing alone.
 */
#include "component.h"
#include "packagemanagercore.h"
#include "packagemanagerpage.h"
#include "settings.h"

#include "componentgraph.h"
#include "wizardfixture.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Tessel;

namespace {

// Writes folder/<name>/license.txt and loads it into the component as a licence, so "L" gets one
// licence under the key "L-L". QVERIFY returns from the function it stands in, so a failure here
// ends this helper and is recorded, while the calling test runs on.
void addLicence(Component *component, const QString &folder)
{
    const QString name = component->name();
    QVERIFY(QDir().mkpath(folder + '/' + name));
    QFile file(folder + '/' + name + "/license.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("text");
    // Closing flushes the text to disk before the licence is loaded from there.
    file.close();
    component->setLocalTempPath(folder);
    component->loadLicenses(folder + '/' + name + '/',
        QHash<QString, QVariant> { { "L-" + name,
            QVariantMap { { "file", "license.txt" }, { "priority", "0" } } } });
}

// The file format follows from the path's suffix. A false result means the file could not be
// written, so callers wrap the call in QVERIFY.
bool writeImage(const QString &path, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size and a format starts with uninitialised pixels, hence the fill.
    image.fill(Qt::darkCyan);
    return image.save(path);
}

// Counts the focus a widget receives.
class FocusWatch : public QObject
{
public:
    int focusIns = 0;

protected:
    // The base class returns false, so the watched widget still receives the event; returning true
    // here would swallow it and change what is being tested.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn)
            ++focusIns;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus "_data" supplies
// its rows.
class tst_PackageManagerPage : public QObject
{
    Q_OBJECT

private slots:
    void coloredTitles()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TracePage plain(graph.core.get(), QStringLiteral("PlainPage"));
        plain.setColoredTitle(QStringLiteral("Install %1 now"));
        // With no title colour configured the colour attribute stays empty, but the font tag is
        // still there. The %1 in the text has to come out untouched; filling in colour and text
        // with chained arg() calls could replace it.
        QCOMPARE(plain.title(), QString("<font color=\"\">Install %1 now</font>"));

        QTemporaryDir dir;
        QFile config(dir.filePath("config.xml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<Installer><Name>Foo</Name><Version>1.0</Version>"
                     "<TitleColor>#123456</TitleColor></Installer>");
        config.close();
        // settings() gives a reference, so the assignment replaces the configuration inside the
        // core. The page that should show the colour is created afterwards.
        graph.core->settings() = Settings::fromFileAndPrefix(config.fileName(), dir.path());
        TracePage colored(graph.core.get(), QStringLiteral("ColoredPage"));
        colored.setColoredTitle(QStringLiteral("Install %1 now"));
        colored.setColoredSubTitle(QStringLiteral("100%"));
        QCOMPARE(colored.title(), QString("<font color=\"#123456\">Install %1 now</font>"));
        QCOMPARE(colored.subTitle(), QString("<font color=\"#123456\">100%</font>"));
    }

    // Watermark, banner and logo come from the installer values; only the
    // banner is scaled, and to the configured default width when there is one.
    void pixmaps()
    {
        QTemporaryDir dir;
        QVERIFY(writeImage(dir.filePath("banner.png"), QSize(100, 20)));
        QVERIFY(writeImage(dir.filePath("logo.png"), QSize(40, 40)));
        QVERIFY(writeImage(dir.filePath("mark.png"), QSize(30, 90)));
        QFile config(dir.filePath("config.xml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<Installer><Name>Foo</Name><Version>1.0</Version>"
                     "<WizardDefaultWidth>400</WizardDefaultWidth>"
                     "<WizardShowPageList>false</WizardShowPageList></Installer>");
        config.close();
        ComponentGraph graph(ComponentGraph::Installer, {});
        graph.core->settings() = Settings::fromFileAndPrefix(config.fileName(), dir.path());
        graph.core->setValue("Banner", dir.filePath("banner.png"));
        graph.core->setValue("Logo", dir.filePath("logo.png"));
        graph.core->setValue("Watermark", dir.filePath("mark.png"));

        TracePage page(graph.core.get(), QStringLiteral("SomePage"));
        // The banner is 100 by 20 and the configured width is 400, a factor of 4, so its height
        // grows from 20 to 80 and the proportions hold.
        QCOMPARE(page.pixmap(QWizard::BannerPixmap).size(), QSize(400, 80));
        QCOMPARE(page.pixmap(QWizard::LogoPixmap).size(), QSize(40, 40));
        QCOMPARE(page.pixmap(QWizard::WatermarkPixmap).size(), QSize(30, 90));
        QCOMPARE(page.wizardPixmap("Logo").size(), QSize(40, 40));

        // The value changes after the page was built, so this also shows that wizardPixmap looks
        // the value up when called. A path without a file yields a null pixmap.
        graph.core->setValue("Banner", dir.filePath("missing.png"));
        QVERIFY(page.wizardPixmap("Banner").isNull());
    }

    // The numbers are page ids in a QWizard, which by default moves to the next higher id. The
    // request under test comes from 0x3000, and 0x4000 is the licence page that may be skipped.
    void nextId_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<bool>("licence");
        QTest::addColumn<int>("expected");
        const QList<int> all { 0x1000, 0x2000, 0x3000, 0x4000, 0x6000, 0x7000 };
        QTest::newRow("no licence: on to the summary")
            << int(ComponentGraph::Installer) << all << false << 0x6000;
        QTest::newRow("a licence: the licence page")
            << int(ComponentGraph::Installer) << all << true << 0x4000;
        // Skipping 0x4000 leaves no later page here, and -1 is how QWizard says that there is no
        // next page.
        QTest::newRow("licence page last, no licence: the end")
            << int(ComponentGraph::Installer) << QList<int>({ 0x1000, 0x3000, 0x4000 })
            << false << -1;
        QTest::newRow("the uninstaller never sees it")
            << int(ComponentGraph::PackageManager) << all << true << 0x6000;
    }

    // From the component selection; the selection is calculated anew on every
    // request, so a change made since shows.
    void nextId()
    {
        QFETCH(int, mode);
        QFETCH(QList<int>, pages);
        QFETCH(bool, licence);
        QFETCH(int, expected);
        QTemporaryDir dir;
        // A is selected from the start and L is not. L gets its licence in every row, so what
        // decides the outcome is whether L is selected.
        ComponentGraph graph(ComponentGraph::Mode(mode), { "A checked", "L" });
        const bool uninstaller = mode == int(ComponentGraph::PackageManager);
        if (uninstaller)
            graph.core->setUninstaller();
        addLicence(graph["L"], dir.path());

        TestGui gui(graph.core.get());
        for (int id : pages)
            gui.setPage(id, new TracePage(graph.core.get(), QStringLiteral("Page%1").arg(id)));
        auto *selection = static_cast<PackageManagerPage *>(gui.page(0x3000));
        // Asked once before the selection changes, so that a result kept from this call would be
        // caught by the second request below.
        QVERIFY(selection->nextId() != 0x4000);

        // Created after the first request, so the calculation made for that one is not counted.
        QSignalSpy calculations(graph.core.get(),
            &PackageManagerCore::finishedCalculateComponentsToInstall);
        if (licence)
            graph["L"]->setCheckState(Qt::Checked);
        QCOMPARE(selection->nextId(), expected);
        // An installer must have recalculated at least once, an uninstaller not at all.
        QCOMPARE(calculations.isEmpty(), uninstaller);
        // Not at the licence page: the toolkit's order.
        QCOMPARE(static_cast<PackageManagerPage *>(gui.page(0x1000))->nextId(), pages.at(1));
    }

    void showOnPageList()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        QTemporaryDir dir;
        QFile config(dir.filePath("config.xml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<Installer><Name>Foo</Name><Version>1.0</Version>"
                     "<WizardShowPageList>true</WizardShowPageList></Installer>");
        config.close();
        graph.core->settings() = Settings::fromFileAndPrefix(config.fileName(), dir.path());
        TestGui gui(graph.core.get());
        gui.addPages({ { 0x1000, "IntroductionPage" }, { 0x2000, "TargetDirectoryPage" } });
        auto *page = static_cast<PackageManagerPage *>(gui.page(0x2000));
        auto *list = gui.findChild<QListWidget *>("PageListWidget");
        QVERIFY(list);
        // Fills the list for the first time; the later changes are expected to reach it without
        // another call.
        gui.updatePageListWidget();
        QCOMPARE(list->count(), 2);

        QSignalSpy changed(page, &PackageManagerPage::showOnPageListChanged);
        // A page is listed by default, so setting true again changes nothing and must not emit the
        // signal.
        page->setShowOnPageList(true);
        QCOMPARE(changed.count(), 0);
        page->setShowOnPageList(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(), QString("Introduction"));
        page->setShowOnPageList(true);
        QCOMPARE(list->count(), 2);
    }

    void insertAndFindWidgets()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TracePage page(graph.core.get(), QStringLiteral("SomePage"));
        auto *layout = new QVBoxLayout(&page);
        auto *first = new QLabel("first");
        first->setObjectName("First");
        auto *last = new QLabel("last");
        layout->addWidget(first);
        layout->addWidget(last);
        // The grid sits in a nested widget: findWidget has to look below the page's direct
        // children, while insertWidget must leave a layout of this kind alone.
        auto *boxHolder = new QWidget;
        auto *grid = new QGridLayout(boxHolder);
        auto *inGrid = new QLabel("in grid");
        inGrid->setObjectName("InGrid");
        grid->addWidget(inGrid, 0, 0);
        layout->addWidget(boxHolder);

        QCOMPARE(page.findWidget("InGrid"), inGrid);
        QCOMPARE(page.findWidget("Nothing"), nullptr);

        // The page is the parent from the start, so it deletes the label even if no layout ever
        // takes it.
        auto *inserted = new QLabel("inserted", &page);
        // The number is an offset from the named sibling. First is at index 0, so 1 gives index 0
        // + 1 = 1, right behind it, and 0 below takes its place and pushes it to 1.
        page.insertWidget(inserted, "First", 1);
        QCOMPARE(layout->indexOf(inserted), 1);
        auto *before = new QLabel("before", &page);
        page.insertWidget(before, "First", 0);
        QCOMPARE(layout->indexOf(before), 0);
        QCOMPARE(layout->indexOf(first), 1);

        // An unknown name and a sibling inside a grid must both leave the widget unplaced, and
        // indexOf reports that as -1.
        auto *nowhere = new QLabel("nowhere", &page);
        page.insertWidget(nowhere, "Nothing", 0);
        page.insertWidget(nowhere, "InGrid", 0);
        QCOMPARE(layout->indexOf(nowhere), -1);
        QCOMPARE(grid->indexOf(nowhere), -1);

        // The same widget goes in twice under one key, and after the removal no entry for it may
        // remain.
        page.m_customWidgets.insert(100, first);
        page.m_customWidgets.insert(50, last);
        page.m_customWidgets.insert(100, first);
        page.removeCustomWidget(first);
        QCOMPARE(page.m_customWidgets.values(), QList<QWidget *>({ last }));
    }

    // The page's own completeness; every change moves the focus to Next.
    void completeMovesFocus()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.addPages({ { 0x1000, "IntroductionPage" }, { 0x2000, "TargetDirectoryPage" } });
        gui.show();
        // Focus events are delivered only in an active window, so the test has to wait for that.
        QVERIFY(QTest::qWaitForWindowActive(&gui));
        auto *page = static_cast<PackageManagerPage *>(gui.currentPage());
        QAbstractButton *next = gui.button(QWizard::NextButton);
        QSignalSpy completeChanged(page, &QWizardPage::completeChanged);
        // Starting on Cancel makes the move to Next a real change of focus, which the watch can
        // count.
        gui.button(QWizard::CancelButton)->setFocus();
        // The focus reaches Next before the wizard disables it.
        FocusWatch watch;
        next->installEventFilter(&watch);
        page->setComplete(false);
        QVERIFY(!page->isComplete());
        QCOMPARE(completeChanged.count(), 1);
        QCOMPARE(watch.focusIns, 1);
        QVERIFY(!next->isEnabled());

        page->setComplete(true);
        QVERIFY(next->isEnabled());
    }
};

// The include below brings in the generated meta-object code, which is needed because a class with
// Q_OBJECT is declared in this source file.
QTEST_MAIN(tst_PackageManagerPage)

#include "tst_packagemanagerpage.moc"
