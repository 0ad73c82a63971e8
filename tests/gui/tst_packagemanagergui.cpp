/*
 * Checks the wizard window of the installer against a real engine, without running an
 * installation. A test usually builds an engine, writes a configuration for it where needed,
 * creates the window, adds pages and shows it, then acts through buttons, engine signals or a
 * control script. The results are read from the window's state, from recorded log lines and from
 * one shared trace to which pages, scripts and signal handlers append. The configuration and the
 * title have to be set before the window is created, since the tests expect it to have picked them
 * up by then.
 */
#include "errors.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"
#include "scriptengine.h"

#include "componentgraph.h"
#include "logrecorder.h"
#include "screenshot.h"
#include "wizardfixture.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenuBar>

using namespace Tessel;

namespace {

// Reachable from the control script as "recorder".
class Recorder : public QObject
{
    Q_OBJECT

public:
    // The scripts call recorder.note(), and the object is handed to the engine without a separate
    // name, so this object name has to match the one in the scripts.
    Recorder() { setObjectName(QStringLiteral("recorder")); }
    // Must be invokable to be callable from a script. It writes to the same trace as the pages,
    // which makes the order of script calls and page changes comparable.
    Q_INVOKABLE void note(const QString &text) { wizardTrace().append(text); }
};

// The ids are the ones that tests also write as numbers, such as 0x1000 for the introduction and
// 0x2000 for the target directory. QWizard walks pages by ascending id, so the order of the
// entries here does not matter.
const QMap<int, QString> &standardPages()
{
    static const QMap<int, QString> pages {
        { PackageManagerCore::Introduction, "IntroductionPage" },
        { PackageManagerCore::TargetDirectory, "TargetDirectoryPage" },
        { PackageManagerCore::ComponentSelection, "ComponentSelectionPage" },
        { PackageManagerCore::ReadyForInstallation, "ReadyForInstallationPage" },
        { PackageManagerCore::InstallationFinished, "FinishedPage" },
    };
    return pages;
}

// Turns each row's look into text so that a whole list can be compared at once: a bold, enabled
// row "Summary" gives "Summary [bold]", a greyed one "Summary [off]". A row with both marks has
// the bold one first.
QStringList itemTexts(const QListWidget *list)
{
    QStringList result;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem *item = list->item(row);
        QString text = item->text();
        if (item->font().bold())
            text += QStringLiteral(" [bold]");
        if (!(item->flags() & Qt::ItemIsEnabled))
            text += QStringLiteral(" [off]");
        result.append(text);
    }
    return result;
}

} // namespace

// In each test the engine is declared before the window, so the window is destroyed first and can
// still reach the engine while it goes. Keep that order in new tests.
class tst_PackageManagerGui : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row. The trace is
    // shared by the whole program, so without it a row would find the entries of the one before.
    void init()
    {
        wizardTrace().clear();
    }

    void windowTitleAndAbout_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::newRow("installer") << int(ComponentGraph::Installer) << QString("Foo Setup");
        QTest::newRow("package manager") << int(ComponentGraph::PackageManager)
                                         << QString("Maintain Foo");
        QTest::newRow("updater") << int(ComponentGraph::Updater) << QString("Maintain Foo");
    }

    void windowTitleAndAbout()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        ComponentGraph graph(ComponentGraph::Mode(mode), {});
        // Set before the window exists, because the window title is compared right after
        // construction and is made from this value.
        graph.core->setValue("Title", "Foo");
        TestGui gui(graph.core.get());
        QCOMPARE(gui.windowTitle(), title);
        QCOMPARE(graph.core->guiObject(), &gui);
        QVERIFY(!(gui.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(gui.testOption(QWizard::NoBackButtonOnStartPage));
        QVERIFY(gui.testOption(QWizard::NoBackButtonOnLastPage));
        QVERIFY(!gui.testOption(QWizard::NoDefaultButton));
        QCOMPARE(gui.button(QWizard::NextButton)->focusPolicy(), Qt::StrongFocus);

        QAction *about = nullptr;
        const QList<QAction *> actions = gui.findChildren<QAction *>();
        for (QAction *action : actions) {
            // Finds the action by its menu role and not by its text, so the test does not depend
            // on the wording of the menu.
            if (action->menuRole() == QAction::AboutRole)
                about = action;
        }
        QVERIFY(about);
        QSignalSpy aboutClicked(&gui, &PackageManagerGui::aboutApplicationClicked);
        about->trigger();
        QCOMPARE(aboutClicked.count(), 1);
    }

    void unregistersFromEngine()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        {
            // The inner block destroys the window while the engine lives on. The engine keeps a
            // bare pointer to the window, which would dangle if the destructor did not take it
            // back.
            TestGui gui(graph.core.get());
            QCOMPARE(graph.core->guiObject(), &gui);
        }
        QCOMPARE(graph.core->guiObject(), nullptr);
    }

    void getStyle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("style");
        QTest::newRow("Classic") << "Classic" << int(QWizard::ClassicStyle);
        QTest::newRow("Modern") << "Modern" << int(QWizard::ModernStyle);
        QTest::newRow("Mac") << "Mac" << int(QWizard::MacStyle);
        QTest::newRow("Aero") << "Aero" << int(QWizard::AeroStyle);
        // Names are compared exactly, and a name that does not match falls back to the modern
        // style, so "mac" gives the same result as "Fancy".
        QTest::newRow("letter case counts") << "mac" << int(QWizard::ModernStyle);
        QTest::newRow("unknown") << "Fancy" << int(QWizard::ModernStyle);
    }

    void getStyle()
    {
        QFETCH(QString, name);
        QFETCH(int, style);
        QCOMPARE(int(PackageManagerGui::getStyle(name)), style);

        QTemporaryDir dir;
        ComponentGraph graph(ComponentGraph::Installer, {});
        // After the direct call, the same name goes through a configuration, which shows that the
        // window really applies the style it is given there.
        QVERIFY(configure(graph.core.get(), dir.path(),
            "<WizardStyle>" + name.toUtf8() + "</WizardStyle>"));
        TestGui gui(graph.core.get());
        QCOMPARE(int(gui.wizardStyle()), style);
    }

    void styleSheet_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing file") << false;
        QTest::newRow("file") << true;
    }

    // A missing style sheet is only logged; the window is built anyway.
    void styleSheet()
    {
        QFETCH(bool, exists);
        QTemporaryDir dir;
        if (exists) {
            // The file object lives only in this block, so it is closed and its content written
            // out before the window reads it.
            QFile sheet(dir.filePath("style.qss"));
            QVERIFY(sheet.open(QIODevice::WriteOnly));
            // The byte e9 is the Latin-1 form of the accented letter and is not valid UTF-8 here.
            // Getting U+00E9 back proves that the file is read as Latin-1.
            sheet.write("QWizard { background: #e9e9e9; } /* caf\xe9 */");
        }
        ComponentGraph graph(ComponentGraph::Installer, {});
        QVERIFY(configure(graph.core.get(), dir.path(), "<StyleSheet>style.qss</StyleSheet>"));
        // The style sheet belongs to the application and outlives the window. It is reset even
        // after a failed check, or later tests would run with it.
        const auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        // Has to exist before the window, since the missing file is reported during construction.
        LogRecorder log("orvo.developer.build");
        TestGui gui(graph.core.get());
        if (exists) {
            QCOMPARE(qApp->styleSheet(), QString("QWizard { background: #e9e9e9; } /* caf\u00e9 */"));
            QVERIFY(!log.lines().contains("A style sheet file is specified, but it does not exist."));
        } else {
            QCOMPARE(qApp->styleSheet(), QString());
            QCOMPARE(log.lines(),
                QStringList({ "A style sheet file is specified, but it does not exist." }));
        }
    }

    // The list names each page by its list title, its title or its object
    // name; the current one bold, the others greyed, hidden ones left out.
    void pageList()
    {
        QTemporaryDir dir;
        QImage image(QSize(64, 48), QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(dir.filePath("background.png")));
        QVERIFY(image.save(dir.filePath("list.png")));
        ComponentGraph graph(ComponentGraph::Installer, {});
        QVERIFY(configure(graph.core.get(), dir.path(),
            "<WizardShowPageList>true</WizardShowPageList><Background>background.png</Background>"
            "<PageListPixmap>list.png</PageListPixmap>"));
        TestGui gui(graph.core.get());
        // With a page list the configured background is not given to QWizard; the window has its
        // own side widget instead. backgroundWithoutPageList checks the opposite case with the
        // same image.
        QVERIFY(gui.pixmap(QWizard::BackgroundPixmap).isNull());
        QVERIFY(gui.findChild<QWidget *>("SideWidget"));
        auto *listPixmap = gui.findChild<QLabel *>("PageListPixmapLabel");
        QVERIFY(listPixmap);
        // The label is made at least as wide as its image, here 64 pixels.
        QCOMPARE(listPixmap->minimumWidth(), 64);
        auto *list = gui.findChild<QListWidget *>("PageListWidget");
        QVERIFY(list);
        QCOMPARE(list->minimumWidth(), 200);

        gui.addPages(standardPages());
        // Added last but listed fourth, as 0x4000 lies between 0x3000 and 0x6000. The name has no
        // title to replace it, so it is cut up: both "page" and "Page" are dropped and the rest is
        // split at the capital, giving "License Check".
        gui.setPage(0x4000, new TracePage(graph.core.get(), "LicensepageCheckPage"));
        auto *titled = static_cast<PackageManagerPage *>(gui.page(0x2000));
        // Markup and outer spaces must not reach the list: this title is shown there as
        // "Installation Folder".
        titled->setColoredTitle("  Installation <b>Folder</b> ");
        // The list title wins over the object name, which would otherwise have given a text made
        // from "ReadyForInstallationPage".
        static_cast<PackageManagerPage *>(gui.page(0x6000))->setPageListTitle("Summary");
        // Six pages are set and this one is hidden, so the list below has five rows.
        static_cast<PackageManagerPage *>(gui.page(0x8000))->setShowOnPageList(false);
        gui.show();
        // The first page is entered when the window is shown, so the list is compared only after
        // that.
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        QCOMPARE(itemTexts(list), QStringList({ "Introduction [bold]", "Installation Folder [off]",
            "Component Selection [off]", "License Check [off]", "Summary [off]" }));

        gui.next();
        QCOMPARE(itemTexts(list), QStringList({ "Introduction [off]", "Installation Folder [bold]",
            "Component Selection [off]", "License Check [off]", "Summary [off]" }));
        QCOMPARE(list->item(1)->sizeHint().height(), 30);
        saveScreenshot(&gui, QStringLiteral("wizard-page-list"));
    }

    // The same background setting as in pageList, but with the list turned off: the image goes to
    // QWizard in its full size, and neither the side widget nor a list is created.
    void backgroundWithoutPageList()
    {
        QTemporaryDir dir;
        QImage image(QSize(64, 48), QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QVERIFY(image.save(dir.filePath("background.png")));
        ComponentGraph graph(ComponentGraph::Installer, {});
        QVERIFY(configure(graph.core.get(), dir.path(),
            "<WizardShowPageList>false</WizardShowPageList><Background>background.png</Background>"));
        TestGui gui(graph.core.get());
        QCOMPARE(gui.pixmap(QWizard::BackgroundPixmap).size(), QSize(64, 48));
        QVERIFY(!gui.findChild<QWidget *>("SideWidget"));
        QVERIFY(!gui.findChild<QListWidget *>());
    }

    // Left page first, then the entered page, then the control script, then
    // the window's and the engine's signals; the list already shows the new
    // page when it reports itself entered.
    void pageChangeOrder()
    {
        QTemporaryDir dir;
        QFile script(dir.filePath("control.qs"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // A callback is found by the page's object name followed by "Callback".
        // ComponentSelectionPage has none here, which leads to the log line checked at the end.
        script.write("function Controller() {}\n"
                     "Controller.prototype.IntroductionPageCallback = function() {"
                     " recorder.note('IntroductionPageCallback'); return true; }\n"
                     "Controller.prototype.TargetDirectoryPageCallback = function() {"
                     " recorder.note('TargetDirectoryPageCallback'); return true; }\n");
        // Closing writes the buffered text to disk, so the engine reads the complete script.
        script.close();
        ComponentGraph graph(ComponentGraph::Installer, {});
        QVERIFY(configure(graph.core.get(), dir.path(), "<WizardShowPageList>true</WizardShowPageList>"));
        Recorder recorder;
        // Must happen before the window is shown: the introduction's callback already uses the
        // recorder when the first page is entered.
        graph.core->controlScriptEngine()->addToGlobalObject(&recorder);

        TestGui gui(graph.core.get());
        gui.addPages(standardPages());
        auto *list = gui.findChild<QListWidget *>("PageListWidget");
        QStringList listAtEntered;
        // Takes a copy of the list at the moment the page reports itself entered. Looking at the
        // list after next() would not show whether it was updated before or after that signal.
        connect(static_cast<PackageManagerPage *>(gui.page(0x2000)), &PackageManagerPage::entered,
            this, [&] { listAtEntered = itemTexts(list); });
        connect(&gui, &PackageManagerGui::currentPageChanged, this, [](int oldId, int newId) {
            // Ids are written in base 16 to read like the page numbers: 0x2000 becomes "2000".
            wizardTrace().append(QStringLiteral("window %1 -> %2").arg(oldId, 0, 16).arg(newId, 0, 16));
        });
        connect(graph.core.get(), &PackageManagerCore::currentPageChanged, this, [](int page) {
            wizardTrace().append(QStringLiteral("engine %1").arg(page, 0, 16));
        });
        {
            LogRecorder log("orvo.installer.installlog");
            // Loaded before the window is shown, or the callback for the first page would be
            // missed.
            gui.loadControlScript(script.fileName());
            QCOMPARE(log.lines(), QStringList({ "Loaded control script \"" + script.fileName() + "\"" }));
        }

        LogRecorder developer("orvo.developer.build");
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        gui.next();
        gui.next();
        // The three page changes in one list. For each, the old page's leaving and left come
        // first, then the new page's entering and entered, its callback if the script has one, and
        // last the two signals. The first change has no page to leave.
        QCOMPARE(wizardTrace(), QStringList({
            "IntroductionPage entering", "IntroductionPage entered", "IntroductionPageCallback",
            "window -1 -> 1000", "engine 1000",
            "IntroductionPage leaving", "IntroductionPage left",
            "TargetDirectoryPage entering", "TargetDirectoryPage entered",
            "TargetDirectoryPageCallback", "window 1000 -> 2000", "engine 2000",
            "TargetDirectoryPage leaving", "TargetDirectoryPage left",
            "ComponentSelectionPage entering", "ComponentSelectionPage entered",
            "window 2000 -> 3000", "engine 3000" }));
        // Row 1 is the target directory. It is already bold in the copy taken during the entered
        // signal.
        QCOMPARE(listAtEntered.at(1), QString("Target Directory [bold]"));
        QCOMPARE(developer.lines().filter("does not exist."),
            QStringList({ "Control script callback \"ComponentSelectionPageCallback\" does not exist." }));
    }

    // Without a control script nothing is called and nothing logged. A script
    // that throws ends the run with 1: nobody would press its buttons.
    void controlScriptFailures()
    {
        QTemporaryDir dir;
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.addPages(standardPages());
        {
            LogRecorder log;
            gui.show();
            QVERIFY(QTest::qWaitForWindowExposed(&gui));
            QVERIFY(log.lines().filter("Control script").isEmpty());
        }
        QFile script(dir.filePath("control.qs"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("function Controller() {}\n"
                     "Controller.prototype.TargetDirectoryPageCallback = function() {"
                     " throw new Error('broken callback'); }\n");
        script.close();
        // A missing script is reported by an exception, and the window stays usable: the next line
        // loads another script into it.
        QVERIFY_THROWS_EXCEPTION(Tessel::Error, gui.loadControlScript(dir.filePath("missing.qs")));
        // Loaded while the introduction is already showing, so the first callback to run is the
        // one that throws, on the way to the target directory.
        gui.loadControlScript(script.fileName());
        LogRecorder log;
        QSignalSpy changed(&gui, &PackageManagerGui::currentPageChanged);
        gui.next();
        // The exception does not stop the page change; its signal is still sent once.
        QCOMPARE(changed.count(), 1);
        QVERIFY2(log.lines().filter("broken callback").size() == 1, qPrintable(log.lines().join('\n')));
        QVERIFY2(log.lines().contains("The control script failed; the run ends."),
            qPrintable(log.lines().join('\n')));
        // Goes on to the component selection, for which the script has no callback. Normally that
        // would be logged, as in pageChangeOrder; after the failure the script is no longer
        // consulted.
        gui.next();
        QVERIFY2(log.lines().filter("does not exist.").isEmpty(), qPrintable(log.lines().join('\n')));

        QEventLoop loop;
        // Keeps a missing exit from hanging the test. It ends the loop with -1 after ten seconds,
        // which cannot be mistaken for the expected 1.
        QTimer::singleShot(10000, &loop, [&loop] { loop.exit(-1); });
        // The exit asked for after the script error is still pending here and takes effect once an
        // event loop runs, so its code 1 comes back from this local loop.
        QCOMPARE(loop.exec(), 1);
    }

    void cancel_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("interruptible");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("byClosing");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("outcome");
        const int installer = int(ComponentGraph::Installer);
        const int manager = int(ComponentGraph::PackageManager);
        const int updater = int(ComponentGraph::Updater);
        // Not a mode of the graph. cancel() takes a negative value as a package manager that is
        // then switched to uninstaller.
        const int uninstaller = -1;
        const int running = PackageManagerCore::Running;
        // An empty question means that the window must close without asking.
        QTest::newRow("introduction closes at once")
            << installer << 0x1000 << false << running << true << false << QString() << "closed";
        QTest::newRow("finished page closes at once")
            << manager << 0x8000 << false << running << true << false << QString() << "closed";
        QTest::newRow("installer asks to quit")
            << installer << 0x2000 << false << running << true << false
            << "Do you want to quit the installer application?" << "closed";
        QTest::newRow("uninstaller asks to quit")
            << uninstaller << 0x2000 << false << running << true << false
            << "Do you want to quit the uninstaller application?" << "closed";
        QTest::newRow("package manager asks to quit")
            << manager << 0x2000 << false << running << true << false
            << "Do you want to quit the maintenance application?" << "closed";
        QTest::newRow("updater asks to quit")
            << updater << 0x2000 << false << running << true << false
            << "Do you want to quit the maintenance application?" << "closed";
        QTest::newRow("no keeps the window")
            << installer << 0x2000 << false << running << false << false
            << "Do you want to quit the installer application?" << "open";
        // Interrupting takes both an interruptible page and the status Running. The window then
        // stays open and only sends its signal, so that the run can stop by itself.
        QTest::newRow("a running installation is interrupted")
            << installer << 0x7000 << true << running << true << false
            << "Do you want to cancel the installation process?" << "interrupted";
        QTest::newRow("a running removal is interrupted")
            << uninstaller << 0x7000 << true << running << true << false
            << "Do you want to cancel the removal process?" << "interrupted";
        QTest::newRow("closing the window interrupts the run too")
            << installer << 0x7000 << true << running << true << true
            << "Do you want to cancel the installation process?" << "interrupted";
        QTest::newRow("closing the window, answered no")
            << installer << 0x7000 << true << running << false << true
            << "Do you want to cancel the installation process?" << "open";
        // The page still calls itself interruptible, but the status is no longer Running, so there
        // is nothing to interrupt and the user is asked about quitting.
        QTest::newRow("after a failure it quits")
            << installer << 0x7000 << true << int(PackageManagerCore::Failure) << true << false
            << "Do you want to quit the installer application?" << "closed";
        QTest::newRow("after a cancel it quits")
            << manager << 0x7000 << true << int(PackageManagerCore::Canceled) << true << true
            << "Do you want to quit the maintenance application?" << "closed";
    }

    void cancel()
    {
        QFETCH(int, mode);
        QFETCH(int, page);
        QFETCH(bool, interruptible);
        QFETCH(int, status);
        QFETCH(bool, yes);
        QFETCH(bool, byClosing);
        QFETCH(QString, question);
        QFETCH(QString, outcome);
        ComponentGraph graph(mode < 0 ? ComponentGraph::PackageManager : ComponentGraph::Mode(mode), {});
        PackageManagerCore *core = graph.core.get();
        if (mode < 0)
            core->setUninstaller();
        core->setValue("Title", "Foo");
        // Set so that its clearing can be seen in the rows where the window closes without a
        // question.
        core->setNeedsHardRestart(true);
        // Answers the question without a person; a real message box would block the test. The
        // handler is shared by all rows, so each row sets its own answer anew.
        MessageBoxHandler::instance()->setAutomaticAnswer("cancelInstallation",
            yes ? QMessageBox::Yes : QMessageBox::No);

        TestGui gui(core);
        // The only page of the window, so QWizard starts on it whatever its id is.
        gui.setPage(page, new TracePage(core, "SomePage", interruptible));
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        QCOMPARE(gui.currentId(), page);
        // Set after the page has been shown, so that nothing done while it is entered can replace
        // the status the row asks for.
        PackageManagerCorePrivate::get(core)->setStatus(status);
        QSignalSpy rejected(&gui, &QDialog::rejected);
        QSignalSpy interrupted(&gui, &PackageManagerGui::interrupted);

        LogRecorder log("orvo.installer.installlog");
        if (byClosing)
            gui.close();
        else
            gui.button(QWizard::CancelButton)->click();

        const QStringList asked = log.lines().filter("cancelInstallation :");
        if (question.isEmpty()) {
            QCOMPARE(asked, QStringList());
            QVERIFY(!core->needsHardRestart());
        } else {
            QCOMPARE(asked.size(), 1);
            // Only the start is compared, since the offered buttons follow the text in the log
            // line. "Foo" comes from the title set above.
            QVERIFY2(asked.first().startsWith("cancelInstallation : Foo Question : " + question),
                qPrintable(asked.first()));
        }
        // Exactly one ending is allowed: "closed" rejects and hides the window, "interrupted"
        // sends its signal and keeps it visible, "open" does neither.
        QCOMPARE(rejected.count(), outcome == QLatin1String("closed") ? 1 : 0);
        QCOMPARE(gui.isVisible(), outcome != QLatin1String("closed"));
        QCOMPARE(interrupted.count(), outcome == QLatin1String("interrupted") ? 1 : 0);
        // Quitting and interrupting both leave the status Canceled, even when it was Failure
        // before. Answering no must leave it as the row set it.
        if (outcome != QLatin1String("open"))
            QCOMPARE(core->status(), PackageManagerCore::Canceled);
        else
            QCOMPARE(int(core->status()), status);
    }

    void finishedFlowSwitchesPage_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("automatic switch") << true;
        QTest::newRow("switch turned off") << false;
    }

    void finishedFlowSwitchesPage()
    {
        QFETCH(bool, automatic);
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.setPage(0x7000, new TracePage(graph.core.get(), "PerformInstallationPage", true));
        gui.setPage(0x8000, new TracePage(graph.core.get(), "FinishedPage"));
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        // The engine's signals are sent by hand, so no installation has to run. The switch comes
        // first because the window acts on it when the finish is handled.
        emit graph.core->setAutomatedPageSwitchEnabled(automatic);
        emit graph.core->installationFinished();
        // Queued: nothing happens before the event loop runs.
        QCOMPARE(gui.currentId(), 0x7000);
        if (automatic) {
            QTRY_COMPARE(gui.currentId(), 0x8000);
            QVERIFY(gui.button(QWizard::CancelButton)->isEnabled());
        } else {
            // Waits for the disabled button as the sign that the queued handler has run. Checking
            // the page alone would pass too early, as it has not changed before the handler runs
            // either.
            QTRY_VERIFY(!gui.button(QWizard::CancelButton)->isEnabled());
            QCOMPARE(gui.currentId(), 0x7000);
        }
    }

    // A page's wish shows the button unless a script has chosen.
    void settingsButton()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.addPages(standardPages());
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        QSignalSpy clicked(&gui, &PackageManagerGui::settingsButtonClicked);
        // The button object can be reached even while its option is off. A click on it then must
        // not be passed on as a request for the settings.
        gui.button(QWizard::CustomButton1)->click();
        QCOMPARE(clicked.count(), 0);

        gui.requestSettingsButtonByInstaller(true);
        QAbstractButton *settings = gui.button(QWizard::CustomButton1);
        QVERIFY(gui.testOption(QWizard::HaveCustomButton1));
        QCOMPARE(settings->text(), QString("&Settings"));
        QCOMPARE(settings->toolTip(),
            QString("Specify proxy settings and configure repositories for add-on components."));
        QVERIFY(settings->isVisible());
        settings->click();
        QCOMPARE(clicked.count(), 1);
        gui.setSettingsButtonEnabled(false);
        QVERIFY(!settings->isEnabled());

        // An explicit choice is stored in the engine as "0" or "1". Once it is there, a page's
        // request no longer changes anything, as the next request shows.
        gui.showSettingsButton(false);
        QCOMPARE(graph.core->value("ShowSettingsButton"), QString("0"));
        QVERIFY(!gui.testOption(QWizard::HaveCustomButton1));
        gui.requestSettingsButtonByInstaller(true);
        QVERIFY(!gui.testOption(QWizard::HaveCustomButton1));
        gui.showSettingsButton(true);
        QCOMPARE(graph.core->value("ShowSettingsButton"), QString("1"));
        QVERIFY(gui.testOption(QWizard::HaveCustomButton1));
    }

    // The window tells of a new language at once; the engine and the recorded
    // button texts follow from the event loop.
    void languageChange()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        const QString next = gui.defaultButtonText(QWizard::NextButton);
        QVERIFY(!next.isEmpty());
        // Only some of the button texts are recorded; for this button the answer is an empty
        // string.
        QCOMPARE(gui.defaultButtonText(QWizard::CustomButton1), QString());
        QSignalSpy changed(&gui, &PackageManagerGui::languageChanged);
        // Plays the part of a translation. The recorded text is still the old one, so the moment
        // at which the record is renewed can be seen.
        gui.setButtonText(QWizard::NextButton, QStringLiteral("&Weiter >"));
        QEvent event(QEvent::LanguageChange);
        // sendEvent delivers at once, so the signal has been counted when it returns, while the
        // recorded text has not changed yet.
        QCoreApplication::sendEvent(&gui, &event);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(gui.defaultButtonText(QWizard::NextButton), next);
        QTRY_COMPARE(gui.defaultButtonText(QWizard::NextButton), QString("&Weiter >"));
    }

    void buttonLayout()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TestGui gui(graph.core.get());
        gui.setOption(QWizard::HaveHelpButton);
        gui.setOption(QWizard::HaveCustomButton1);
        gui.setOption(QWizard::CancelButtonOnLeft);
        gui.setOption(QWizard::NoBackButtonOnLastPage, false);
        // The options have to be set before this call, because the order of the buttons is made
        // from them.
        gui.updateButtonLayout();
        gui.addPages(standardPages());
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        // It was turned off above and has to be on again by now, whatever the caller had set.
        QVERIFY(gui.testOption(QWizard::NoBackButtonOnLastPage));
        // Positions mean something only after the window has been shown and laid out. From left to
        // right the buttons are help, settings, cancel, next.
        const int help = gui.button(QWizard::HelpButton)->x();
        const int custom = gui.button(QWizard::CustomButton1)->x();
        const int cancel = gui.button(QWizard::CancelButton)->x();
        const int next = gui.button(QWizard::NextButton)->x();
        QVERIFY(help < custom);
        QVERIFY(custom < cancel);
        QVERIFY(cancel < next);
    }

    // The configured sizes hold from the first show; the maximum follows the
    // screen 30 ms after construction.
    void windowSizes()
    {
        QTemporaryDir dir;
        ComponentGraph graph(ComponentGraph::Installer, {});
        QVERIFY(configure(graph.core.get(), dir.path(),
            "<WizardMinimumWidth>500</WizardMinimumWidth><WizardMinimumHeight>300</WizardMinimumHeight>"
            "<WizardDefaultWidth>700</WizardDefaultWidth><WizardDefaultHeight>450</WizardDefaultHeight>"));
        TestGui gui(graph.core.get());
        gui.addPages(standardPages());
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        QCOMPARE(gui.minimumSize(), QSize(500, 300));
        QCOMPARE(gui.size(), QSize(700, 450));
        for (int id : gui.pageIds())
            QCOMPARE(gui.page(id)->subTitle(), QString(" "));
        const QRect available = gui.screen()->availableGeometry();
        // Needs the retrying check, as the maximum is set by a timer that may not have fired yet.
        QTRY_COMPARE(gui.maximumWidth(), available.width());

        // A window gone before the delay runs nothing.
        auto *gone = new TestGui(graph.core.get());
        // Deleted well within the 30 ms, while its timer would still be pending.
        delete gone;
        // Twice the delay, so a timer that still reached for the deleted window would fire inside
        // this test and not in a later one.
        QTest::qWait(60);
    }
};

// Widgets and the application's style sheet need a full QApplication, unlike the console test,
// which runs without a GUI.
QTEST_MAIN(tst_PackageManagerGui)

#include "tst_packagemanagergui.moc"
