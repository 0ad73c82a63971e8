/*
 * Checks how the installation directory page proposes, checks and refuses a target. The tests
 * place the page in a small wizard window around a real engine, set the engine's values first, and
 * then compare the page's labels, the wizard's state and the message boxes found in the log. A
 * fresh temporary directory stands behind each run, so targets made by one row do not reach the
 * next. Refusals are tried both with the window shown and with the page merely initialized.
 */
#include "packagemanagercore.h"
#include "settings.h"
#include "targetdirectorypage.h"

#include "archivetestutils.h"
#include "pagesfixture.h"
#include "screenshot.h"
#include "logrecorder.h"
#include "ownedentries.h"
#include "../core/shownboxes.h"
#include "wizardfixture.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

using namespace Tessel;

class tst_TargetDirectoryPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString path(const QString &name) const { return m_dir->filePath(name); }

private slots:
    void initTestCase()
    {
        rejectUnansweredBoxes();
    }

    // Runs before each test row. Assigning the new directory destroys the previous one, which
    // removes its files.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void proposal_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<bool>("spacesAllowed");
        QTest::addColumn<QString>("expected");
        // With spaces disallowed the product name Foo Bar becomes FooBar, and a home that itself
        // contains a space is given up in favour of the root directory. @HOME@ stands for the home
        // directory, which is not known yet when the rows are built.
        QTest::newRow("home with a space") << "with space" << false << "/FooBar";
        QTest::newRow("plain home") << "plain" << false << "@HOME@/FooBar";
        QTest::newRow("spaces allowed") << "with space" << true << "@HOME@/Foo Bar";
    }

    void proposal()
    {
        QFETCH(QString, home);
        QFETCH(bool, spacesAllowed);
        QFETCH(QString, expected);
        const QByteArray oldHome = qgetenv("HOME");
        // The guard puts HOME back even when a failing check returns from the test early.
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
        QVERIFY(QDir().mkpath(path(home)));
        // Has to precede the engine and the page, since the home directory is looked up from this
        // variable at run time.
        qputenv("HOME", path(home).toUtf8());

        PackageManagerCore core;
        core.setInstaller();
        QVERIFY(configure(&core, m_dir->path(), spacesAllowed
            ? "<AllowSpaceInPath>true</AllowSpaceInPath>" : "<AllowSpaceInPath>false</AllowSpaceInPath>"));
        core.setValue("ProductName", "Foo Bar");
        core.setValue("TargetDir", QString());
        PagesGui gui(&core);
        auto *page = gui.add<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        gui.show();
        QCOMPARE(page->targetDir(), QString(expected).replace("@HOME@", QDir::homePath()));
        // The proposal appears on the page alone; the engine's value stays empty as long as the
        // user has not moved on.
        QCOMPARE(core.value("TargetDir"), QString());
        QCOMPARE(page->findChild<QLabel *>("MessageLabel")->text(),
            QString("Please specify the directory where Foo Bar will be installed."));
    }

    // The path is checked once a pause in typing, with the engine's words.
    void debouncedCheck()
    {
        PackageManagerCore core;
        core.setInstaller();
        core.setValue("TargetDir", path("target"));
        PagesGui gui(&core);
        auto *page = gui.add<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        gui.add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
        gui.show();
        QSignalSpy changed(page, &QWizardPage::completeChanged);
        QSignalSpy directory(&core, &PackageManagerCore::installDirectoryChanged);
        auto *edit = page->findChild<QLineEdit *>("TargetDirectoryLineEdit");
        edit->clear();
        QTest::keyClicks(edit, "relative");
        // Typing the eight letters must not trigger a check by itself. The next line then waits
        // for the single check that follows the pause.
        QCOMPARE(changed.count(), 0);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(page->findChild<QLabel *>("WarningLabel")->text(),
            QString("The installation path cannot be relative, please specify an absolute path."));
        QVERIFY(!gui.nextEnabled());

        // The blanks around the path are dropped: the warning goes away and the signal carries the
        // bare path.
        edit->setText("  " + path("target") + "  ");
        QTRY_VERIFY(gui.nextEnabled());
        QCOMPARE(page->findChild<QLabel *>("WarningLabel")->text(), QString());
        QCOMPARE(directory.last().first().toString(), path("target"));

        // Next within the pause checks at once and leaves no check behind.
        edit->setText(path("other"));
        // Counted after the text was changed, so neither next() nor a leftover delayed check may
        // add a signal during the wait that follows.
        const int before = changed.count();
        gui.next();
        QCOMPARE(gui.currentId(), int(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(core.value("TargetDir"), path("other"));
        QTest::qWait(300);
        QCOMPARE(changed.count(), before);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("removeTargetDir");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("box");
        const QList<bool> shown { true, false };
        // The verdict is the same whether the page is shown or hidden, but a box is expected just
        // for the shown one. Root, home and another user's directory are refused without any of
        // the three boxes looked for.
        for (bool visible : shown) {
            const char *how = visible ? "shown" : "hidden";
            QTest::addRow("root, %s", how) << "root" << visible << "true" << false << "";
            QTest::addRow("home, %s", how) << "home" << visible << "true" << false << "";
            QTest::addRow("file, %s", how) << "file" << visible << "true" << false
                                           << (visible ? "WrongTargetDirectory" : "");
            QTest::addRow("installation, %s", how) << "installation" << visible << "true" << false
                << (visible ? "TargetDirectoryInUse" : "");
            // Keeping the target on removal does not make an existing installation acceptable.
            QTest::addRow("installation kept on removal, %s", how) << "installation" << visible
                << "false" << false << (visible ? "TargetDirectoryInUse" : "");
            QTest::addRow("new directory, %s", how) << "new" << visible << "true" << true << "";
            // Root's run, and a user's that the helper would serve, alike.
            QTest::addRow("another user's directory, %s", how) << "others" << visible << "true"
                                                              << false << "";
        }
        // This row and the next differ in RemoveTargetDir: with true the user is asked about the
        // existing files and declining refuses the target, while with 0 no question comes and the
        // target is accepted.
        QTest::newRow("non-empty directory, answered no") << "nonempty" << true << "true" << false
                                                         << "OverwriteTargetDirectory";
        QTest::newRow("non-empty directory kept on removal") << "nonempty" << true << "0" << true << "";
        QTest::newRow("only hidden entries is an empty directory") << "hiddenonly" << true << "true"
                                                                   << true << "";
    }

    void refusals()
    {
        QFETCH(QString, kind);
        QFETCH(bool, visible);
        QFETCH(QString, removeTargetDir);
        QFETCH(bool, allowed);
        QFETCH(QString, box);
        // The kind "new" has no branch below, so its target stays a path that does not exist.
        QString target = path("target");
        if (kind == "root") {
            target = "/";
        } else if (kind == "home") {
            target = QDir::homePath();
        } else if (kind == "file") {
            QVERIFY(ArchiveTest::writeFile(target, "a file"));
        } else if (kind == "installation") {
            // One file of this name is enough for the directory to count as an installation.
            QVERIFY(ArchiveTest::writeFile(target + "/maintenancetool", "tool"));
        } else if (kind == "nonempty") {
            QVERIFY(ArchiveTest::writeFile(target + "/data.txt", "data"));
        } else if (kind == "others") {
            // Giving a directory to another user needs root, so the row is skipped in an ordinary
            // run.
            if (geteuid() != 0)
                QSKIP("another user's directory needs administrator rights to make");
            QVERIFY(OwnedEntries::makeSharedBase(*m_dir));
            QVERIFY(OwnedEntries::make(m_dir->path(), "shared=1777 shared/target=0777@nobody"));
            target = path("shared/target");
        } else if (kind == "hiddenonly") {
            // One hidden directory with a file in it and one hidden file: neither may bring up the
            // question about overwriting.
            QVERIFY(ArchiveTest::writeFile(target + "/.config/settings", "data"));
            QVERIFY(ArchiveTest::writeFile(target + "/.hidden", "data"));
        }

        PackageManagerCore core;
        core.setInstaller();
        core.setValue("TargetDir", target);
        core.setValue("RemoveTargetDir", removeTargetDir);
        PagesGui gui(&core);
        auto *page = gui.add<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        gui.add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
        // Showing the wizard initializes its start page. A hidden page has to be initialized by
        // hand so that it takes over TargetDir before it is validated.
        if (visible)
            gui.show();
        else
            page->initializePage();
        LogRecorder log;
        QCOMPARE(page->validatePage(), allowed);
        // The names are joined by commas, so two boxes in a row would not match a row that expects
        // one.
        QCOMPARE(shownBoxes(log.lines(), { "WrongTargetDirectory", "TargetDirectoryInUse",
            "OverwriteTargetDirectory" }).join(','), box);
        if (visible && kind == "installation")
            saveScreenshot(&gui, "target-directory-page");
        if (kind == "others") {
            // Compares just the text before the first " A run"; what follows in the label is left
            // open.
            QCOMPARE(page->findChild<QLabel *>("WarningLabel")->text().section(" A run", 0, 0),
                QString("The folder %1, owned by nobody, can be changed by other users.").arg(target));
        }
    }
};

QTEST_MAIN(tst_TargetDirectoryPage)

#include "tst_targetdirectorypage.moc"
