/*
 * Shows the wizard's finished page, and the restart page that can follow it, and checks their
 * texts, their buttons, the start of the run program and the closing signals. A test calls
 * newCore() for a core whose mode and final status are simply set, puts it behind a PagesGui, adds
 * pages and then reads widgets or clicks. The directory made in init() holds the target path, the
 * run script and its record, so the order is init(), newCore(), setRunProgram(), window.
 */
#include "finishedpage.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "restartpage.h"

#include "archivetestutils.h"
#include "pagesfixture.h"
#include "screenshot.h"
#include "wizardfixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Tessel;

namespace {

// Test rows carry these as int, so setMode() takes an int. Its switch has no default: a value from
// outside the list would leave the core in the mode it was built with.
enum Mode { Installer, Updater, Uninstaller, OfflineGenerator };

void setMode(PackageManagerCore *core, int mode)
{
    switch (mode) {
    case Installer: core->setInstaller(); break;
    case Updater: core->setUpdater(); break;
    case Uninstaller: core->setUninstaller(); break;
    case OfflineGenerator: core->setInstaller(); core->setOfflineGenerator(); break;
    }
}

} // namespace

class tst_FinishedPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir and so destroyed before it. Between tests the order differs: init()
    // replaces the directory while the previous core lives on until newCore() runs.
    std::unique_ptr<PackageManagerCore> m_core;

    void newCore(int mode, int status)
    {
        m_core = std::make_unique<PackageManagerCore>();
        setMode(m_core.get(), mode);
        m_core->setValue("ProductName", "Foo");
        m_core->setValue("TargetDir", m_dir->filePath("target"));
        // The status is written straight into the private object, so a page sees a successful,
        // failed or canceled run without an installation having taken place.
        PackageManagerCorePrivate::get(m_core.get())->setStatus(status);
    }

    // A run program that notes each start in a file of the test.
    void setRunProgram()
    {
        const QString script = m_dir->filePath("run.sh");
        // Appending makes starts countable: two of them leave "run\nrun\n", where an overwriting
        // script would show "run" once. The single quotes keep a path with spaces in one piece.
        QVERIFY(ArchiveTest::writeFile(script, "#!/bin/sh\necho run >> '" + m_dir->filePath("started").toUtf8() + "'\n"));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_core->setValue("RunProgram", script);
    }

private slots:
    void initTestCase()
    {
        rejectUnansweredBoxes();
    }

    void init()
    {
        // Runs before each test function and each data row. Replacing the pointer removes the
        // previous directory with its "started" record, so one row's program start cannot be
        // counted in the next.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void message_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("finishedText");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("location");
        QTest::addColumn<bool>("runOption");
        const QString where = "\n\nYou find your installation in this location on your computer:";
        QTest::newRow("installed") << int(Installer) << int(PackageManagerCore::Success) << QString()
                                   << "Foo has now been installed on your computer." + where
                                   << true << true;
        QTest::newRow("updated") << int(Updater) << int(PackageManagerCore::Success) << QString()
                                 << "Foo has now been updated on your computer." + where << true << true;
        QTest::newRow("uninstalled") << int(Uninstaller) << int(PackageManagerCore::Success)
                                     << QString() << "Foo has now been uninstalled from your computer."
                                     << false << false;
        QTest::newRow("offline installer") << int(OfflineGenerator) << int(PackageManagerCore::Success)
            << QString() << "Offline installer has now been generated." + where << true << false;
        QTest::newRow("failed") << int(Installer) << int(PackageManagerCore::Failure) << QString()
            << "Foo installation was not complete or was interrupted by some reason." << false << false;
        QTest::newRow("canceled") << int(Installer) << int(PackageManagerCore::Canceled) << QString()
            << "Foo installation was not complete or was interrupted by some reason." << false << false;
        // A custom text replaces the whole message including the sentence about the location, so
        // the path label is expected hidden too, while the run option stays.
        QTest::newRow("own text") << int(Installer) << int(PackageManagerCore::Success) << "All done."
                                  << "All done." << false << true;
        QTest::newRow("own text never hides a failure") << int(Installer)
            << int(PackageManagerCore::Failure) << "All done."
            << "Foo installation was not complete or was interrupted by some reason." << false << false;
    }

    void message()
    {
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(QString, finishedText);
        QFETCH(QString, message);
        QFETCH(bool, location);
        QFETCH(bool, runOption);
        newCore(mode, status);
        if (!finishedText.isEmpty())
            m_core->setValue("FinishedText", finishedText);
        // Set for every row, so that a hidden run box comes from the mode or the status and not
        // from there being nothing to run.
        setRunProgram();
        PagesGui gui(m_core.get());
        auto *page = gui.add<FinishedPage>(PackageManagerCore::InstallationFinished);
        gui.show();

        QCOMPARE(page->findChild<QLabel *>("MessageLabel")->text(), message);
        auto *locationLabel = page->findChild<QLabel *>("LocationLabel");
        QCOMPARE(locationLabel->isVisible(), location);
        if (location)
            QCOMPARE(locationLabel->text(), m_dir->filePath("target"));
        auto *box = page->findChild<QCheckBox *>("RunItCheckBox");
        QCOMPARE(box->isVisible(), runOption);
        QCOMPARE(box->isChecked(), runOption);
        if (runOption)
            QCOMPARE(box->text(), QString("Run Foo now."));
        const bool failed = status != PackageManagerCore::Success;
        QCOMPARE(page->title().contains("Foo installation was unsuccessful."), failed);
        // Skips just one row, the successful one with its own text; the failed row with a custom
        // text must still show the standard closing line.
        if (finishedText.isEmpty() || failed) {
            QCOMPARE(page->findChild<QLabel *>("FinishText")->text(),
                QString("\nSelect Finish to close the Foo Setup."));
        }
        // Holds for the "installed" row alone: the updated, uninstalled and offline rows have
        // another mode, the rest a failure or a text of their own. The screenshot is therefore
        // saved once.
        if (mode == Installer && !failed && finishedText.isEmpty()) {
            QVERIFY(!gui.button(QWizard::CancelButton)->isVisible());
            QVERIFY(qobject_cast<QPushButton *>(gui.button(QWizard::FinishButton))->isDefault());
            saveScreenshot(&gui, "finished-page");
        }
    }

    // Entered twice, Finish still starts the program once; unchecked, not at all.
    void runProgram_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::newRow("checked") << true;
        QTest::newRow("unchecked") << false;
    }

    void runProgram()
    {
        QFETCH(bool, checked);
        newCore(Installer, PackageManagerCore::Success);
        setRunProgram();
        PagesGui gui(m_core.get());
        // A plain page before the finished one gives back() somewhere to go, so that the finished
        // page is entered twice.
        gui.add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
        auto *page = gui.add<FinishedPage>(PackageManagerCore::InstallationFinished);
        gui.show();
        gui.next();
        gui.back();
        gui.next();
        QCOMPARE(gui.currentPage(), page);
        page->findChild<QCheckBox *>("RunItCheckBox")->setChecked(checked);
        QTest::mouseClick(gui.button(QWizard::FinishButton), Qt::LeftButton);
        if (checked) {
            // The program is a separate process, so its record is polled for. The extra 200 ms
            // then leave a second start time to append its line, which the last comparison would
            // see as "run\nrun\n".
            QTRY_COMPARE(ArchiveTest::readFile(m_dir->filePath("started")), QByteArray("run\n"));
            QTest::qWait(200);
        } else {
            QTest::qWait(300);
        }
        // Unchecked, the record was never created, and the comparison relies on readFile() giving
        // an empty array for it.
        QCOMPARE(ArchiveTest::readFile(m_dir->filePath("started")), checked ? QByteArray("run\n") : QByteArray());
    }

    // The maintenance tool finishes with Cancel as its Finish and offers a restart,
    // which leads back to the introduction.
    void maintenanceRestart()
    {
        newCore(Updater, PackageManagerCore::Success);
        PagesGui gui(m_core.get());
        gui.setPage(PackageManagerCore::Introduction, new TracePage(m_core.get(), "IntroductionPage"));
        auto *finished = gui.add<FinishedPage>(PackageManagerCore::InstallationFinished);
        auto *restart = gui.add<RestartPage>(PackageManagerCore::InstallationFinished + 1);
        connect(restart, &RestartPage::restart, &gui, &PackageManagerGui::gotRestarted);
        gui.show();
        gui.next();
        QCOMPARE(gui.currentPage(), finished);
        QAbstractButton *cancel = gui.button(QWizard::CancelButton);
        QAbstractButton *commit = gui.button(QWizard::CommitButton);
        QVERIFY(cancel->isVisible());
        QCOMPARE(commit->text(), QString("Restart"));
        QCOMPARE(cancel->text(), gui.defaultButtonText(QWizard::FinishButton));
        QVERIFY(qobject_cast<QPushButton *>(cancel)->isDefault());

        QSignalSpy restarted(&gui, &PackageManagerGui::gotRestarted);
        QTest::mouseClick(commit, Qt::LeftButton);
        QCOMPARE(gui.currentPage(), restart);
        QCOMPARE(restart->nextId(), int(PackageManagerCore::Introduction));
        QVERIFY(!gui.button(QWizard::FinishButton)->isVisible());
        // Zero right after the click and one a little later: the restart is announced from the
        // event loop, not while the restart page is being entered.
        QCOMPARE(restarted.count(), 0);
        QTRY_COMPARE(restarted.count(), 1);

        // The wizard's rejection cancels the run again.
        gui.rejectWithoutPrompt();
        QCOMPARE(m_core->status(), PackageManagerCore::Canceled);
    }

    // Here Cancel acts as Finish: the window and the core each announce it once, and the status
    // stays Success, in contrast to the rejection in maintenanceRestart().
    void maintenanceFinish()
    {
        newCore(Updater, PackageManagerCore::Success);
        PagesGui gui(m_core.get());
        gui.add<FinishedPage>(PackageManagerCore::InstallationFinished);
        gui.show();
        QSignalSpy guiFinish(&gui, &PackageManagerGui::finishButtonClicked);
        QSignalSpy coreFinish(m_core.get(), &PackageManagerCore::finishButtonClicked);
        QTest::mouseClick(gui.button(QWizard::CancelButton), Qt::LeftButton);
        QCOMPARE(guiFinish.count(), 1);
        QCOMPARE(coreFinish.count(), 1);
        QCOMPARE(m_core->status(), PackageManagerCore::Success);
    }

    // With a hard restart pending, entering the restart page closes the window as accepted instead
    // of emitting restart().
    void hardRestartCloses()
    {
        newCore(Updater, PackageManagerCore::Success);
        m_core->setNeedsHardRestart();
        PagesGui gui(m_core.get());
        gui.add<PackageManagerPage>(PackageManagerCore::InstallationFinished);
        auto *restart = gui.add<RestartPage>(PackageManagerCore::InstallationFinished + 1);
        QSignalSpy restarted(restart, &RestartPage::restart);
        gui.show();
        gui.next();
        QVERIFY(!gui.isVisible());
        QCOMPARE(gui.result(), int(QDialog::Accepted));
        // The ordinary restart arrives through the event loop, so a count taken at once would be 0
        // even if one were on its way.
        QTest::qWait(50);
        QCOMPARE(restarted.count(), 0);
    }
};

QTEST_MAIN(tst_FinishedPage)

#include "tst_finishedpage.moc"
