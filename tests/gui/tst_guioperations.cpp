/*
 * Exercises the calls scripts make on the window object they know as gui: finding pages and
 * buttons, clicking, relabelling, filling lists and hiding pages. A ComponentGraph supplies a core
 * in the wanted mode, and TestGui gets pages by id and object name, so navigation runs without an
 * installation. clickButton() leaves its click pending until the event loop runs, which is why
 * results are awaited and why a page change or a deleted button in between matters.
 */
#include "packagemanagercore.h"
#include "packagemanagergui.h"

#include "componentgraph.h"
#include "logrecorder.h"
#include "wizardfixture.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>

using namespace Tessel;

namespace {

// Scripts rely on these object names: a page's callback is its name followed by Callback, as in
// IntroductionPageCallback.
const QMap<int, QString> &pages()
{
    static const QMap<int, QString> pages {
        { PackageManagerCore::Introduction, "IntroductionPage" },
        { PackageManagerCore::TargetDirectory, "TargetDirectoryPage" },
        { PackageManagerCore::ReadyForInstallation, "ReadyForInstallationPage" },
        { PackageManagerCore::InstallationFinished, "FinishedPage" },
    };
    return pages;
}

} // namespace

// What control scripts and component scripts do to the window through "gui".
class tst_GuiOperations : public QObject
{
    Q_OBJECT

private slots:
    // Callbacks that press Next walk the window to its last page.
    void controlScriptWalks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.addPages(pages());
        QFile script(dir.filePath("control.qs"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The callbacks use three forms of clickButton(): a button constant, the same with a delay
        // of 20, and an object name. 0x6000 is the page whose new label is checked below as
        // ReadyForInstallation; if 0x8000 were not the page named FinishedPage, the last click
        // would not happen and the walk would stop there.
        script.write("function Controller() {}\n"
                     "Controller.prototype.IntroductionPageCallback = function() {"
                     " gui.clickButton(buttons.NextButton); }\n"
                     "Controller.prototype.TargetDirectoryPageCallback = function() {"
                     " gui.setWizardPageButtonText(0x6000, buttons.NextButton, 'Go');"
                     " gui.clickButton(buttons.NextButton, 20); }\n"
                     "Controller.prototype.ReadyForInstallationPageCallback = function() {"
                     " if (gui.pageByObjectName('FinishedPage') === gui.pageById(0x8000))"
                     " gui.clickButton('NamedNext'); }\n");
        script.close();
        // Has to be named before the third callback looks it up. The script is loaded before
        // show(), so that the first page's callback is there when that page is entered.
        gui.button(QWizard::NextButton)->setObjectName("NamedNext");
        gui.loadControlScript(script.fileName());
        gui.show();
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::InstallationFinished));
        QCOMPARE(gui.page(PackageManagerCore::ReadyForInstallation)->buttonText(QWizard::NextButton),
            QString("Go"));
    }

    // A click asked for on one page is not delivered on the next: after a run the
    // wizard goes on by itself, and a Next meant for the progress page would press
    // Next on the finished page (the maintenance tool's Restart).
    void pendingClickStaysWithItsPage()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.addPages(pages());
        gui.show();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::Introduction));
        // next() moves the window without pressing the button, so the spy counts delivered clicks
        // alone. The first request was made on Introduction and must lapse once TargetDirectory is
        // current; the second, made there, takes the window to ReadyForInstallation. The count is
        // therefore 1, and 2 would mean that the stale click went through.
        QSignalSpy clicked(gui.button(QWizard::NextButton), &QAbstractButton::clicked);
        gui.clickButton(QWizard::NextButton);
        gui.next();
        // Delivered after the first one: once it moved on, the first has had its turn.
        gui.clickButton(QWizard::NextButton);
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(clicked.count(), 1);
    }

    // The package manager and the updater finish with their Cancel button.
    void finishButtonMapping_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("uninstaller");
        QTest::addColumn<int>("pressed");
        QTest::newRow("installer") << int(ComponentGraph::Installer) << false << int(QWizard::FinishButton);
        QTest::newRow("uninstaller") << int(ComponentGraph::PackageManager) << true << int(QWizard::FinishButton);
        QTest::newRow("package manager") << int(ComponentGraph::PackageManager) << false << int(QWizard::CancelButton);
        QTest::newRow("updater") << int(ComponentGraph::Updater) << false << int(QWizard::CancelButton);
    }

    void finishButtonMapping()
    {
        QFETCH(int, mode);
        QFETCH(bool, uninstaller);
        QFETCH(int, pressed);
        ComponentGraph graph(ComponentGraph::Mode(mode), {});
        if (uninstaller)
            graph.core->setUninstaller();
        TestGui gui(graph.core.get());
        gui.addPages({ { PackageManagerCore::ReadyForInstallation, "ReadyForInstallationPage" },
            { PackageManagerCore::InstallationFinished, "FinishedPage" } });
        gui.setStartId(PackageManagerCore::InstallationFinished);
        gui.show();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::InstallationFinished));
        QAbstractButton *expected = gui.button(QWizard::WizardButton(pressed));
        // Disabling the mapped button must make the query about Finish answer false, which shows
        // that the query is redirected as well as the click. It has to be enabled again, since a
        // disabled button would ignore the click requested below.
        expected->setEnabled(false);
        QVERIFY(!gui.isButtonEnabled(QWizard::FinishButton));
        expected->setEnabled(true);
        QVERIFY(gui.isButtonEnabled(QWizard::FinishButton));
        QSignalSpy clicked(expected, &QAbstractButton::clicked);
        gui.clickButton(QWizard::FinishButton);
        QTRY_COMPARE(clicked.count(), 1);
    }

    // A pending click goes with its button; missing pages, buttons and
    // unsupported objects are logged and change nothing.
    void missingTargets()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.addPages(pages());
        gui.show();

        QPointer<QPushButton> onPage = new QPushButton(gui.page(PackageManagerCore::TargetDirectory));
        onPage->setObjectName("PageButton");
        gui.clickButton(QString("PageButton"), 20);
        // The click is due after 20 ms, but its button is gone by then; the 50 ms wait lets that
        // moment pass, and getting through it is the check.
        delete onPage;
        QTest::qWait(50);

        LogRecorder log;
        QCOMPARE(gui.pageByObjectName("NoSuchPage"), nullptr);
        QCOMPARE(gui.pageWidgetByObjectName("NoSuchPage"), nullptr);
        // Two failed lookups add up to three lines, so a change in how often either of them logs
        // shows up here.
        QCOMPARE(log.lines().filter("No page found for object name").size(), 3);
        QCOMPARE(gui.pageWidgetByObjectName("FinishedPage"), gui.page(PackageManagerCore::InstallationFinished));

        gui.clickButton(QString("NoSuchButton"));
        QVERIFY(log.lines().contains("Button with objectname:  \"NoSuchButton\" not found!"));
        QVERIFY(!gui.isButtonEnabled(42));
        // Both filters must hit the same line, and just once; 42 is no value of
        // QWizard::WizardButton.
        QVERIFY2(log.lines().filter("unknown button").filter("not found!").size() == 1,
            qPrintable(log.lines().join('\n')));

        QLineEdit edit;
        gui.setTextItems(&edit, { "a" });
        QVERIFY2(log.lines().filter("Cannot set text items on object of type").filter("QLineEdit").size() == 1,
            qPrintable(log.lines().join('\n')));
        QComboBox combo;
        QListView view;
        gui.setTextItems(&combo, { "a", "b" });
        gui.setTextItems(&view, { "c" });
        QCOMPARE(combo.count(), 2);
        QCOMPARE(combo.itemText(1), QString("b"));
        // A new list view has no model, so reading through model() works because setTextItems()
        // gave it one.
        QCOMPARE(view.model()->index(0, 0).data().toString(), QString("c"));
    }

    // A hidden page comes back as the same object; nothing comes back for an id
    // that was never hidden.
    void pageVisibility()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.addPages(pages());
        QWizardPage *target = gui.page(PackageManagerCore::TargetDirectory);
        gui.wizardPageVisibilityChangeRequested(false, PackageManagerCore::TargetDirectory);
        QCOMPARE(gui.page(PackageManagerCore::TargetDirectory), nullptr);
        // Hiding a page twice must not lose the kept one: the first object still has to come back,
        // which the pointer comparison below checks.
        gui.wizardPageVisibilityChangeRequested(false, PackageManagerCore::TargetDirectory);
        gui.wizardPageVisibilityChangeRequested(true, PackageManagerCore::TargetDirectory);
        QCOMPARE(gui.page(PackageManagerCore::TargetDirectory), target);
        // LicenseCheck is not among pages(), so there is nothing stored to bring back.
        gui.wizardPageVisibilityChangeRequested(true, PackageManagerCore::LicenseCheck);
        QCOMPARE(gui.page(PackageManagerCore::LicenseCheck), nullptr);
        // Hidden at the end: the window still deletes it.
        QPointer<QWizardPage> watched = target;
        gui.wizardPageVisibilityChangeRequested(false, PackageManagerCore::TargetDirectory);
        // Hiding takes the page out of the wizard without deleting it, so the pointer is still
        // set.
        QVERIFY(watched);
    }
};

QTEST_MAIN(tst_GuiOperations)

#include "tst_guioperations.moc"
