/*
 * Drives PerformInstallationPage inside a three-page wizard, partly with real engine runs on small
 * archives and partly by emitting the core's signals by hand. In a real run the wizard is built
 * first and a LookingOperation is then added to component A. When the engine reaches that step,
 * its blocking request runs look() on the main thread, which fills a MidRun that the test reads
 * once the run has finished. The start of a run is delayed until the event loop turns, so checks
 * placed directly after next() see the page before any work. Logging, message box answers and
 * progress text live in shared singletons, so tests that change them put them back.
 */
#include "loggingutils.h"
#include "packagemanagergui.h"
#include "performinstallationpage.h"
#include "progresscoordinator.h"
#include "scaledpixmaplabel.h"
#include "settings.h"

#include "../core/installrunfixture.h"
#include "logrecorder.h"
#include "screenshot.h"
#include "wizardfixture.h"

#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>

using namespace Tessel;

namespace {

// What the page showed while a step of the run was under way, seen from the
// main thread through the run's blocking request.
struct MidRun
{
    // Stays at -1 if look() never ran, which makes the later check for a value above 0 fail.
    int progress = -1;
    QString label;
    QString title;
    bool cancelEnabled = false;
    QString screenshot;
};

// An unpack step that lets the window work for a while in the middle of the
// run, looks at the page and, when asked, closes the window as a user would.
class LookingOperation : public QObject, public LumoUpdater::UpdateOperation
{
    Q_OBJECT

public:
    // The pointers are borrowed: the window and the MidRun must both outlive the run, which holds
    // because the tests keep them as locals and wait for the run to finish.
    LookingOperation(PackageManagerCore *core, PackageManagerGui *gui, MidRun *seen, bool close)
        : UpdateOperation(core), m_gui(gui), m_seen(seen), m_close(close)
    {
        setName(QStringLiteral("Looking"));
        setGroup(UnpackGroup);
        // Must name the component whose operation list the step is added to, which is A in both
        // tests that use it.
        setValue(QStringLiteral("component"), QStringLiteral("A"));
    }

    void backup() override {}
    bool performOperation() override
    {
        // The text is the name of the slot-like method to invoke, so it has to match look() below
        // exactly. The request blocks until look() returns, so the readings are complete before
        // the step reports success.
        emit requestBlockingExecution(QStringLiteral("look"));
        return true;
    }
    // Reporting success lets a rollback pass this step and go on to undo the others.
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

    // Q_INVOKABLE is what allows the call by name. The readings come first and the close last,
    // because closing brings up the cancel question and changes the state that is being recorded.
    Q_INVOKABLE void look()
    {
        // Time for the 30 ms progress poll to run a few times.
        QTest::qWait(150);
        // The progress page has to be the current one: the lookups by object name below are used
        // without a null check.
        QWizardPage *page = m_gui->currentPage();
        m_seen->progress = page->findChild<QProgressBar *>("ProgressBar")->value();
        m_seen->label = page->findChild<QLabel *>("ProgressLabel")->text();
        m_seen->title = page->title();
        m_seen->cancelEnabled = m_gui->button(QWizard::CancelButton)->isEnabled();
        m_seen->screenshot = saveScreenshot(m_gui, QStringLiteral("perform-installation-page"));
        if (m_close)
            m_gui->close();
    }

signals:
    void requestBlockingExecution(const QString &method);

private:
    PackageManagerGui *m_gui;
    MidRun *m_seen;
    bool m_close;
};

// The summary, the progress page and the finished page of an installer.
struct PerformWizard
{
    // The wizard takes ownership of the pages given to setPage, so the page member is a plain
    // pointer and is valid as long as gui is. The core is borrowed and must outlive the struct.
    explicit PerformWizard(PackageManagerCore *core)
        : gui(core)
    {
        gui.setPage(PackageManagerCore::ReadyForInstallation,
            new TracePage(core, QStringLiteral("ReadyForInstallationPage")));
        page = new PerformInstallationPage(core);
        gui.setPage(PackageManagerCore::PerformInstallation, page);
        gui.setPage(PackageManagerCore::InstallationFinished,
            new TracePage(core, QStringLiteral("FinishedPage")));
    }

    // Gives null if no child has both this object name and this type.
    template<typename T> T *child(const char *name) const
    {
        return page->findChild<T *>(QLatin1String(name));
    }

    TestGui gui;
    PerformInstallationPage *page;
};

// Every image is a single colour, so one pixel is enough to tell which file is being shown.
bool writeImage(const QString &path, const QColor &color)
{
    QImage image(QSize(40, 20), QImage::Format_RGB32);
    image.fill(color);
    return image.save(path);
}

} // namespace

// The slots fall into two groups: realRun and closingDuringRun let the engine do its work on disk,
// and the others look at the page without a run.
class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initInstallRunTests();
    }

    // Called by Qt Test before every test function and every data row, so a setting left behind by
    // one does not reach the next.
    void init()
    {
        PackageManagerCore::setMaxConcurrentOperations(0);
        // A step that fails unexpectedly is answered with Cancel, so the run ends instead of
        // waiting for somebody to choose.
        answerFailedStep(QMessageBox::Cancel);
        LoggingHandler::instance().setVerbose(false);
    }

    // The rows differ in how the details come to be shown: not at all, by a click after entering
    // the page, or from the start because logging is verbose. The last two must end in the same
    // state.
    void realRun_data()
    {
        QTest::addColumn<QString>("details");
        QTest::newRow("details hidden") << "hidden";
        QTest::newRow("show details clicked") << "clicked";
        QTest::newRow("verbose run") << "verbose";
    }

    // The page starts the engine's run from the event loop once it has been
    // shown, follows its progress, and leaves by itself only while the
    // details are hidden.
    void realRun()
    {
        QFETCH(QString, details);
        InstallRun run({ "A checked" });
        QVERIFY(!run.addArchive("A", { "f.txt", "g.txt" }).isEmpty());
        PackageManagerCore *core = run.core();
        relayFlowSignals(core);
        core->setValue("ProductName", "Foo");
        // This wizard has no page for choosing components, so the test works out the set to
        // install itself.
        QVERIFY(core->calculateComponentsToInstall());
        LoggingHandler::instance().setVerbose(details == QLatin1String("verbose"));
        // A failing QCOMPARE returns from the test at once; the guard switches verbose logging off
        // on that path too.
        const auto quiet = qScopeGuard([] { LoggingHandler::instance().setVerbose(false); });

        PerformWizard wizard(core);
        MidRun seen;
        // Added after the wizard exists, because the step keeps the window's address.
        run.graph["A"]->addOperation(new LookingOperation(core, &wizard.gui, &seen, false));
        QCOMPARE(wizard.page->objectName(), QString("PerformInstallationPage"));
        QCOMPARE(wizard.page->pageListTitle(), QString("Installing"));
        QVERIFY(wizard.page->isCommitPage());
        QVERIFY(wizard.page->isInterruptible());
        wizard.gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard.gui));

        QSignalSpy started(core, &PackageManagerCore::installationStarted);
        QSignalSpy finished(core, &PackageManagerCore::installationFinished);
        QElapsedTimer clock;
        // Started before next(), so the time measured below covers the whole delay before the run.
        clock.start();
        wizard.gui.next();
        QCOMPARE(wizard.gui.currentId(), int(PackageManagerCore::PerformInstallation));
        // next() returns before the run begins. The checks from here to the wait below therefore
        // see the page in its initial state, with no race against the engine.
        QCOMPARE(started.count(), 0);
        QCOMPARE(wizard.page->title(), QString("<font color=\"\">Installing Foo</font>"));
        QCOMPARE(wizard.page->buttonText(QWizard::CommitButton), QString("&Install"));
        QVERIFY(!wizard.page->isComplete());
        auto *browser = wizard.child<QTextEdit>("DetailsBrowser");
        auto *detailsButton = wizard.child<QPushButton>("DetailsButton");
        auto *images = wizard.child<QScrollArea>("ProductImagesScrollArea");
        // The log and the product images share the space: one is visible exactly when the other is
        // not.
        QCOMPARE(browser->isVisible(), details == QLatin1String("verbose"));
        QCOMPARE(images->isVisible(), details != QLatin1String("verbose"));
        QCOMPARE(detailsButton->text(),
            details == QLatin1String("verbose") ? QString("&Hide Details") : QString("&Show Details"));
        if (details == QLatin1String("clicked")) {
            detailsButton->click();
            QVERIFY(browser->isVisible());
            QVERIFY(!images->isVisible());
            QCOMPARE(detailsButton->text(), QString("&Hide Details"));
        }

        // wait() notices only signals emitted after it is called. That is enough here, since the
        // event loop has not turned since next() and the delayed start cannot have fired yet.
        QVERIFY(started.wait(5000));
        QVERIFY(clock.elapsed() >= 25);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(core->status(), PackageManagerCore::Success);
        QVERIFY(QFile::exists(run.target + "/A/g.txt"));

        // Both bounds are strict: 0 would mean that the poll never updated the bar, and 100 that
        // the run already counted as done while a step was still working.
        QVERIFY2(seen.progress > 0 && seen.progress < 100, qPrintable(QString::number(seen.progress)));
        QVERIFY(!seen.label.isEmpty());
        QVERIFY(seen.cancelEnabled);
        // The picture is demanded only if the environment names a directory for it; otherwise the
        // path is not checked.
        if (!qEnvironmentVariableIsEmpty("ORVO_SCREENSHOT_DIR"))
            QVERIFY2(QFile::exists(seen.screenshot), qPrintable(seen.screenshot));
        QCOMPARE(wizard.child<QProgressBar>("ProgressBar")->value(), 100);

        if (details == QLatin1String("hidden")) {
            QTRY_COMPARE(wizard.gui.currentId(), int(PackageManagerCore::InstallationFinished));
            // Leaving the page gives the button its default text back, so "&Install" does not
            // carry over to later pages.
            QCOMPARE(wizard.page->buttonText(QWizard::CommitButton),
                wizard.gui.defaultButtonText(QWizard::CommitButton));
            return;
        }
        // Gives an automatic move time to happen, so the next line shows that the page stays and
        // not merely that it has not left yet.
        QTest::qWait(50);
        QCOMPARE(wizard.gui.currentId(), int(PackageManagerCore::PerformInstallation));
        QVERIFY(wizard.page->isComplete());
        QVERIFY(!detailsButton->isEnabled());
        QVERIFY(!browser->toPlainText().isEmpty());
        // The run is over, so the commit button now reads like Next.
        QCOMPARE(wizard.page->buttonText(QWizard::CommitButton),
            wizard.gui.defaultButtonText(QWizard::NextButton));

        // Hiding the details again lets the window move on by itself.
        detailsButton->setEnabled(true);
        // click() does nothing on a disabled button, and the page disabled this one when the run
        // ended, hence the enabling first.
        detailsButton->click();
        // Repeats the end of the run by hand: the page decides whether to leave when this signal
        // arrives, and now finds the details hidden.
        emit core->installationFinished();
        QTRY_COMPARE(wizard.gui.currentId(), int(PackageManagerCore::InstallationFinished));
    }

    void closingDuringRun_data()
    {
        QTest::addColumn<bool>("update");
        QTest::newRow("install") << false;
        QTest::newRow("update") << true;
    }

    // Closing the window in the middle of a run asks first and then has the
    // engine cancel and roll back: nothing is left of the run in the target,
    // and an update's earlier version is back.
    void closingDuringRun()
    {
        QFETCH(bool, update);
        // In the update row A goes from 1.0 to 2.0, so the rollback has something to restore; in
        // the install row it has to leave nothing.
        InstallRun run({ update ? "A installed=1.0 version=2.0 update checked" : "A checked" },
            update ? ComponentGraph::Updater : ComponentGraph::Installer);
        if (update)
            QVERIFY(run.installEarlier("A", { "f.txt" }));
        // f.txt replaces an existing file in the update row, while new.txt is new in both. The
        // rollback must therefore bring back old content as well as remove additions.
        QVERIFY(!run.addArchive("A", { "f.txt", "new.txt" }).isEmpty());
        PackageManagerCore *core = run.core();
        relayFlowSignals(core);
        core->setValue("Title", "Foo");
        QVERIFY(core->calculateComponentsToInstall());
        // Answers the question without a dialog on screen. The handler is a singleton, so the
        // guard sets the answer to No again however the test ends.
        MessageBoxHandler::instance()->setAutomaticAnswer("cancelInstallation", QMessageBox::Yes);
        const auto noAnswer = qScopeGuard([] {
            MessageBoxHandler::instance()->setAutomaticAnswer("cancelInstallation", QMessageBox::No);
        });

        PerformWizard wizard(core);
        MidRun seen;
        // The last argument makes the step close the window after it has taken its readings.
        run.graph["A"]->addOperation(new LookingOperation(core, &wizard.gui, &seen, true));
        wizard.gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard.gui));
        QSignalSpy finished(core, &PackageManagerCore::installationFinished);
        QSignalSpy rejected(&wizard.gui, &QDialog::rejected);
        // Has to exist before the run, because the question is checked through the line it leaves
        // in the log.
        LogRecorder log;
        wizard.gui.next();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);

        // Exactly one such line: the question must be asked, and must not be repeated while the
        // engine cancels. "Foo" is the Title value set above.
        QVERIFY(log.lines().filter("cancelInstallation : Foo Question : Do you want to cancel the "
                                   "installation process?").size() == 1);
        QCOMPARE(core->status(), PackageManagerCore::Canceled);
        // Closing must not dismiss the dialog: the window stays up while the engine rolls back,
        // and is still visible at the end.
        QCOMPARE(rejected.count(), 0);
        if (update) {
            // new.txt is gone, and f.txt is back with the content from the earlier installation.
            QCOMPARE(run.entries(), QString("A A/f.txt components.xml"));
            QCOMPARE(ArchiveTest::readFile(run.target + "/A/f.txt"), QByteArray("old f.txt"));
            QCOMPARE(run.recorded(true), QStringList({ "A 1.0" }));
        } else {
            QCOMPARE(run.entries(), QString());
        }
        QVERIFY(wizard.gui.isVisible());
    }

    // The columns are the mode, the commit button's text, the page title and the entry in the page
    // list. The updater and the package manager share all their texts.
    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("listTitle");
        QTest::newRow("installer") << "installer" << "&Install" << "Installing Foo" << "Installing";
        QTest::newRow("updater") << "updater" << "&Update" << "Updating components of Foo"
                                 << "Updating";
        QTest::newRow("package manager") << "manager" << "&Update" << "Updating components of Foo"
                                         << "Updating";
        QTest::newRow("uninstaller") << "uninstaller" << "U&ninstall" << "Uninstalling Foo"
                                     << "Uninstalling";
        // Also an installer, yet it creates an installer.
        QTest::newRow("offline generator") << "offline" << "&Create Offline Installer"
            << "Creating Offline Installer for Foo" << "Creating Offline Installer";
    }

    // The texts by mode. A window closed before the delayed start never starts
    // the run.
    void modes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, commit);
        QFETCH(QString, title);
        QFETCH(QString, listTitle);
        // The graph knows three kinds here. The uninstaller is a package manager and the offline
        // generator an installer, each switched over by a further call on the core before the
        // wizard is built.
        ComponentGraph graph(mode == QLatin1String("updater") ? ComponentGraph::Updater
            : mode == QLatin1String("installer") || mode == QLatin1String("offline")
                ? ComponentGraph::Installer : ComponentGraph::PackageManager, {});
        PackageManagerCore *core = graph.core.get();
        if (mode == QLatin1String("uninstaller"))
            core->setUninstaller();
        if (mode == QLatin1String("offline"))
            core->setOfflineGenerator();
        core->setValue("ProductName", "Foo");

        const QStringList startSignals { "installationStarted", "uninstallationStarted",
            "offlineGenerationStarted", "titleMessageChanged" };
        // A QSignalSpy cannot be copied, so the list holds shared pointers. The spies are created
        // outside the block below and keep counting after the wizard is gone.
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (const QString &name : startSignals) {
            // Signals are looked up by full signature: "titleMessageChanged" becomes
            // "titleMessageChanged(QString)", and the other names get "()".
            const int index = core->metaObject()->indexOfSignal(
                QMetaObject::normalizedSignature(qPrintable(name + (name.startsWith("title")
                    ? "(QString)" : "()"))));
            spies.append(std::make_shared<QSignalSpy>(core, core->metaObject()->method(index)));
        }
        {
            // Held in a block so that the wizard is destroyed while its delayed start is still
            // pending; the core lives on and could still report a run.
            auto wizard = std::make_unique<PerformWizard>(core);
            QCOMPARE(wizard->page->pageListTitle(), listTitle);
            wizard->gui.show();
            QVERIFY(QTest::qWaitForWindowExposed(&wizard->gui));
            wizard->gui.next();
            QCOMPARE(wizard->page->buttonText(QWizard::CommitButton), commit);
            QCOMPARE(wizard->page->title(), "<font color=\"\">" + title + "</font>");
        }
        // Lets the event loop turn for longer than the start is delayed, so a start that survived
        // the window would show up in the counts.
        QTest::qWait(80);
        for (const auto &spy : std::as_const(spies))
            QCOMPARE(spy->count(), 0);
    }

    // The removal cannot be stopped half-way: Cancel goes off when it starts
    // and stays off when it ends.
    void uninstallationDisablesCancel()
    {
        ComponentGraph graph(ComponentGraph::PackageManager, {});
        PackageManagerCore *core = graph.core.get();
        core->setUninstaller();
        PerformWizard wizard(core);
        wizard.gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard.gui));
        QAbstractButton *cancel = wizard.gui.button(QWizard::CancelButton);
        QVERIFY(cancel->isEnabled());
        // The signals are emitted by hand, so the page's reaction is tested without removing
        // anything.
        emit core->uninstallationStarted();
        QVERIFY(!cancel->isEnabled());
        // Switched on again by hand, so the next check proves that the finishing signal itself
        // turns the button off and not just that it was still off.
        cancel->setEnabled(true);
        emit core->uninstallationFinished();
        QVERIFY(!cancel->isEnabled());
    }

    // Images in key order, the first on entering, back to the first after the
    // last; relative names below the configuration's folder; a missing file
    // leaves the picture as it was.
    void productImages()
    {
        QTemporaryDir dir;
        QVERIFY(writeImage(dir.filePath("a.png"), Qt::red));
        QVERIFY(writeImage(dir.filePath("b.png"), Qt::green));
        QVERIFY(QDir().mkpath(dir.filePath("sub")));
        QVERIFY(writeImage(dir.filePath("sub/c.png"), Qt::blue));
        ComponentGraph graph(ComponentGraph::Installer, {});
        PackageManagerCore *core = graph.core.get();
        QVERIFY(configure(core, dir.path(), QByteArray()));
        // One name is absolute and the others are relative, one file does not exist, and one entry
        // has no address to open.
        core->settings().setProductImages({ { "a.png", "https://a.example" },
            { dir.filePath("sub/c.png"), "https://c.example" }, { "b.png", QString() },
            { "missing.png", "https://m.example" } });
        const QStringList keys = core->settings().productImages().keys();

        PerformWizard wizard(core);
        auto *label = wizard.child<ScaledPixmapLabel>("ProductImagesLabel");
        QVERIFY(label);
        wizard.gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard.gui));
        // Samples the centre of the picture. With no picture it returns an invalid colour, which
        // equals none of the expected ones.
        auto colour = [label] {
            const QImage image = label->pixmap().toImage();
            return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
        };

        // No event loop pass from here on: the run never starts.
        wizard.gui.next();
        // The absolute path sorts before the plain lower-case names, so the order is sub/c.png,
        // a.png, b.png, missing.png.
        QCOMPARE(keys.first(), dir.filePath("sub/c.png"));
        QCOMPARE(colour(), QColor(Qt::blue));
        QCOMPARE(label->clickUrl(), QString("https://c.example"));
        // Called directly in place of the timer, which cannot fire without an event loop.
        wizard.page->changeCurrentImage();
        QCOMPARE(colour(), QColor(Qt::red));
        QCOMPARE(label->clickUrl(), QString("https://a.example"));
        wizard.page->changeCurrentImage();
        QCOMPARE(colour(), QColor(Qt::green));
        // The entry for b.png has an empty address, and it must replace the one from a.png;
        // otherwise a click on the green picture would open the wrong page.
        QCOMPARE(label->clickUrl(), QString());
        {
            // Records only this logging category and only for this block, so the comparison sees
            // the lines of a single image change.
            LogRecorder log("orvo.installer.installlog");
            wizard.page->changeCurrentImage();
            QCOMPARE(log.lines(), QStringList({ "Image file does not exist: \"missing.png\"" }));
        }
        QCOMPARE(colour(), QColor(Qt::green));
        // The missing file still used up its turn: this call wraps round to the first image
        // instead of trying the same name again.
        wizard.page->changeCurrentImage();
        QCOMPARE(colour(), QColor(Qt::blue));
    }

    // A long status is cut to the label's width with an ellipsis.
    void longLabelElided()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        PerformWizard wizard(graph.core.get());
        wizard.gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard.gui));
        auto *label = wizard.child<QLabel>("ProgressLabel");
        QVERIFY(label);
        // Set before the signal below, because that is when the page takes the text over. 400
        // characters are far wider than the label.
        ProgressCoordinator::instance()->setLabelText(QString(400, QLatin1Char('x')));
        emit graph.core->installationStarted();
        // U+2026 is the single ellipsis character. It is already there when the emit returns, so
        // the label is updated without waiting for the poll.
        QVERIFY(label->text().endsWith(QChar(0x2026)));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        // The coordinator is shared by the whole process, so the long text is cleared again.
        ProgressCoordinator::instance()->setLabelText(QString());
    }
};

// The generated code included below covers both LookingOperation and the test class, as each is
// declared with Q_OBJECT in this source file.
QTEST_MAIN(tst_PerformInstallationPage)

#include "tst_performinstallationpage.moc"
