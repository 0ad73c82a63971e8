/*
 * Drives the wizard's introduction page and checks its texts, its mode choice and the fetch that
 * Next starts. Each test first lets the workspace build a core in one mode, then sets repositories
 * where it needs them, and only then builds the page or window on that core. A click on Next or a
 * direct call of validatePage() runs the page's check. The outcome is read from the current page
 * id, the ErrorLabel and the number of metaJobInfoMessage signals.
 */
#include "introductionpage.h"
#include "packagemanagercore.h"
#include "settings.h"

#include "../core/tst_fetchtreefixture.h"
#include "pagesfixture.h"
#include "screenshot.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QRadioButton>

using namespace Tessel;
using FetchFixture::Workspace;

class tst_IntroductionPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<Workspace> m_ws;

    // The workspace keeps ownership. The pointer must not be held across init(), which replaces
    // the workspace.
    PackageManagerCore *core() const { return m_ws->core.get(); }

    // Searches all descendants by type and object name. A missing widget ends the whole run
    // through qFatal(), so callers may use the result without a null check; QVERIFY is no option
    // here, because it returns without a value.
    template<typename T>
    static T *child(QWidget *page, const char *name)
    {
        T *widget = page->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    // The window on its first page, shown as a user sees it.
    std::unique_ptr<PagesGui> showGui(IntroductionPage **page)
    {
        // The window is local to a test while the core stays in m_ws until the next init(), so the
        // pages are destroyed before the core they use.
        auto gui = std::make_unique<PagesGui>(core());
        *page = gui->add<IntroductionPage>(PackageManagerCore::Introduction);
        // These two plain pages are the targets the introduction page can lead to: component
        // selection as a rule, ready for installation when everything is to be removed.
        gui->add<PackageManagerPage>(PackageManagerCore::ComponentSelection);
        gui->add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
        gui->show();
        return gui;
    }

private slots:
    void initTestCase()
    {
        rejectUnansweredBoxes();
    }

    // Runs before each test function and again before each data row, so no row sees settings or
    // fetched data of the row before.
    void init()
    {
        m_ws = std::make_unique<Workspace>();
    }

    // The mode is stored as an int and cast back in texts(), so the enum needs no metatype
    // declaration.
    void texts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("installer") << int(Workspace::Installer) << "Welcome"
                                   << "Welcome to the Foo Setup.";
        QTest::newRow("maintenance tool") << int(Workspace::PackageManager) << "Maintenance Actions"
            << "Select from following options, which way you want to proceed.";
    }

    void texts()
    {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(QString, message);
        m_ws->newCore(Workspace::Mode(mode));
        core()->setValue("ProductName", "Foo");
        // No window here: the texts are read straight after construction. The product name
        // therefore has to be set earlier, so that "Foo" gives "Welcome to the Foo Setup."
        IntroductionPage page(core());
        QCOMPARE(page.objectName(), QString("IntroductionPage"));
        // The title carries markup. With the angle brackets around it, "Welcome" matches only as
        // the complete text between two tags, so a longer title such as "Welcome back" would fail.
        QVERIFY2(page.title().contains(">" + title + "<"), qPrintable(page.title()));
        QCOMPARE(child<QLabel>(&page, "MessageLabel")->text(), message);
        QCOMPARE(child<QLabel>(&page, "InformationLabel")->text(),
            QString("Retrieving information from remote installation sources..."));
        QCOMPARE(child<QRadioButton>(&page, "PackageManagerRadioButton")->text(),
            QString("&Add or remove components"));
        QCOMPARE(child<QRadioButton>(&page, "UpdaterRadioButton")->text(), QString("&Update components"));
        QCOMPARE(child<QRadioButton>(&page, "UninstallerRadioButton")->text(),
            QString("&Remove all components"));
    }

    // Next fetches once per mode, with the job's messages on the page and the
    // wizard's buttons usable afterwards.
    void fetchOnce()
    {
        m_ws->newCore(Workspace::Installer);
        core()->setValue("ProductName", "Foo");
        core()->settings().setDefaultRepositories({ m_ws->repositoryAt("repo", { "A", "B" }) });
        IntroductionPage *page = nullptr;
        auto gui = showGui(&page);
        QLabel *info = child<QLabel>(page, "InformationLabel");
        QStringList shown;
        // Slots run in the order they were connected. The page was built first, so if it connected
        // itself then, the label already holds the message when this lambda compares it.
        connect(core(), &PackageManagerCore::metaJobInfoMessage, this,
            [&](const QString &message) { if (info->text() == message) shown.append(message); });
        QSignalSpy messages(core(), &PackageManagerCore::metaJobInfoMessage);

        QVERIFY(gui->nextEnabled());
        QTest::mouseClick(gui->button(QWizard::NextButton), Qt::LeftButton);
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(messages.count() > 0);
        // Equal counts mean that each message was on the label at the moment it was announced.
        QCOMPARE(shown.size(), messages.count());
        // The repository offers A and B, so two root components show that the fetched data reached
        // the core.
        QCOMPARE(core()->components(PackageManagerCore::RootComponents).size(), 2);

        gui->back();
        // The count after the first fetch is the mark for both later visits: it must stay the same
        // on the second Next and grow on the third.
        const int fetched = messages.count();
        QTest::mouseClick(gui->button(QWizard::NextButton), Qt::LeftButton);
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::ComponentSelection));
        QCOMPARE(messages.count(), fetched);

        // New network settings: the next Next fetches again.
        gui->back();
        // The signal is emitted by hand and no setting really changes, so the signal alone has to
        // make the page drop its earlier fetch.
        emit core()->coreNetworkSettingsChanged();
        QTest::mouseClick(gui->button(QWizard::NextButton), Qt::LeftButton);
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(messages.count() > fetched);
    }

    void unreachableRepository()
    {
        m_ws->newCore(Workspace::Installer);
        // It answers what is no description.
        QVERIFY(QDir().mkpath(m_ws->path("broken")));
        // The file exists and can be read, so the failure comes from its content and not from a
        // missing path.
        QFile description(m_ws->path("broken/Updates.xml"));
        QVERIFY(description.open(QIODevice::WriteOnly) && description.write("<not XML") > 0);
        // Closing flushes the buffered text to disk; the fetch reads the file through its own
        // handle.
        description.close();
        Repository broken(QUrl::fromLocalFile(m_ws->path("broken")), true);
        core()->settings().setDefaultRepositories({ broken });
        IntroductionPage *page = nullptr;
        auto gui = showGui(&page);
        QTest::mouseClick(gui->button(QWizard::NextButton), Qt::LeftButton);
        // Checked without waiting: the click must return only after the fetch has failed and the
        // page has kept the wizard where it was.
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QLabel *error = child<QLabel>(page, "ErrorLabel");
        QVERIFY(!error->text().isEmpty());
        // The error quotes the repository and the parser; the rich-text label shows it
        // as text.
        QVERIFY2(core()->error().contains('"'), qPrintable(core()->error()));
        // Escaping changes a double quote, and the check above made sure the message has one. A
        // label set to the raw message would therefore fail here.
        QCOMPARE(error->text(), core()->error().toHtmlEscaped());
        QCOMPARE(error->palette().color(QPalette::WindowText), QColor(Qt::red));
        // The wizard takes the state of Next from isComplete(), so the page has to report itself
        // incomplete for the button to go grey.
        QVERIFY(!page->isComplete());
        QVERIFY(!gui->nextEnabled());
        QVERIFY(gui->button(QWizard::CancelButton)->isVisible());
        saveScreenshot(gui.get(), "introduction-page-error");
    }

    void noValidRepository()
    {
        m_ws->newCore(Workspace::PackageManager);
        IntroductionPage *page = nullptr;
        auto gui = showGui(&page);
        // No repository was set for this core. The spy is created before validation to show that
        // the refusal comes before any job reports something.
        QSignalSpy messages(core(), &PackageManagerCore::metaJobInfoMessage);
        QVERIFY(!page->validatePage());
        QCOMPARE(child<QLabel>(page, "ErrorLabel")->text(), QString("<font color=\"red\">At least one "
            "valid and enabled repository required for this action to succeed.</font>"));
        QCOMPARE(messages.count(), 0);
    }

    void noUpdates()
    {
        // A is installed at 1.0 and the repository offers 1.0 as well, so the fetch succeeds but
        // finds nothing newer.
        m_ws->newCore(Workspace::Updater, { "A version=1.0" });
        core()->settings().setDefaultRepositories({ m_ws->repositoryAt("repo", { "A Version=1.0" }) });
        IntroductionPage *page = nullptr;
        auto gui = showGui(&page);
        QVERIFY(child<QRadioButton>(page, "UpdaterRadioButton")->isChecked());
        QTest::mouseClick(gui->button(QWizard::NextButton), Qt::LeftButton);
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(child<QLabel>(page, "ErrorLabel")->text(), QString("<b>No updates available.</b>"));
        QVERIFY(!gui->nextEnabled());
        saveScreenshot(gui.get(), "introduction-page-no-updates");

        // Away and back: no second fetch, the same answer.
        QSignalSpy messages(core(), &PackageManagerCore::metaJobInfoMessage);
        // setChecked() emits toggled() but not clicked(), so the core's mode has to follow the
        // checked state and not the mouse.
        child<QRadioButton>(page, "PackageManagerRadioButton")->setChecked(true);
        QVERIFY(core()->isPackageManager());
        child<QRadioButton>(page, "UpdaterRadioButton")->setChecked(true);
        QVERIFY(core()->isUpdater());
        // Switching the mode makes Next usable again even though the answer is known;
        // validatePage() then refuses from the data it already has, with no new message.
        QVERIFY(gui->nextEnabled());
        QVERIFY(!page->validatePage());
        QCOMPARE(messages.count(), 0);
        QCOMPARE(child<QLabel>(page, "ErrorLabel")->text(), QString("<b>No updates available.</b>"));
    }

    void importantUpdate()
    {
        m_ws->newCore(Workspace::PackageManager, { "A" });
        // E is marked essential and is not installed, which is what makes the package manager mode
        // refuse to go on.
        core()->settings().setDefaultRepositories({ m_ws->repositoryAt("repo",
            { "A", "E Essential=true" }) });
        IntroductionPage *page = nullptr;
        auto gui = showGui(&page);
        QVERIFY(!page->validatePage());
        const QString text("There is an important update available. Please select 'Update components' first");
        QCOMPARE(child<QLabel>(page, "ErrorLabel")->text(), text);
        // The page moves the choice to the updater by itself. The wait allows for a switch that
        // happens after validatePage() has returned.
        QTRY_VERIFY(child<QRadioButton>(page, "UpdaterRadioButton")->isChecked());
        QVERIFY(core()->isUpdater());
        // Checked a second time because the mode has changed in between, and the message must
        // still be there to explain the switch.
        QTRY_COMPARE(child<QLabel>(page, "ErrorLabel")->text(), text);
        QVERIFY(page->isComplete());
        QVERIFY(!child<QRadioButton>(page, "PackageManagerRadioButton")->isEnabled());
    }

    void modeSwitch()
    {
        m_ws->newCore(Workspace::PackageManager);
        IntroductionPage *page = nullptr;
        auto gui = showGui(&page);
        QSignalSpy changed(page, &IntroductionPage::packageManagerCoreTypeChanged);
        QRadioButton *uninstaller = child<QRadioButton>(page, "UninstallerRadioButton");
        uninstaller->click();
        QVERIFY(core()->isUninstaller());
        QVERIFY(m_ws->d()->completeUninstallation());
        QCOMPARE(changed.count(), 1);
        // Removing everything leaves nothing to select, so the component page is skipped.
        QCOMPARE(page->nextId(), int(PackageManagerCore::ReadyForInstallation));
        // This core has no repositories either, yet validation passes: the check that fails in
        // noValidRepository() must not apply to the uninstaller.
        QVERIFY(page->validatePage());
        QTest::mouseClick(gui->button(QWizard::NextButton), Qt::LeftButton);
        QCOMPARE(gui->currentId(), int(PackageManagerCore::ReadyForInstallation));
        gui->back();

        child<QRadioButton>(page, "UpdaterRadioButton")->click();
        QVERIFY(core()->isUpdater());
        // Leaving the uninstaller choice turns complete removal off again.
        QVERIFY(!m_ws->d()->completeUninstallation());
        // Two radio buttons toggle in this switch, the uninstaller off and the updater on, but the
        // signal may come only once: the count goes from 1 to 2.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(page->nextId(), int(PackageManagerCore::ComponentSelection));
    }
};

QTEST_MAIN(tst_IntroductionPage)

#include "tst_introductionpage.moc"
