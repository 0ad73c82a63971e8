/*
 * Holds the interface that scripts use on PackageManagerCore to a fixed shape. One test compares
 * the invokable methods of the static meta-object with a list; the others evaluate JavaScript in
 * the core's engines and look at the result, the emitted signals and the log. The page tests are
 * table-driven: a data function supplies a call with its expected outcome, and the test function
 * builds a fresh core, component and form and attaches spies before it runs the call. The last
 * test shows that a refused elevation is a catchable error for scripts and an exception for C++
 * callers.
 */
#include "component.h"
#include "errors.h"
#include "packagemanagercore.h"
#include "scriptengine.h"

#include "logrecorder.h"
#include "unprivilegedrun.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaMethod>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QWidget>

#include <map>
#include <memory>

using Tessel::Component;
using Tessel::PackageManagerCore;

namespace {

// A minimal form with one empty QWidget. MyForm is the name the script calls pass and the test
// looks the widget up by.
const QByteArray uiForm = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n"
    " <class>MyForm</class>\n <widget class=\"QWidget\" name=\"MyForm\"/>\n</ui>\n";

// The requests of the engine to the wizard, by signal name.
const char *const requestSignals[] = {
    "wizardPageInsertionRequested", "wizardPageRemovalRequested", "wizardWidgetInsertionRequested",
    "wizardWidgetRemovalRequested", "wizardPageWarningInsertionRequested",
    "wizardPageWarningRemovalRequested", "wizardPageVisibilityChangeRequested",
    "setValidatorForCustomPageRequested"
};

// Joins signal arguments into one comma-separated string that a table row can spell out. Pointers
// to objects have no stable text, so they become the word object or null; a widget, a page value
// of 0x3000 and a position of 100 give object,ComponentSelection,100.
QString argumentsText(const QList<QVariant> &arguments)
{
    QStringList texts;
    for (const QVariant &argument : arguments) {
        if (argument.metaType().flags().testFlag(QMetaType::PointerToQObject))
            texts.append(argument.value<QObject *>() ? QStringLiteral("object") : QStringLiteral("null"));
        else
            texts.append(argument.toString());
    }
    return texts.join(QLatin1Char(','));
}

} // namespace

// The engine as scripts see it: the script-callable entries of its meta-object and the
// requests it sends to the wizard.
class tst_ScriptApi : public QObject
{
    Q_OBJECT

private slots:
    // Fails both when scripts lose a method and when they gain one without an entry here. Argument
    // counts are compared, not types, so a changed parameter type passes this comparison.
    void metaObjectEntries()
    {
        // Name and number of arguments; a default argument adds an entry per count.
        const QStringList expected {
            "virtualComponentsVisible/0", "noForceInstallation/0", "noDefaultInstallation/0",
            "setDependsOnLocalInstallerBinary/0", "localInstallerBinaryUsed/0",
            "execute/1", "execute/2", "execute/3", "execute/4", "execute/5",
            "executeDetached/1", "executeDetached/2", "executeDetached/3", "environmentVariable/1",
            "operationExists/1", "performOperation/2", "versionMatches/2",
            "findLibrary/1", "findLibrary/2", "findPath/1", "findPath/2", "setPivraBinary/1",
            "containsValue/1", "setValue/2", "value/1", "value/2", "value/3", "values/1", "values/2",
            "key/1", "addUserRepositories/1", "setTemporaryRepositories/1",
            "setTemporaryRepositories/2", "setTemporaryRepositories/3",
            "setAllowCompressedRepositoryInstall/1", "autoAcceptMessageBoxes/0",
            "autoRejectMessageBoxes/0", "setMessageBoxAutomaticAnswer/2",
            "acceptMessageBoxDefaultButton/0", "setAutoAcceptLicenses/0",
            "setFileDialogAutomaticAnswer/2", "removeFileDialogAutomaticAnswer/1",
            "containsFileDialogAutomaticAnswer/1", "isFileExtensionRegistered/1", "fileExists/1",
            "readFile/2", "readConsoleLine/0", "readConsoleLine/1", "readConsoleLine/2",
            "toNativeSeparators/1", "fromNativeSeparators/1", "componentByName/1",
            "components/0", "components/1", "calculateComponentsToInstall/0",
            "recalculateAllComponents/0", "calculateComponentsToUninstall/0",
            "setInstaller/0", "isInstaller/0", "isOfflineOnly/0", "setUninstaller/0",
            "isUninstaller/0", "setUpdater/0", "isUpdater/0", "setPackageManager/0",
            "isPackageManager/0", "isOfflineGenerator/0", "isPackageViewer/0",
            "isUserSetBinaryMarker/0", "isCommandLineInstance/0", "isCommandLineDefaultInstall/0",
            "gainAdminRights/0", "dropAdminRights/0", "hasAdminRights/0", "requiredDiskSpace/0",
            "requiredTemporaryDiskSpace/0", "isProcessRunning/1", "killProcess/1", "killProcess/2",
            "setAllowedRunningProcesses/1", "allowedRunningProcesses/0", "addWizardPage/3",
            "removeWizardPage/2", "addWizardPageItem/3", "addWizardPageItem/4",
            "removeWizardPageItem/2", "addWizardPageWarning/3", "addWizardPageWarning/4",
            "removeWizardPageWarning/1", "setDefaultPageVisible/2", "setValidatorForCustomPage/3",
            "selectComponent/1", "deselectComponent/1"
        };
        const QMetaObject &meta = PackageManagerCore::staticMetaObject;
        // The signals and slots are compared by name with the engine's signal test.
        QStringList invokables;
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            // Type Method means Q_INVOKABLE functions; signals and slots have other types. A call
            // with omitted default arguments is a separate entry, which is how killProcess yields
            // both killProcess/1 and killProcess/2.
            if (method.methodType() == QMetaMethod::Method)
                invokables.append(QString::fromLatin1(method.name()) + '/' + QString::number(method.parameterCount()));
        }
        // Meta-object entries come in declaration order. Sorting both lists makes the comparison
        // ignore that order but keep duplicates, so two overloads with the same argument count
        // would need two entries.
        QStringList sortedExpected = expected;
        sortedExpected.sort();
        invokables.sort();
        QCOMPARE(invokables, sortedExpected);

        // Defaults as scripts get them.
        QCOMPARE(meta.method(meta.indexOfMethod("killProcess(QString)")).isValid(), true);
        // The lookup is textual and needs the normalized signature, without spaces or const
        // references. A miss gives index -1, for which method() returns an invalid entry.
        QCOMPARE(meta.method(meta.indexOfMethod("addWizardPageWarning(QString,Tessel::PackageManagerCore::WizardPage,"
            "QString)")).isValid(), true);
    }

    // A row is a script call with the text of its result, the signal it should raise, that
    // signal's arguments and the log line. An empty signal or log means that none may come.
    void pageRequests_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("log");

        const QString skip = QStringLiteral("Headless installation: skip %1: \"%2\"");
        QTest::newRow("headless page") << true << "installer.addWizardPage(probe, 'MyForm', 0x3000)" << "false"
                                       << QString() << QString() << skip.arg("wizard page addition", "MyForm");
        QTest::newRow("headless page removal") << true << "installer.removeWizardPage(probe, 'MyForm')" << "false"
                                               << QString() << QString() << skip.arg("wizard page removal", "MyForm");
        QTest::newRow("headless item") << true << "installer.addWizardPageItem(probe, 'MyForm', 0x3000)" << "false"
                                       << QString() << QString() << skip.arg("wizard page item addition", "MyForm");
        // Removals differ within headless mode: taking away a page is logged, taking away an item
        // or a warning just returns false.
        QTest::newRow("headless item removal, silent") << true << "installer.removeWizardPageItem(probe, 'MyForm')"
                                                       << "false" << QString() << QString() << QString();
        QTest::newRow("headless warning") << true << "installer.addWizardPageWarning('Low disk', 0x3000, 'w1')"
                                          << "false" << QString() << QString()
                                          << skip.arg("warning page item addition", "w1");
        QTest::newRow("headless warning removal, silent") << true << "installer.removeWizardPageWarning('w1')"
                                                          << "false" << QString() << QString() << QString();
        // Headless mode does not hold this request back. The page is written as 0x2000 and arrives
        // as the plain number 8192, after the visibility flag: the signal has its arguments in the
        // reverse order of the script call.
        QTest::newRow("headless page visibility still asked") << true
            << "installer.setDefaultPageVisible(0x2000, false)" << "true"
            << "wizardPageVisibilityChangeRequested" << "false,8192" << QString();
        QTest::newRow("headless validator still asked") << true
            << "installer.setValidatorForCustomPage(probe, 'MyForm', 'check')" << "undefined"
            << "setValidatorForCustomPageRequested" << "object,MyForm,check" << QString();

        // The script passes the name MyForm, the signal carries the widget found under it, hence
        // object as first argument. The page number 0x3000 is converted to the enum, whose text is
        // its key.
        QTest::newRow("page") << false << "installer.addWizardPage(probe, 'MyForm', 0x3000)" << "true"
                              << "wizardPageInsertionRequested" << "object,ComponentSelection" << QString();
        QTest::newRow("item, default position") << false << "installer.addWizardPageItem(probe, 'MyForm', 0x3000)"
                                                << "true" << "wizardWidgetInsertionRequested" << "object,ComponentSelection,100"
                                                << QString();
        QTest::newRow("item without a loaded widget") << false
            << "installer.addWizardPageItem(probe, 'Other', 0x3000, 5)" << "false" << QString() << QString()
            << QString();
        QTest::newRow("page without a component") << false << "installer.addWizardPage(null, 'MyForm', 0x3000)"
                                                  << "false" << QString() << QString() << QString();
        QTest::newRow("warning, default position") << false
            << "installer.addWizardPageWarning('Low disk', 0x3000, 'w1')" << "true"
            << "wizardPageWarningInsertionRequested" << "Low disk,ComponentSelection,w1,100" << QString();
        QTest::newRow("warning removal") << false << "installer.removeWizardPageWarning('w1')" << "true"
                                         << "wizardPageWarningRemovalRequested" << "w1" << QString();
    }

    void pageRequests()
    {
        QFETCH(bool, headless);
        QFETCH(QString, call);
        QFETCH(QString, result);
        QFETCH(QString, signal);
        QFETCH(QString, arguments);
        QFETCH(QString, log);

        QTemporaryDir dir;
        QFile form(dir.filePath("form.ui"));
        QVERIFY(form.open(QIODevice::WriteOnly) && form.write(uiForm) == uiForm.size());
        form.close();

        PackageManagerCore core;
        core.setCommandLineInstance(headless);
        Component component(&core);
        // This name is what the script calls use: addToGlobalObject below makes the component
        // reachable as probe.
        component.setObjectName("probe");
        component.setValue("Name", "A");
        component.loadUserInterfaces(QDir(dir.path()), { "form.ui" });
        // A form that failed to load would make the page rows fail for the wrong reason, so this
        // is checked first. The key is MyForm, not the file name.
        QVERIFY(component.userInterface("MyForm"));
        core.componentScriptEngine()->addToGlobalObject(&component);

        std::map<QString, std::unique_ptr<QSignalSpy>> spies;
        for (const char *name : requestSignals) {
            const QMetaObject &meta = PackageManagerCore::staticMetaObject;
            for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
                if (meta.method(i).name() == name)
                    spies[QString::fromLatin1(name)] = std::make_unique<QSignalSpy>(&core, meta.method(i));
            }
        }
        // A renamed signal would have no spy, and the loop below would then skip its checks
        // unnoticed. Eight names must give eight spies.
        QCOMPARE(spies.size(), std::size(requestSignals));

        // The rules must be in force before the call, or the category could drop the message that
        // the recorder waits for. Setting them replaces the rules of an earlier call.
        QLoggingCategory::setFilterRules("orvo.developer.build=true");
        LogRecorder recorder("orvo.developer.build");
        const QJSValue value = core.componentScriptEngine()->evaluate(call, "probe.js");
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), result);

        for (const auto &[name, spy] : spies) {
            // The named signal must come exactly once and the others not at all. With an empty
            // name nothing matches, so zero is required throughout.
            QCOMPARE(spy->count(), name == signal ? 1 : 0);
            if (name == signal)
                QCOMPARE(argumentsText(spy->first()), arguments);
        }
        QCOMPARE(recorder.lines(), log.isEmpty() ? QStringList() : QStringList { log });
    }

    void gainAdminRightsFromScript_data()
    {
        QTest::addColumn<bool>("controlScript");
        QTest::newRow("component script") << false;
        QTest::newRow("control script") << true;
    }

    // The refusal reaches a script as a script error it can catch: a C++ exception would
    // pass by the script's own handlers and leave the script engine broken.
    void gainAdminRightsFromScript()
    {
        RUN_UNPRIVILEGED("gainAdminRightsFromScript");
        QFETCH(bool, controlScript);

        PackageManagerCore core;
        core.setCommandLineInstance(true);
        Tessel::ScriptEngine *engine = controlScript ? core.controlScriptEngine() : core.componentScriptEngine();
        LogRecorder recorder("orvo.installer.installlog");
        // The value of the script is its last expression, the array. If the call threw nothing,
        // caught would still be none; if it threw, the assignment to raised is never finished and
        // leaves it undefined.
        const QJSValue value = engine->evaluate(
            "var caught = 'none'; var raised;"
            "try { raised = installer.gainAdminRights(); } catch (e) { caught = String(e); }"
            "[raised, caught]", "rights.js");
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.property(0).toString(), QString("undefined"));
        QVERIFY2(value.property(1).toString().contains("Cannot elevate access rights while running from "
            "command line."), qPrintable(value.property(1).toString()));
        QVERIFY2(recorder.lines().join('\n').contains("Cannot elevate access rights while running from command "
            "line."), qPrintable(recorder.lines().join('\n')));
        // Shows that the engine and its installer object still work after the caught error. The
        // product is evaluated when the left side is true; otherwise the result converts to 0, not
        // 42.
        QCOMPARE(engine->evaluate("installer.isCommandLineInstance() && 6 * 7").toInt(), 42);

        // The engine's own callers still get the exception.
        QVERIFY_THROWS_EXCEPTION(Tessel::Error, core.gainAdminRights());
    }
};

// Loading the form creates a QWidget, which needs the full application object; a guiless main
// would not do.
QTEST_MAIN(tst_ScriptApi)

#include "tst_scriptapi.moc"
