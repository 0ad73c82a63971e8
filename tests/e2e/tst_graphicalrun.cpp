/*
 * Runs real installer programs as child processes on the offscreen platform, drives their wizards
 * with control scripts, and judges each run by its exit code, its output and the files it leaves.
 * The package and script texts below are written into one temporary directory, where packforge
 * turns them into installers; a run's script is often a base walk with extra callbacks appended.
 * The setup builds the plain sample installer used by two of the tests, while the other two build
 * their own with an added package. Everything shares that directory, so each installation needs a
 * target of its own.
 */
#include "archivetestutils.h"
#include "onlinerepository.h"
#include "programrun.h"
#include "wizardwalks.h"

#include <QtCore/QDirIterator>
#include <QtTest/QtTest>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

namespace {

// Paths come back relative to root, so the trees of two installations in different places can be
// compared directly. Directories themselves are not listed, so an empty one goes unnoticed, and a
// root that does not exist gives an empty list.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Without the Hidden filter, dot files would drop out of the comparison silently.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // QDirIterator promises no order; sorting lets two lists be compared element by element.
    files.sort();
    return files;
}

// Walks every page with Next; the licence is accepted on its page.
const QByteArray installScript = WizardWalk::install();

// Used with the maintenance tool that an installation leaves behind, not with the installer
// itself.
const QByteArray removeScript = WizardWalk::removeAll();

// A package whose form becomes a page before the summary: Next only once a key is in.
const QByteArray keyPackage = R"(<?xml version="1.0" encoding="UTF-8"?>
<Package>
    <DisplayName>Product key</DisplayName>
    <Description>Asks for a product key.</Description>
    <Version>1.0.0-1</Version>
    <ReleaseDate>2026-12-01</ReleaseDate>
    <Default>true</Default>
    <Script>installscript.qs</Script>
    <UserInterfaces><UserInterface>keyform.ui</UserInterface></UserInterfaces>
</Package>
)";

// The page is added first, then the form is fetched by the name of its root widget. Completeness
// follows the text: it starts false, which keeps Next disabled, and the walk's "ABCD-1234" has
// length 9 > 0, so the handler sets it to true. Emptying the field would disable Next again.
const QByteArray keyScript = R"(
function Component()
{
    installer.addWizardPage(component, "KeyForm", Tessel.ReadyForInstallation);
    installer.addWizardPageWarning("The key is checked later.", Tessel.ReadyForInstallation, "keynote");
    var form = component.userInterface("KeyForm");
    form.KeyLineEdit.textChanged.connect(function(text) { form.complete = text.length > 0; });
    form.complete = false;
}
)";

// The widget names are shared by three texts: keyScript asks for "KeyForm" and its KeyLineEdit,
// and keyWalk names its page callback DynamicKeyForm. Renaming a widget here means changing both
// scripts.
const QByteArray keyForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>KeyForm</class>
 <widget class="QWidget" name="KeyForm">
  <property name="windowTitle"><string>Product Key</string></property>
  <layout class="QVBoxLayout">
   <item><widget class="QLabel" name="KeyLabel"><property name="text"><string>Product key:</string></property></widget></item>
   <item><widget class="QLineEdit" name="KeyLineEdit"/></item>
  </layout>
 </widget>
</ui>
)";

// Any check that fails throws, which ends the run with 1.
const QByteArray keyWalk = R"(
Controller.prototype.DynamicKeyFormCallback = function() {
    if (gui.isButtonEnabled(buttons.NextButton))
        throw new Error("Next enabled without a key");
    gui.pageWidgetByObjectName("DynamicKeyForm").KeyLineEdit.text = "ABCD-1234";
    if (!gui.isButtonEnabled(buttons.NextButton))
        throw new Error("Next disabled with a key");
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() {
    if (!gui.findChild(gui.currentPageWidget(), "LabelWithPixmap_keynote"))
        throw new Error("no warning on the summary");
    gui.clickButton(buttons.CommitButton);
}
)";

// A package whose script does what the installer value OddCase names; its
// operations reach the engine through the global "installer" after its form was
// published.
const QByteArray oddPackage = R"(<?xml version="1.0" encoding="UTF-8"?>
<Package>
    <DisplayName>Odd</DisplayName>
    <Description>Scripts as a repository might supply them.</Description>
    <Version>1.0.0-1</Version>
    <ReleaseDate>2026-12-01</ReleaseDate>
    <Default>true</Default>
    <Script>installscript.qs</Script>
    <UserInterfaces><UserInterface>installer.ui</UserInterface></UserInterfaces>
</Package>
)";

// OddCase is read once, when the component is constructed. The form page is added right there,
// whereas the button and page cases wait until the component selection page is shown. An empty
// OddCase matches no branch. createOperations runs in every case: the call to the standard
// operations keeps the package's data being installed, and the Mkdir comes on top of it.
const QByteArray oddScript = R"(
function Component()
{
    var odd = installer.value("OddCase");
    if (odd == "form named like a global")
        installer.addWizardPage(component, "installer", Tessel.ReadyForInstallation);
    installer.currentPageChanged.connect(function(page) {
        if (page != Tessel.ComponentSelection)
            return;
        if (odd == "button id") {
            gui.setWizardPageButtonText(page, 99, "Boom");
            gui.setWizardPageButtonText(page, -1, "Boom");
            gui.setWizardPageButtonText(page, buttons.CustomButton3 + 1, "Boom");
        } else if (odd == "perform page hidden") {
            installer.setDefaultPageVisible(Tessel.PerformInstallation, false);
        }
    });
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("Mkdir", installer.value("TargetDir") + "/made-by-script");
}
)";

// The root widget deliberately bears the name of the global that oddScript uses for the engine.
// The form is part of the package in every row, but becomes a page only in the row that asks for
// it.
const QByteArray oddForm = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>installer</class>
 <widget class="QWidget" name="installer">
  <layout class="QVBoxLayout">
   <item><widget class="QLabel" name="OddLabel"><property name="text"><string>A form named installer.</string></property></widget></item>
  </layout>
 </widget>
</ui>
)";

// The form's page: the engine's global is still the engine, the form is found by name.
const QByteArray oddFormWalk = R"(
Controller.prototype.DynamicinstallerCallback = function() {
    if (!gui.findChild(gui.currentPageWidget(), "installer"))
        throw new Error("the form is not on its page");
    if (installer.value("OddCase") != "form named like a global")
        throw new Error("installer is not the engine");
    gui.clickButton(buttons.NextButton);
}
)";

// The progress page stays with its details shown until the script goes on.
const QByteArray detailsWalk = R"(
Controller.prototype.PerformInstallationPageCallback = function() {
    installer.installationFinished.connect(function() {
        installer.setValue("TitleAfterRun", gui.currentPageWidget().title);
        gui.clickButton(buttons.CommitButton);
    });
}
Controller.prototype.FinishedPageCallback = function() {
    var title = installer.value("TitleAfterRun");
    if (title.indexOf("Installation finished!") < 0)
        throw new Error("progress page title after the run: " + title);
    gui.clickButton(buttons.FinishButton);
}
)";

} // namespace

// The sample product's offline installer started without a command, driven by a
// control script: it installs what its console install installs, and the
// maintenance tool it writes removes it again the same way.
class tst_GraphicalRun : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The executable inside the application bundle, set by initTestCase; installAndRemove and
    // exitCodes start it.
    QString m_installer;

    // For relative names only: QTemporaryDir::filePath returns an empty string for an absolute
    // path.
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // The program without a console command: its wizard under the offscreen platform,
    // with a home, a cache and temporary files of the test's own (a sample installer
    // the user has open keeps its cache locked).
    Run runWizard(const QString &program, const QStringList &arguments,
        const QStringList &variables = QStringList()) const
    {
        // Order matters: the isolated environment comes first, then the platform, then the
        // caller's variables, so a test row can override either.
        QProcessEnvironment environment = environmentWithin(m_dir.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // Splits at the first '=' only: "LC_ALL=de_DE.UTF-8" gives the name LC_ALL and the value
        // de_DE.UTF-8, and any further '=' stays in the value.
        for (const QString &variable : variables)
            environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
        return runProgram(program, arguments, environment);
    }

private slots:
    // Qt Test calls this once before the other tests and skips them if it fails, so they can rely
    // on m_installer and the two script files.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(path("home")) && QDir().mkpath(path("tmp")));
        // ORVO_SOURCE_DIR has to be defined by the build as a string literal, since it is joined
        // with "/sample" at compile time.
        const QString source = QStringLiteral(ORVO_SOURCE_DIR "/sample");
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", source + "/config/config.xml",
            "-p", source + "/packages", "--offline-only", path("Offline") }, m_dir.path()));
        // Both the bundle and the executable in it take the name given to packforge as its last
        // argument.
        m_installer = path("Offline.app/Contents/MacOS/Offline");
        QVERIFY(writeFile(path("install.qs"), installScript));
        QVERIFY(writeFile(path("remove.qs"), removeScript));
    }

    // The console installation serves as the reference: the graphical one goes to a second
    // directory and must produce the same files, so no list of expected files has to be kept here.
    void installAndRemove()
    {
        // runWizard only prepares the environment; the trailing install command makes this a
        // console run.
        const Run console = runWizard(m_installer, { "--root", path("console"), "--accept-licenses",
            "--confirm-command", "install" });
        QVERIFY2(console.exitCode == 0, qPrintable(console.output));

        const QString target = path("gui");
        // Not verbose: the progress details would keep the page open until Next.
        const Run installed = runWizard(m_installer, { "--script", path("install.qs"), "TestTarget=" + target });
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        // Exit code 0 alone would not show that the script drove the wizard; the log has to say
        // so.
        QVERIFY2(readFile(target + "/InstallationLog.txt").contains("Using control script:"),
            qPrintable(installed.output));
        QStringList expected = filesBelow(path("console"));
        // The log belongs to a run rather than to the product, so it is taken out of both lists.
        expected.removeAll("InstallationLog.txt");
        QStringList files = filesBelow(target);
        files.removeAll("InstallationLog.txt");
        QCOMPARE(files, expected);
        // Two empty lists would also compare equal; this makes sure that something was installed.
        QVERIFY(files.contains("components.xml"));
        // The lists compare names only, so the content of the sample's program is compared
        // separately.
        QCOMPARE(readFile(target + "/bin/orvo-sample"), readFile(path("console/bin/orvo-sample")));
        const QString tool = target + "/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance";
        QVERIFY(QFileInfo(tool).isExecutable());

        // The tool runs from inside the directory it has to remove.
        const Run removed = runWizard(tool, { "--script", path("remove.qs") });
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        // The directory itself must be gone, not just its files; on failure the message lists what
        // was left.
        QVERIFY2(!QFileInfo::exists(target), qPrintable(filesBelow(target).join('\n')));
    }

    // A component's form as a page of the real installer, filled by the control script.
    void componentFormPage()
    {
        const QString package = path("extra/org.orvo.sample.key");
        QVERIFY(writeFile(package + "/meta/package.xml", keyPackage));
        QVERIFY(writeFile(package + "/meta/installscript.qs", keyScript));
        QVERIFY(writeFile(package + "/meta/keyform.ui", keyForm));
        QVERIFY(writeFile(package + "/data/key.txt", "key\n"));
        const QString source = QStringLiteral(ORVO_SOURCE_DIR "/sample");
        // With -p given twice, the sample's packages and the extra one end up in the same
        // installer.
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", source + "/config/config.xml",
            "-p", source + "/packages", "-p", path("extra"), "--offline-only", path("Key") }, m_dir.path()));
        // The order counts: keyWalk assigns to Controller.prototype, and a later assignment of the
        // same callback replaces an earlier one.
        QVERIFY(writeFile(path("key.qs"), installScript + keyWalk));

        const QString target = path("key");
        const Run run = runWizard(path("Key.app/Contents/MacOS/Key"), { "--script", path("key.qs"),
            "TestTarget=" + target });
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY(QFileInfo::exists(target + "/key.txt"));
    }

    // Component scripts as a repository might supply them, in runs that keep
    // their details: each ends as a real installation.
    void oddScripts_data()
    {
        // The oddCase texts must match the strings compared in oddScript exactly; a misspelt one
        // would select no branch there.
        QTest::addColumn<QString>("oddCase");
        QTest::addColumn<QByteArray>("walk");
        QTest::addColumn<QString>("output");
        // The baseline: no branch, no extra callbacks, and an empty output that any run contains,
        // so only the installation is checked.
        QTest::newRow("nothing odd") << QString() << QByteArray() << QString();
        QTest::newRow("button id outside the wizard's buttons") << "button id" << QByteArray()
            << QString("Button with type:  \"unknown button\" not found!");
        QTest::newRow("perform page hidden") << "perform page hidden" << QByteArray()
            << QString("The page that performs the installation cannot be hidden.");
        // Only this row adds the page, so only this one needs a callback for it.
        QTest::newRow("form named like a global") << "form named like a global" << oddFormWalk
            << QString("is not added as the global \"installer\": a global of that name exists.");
    }

    void oddScripts()
    {
        QFETCH(QString, oddCase);
        QFETCH(QByteArray, walk);
        QFETCH(QString, output);
        // The first row builds the installer and the later ones reuse it, since OddCase picks the
        // behaviour at run time.
        if (!QFileInfo::exists(path("Odd.app"))) {
            const QString package = path("odd/org.orvo.sample.odd");
            QVERIFY(writeFile(package + "/meta/package.xml", oddPackage));
            QVERIFY(writeFile(package + "/meta/installscript.qs", oddScript));
            QVERIFY(writeFile(package + "/meta/installer.ui", oddForm));
            QVERIFY(writeFile(package + "/data/odd.txt", "odd\n"));
            const QString source = QStringLiteral(ORVO_SOURCE_DIR "/sample");
            QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", source + "/config/config.xml",
                "-p", source + "/packages", "-p", path("odd"), "--offline-only", path("Odd") }, m_dir.path()));
        }
        // Script and target are named after the row, for instance "odd-nothing-odd.qs" and
        // "odd-nothing-odd", so no row installs over the result of another.
        const QString script = path(QStringLiteral("odd-%1.qs").arg(QTest::currentDataTag()).replace(' ', '-'));
        // detailsWalk comes after the base walk so that its callbacks for the progress and
        // finished pages win; the row's own walk, possibly empty, comes last.
        QVERIFY(writeFile(script, installScript + detailsWalk + walk));
        const QString target = path(QStringLiteral("odd-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        // --verbose keeps the details open, which is why detailsWalk waits for
        // installationFinished before it clicks on.
        const Run run = runWizard(path("Odd.app/Contents/MacOS/Odd"), QStringList { "--script", script,
            "TestTarget=" + target, "OddCase=" + oddCase, "--verbose", "--logging-rules", "orvo.developer.build=true" });
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY2(run.output.contains(output), qPrintable(run.output));
        QVERIFY2(QFileInfo::exists(target + "/odd.txt"), qPrintable(run.output));
        QVERIFY(QFileInfo::exists(target + "/bin/orvo-sample"));
        // Made by the script's own Mkdir, so "installer" still reached the engine when the
        // operations were created, even in the row whose form has that name.
        QVERIFY(QFileInfo(target + "/made-by-script").isDir());
        QVERIFY(QFileInfo::exists(target + "/OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance"));
    }

    // The exit codes of a graphical run.
    void exitCodes_data()
    {
        // Across the rows, 3 is the code of a run that was cancelled or rejected, and 1 that of a
        // run that failed.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("environment");
        // A complete control script with its own Controller; the base walk is not used in these
        // rows.
        const QByteArray cancel("function Controller() {}\nController.prototype.IntroductionPageCallback = "
                                "function() { gui.clickButton(buttons.CancelButton); }\n");
        QTest::newRow("cancelled on the first page") << cancel << QStringList() << 3 << QString()
                                                     << QStringList();
        // The window closes while the wizard starts: the run ends at once.
        QTest::newRow("rejected without a prompt on the first page")
            << QByteArray("function Controller() {}\nController.prototype.IntroductionPageCallback = "
                          "function() { gui.rejectWithoutPrompt(); }\n")
            << QStringList() << 3 << QString() << QStringList();
        // LANGUAGE is a colon-separated list in order of preference: of "de_DE:en" the first entry
        // must be logged, written as de-DE.
        QTest::newRow("the user's first language is logged") << cancel << QStringList() << 3
            << QString("Language: de-DE\n") << QStringList { "LANGUAGE=de_DE:en", "LC_ALL=de_DE.UTF-8" };
        // The empty string is passed as an argument of its own, giving the option an empty value.
        // The empty script means that no --script is added.
        QTest::newRow("start-up fails")
            << QByteArray() << QStringList { "--cache-path", "" } << 1
            << QString("UnableToStart : Unable to start installer : Empty value for option 'cache-path'.")
            << QStringList();
        // Nobody would press the buttons the script meant to press.
        QTest::newRow("a page callback throws")
            << QByteArray("function Controller() {}\nController.prototype.IntroductionPageCallback = "
                          "function() { throw new Error('callback broke'); }\n")
            << QStringList() << 1 << QString("The control script failed; the run ends.") << QStringList();
        // The constructor throws before any page callback could be called, so this covers a
        // different failure than the row above.
        QTest::newRow("the controller cannot be built")
            << QByteArray("function Controller() { throw new Error('constructor broke'); }\n")
            << QStringList() << 1 << QString("constructor broke") << QStringList();
    }

    void exitCodes()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QStringList, environment);
        // Rows reuse the same file name; each writes its script just before its run.
        if (!script.isEmpty()) {
            QVERIFY(writeFile(path("exit.qs"), script));
            arguments << "--script" << path("exit.qs");
        }
        // No box waits: nobody could answer it on this platform.
        const Run run = runWizard(m_installer, arguments << "--verbose", environment);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
        QVERIFY2(run.output.contains(output), qPrintable(run.output));
        // A run that fails with 1 may end before the language is logged, so the line is required
        // only of the others.
        QVERIFY2(run.output.contains("Language:") || exitCode == 1, qPrintable(run.output));
    }
};

// The test process needs no GUI application, as the wizards live in the child processes. The moc
// file has to be included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_GraphicalRun)

#include "tst_graphicalrun.moc"
