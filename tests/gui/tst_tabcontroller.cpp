/*
 * Drives the controller that hosts the wizard windows, and checks the windows' page sets, their
 * restarts and the settings and about dialogs. Apart from pageSets(), the tests hand an engine and
 * a new window to a TabController and then call init(), which has to return 0. Dialogs opened by a
 * signal or a button block the test until they close, so their answers are queued with
 * answerNext() beforehand and the results are compared once the call returns. To reach a page
 * directly, a test sets it as the start id and calls restart(), then puts the start id back.
 */
#include "installergui.h"
#include "maintenancegui.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "restartpage.h"
#include "aboutapplicationdialog.h"
#include "settingsdialog.h"
#include "scriptengine.h"
#include "tabcontroller.h"

#include "componentgraph.h"
#include "logrecorder.h"
#include "pagesfixture.h"
#include "screenshot.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <functional>

using namespace Tessel;

namespace {

// Handles the next modal window of type T once it shows.
template<typename T>
void answerNext(std::function<void(T *)> answer)
{
    // The timer fires inside the nested event loop of the modal window, so this has to be called
    // before the blocking call that opens it. If no modal window is active, or one of another
    // type, the same answer is queued again 10 ms later; this repeats without limit until a match
    // appears.
    QTimer::singleShot(10, qApp, [answer] {
        if (auto *window = qobject_cast<T *>(QApplication::activeModalWidget()))
            answer(window);
        else
            answerNext<T>(answer);
    });
}

} // namespace

// The two windows with their page sets, hosted by the controller of a graphical run.
class tst_TabController : public QObject
{
    Q_OBJECT

    static QList<int> ids(const PackageManagerGui &gui) { return gui.pageIds(); }

private slots:
    void initTestCase() { rejectUnansweredBoxes(); }

    void pageSets_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("pages");
        // Shared by the three maintenance rows: unlike the installer's set it has no 0x2000, and
        // the package manager and updater rows append 0x8001.
        const QList<int> maintenance { 0x1000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000 };
        QTest::newRow("installer") << 0 << QList<int> { 0x1000, 0x2000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000 };
        QTest::newRow("package manager") << 1 << maintenance + QList<int> { 0x8001 };
        QTest::newRow("updater") << 2 << maintenance + QList<int> { 0x8001 };
        QTest::newRow("uninstaller") << 3 << maintenance;
    }

    // The uninstaller's restart page is hidden and not published; a change of
    // mode brings the same page back.
    void pageSets()
    {
        QFETCH(int, mode);
        QFETCH(QList<int>, pages);
        // Modes 0 to 2 are cast straight to the graph's mode. Mode 3 starts as a package manager
        // graph and is switched to uninstaller before the window is built, so the window's
        // constructor already meets the final mode.
        ComponentGraph graph(mode == 3 ? ComponentGraph::PackageManager : ComponentGraph::Mode(qMin(mode, 2)), {});
        PackageManagerCore *core = graph.core.get();
        if (mode == 3)
            core->setUninstaller();
        std::unique_ptr<PackageManagerGui> gui;
        if (mode == 0)
            gui = std::make_unique<InstallerGui>(core);
        else
            gui = std::make_unique<MaintenanceGui>(core);
        QCOMPARE(ids(*gui), pages);
        // For a name the engine does not know, typeof yields the text "undefined" instead of
        // throwing, so an absent page can be tested the same way as a present one.
        const bool published = !core->controlScriptEngine()->evaluate("typeof RestartPage").toString()
            .contains("undefined");
        QCOMPARE(published, pages.contains(0x8001));
        QVERIFY(!core->componentScriptEngine()->evaluate("typeof IntroductionPage").toString()
            .contains("undefined"));
        if (mode == 3) {
            core->setPackageManager();
            // The page set may follow the change of mode only after events have run, hence the
            // retrying checks here and after the switch back.
            QTRY_VERIFY(qobject_cast<RestartPage *>(gui->page(0x8001)));
            core->setUninstaller();
            QTRY_COMPARE(gui->page(0x8001), nullptr);
        }
    }

    // init loads the script once and shows the window at its first page; the
    // restart page's restart starts the wizard again from the introduction.
    void initAndRestart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile script(dir.filePath("control.qs"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("function Controller() {}\n");
        script.close();

        ComponentGraph graph(ComponentGraph::PackageManager, {});
        PackageManagerCore *core = graph.core.get();
        TabController controller;
        controller.setManager(core);
        controller.setControlScript(script.fileName());
        auto *gui = new MaintenanceGui(core);
        controller.setGui(gui);
        {
            // This recorder covers init() alone, where the loading line must appear exactly once.
            // A second one below covers the restart, where it must not appear at all.
            LogRecorder log;
            QCOMPARE(controller.init(), 0);
            QCOMPARE(log.lines().filter("Using control script:").size(), 1);
        }
        QVERIFY(gui->isVisible());
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));

        // Jumps straight to the restart page without walking through the pages before it.
        gui->setStartId(0x8001);
        gui->restart();
        QCOMPARE(gui->currentId(), 0x8001);
        // Without this the restart would begin at 0x8001 again, and the check for the introduction
        // page could not pass.
        gui->setStartId(PackageManagerCore::Introduction);
        LogRecorder log;
        // Emits the page's own signal in place of a user's action, so the test covers what is
        // connected to it.
        emit qobject_cast<RestartPage *>(gui->page(0x8001))->restart();
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(log.lines().filter("Using control script:").isEmpty());
        QVERIFY(gui->isVisible());
    }

    // Leaving the finished page takes Cancel away; Restart brings it back on
    // the introduction page and the pages after it.
    void restartOffersCancel()
    {
        ComponentGraph graph(ComponentGraph::PackageManager, {});
        PackageManagerCore *core = graph.core.get();
        TabController controller;
        controller.setManager(core);
        auto *gui = new MaintenanceGui(core);
        controller.setGui(gui);
        QCOMPARE(controller.init(), 0);
        QAbstractButton *const cancel = gui->button(QWizard::CancelButton);
        QVERIFY(cancel->isVisible());

        // Opens the finished page directly. The start id goes back to the introduction before
        // Commit is clicked, because the restart behind that button begins at whatever start id is
        // set then.
        gui->setStartId(PackageManagerCore::InstallationFinished);
        gui->restart();
        gui->setStartId(PackageManagerCore::Introduction);
        QCOMPARE(gui->currentId(), int(PackageManagerCore::InstallationFinished));
        gui->button(QWizard::CommitButton)->click();
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(!gui->testOption(QWizard::NoCancelButton));
        QVERIFY(cancel->isVisible());
        saveScreenshot(gui, QStringLiteral("maintenance-after-restart"));
    }

    void emptyScriptPathLoadsNothing()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TabController controller;
        controller.setManager(graph.core.get());
        controller.setGui(new InstallerGui(graph.core.get()));
        // Asking for the engine before the recorder exists keeps anything this call logs out of
        // the record.
        graph.core->controlScriptEngine();
        LogRecorder log;
        QCOMPARE(controller.init(), 0);
        // The filter matches any line containing this text, so it would also catch the "Using
        // control script:" line that initAndRestart() expects.
        QVERIFY(log.lines().filter("control script").isEmpty());
    }

    void settingsButton_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("ok unchanged") << "ok" << false;
        QTest::newRow("ok with a new cache path") << "new path" << true;
    }

    // Only changed settings reach the engine, and they start the wizard again
    // at its first page.
    void settingsButton()
    {
        QFETCH(QString, action);
        QFETCH(bool, restarted);
        QTemporaryDir dir;
        ComponentGraph graph(ComponentGraph::Installer, {});
        PackageManagerCore *core = graph.core.get();
        // A known starting path, against which the cancelled and unchanged rows are compared
        // afterwards.
        core->settings().setLocalCachePath(dir.filePath("cache"));
        TabController controller;
        controller.setManager(core);
        auto *gui = new InstallerGui(core);
        controller.setGui(gui);
        QCOMPARE(controller.init(), 0);
        // Moves the window off its first page; otherwise a restart could not be told from staying
        // in place.
        gui->setStartId(PackageManagerCore::TargetDirectory);
        gui->restart();
        gui->setStartId(PackageManagerCore::Introduction);

        int dialogs = 0;
        // Capturing locals by reference works because the answer runs while the signal below is
        // still being handled. The counter proves that the dialog really opened, since a handler
        // that never ran would leave the path unchanged as well.
        answerNext<SettingsDialog>([&](SettingsDialog *dialog) {
            ++dialogs;
            if (action == QLatin1String("new path"))
                dialog->findChild<QLineEdit *>("m_cachePathLineEdit")->setText(dir.filePath("other"));
            action == QLatin1String("cancel") ? dialog->reject() : dialog->accept();
        });
        emit gui->settingsButtonClicked();
        QCOMPARE(dialogs, 1);
        QCOMPARE(core->settings().localCachePath(), dir.filePath(restarted ? "other" : "cache"));
        // A restart may need further events, so that row retries; the other two expect the window
        // to be still on the page it was moved to.
        if (restarted)
            QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        else
            QCOMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));
    }

    void clearCache_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::newRow("cleared") << true;
        // A cache that was never opened cannot be cleared.
        QTest::newRow("failed") << false;
    }

    // The cache is cleared off the GUI thread; the box tells how it went and
    // the dialog is usable again afterwards.
    void clearCache()
    {
        QFETCH(bool, valid);
        QTemporaryDir dir;
        ComponentGraph graph(ComponentGraph::Installer, {});
        PackageManagerCore *core = graph.core.get();
        core->settings().setLocalCachePath(dir.filePath("cache"));
        // Opens the cache for the first row. The second row skips this, which gives the clearing
        // something to fail on.
        if (valid)
            QVERIFY(core->resetLocalCache(true));
        TabController controller;
        controller.setManager(core);
        auto *gui = new InstallerGui(core);
        controller.setGui(gui);
        QCOMPARE(controller.init(), 0);

        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        bool enabled = false;
        answerNext<SettingsDialog>([&](SettingsDialog *dialog) {
            auto *clear = dialog->findChild<QPushButton *>("m_clearPushButton");
            QCOMPARE(clear->isEnabled(), valid);
            // Clicking a disabled button does nothing, so the failing row needs the button enabled
            // by hand to reach the error box.
            clear->setEnabled(true);
            // Queued before the click so that it is waiting when the box opens. The dialog pointer
            // is captured by value because it is a parameter of the outer lambda, which can return
            // before the box shows; the other captures are locals of the test and live until the
            // signal returns.
            answerNext<QMessageBox>([&, dialog](QMessageBox *box) {
                text = box->text();
                icon = box->icon();
                buttons = box->standardButtons();
                // Read while the box is still open, so the dialog must have been enabled again
                // before the box appeared, not after it was closed.
                enabled = dialog->isEnabled();
                box->button(QMessageBox::Close)->click();
                // Closing the dialog is put off to the next pass of the event loop, so that the
                // box can finish closing first. With the dialog as context, the call is dropped if
                // the dialog is destroyed earlier.
                QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
            });
            clear->click();
        });
        emit gui->settingsButtonClicked();
        QCOMPARE(text, valid ? QStringLiteral("Cache cleared successfully!")
                             : QStringLiteral("Cannot clear invalidated cache."));
        QCOMPARE(icon, valid ? QMessageBox::Information : QMessageBox::Critical);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Close));
        QVERIFY(enabled);
    }

    void aboutDialog_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::newRow("installer") << 0 << "About Foo installer";
        QTest::newRow("package manager") << 1 << "About Foo Maintenance Tool";
        QTest::newRow("updater") << 2 << "About Foo Maintenance Tool";
    }

    // The About action opens one fixed-size dialog named after the product.
    void aboutDialog()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        ComponentGraph graph(ComponentGraph::Mode(mode), {});
        PackageManagerCore *core = graph.core.get();
        core->setValue(QStringLiteral("ProductName"), QStringLiteral("Foo"));
        TabController controller;
        controller.setManager(core);
        // The two branches have different pointer types; casting one to the common base lets the
        // conditional expression compile.
        auto *gui = mode == 0 ? static_cast<PackageManagerGui *>(new InstallerGui(core)) : new MaintenanceGui(core);
        controller.setGui(gui);
        QCOMPARE(controller.init(), 0);

        QString seen;
        bool fixed = false;
        answerNext<AboutApplicationDialog>([&](AboutApplicationDialog *dialog) {
            seen = dialog->windowTitle();
            saveScreenshot(dialog, QStringLiteral("about-dialog-%1").arg(mode));
            // Equal minimum and maximum sizes mean that the user cannot resize the dialog. The
            // check for an empty size rules out a dialog that was never laid out.
            fixed = dialog->minimumSize() == dialog->maximumSize() && !dialog->size().isEmpty();
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        });
        // No global menu here: the button row carries the entry.
        QAbstractButton *const about = gui->button(QWizard::HelpButton);
        QVERIFY(about->isVisible());
        QCOMPARE(about->text(), QStringLiteral("&About"));
        saveScreenshot(gui, QStringLiteral("about-button-%1").arg(mode));
        // Returns once the queued answer has closed the dialog, so the title and the size flag are
        // filled in by the next line.
        about->click();
        QCOMPARE(seen, title);
        QVERIFY(fixed);
    }
};

QTEST_MAIN(tst_TabController)

#include "tst_tabcontroller.moc"
