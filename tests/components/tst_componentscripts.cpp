/*
 * Loads scripts, forms, translations and license texts into components from real files in
 * temporary folders and checks the outcome. A test usually writes files into a folder A, builds a
 * component named A, calls one loader and then looks at script values, emitted signals, the thrown
 * Tessel::Error or the objects the component now holds. Script tests use loadComponent(), which
 * hands the component to the core; the others build it on the stack after the core, so that it is
 * destroyed first. licenses() starts this same program again as a child process, which runs
 * licenseInChild() with input from environment variables.
 */
#include "component.h"
#include "errors.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "settings.h"
#include "update.h"

#include <QtTest/QtTest>
#include <QtWidgets/QLabel>

using namespace Tessel;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    // A failed mkpath shows up as a failed open below. The file is closed when it goes out of
    // scope, so it can be read as soon as the function returns.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A component named A whose metadata folder is <dir>/A, loaded like a remote one.
Component *loadComponent(PackageManagerCore *core, const QString &dir,
    const QHash<QString, QVariant> &extra = {})
{
    LumoUpdater::UpdateInfo info;
    info.data = { { QStringLiteral("Name"), QStringLiteral("A") },
        { QStringLiteral("Version"), QStringLiteral("1.0") } };
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        info.data.insert(it.key(), it.value());
    auto *component = new Component(core);
    core->appendRootComponent(component);
    component->loadDataFromPackage(
        LumoUpdater::Update(PackageSource(QUrl::fromLocalFile(dir), 1), info));
    return component;
}

QHash<QString, QVariant> scripts(const QString &install, const QString &postLoad = QString())
{
    // An empty name leaves its key out, so scripts(QString(), "script.qs") yields a table with
    // postLoadScript alone. Both names sit one level down, under the single key Script.
    QHash<QString, QVariant> table;
    if (!install.isEmpty())
        table.insert(QStringLiteral("installScript"), install);
    if (!postLoad.isEmpty())
        table.insert(QStringLiteral("postLoadScript"), postLoad);
    return { { QStringLiteral("Script"), table } };
}

// Serves as the whole content of each .qm file in translations(), which checks only which files
// get loaded and never translates a text. The length is given because the bytes are data, not a
// string that ends at a zero.
const QByteArray qmMagic("\x3c\xb8\x64\x18\xca\xef\x9c\x95\xcd\x21\x1c\xbf\x60\xa1\xbd\xdd", 16);

// The text starts right behind the bracket because an XML declaration must be the very first thing
// in a document. forms() looks up the names MyForm and Caption.
const char uiForm[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>MyForm</class>
 <widget class="QWidget" name="MyForm">
  <widget class="QLabel" name="Caption">
   <property name="text"><string>Hello</string></property>
  </widget>
 </widget>
</ui>
)";

} // namespace

class tst_ComponentScripts : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and again before each row of a data table, so no test
    // inherits a default action that another one left. Nobody is there to answer a message box in
    // an unattended run.
    void init()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    // A component without a Script entry is valid: both loads pass quietly, emit no loaded signal,
    // and a later call yields undefined instead of an exception.
    void withoutScriptNothingLoads()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        core.setInstaller();
        Component *component = loadComponent(&core, dir.path());
        QSignalSpy loaded(component, &Component::loaded);
        component->loadComponentScript(false);
        component->loadComponentScript(true);
        QCOMPARE(loaded.count(), 0);
        QVERIFY(component->callScriptMethod(QStringLiteral("anything")).isUndefined());
    }

    // Loads the install script with false, then the post-load script with true. Both contexts stay
    // in use: a method is taken from the post-load script if it is there and from the install
    // script otherwise, so "both" changes its answer from install to post after the second load.
    void contexts()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("A/install.qs")),
            "function Component() { component.setValue('SeenName', component.name); }\n"
            "Component.prototype.both = function() { return 'install'; };\n"
            "Component.prototype.onlyInstall = function() { return 'install only'; };\n"
            "Component.prototype.nothing = function() {};\n"
            "Component.prototype.isDefault = function() { return true; };\n"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("A/post.qs")),
            "function Component() {}\n"
            "Component.prototype.both = function() { return 'post'; };\n"));

        PackageManagerCore core;
        core.setInstaller();
        Component *component = loadComponent(&core, dir.path(),
            scripts(QStringLiteral("install.qs"), QStringLiteral("post.qs")));
        component->setValue(QStringLiteral("Default"), QStringLiteral("SCRIPT"));
        QSignalSpy loaded(component, &Component::loaded);

        component->loadComponentScript(false);
        QCOMPARE(component->value(QStringLiteral("SeenName")), QStringLiteral("A"));
        QCOMPARE(component->callScriptMethod(QStringLiteral("both")).toString(),
            QStringLiteral("install"));
        component->loadComponentScript(true);
        QCOMPARE(loaded.count(), 2);

        QCOMPARE(component->callScriptMethod(QStringLiteral("both")).toString(),
            QStringLiteral("post"));
        QCOMPARE(component->callScriptMethod(QStringLiteral("onlyInstall")).toString(),
            QStringLiteral("install only"));
        // A method that returns nothing gives null and one that does not exist gives undefined, so
        // a caller can tell the two apart.
        QVERIFY(component->callScriptMethod(QStringLiteral("nothing")).isNull());
        QVERIFY(component->callScriptMethod(QStringLiteral("missing")).isUndefined());
        // Default was set to SCRIPT, so the answer comes from isDefault in the install script; the
        // post-load script has no such method.
        QVERIFY(component->isDefault());
        QVERIFY(!component->isUnstable());
    }

    void failingScript_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<bool>("postLoad");
        QTest::addColumn<bool>("throws");

        // Evaluates without an error but defines no Component function, which counts as a failed
        // load.
        const QByteArray noConstructor("var x = 1;\n");
        const QByteArray throwing("function Component() { throw new Error('boom'); }\n");
        QTest::newRow("no constructor") << noConstructor << false << false << true;
        QTest::newRow("no constructor, unstable allowed") << noConstructor << true << false << false;
        QTest::newRow("throwing, unstable allowed") << throwing << true << false << false;
        // Allowing unstable components holds back a failure of the install script only.
        QTest::newRow("post-load always reaches the caller") << throwing << true << true << true;
        // Empty content tells failingScript() not to write the file at all.
        QTest::newRow("missing file") << QByteArray() << true << false << false;
    }

    void failingScript()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, allowUnstable);
        QFETCH(bool, postLoad);
        QFETCH(bool, throws);

        QTemporaryDir dir;
        if (!content.isEmpty())
            QVERIFY(writeFile(dir.filePath(QStringLiteral("A/script.qs")), content));

        PackageManagerCore core;
        core.setInstaller();
        core.settings().setAllowUnstableComponents(allowUnstable);
        Component *component = loadComponent(&core, dir.path(),
            postLoad ? scripts(QString(), QStringLiteral("script.qs"))
                     : scripts(QStringLiteral("script.qs")));
        // The child has no script of its own; it shows that a failure marks the components below
        // as unstable too. It must be attached before the load.
        auto *child = new Component(&core);
        child->setValue(QStringLiteral("Name"), QStringLiteral("A.child"));
        component->appendComponent(child);

        QSignalSpy loaded(component, &Component::loaded);
        QSignalSpy unstable(&core, &PackageManagerCore::unstableComponentFound);
        bool thrown = false;
        try {
            component->loadComponentScript(postLoad);
        } catch (const Tessel::Error &) {
            thrown = true;
        }
        QCOMPARE(thrown, throws);
        // A failure that is held back still ends in the loaded signal; a thrown one does not.
        QCOMPARE(loaded.count(), throws ? 0 : 1);
        QVERIFY(component->isUnstable());
        QVERIFY(child->isUnstable());
        QVERIFY(unstable.count() >= 2);
        QCOMPARE(unstable.at(0).at(0).toString(), QStringLiteral("ScriptLoadingFailed"));
        QVERIFY(component->callScriptMethod(QStringLiteral("anything")).isUndefined());
    }

    void scriptFileNameMustStayInFolder()
    {
        QTemporaryDir dir;
        // Seen from A, "../evil.qs" names this existing file with a valid constructor. The
        // expected error therefore comes from the name, not from a missing or broken file, and the
        // empty value of Ran shows that the constructor did not run.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("evil.qs")),
            "function Component() { component.setValue('Ran', 'yes'); }\n"));
        PackageManagerCore core;
        core.setInstaller();
        core.settings().setAllowUnstableComponents(false);
        Component *component = loadComponent(&core, dir.path(), scripts(QStringLiteral("../evil.qs")));
        bool thrown = false;
        try {
            component->loadComponentScript(false);
        } catch (const Tessel::Error &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QVERIFY(component->value(QStringLiteral("Ran")).isEmpty());
        QVERIFY(component->isUnstable());
    }

    void isDefaultScriptErrors()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("A/install.qs")),
            "function Component() {}\n"
            "Component.prototype.isDefault = function() { throw new Error('no'); };\n"));
        PackageManagerCore core;
        core.setInstaller();
        Component *component = loadComponent(&core, dir.path(), scripts(QStringLiteral("install.qs")));
        component->loadComponentScript(false);
        component->setValue(QStringLiteral("Default"), QStringLiteral("script"));
        // The answer has to be registered before isDefault() runs the throwing method. The script
        // error then counts as "not default" and does not reach the caller.
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("isDefaultError"),
            QMessageBox::Ok);
        QVERIFY(!component->isDefault());
    }

    void forms()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("A/form.ui")), uiForm));
        PackageManagerCore core;
        core.setInstaller();
        // The spies count over the whole test, so the totals of 1 reached after the first block
        // must stay unchanged through the next two.
        QSignalSpy pageRemovals(&core, &PackageManagerCore::wizardPageRemovalRequested);
        QSignalSpy itemRemovals(&core, &PackageManagerCore::wizardWidgetRemovalRequested);
        {
            // The end of this inner scope destroys the component, and that is when the removal
            // requests go out through the core.
            Component component(&core);
            component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
            component.setLocalTempPath(dir.path());
            component.loadUserInterfaces(QDir(dir.filePath(QStringLiteral("A"))),
                { QStringLiteral("*.ui") });
            QCOMPARE(component.userInterfaces(), QStringList { QStringLiteral("MyForm") });
            QWidget *form = component.userInterface(QStringLiteral("MyForm"));
            QVERIFY(form);
            QVERIFY(form->findChild<QLabel *>(QStringLiteral("Caption")));
            QVERIFY(!component.userInterface(QStringLiteral("Other")));
        }
        QCOMPARE(pageRemovals.count(), 1);
        QCOMPARE(itemRemovals.count(), 1);

        // A form deleted elsewhere: the core finds no widget and nothing is deleted twice.
        {
            Component component(&core);
            component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
            component.loadUserInterfaces(QDir(dir.filePath(QStringLiteral("A"))),
                { QStringLiteral("form.ui") });
            delete component.userInterface(QStringLiteral("MyForm"));
            QVERIFY(!component.userInterface(QStringLiteral("MyForm")));
        }
        QCOMPARE(pageRemovals.count(), 1);

        // Without a wizard nothing is asked for; the form is still deleted.
        core.setCommandLineInstance(true);
        // A QPointer turns null by itself when the widget is deleted, which lets the test watch a
        // form it does not own.
        QPointer<QWidget> form;
        {
            Component component(&core);
            component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
            component.loadUserInterfaces(QDir(dir.filePath(QStringLiteral("A"))),
                { QStringLiteral("form.ui") });
            form = component.userInterface(QStringLiteral("MyForm"));
            QVERIFY(form);
        }
        QVERIFY(!form);
        QCOMPARE(pageRemovals.count(), 1);
        QCOMPARE(itemRemovals.count(), 1);
    }

    void formErrors_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");

        QTest::newRow("not a form") << "bad.ui" << QByteArray("not xml")
            << "Cannot load the requested UI file";
        // The content is a valid form, so only the name can cause the error.
        QTest::newRow("escaping name") << "../x.ui" << QByteArray(uiForm) << "not a plain file name";
    }

    void formErrors()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);

        QTemporaryDir dir;
        // The folder is needed even for "../x.ui", since that file is written through the path
        // A/../x.ui.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("A")));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("A/") + fileName), content));
        PackageManagerCore core;
        Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
        QString error;
        try {
            component.loadUserInterfaces(QDir(dir.filePath(QStringLiteral("A"))), { fileName });
        } catch (const Tessel::Error &e) {
            error = e.message();
        }
        // If nothing was thrown, error is still empty and does not contain the message, so the
        // check fails.
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(component.userInterfaces().isEmpty());
    }

    void translations_data()
    {
        QTest::addColumn<QStringList>("configured");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("expected");

        // The configured list wins over the locale: orvo_de.qm selects de.qm, and fr.qm stays out
        // although the locale is fr_FR.
        QTest::newRow("configured orvo_de") << QStringList { "orvo_de.qm" } << "fr_FR"
                                            << QStringList { "de.qm" };
        // No file carries the country, so de_CH falls back to the language de. English has no file
        // here and installs nothing.
        QTest::newRow("by language de-CH") << QStringList() << "de_CH" << QStringList { "de.qm" };
        QTest::newRow("by language en") << QStringList() << "en_US" << QStringList();
    }

    void translations()
    {
        QFETCH(QStringList, configured);
        QFETCH(QString, locale);
        QFETCH(QStringList, expected);

        QTemporaryDir dir;
        for (const char *name : { "de.qm", "fr.qm" })
            QVERIFY(writeFile(dir.filePath(QStringLiteral("A/") + QLatin1String(name)), qmMagic));
        // Holds the same bytes as the two files in A, so its absence from every expected list is
        // due to its place, not its content.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("outside.qm")), qmMagic));

        PackageManagerCore core;
        core.settings().setTranslations(configured);
        QLocale::setDefault(QLocale(locale));
        // The default locale belongs to the whole process. The guard restores it even when a
        // failing check returns early from the function.
        const auto reset = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
        Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
        component.loadTranslations(QDir(dir.filePath(QStringLiteral("A"))),
            { QStringLiteral("*.qm"), QStringLiteral("../outside.qm") });

        QStringList installed;
        const QList<QTranslator *> translators = component.findChildren<QTranslator *>();
        for (const QTranslator *translator : translators)
            installed.append(QFileInfo(translator->filePath()).fileName());
        QCOMPARE(installed, expected);
    }

    void licenses_data()
    {
        QTest::addColumn<QString>("languages");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");

        const QStringList all { "license.txt", "license_de-CH.txt", "license_de.txt",
            "license_en-US.txt" };
        QTest::newRow("exact language") << "de_CH:en_US" << all << "license_de-CH.txt";
        QTest::newRow("language without country") << "de_CH:en_US"
            << QStringList { "license.txt", "license_de.txt" } << "license_de.txt";
        // There is no German file, and the next language is English, which the plain license.txt
        // serves. French, third in the list, is not tried although its file exists.
        QTest::newRow("English next ends the search") << "de_CH:en_US:fr_FR"
            << QStringList { "license.txt", "license_fr.txt" } << "license.txt";
        QTest::newRow("English first") << "en_US:de_CH" << all << "license.txt";
    }

    // The system's language list is read once per process: each row runs in a child.
    void licenses()
    {
        QFETCH(QString, languages);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        // Each file contains its own name, so the loaded content tells which one was chosen.
        for (const QString &file : files)
            QVERIFY(writeFile(dir.filePath(QStringLiteral("A/") + file), file.toUtf8()));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LANGUAGE"), languages);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.insert(QStringLiteral("ORVO_LICENSE_DIR"), dir.filePath(QStringLiteral("A")));
        env.insert(QStringLiteral("ORVO_LICENSE_EXPECTED"), expected);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("licenseInChild") });
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        // A skipped test also exits with 0, so the PASS line is needed as proof that the child
        // really made its checks.
        QVERIFY2(child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : tst_ComponentScripts::licenseInChild()"),
            output.constData());
    }

    void licenseInChild()
    {
        // licenses() sets this variable for the child. In a normal run of the whole class it is
        // empty and the slot skips itself.
        const QString dir = qEnvironmentVariable("ORVO_LICENSE_DIR");
        if (dir.isEmpty())
            QSKIP("Runs as the child of licenses()");

        PackageManagerCore core;
        Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
        const QVariantMap record { { QStringLiteral("file"), QStringLiteral("license.txt") },
            { QStringLiteral("priority"), QStringLiteral("2") } };
        component.loadLicenses(dir, { { QStringLiteral("Terms"), record } });
        const QVariantMap loaded = component.licenses().value(QStringLiteral("Terms"));
        QCOMPARE(loaded.value(QStringLiteral("content")).toString(),
            qEnvironmentVariable("ORVO_LICENSE_EXPECTED"));
        QCOMPARE(loaded.value(QStringLiteral("priority")).toString(), QStringLiteral("2"));
        // The record keeps the requested name even when the text came from a language variant:
        // content from license_de-CH.txt still goes with file license.txt.
        QCOMPARE(loaded.value(QStringLiteral("file")).toString(), QStringLiteral("license.txt"));
    }

    void missingLicense()
    {
        QTemporaryDir dir;
        PackageManagerCore core;
        Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
        QString error;
        try {
            component.loadLicenses(dir.path(), { { QStringLiteral("Terms"),
                QVariantMap { { QStringLiteral("file"), QStringLiteral("gone.txt") } } } });
        } catch (const Tessel::Error &e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith(QStringLiteral("Cannot open the requested license file \"")),
            qPrintable(error));
        QVERIFY(error.contains(QStringLiteral("This may be solved by restarting the application")));
        QVERIFY(component.licenses().isEmpty());
    }
};

// Creates the application object before the tests run: forms() builds widgets, which need one, and
// licenses() asks for the path of this program.
QTEST_MAIN(tst_ComponentScripts)

#include "tst_componentscripts.moc"
