/*
 * Checks ScriptEngine from the script's side and from the program's side: the global objects, the
 * loading of scripts into contexts, the calling of hooks, the ownership of objects handed over,
 * and the link between the gui object and a wizard. Tests that need a script write it to a
 * temporary directory, load it with loadInContext() and pass the context it returns to
 * callScriptMethod(). Small QObject classes play the component, the component list and the wizard,
 * so calls can go from program to script and back. loadError() and callError() turn an Error into
 * its message for comparison. Each test makes its own engine or core, so no globals carry over
 * between tests.
 */
#include <QtCore/QPointer>
#include <QtCore/QSysInfo>
#include <QtCore/QTemporaryDir>
#include <QtQml/QJSValueIterator>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWizard>
#include <QtWidgets/QWizardPage>

#include "errors.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "settings.h"

using namespace Tessel;

namespace {

// Stands for a component: its built-in createOperations asks the script first,
// as a component does, and runs its default when the script has none or is
// already running it.
class FakeComponent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ objectName CONSTANT)

public:
    explicit FakeComponent(const QString &name, QObject *parent = nullptr)
        : QObject(parent)
    {
        setObjectName(name);
    }

    // Undefined is the sign that no hook ran, because a hook that returns nothing gives null. A
    // script's empty createOperations therefore still replaces the default.
    Q_INVOKABLE void createOperations()
    {
        const QJSValue hook = engine->callScriptMethod(context, QLatin1String("createOperations"));
        if (hook.isUndefined())
            ++defaultRuns;
    }

    // Both engine and context have to be set before createOperations() is called. The engine is
    // not owned.
    ScriptEngine *engine = nullptr;
    QJSValue context;
    int defaultRuns = 0;
};

// Hands out components by name, as the engine does for scripts.
class ComponentRegistry : public QObject
{
    Q_OBJECT

public:
    // addToGlobalObject() uses the object name as the name of the global, so scripts reach this
    // object as "components".
    ComponentRegistry() { setObjectName(QLatin1String("components")); }
    // The components returned here have the registry as parent. Without a parent, the script
    // engine would take ownership of an object that an invokable method returns, and could delete
    // it.
    Q_INVOKABLE QObject *byName(const QString &name) const
    {
        for (FakeComponent *component : m_components) {
            if (component->objectName() == name)
                return component;
        }
        return nullptr;
    }
    void add(FakeComponent *component) { m_components.append(component); }

private:
    QList<FakeComponent *> m_components;
};

// Lets scripts call hooks through the engine, as the engine core does when a
// hook calls back into it.
class HookBridge : public QObject
{
    Q_OBJECT

public:
    explicit HookBridge(ScriptEngine *engine)
        : m_engine(engine)
    {
        setObjectName(QLatin1String("hooks"));
    }
    // The result "refused" stands for undefined, which a method that does not exist would give as
    // well. A test has to show separately that the method is there.
    Q_INVOKABLE QString call(const QJSValue &context, const QString &name)
    {
        const QJSValue result = m_engine->callScriptMethod(context, name);
        return result.isUndefined() ? QLatin1String("refused") : result.toString();
    }

private:
    ScriptEngine *m_engine;
};

// The wizard as the gui object sees it.
class FakeWizard : public QWizard
{
    Q_OBJECT

public:
    // setPage() hands the page to the wizard, which deletes it together with its child. The object
    // names matter, since scripts find the child by its name.
    FakeWizard()
    {
        auto *page = new QWizardPage;
        page->setObjectName(QLatin1String("TargetDirectoryPage"));
        auto *child = new QWidget(page);
        child->setObjectName(QLatin1String("TargetDirectoryLineEdit"));
        setPage(PackageManagerCore::TargetDirectory, page);
    }

    Q_INVOKABLE QWizardPage *pageById(int id) const { return page(id); }
    Q_INVOKABLE bool isButtonEnabled(int which) { return button(QWizard::WizardButton(which))->isEnabled(); }
    // Only records the request, so a test can compare the button and the delay that arrived
    // without a page change.
    Q_INVOKABLE void clickButton(int which, int delay) { clicks.append(qMakePair(which, delay)); }
    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items)
    {
        textItemsTarget = object;
        textItems = items;
    }

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public:
    QList<QPair<int, int>> clicks;
    QObject *textItemsTarget = nullptr;
    QStringList textItems;
};

// Writes the bytes unchanged, so line numbers in expected messages can be counted in the literal.
// An empty path reports a failed write.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

// Returns the message of the Error that loading raised, or an empty string when the script loaded.
// Other exception types pass through to the caller.
QString loadError(ScriptEngine &engine, const QString &context, const QString &path,
    const QString &injection = QString())
{
    try {
        engine.loadInContext(context, path, injection);
    } catch (const Error &error) {
        return error.message();
    }
    return QString();
}

// An empty string means that no Error was thrown. That covers a method that was missing or refused
// too, because those return undefined.
QString callError(ScriptEngine &engine, const QJSValue &context, const QString &method)
{
    try {
        engine.callScriptMethod(context, method);
    } catch (const Error &error) {
        return error.message();
    }
    return QString();
}

} // namespace

class tst_ScriptEngine : public QObject
{
    Q_OBJECT

private slots:
    void globals_data();
    void globals();
    void messageBoxKeyOrder();
    void systemInfoIsReadOnly();
    void contextsAndScopes();
    void loadFailures_data();
    void loadFailures();
    void componentNameIsAValue_data();
    void componentNameIsAValue();
    void hookResults();
    void reentryGuard();
    void throwingHooks_data();
    void throwingHooks();
    void globalObjectsAndChildren();
    void handedObjectsStayProgramOwned();
    void guiWithoutWizard();
    void guiFollowsWizard();
    void coreAnswersReachHandler();
};

void tst_ScriptEngine::globals_data()
{
    QTest::addColumn<bool>("withCore");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    // Expected values are texts because globals() compares through toString(). For example, Yes is
    // 0x4000 and No is 0x10000, so their combination 0x14000 is compared as "81920". Aliases such
    // as FirstButton must not be visible.
    const QList<QPair<QString, QString>> common {
        { "Tessel.PerformInstallation", QString::number(0x7000) },
        { "Tessel.LicenseCheck", QString::number(0x4000) },
        { "Tessel.End", QString::number(0xffff) },
        { "Tessel.ForceUpdate", "5" },
        { "Tessel.length", "0" },
        { "typeof Tessel.EssentialUpdated", "undefined" },
        { "buttons.NextButton", "1" },
        { "buttons.CustomButton3", "8" },
        { "QMessageBox.NoButton", "0" },
        { "QMessageBox.Yes | QMessageBox.No", QString::number(0x14000) },
        { "QMessageBox.RestoreDefaults", QString::number(0x8000000) },
        { "typeof QMessageBox.FirstButton", "undefined" },
        { "typeof QMessageBox.question", "function" },
        { "QDesktopServices.DesktopLocation", "0" },
        { "QDesktopServices.TemplatesLocation", "20" },
        { "QDesktopServices.displayName(QDesktopServices.TempLocation)",
            QStandardPaths::displayName(QStandardPaths::TempLocation) },
        { "QDesktopServices.storageLocation(QDesktopServices.HomeLocation)",
            QStandardPaths::writableLocation(QStandardPaths::HomeLocation) },
        { "systemInfo.kernelType", QSysInfo::kernelType() },
        { "systemInfo.currentCpuArchitecture", QSysInfo::currentCpuArchitecture() },
        { "systemInfo.prettyProductName", QSysInfo::prettyProductName() },
        { "typeof QFileDialog.getExistingDirectory", "function" },
        { "typeof gui.findChild", "function" },
        { "gui.pageById(Tessel.TargetDirectory) === undefined", "true" },
        { "typeof qsTr", "function" },
        { "typeof console.log", "function" },
        { "typeof installer.objectName", "string" },
    };
    // These rows must hold with and without a core, so each is added twice, and the prefix keeps
    // the row names apart.
    for (const bool withCore : { true, false }) {
        for (const auto &row : common) {
            QTest::addRow("%s: %s", withCore ? "core" : "no core", qPrintable(row.first))
                << withCore << row.first << row.second;
        }
    }
    // The installer object exists in both cases, as the objectName row shows, but only a core
    // brings its methods.
    QTest::newRow("core: installer.value") << true << "typeof installer.value" << "function";
    QTest::newRow("no core: installer.value") << false << "typeof installer.value" << "undefined";
}

void tst_ScriptEngine::globals()
{
    QFETCH(bool, withCore);
    QFETCH(QString, expression);
    QFETCH(QString, expected);

    PackageManagerCore core;
    ScriptEngine engine(withCore ? &core : nullptr);
    const QJSValue result = engine.evaluate(expression);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QCOMPARE(result.toString(), expected);
}

void tst_ScriptEngine::messageBoxKeyOrder()
{
    // The constants sit on the prototype, so Object.keys() has to be asked about that and not
    // about the object itself. The names come in ascending order of value after NoButton, from Ok
    // at 0x400 to RestoreDefaults at 0x8000000.
    ScriptEngine engine;
    const QJSValue keys = engine.evaluate(QLatin1String(
        "Object.keys(Object.getPrototypeOf(QMessageBox)).join(',')"));
    QCOMPARE(keys.toString(), QLatin1String("NoButton,Ok,Save,SaveAll,Open,Yes,YesToAll,No,"
        "NoToAll,Abort,Retry,Ignore,Close,Cancel,Discard,Help,Apply,Reset,RestoreDefaults"));
    const QJSValue locations = engine.evaluate(QLatin1String(
        "Object.keys(Object.getPrototypeOf(QDesktopServices)).length"));
    // The locations run from DesktopLocation at 0 to TemplatesLocation at 20, which makes 21 keys.
    QCOMPARE(locations.toInt(), 21);
}

void tst_ScriptEngine::systemInfoIsReadOnly()
{
    ScriptEngine engine;
    // The result of the assignment is ignored on purpose: whether it fails or does nothing, only
    // the value read afterwards counts.
    engine.evaluate(QLatin1String("systemInfo.kernelType = 'changed'"));
    QCOMPARE(engine.evaluate(QLatin1String("systemInfo.kernelType")).toString(),
        QSysInfo::kernelType());
}

void tst_ScriptEngine::contextsAndScopes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The variable local is declared with var and belongs to this script's scope, while shared is
    // assigned without a declaration and so becomes a global of the engine.
    const QString first = writeScript(dir, "first.qs",
        "var local = 'first';\n"
        "shared = 'from first';\n"
        "function Component() { this.kind = 'first'; }\n");
    const QString second = writeScript(dir, "second.qs",
        "function Component() { this.seen = typeof shared === 'undefined' ? '' : shared;"
        " this.local = typeof local; }\n");

    PackageManagerCore core;
    ScriptEngine *components = core.componentScriptEngine();
    // A second request must return the same engine, or globals set by one component would be
    // missing for the next. The core is its parent and deletes it.
    QCOMPARE(core.componentScriptEngine(), components);
    QCOMPARE(components->parent(), &core);

    const QJSValue one = components->loadInContext("Component", first);
    // Loading the same file again makes a new context with a Uuid of its own.
    const QJSValue again = components->loadInContext("Component", first);
    QCOMPARE(one.property("kind").toString(), QLatin1String("first"));
    const QString uuid = one.property("Uuid").toString();
    // A UUID in braces has 32 hexadecimal digits, 4 hyphens and 2 braces, which makes 38
    // characters.
    QCOMPARE(uuid.size(), 38);
    QVERIFY(!QUuid::fromString(uuid).isNull());
    QVERIFY(uuid != again.property("Uuid").toString());

    // Globals are shared among component scripts, declarations are not.
    const QJSValue two = components->loadInContext("Component", second);
    QCOMPARE(two.property("seen").toString(), QLatin1String("from first"));
    QCOMPARE(two.property("local").toString(), QLatin1String("undefined"));

    ScriptEngine *control = core.controlScriptEngine();
    QVERIFY(control != components);
    // The control script has a separate engine, so the global set by first.qs is unknown there.
    QVERIFY(control->evaluate("typeof shared").toString() == QLatin1String("undefined"));
}

void tst_ScriptEngine::loadFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("detail");

    // Line numbers in the messages are those of the file: the faulty statement follows six lines,
    // two of them blank. Code that the engine puts around a script must not shift them.
    QTest::newRow("syntax error on line 7")
        << QByteArray("// a control script\n\nfunction Controller()\n{\n}\n\nvar broken = ;\n")
        << "SyntaxError: Expected token `numeric literal' on line number: 7";
    QTest::newRow("missing constructor")
        << QByteArray("function Other() {}\n")
        << "Missing Component constructor. Please check your script.";
    QTest::newRow("constructor throws an error")
        << QByteArray("function Controller()\n{\n    throw new Error('not here');\n}\n")
        << "Error: not here on line number: 3";
    // A thrown text is no Error object and carries no line, so the message ends after the text
    // itself.
    QTest::newRow("constructor throws a text")
        << QByteArray("function Controller() { throw 'plain text'; }\n") << "plain text";
    QTest::newRow("top level fails")
        << QByteArray("\n\nundefinedFunction();\nfunction Controller() {}\n")
        << "ReferenceError: undefinedFunction is not defined on line number: 3";
}

void tst_ScriptEngine::loadFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, detail);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeScript(dir, "control.qs", content);
    QVERIFY(!path.isEmpty());

    ScriptEngine engine;
    const QString message = loadError(engine, "Controller", path);
    // Both placeholders are filled by one arg() call. With two calls in a row, a "%2" inside the
    // path would be replaced as well.
    QCOMPARE(message, QStringLiteral("Exception while loading the component script \"%1\": %2")
                          .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()),
                              detail));
}

void tst_ScriptEngine::componentNameIsAValue_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "org.example.core";
    // Pasted between single quotes, this name would end the string and the call, then assign
    // hacked. The later rows try the same with other characters that can end a literal or a
    // comment.
    QTest::newRow("quote and call") << "x'); hacked = true; ('";
    QTest::newRow("double quote") << "x\"); hacked = true; (\"";
    // The name ends in a backslash, which would escape the closing quote if it were not doubled.
    QTest::newRow("backslash") << "a\\'b\\";
    // The three bytes are U+2028, a line separator that older script standards do not allow inside
    // a string. The literal is split before "c" because that letter would otherwise be read as
    // part of the hexadecimal escape.
    QTest::newRow("line breaks") << "a\nb\r\xe2\x80\xa8" "c";
    QTest::newRow("comment") << "*/ hacked = true; /*";
}

void tst_ScriptEngine::componentNameIsAValue()
{
    QFETCH(QString, name);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The constructor's line and a failure on line 3 keep their numbers.
    const QString script = writeScript(dir, "installscript.qs",
        "function Component() { this.name = component.name; }\n"
        "Component.prototype.fail = function() {\n"
        "    throw new Error(String(typeof hacked));\n"
        "}\n");

    ScriptEngine engine;
    ComponentRegistry registry;
    auto *component = new FakeComponent(name, &registry);
    registry.add(component);
    engine.addToGlobalObject(&registry);

    // stringLiteral() brings its own quotes, so %1 stands bare. The injected text has to define
    // component before the constructor runs, as the constructor reads component.name.
    const QString injection = QStringLiteral(
        "var component = components.byName(%1); component.name;")
                                  .arg(ScriptEngine::stringLiteral(name));
    const QJSValue context = engine.loadInContext("Component", script, injection);
    QCOMPARE(context.property("name").toString(), name);
    // Had the name been run as code, its assignment without var would have created a global, which
    // is visible here.
    QCOMPARE(engine.evaluate("typeof hacked").toString(), QLatin1String("undefined"));
    // The hook throws the type of hacked as its message, so "undefined" confirms the same from
    // within the script's scope. Only the beginning is compared; throwingHooks covers the advice
    // that follows.
    QVERIFY(callError(engine, context, "fail").startsWith("Error: undefined \n"));
}

void tst_ScriptEngine::hookResults()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeScript(dir, "hooks.qs",
        "function Controller() {}\n"
        "Controller.prototype.nothing = function() {};\n"
        "Controller.prototype.twice = function(a, b) { return 2 * a + b; };\n"
        "Controller.prototype.self = function() { return this.marker; };\n"
        "Controller.prototype.notAFunction = 5;\n"
        "Controller.prototype.create = function() { return 'create'; };\n");

    PackageManagerCore core;
    ScriptEngine engine(&core);
    // Not const, because the test adds a property to the context; the hook named self then reads
    // it through this.
    QJSValue context = engine.loadInContext("Controller", path);
    context.setProperty("marker", "mine");

    // Undefined means that nothing was called, whether the property is missing or is no function.
    // A hook that ran without returning a value gives null, so callers can tell the two cases
    // apart.
    QVERIFY(engine.callScriptMethod(context, "missing").isUndefined());
    QVERIFY(engine.callScriptMethod(context, "notAFunction").isUndefined());
    QVERIFY(engine.callScriptMethod(context, "nothing").isNull());
    // Arguments arrive in order: 2 * 20 + 2 is 42, while swapped ones would give 24.
    QCOMPARE(engine.callScriptMethod(context, "twice", { QJSValue(20), QJSValue(2) }).toInt(), 42);
    QCOMPARE(engine.callScriptMethod(context, "self").toString(), QLatin1String("mine"));
    // A missing method leaves nothing behind that refuses a shorter name.
    QVERIFY(engine.callScriptMethod(context, "createOperations").isUndefined());
    QCOMPARE(engine.callScriptMethod(context, "create").toString(), QLatin1String("create"));
}

void tst_ScriptEngine::reentryGuard()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // While createOperations runs, the script tries three calls back. The same method is refused,
    // so the component falls back to its default. The shorter name create is refused too, although
    // that method exists. The longer createOperationsForArchive runs normally.
    const QString path = writeScript(dir, "installscript.qs",
        "function Component() { this.log = []; }\n"
        "Component.prototype.createOperations = function() {\n"
        "    this.log.push('before');\n"
        "    component.createOperations();\n"
        "    this.log.push('create ' + hooks.call(this, 'create'));\n"
        "    this.log.push('archive ' + hooks.call(this, 'createOperationsForArchive'));\n"
        "    this.log.push('after');\n"
        "};\n"
        "Component.prototype.create = function() { return 'ran'; };\n"
        "Component.prototype.createOperationsForArchive = function() { return 'ran'; };\n");

    ScriptEngine engine;
    ComponentRegistry registry;
    auto *component = new FakeComponent("org.example", &registry);
    registry.add(component);
    engine.addToGlobalObject(&registry);
    HookBridge bridge(&engine);
    engine.addToGlobalObject(&bridge);
    component->engine = &engine;
    // The injected text fetches the component by name, so the registry has to be filled and global
    // before this load. The context exists only afterwards and is therefore stored last.
    component->context = engine.loadInContext("Component", path,
        "var component = components.byName(\"org.example\");");

    // The component's own createOperations runs the hook, whose call back into
    // the component gets the default instead of the hook again.
    component->createOperations();
    // Only the inner call counts a default run. The outer one got null from the hook and left the
    // counter alone.
    QCOMPARE(component->defaultRuns, 1);
    QCOMPARE(component->context.property("log").toVariant().toStringList(),
        (QStringList { "before", "create refused", "archive ran", "after" }));
    // Once the hook has returned, nothing is refused any more.
    QCOMPARE(engine.callScriptMethod(component->context, "create").toString(),
        QLatin1String("ran"));
}

// The texts carry no line number, unlike those of loadFailures. An empty text is replaced, so the
// message never starts with nothing.
void tst_ScriptEngine::throwingHooks_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("text");

    QTest::newRow("error") << "throw new Error('boom');" << "Error: boom";
    QTest::newRow("text") << "throw 'boom';" << "boom";
    QTest::newRow("empty text") << "throw '';" << "Unknown error.";
    QTest::newRow("reference") << "noSuchFunction();"
                               << "ReferenceError: noSuchFunction is not defined";
}

void tst_ScriptEngine::throwingHooks()
{
    QFETCH(QString, body);
    QFETCH(QString, text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeScript(dir, "control.qs",
        "function Controller() { this.calls = 0; }\n"
        "Controller.prototype.hook = function() { ++this.calls; "
        + body.toUtf8() + " };\n");

    PackageManagerCore core;
    ScriptEngine engine(&core);
    const QJSValue context = engine.loadInContext("Controller", path);
    // The error text is followed by advice that names the cache path, taken here from the core's
    // own settings so that the test does not depend on the machine.
    const QString expected = text + QLatin1String(" \nThis may be solved by restarting the "
        "application after clearing the cache from: \"") + core.settings().localCachePath()
        + QLatin1Char('"');
    QCOMPARE(callError(engine, context, "hook"), expected);
    // The failed call does not stay on the stack.
    QCOMPARE(callError(engine, context, "hook"), expected);
    // The counter shows that the hook was entered both times. A refused second call would have
    // left it at 1.
    QCOMPARE(context.property("calls").toInt(), 2);
}

void tst_ScriptEngine::globalObjectsAndChildren()
{
    ScriptEngine engine;
    QObject page;
    page.setObjectName("IntroductionPage");
    auto *named = new QObject(&page);
    named->setObjectName("MessageLabel");
    // Left without an object name to break the chain of names between the page and Deep.
    auto *unnamed = new QObject(&page);
    auto *deep = new QObject(unnamed);
    deep->setObjectName("Deep");

    engine.addToGlobalObject(&page);
    // A named child is reachable as a property of its parent. The strict comparison requires that
    // the property and the search give the same script object, not two wrappers.
    QCOMPARE(engine.evaluate("IntroductionPage.MessageLabel === "
                             "IntroductionPage.findChild('MessageLabel')").toBool(), true);
    QCOMPARE(engine.evaluate("typeof IntroductionPage.MessageLabel.findChild").toString(),
        QLatin1String("function"));
    // An unnamed child hides its subtree from the properties, not from the search.
    QCOMPARE(engine.evaluate("typeof IntroductionPage.Deep").toString(),
        QLatin1String("undefined"));
    QCOMPARE(engine.evaluate("IntroductionPage.findChild('Deep').objectName").toString(),
        QLatin1String("Deep"));
    QCOMPARE(engine.evaluate("IntroductionPage.findChildren('Deep').length").toInt(), 1);
    // A search for one object gives null when nothing matches or there is no parent to search; a
    // search for several gives an empty array. Scripts can read length without a check.
    QVERIFY(engine.evaluate("IntroductionPage.findChild('None')").isNull());
    QVERIFY(engine.evaluate("gui.findChild(null, 'Deep')").isNull());
    QCOMPARE(engine.evaluate("gui.findChildren(null, 'Deep').length").toInt(), 0);

    // Without an object name there is no name for the global. This call and the one with a null
    // pointer merely have to return.
    QObject nameless;
    engine.addToGlobalObject(&nameless);
    engine.addToGlobalObject(nullptr);
    QVERIFY(engine.newQObject(nullptr, true).isNull());

    engine.removeFromGlobalObject(&page);
    QCOMPARE(engine.evaluate("typeof IntroductionPage").toString(), QLatin1String("undefined"));
}

// An object without a parent normally passes to the script engine when it is wrapped, and is
// deleted once scripts no longer reach it. This test requires that the page and its child outlive
// both a garbage collection and the engine.
void tst_ScriptEngine::handedObjectsStayProgramOwned()
{
    // QPointer turns null when its object is deleted, so the checks at the end can detect a
    // deletion without touching freed memory.
    QPointer<QObject> page = new QObject;
    page->setObjectName("ReadyForInstallationPage");
    QPointer<QObject> child = new QObject(page);
    child->setObjectName("Label");
    {
        // The inner scope destroys the engine before the final checks, since its destruction is a
        // second moment at which it could delete objects it owns.
        ScriptEngine engine;
        engine.addToGlobalObject(page);
        engine.removeFromGlobalObject(page);
        engine.evaluate("gc();");
        // No event loop runs here, so an object passed to deleteLater() would survive unnoticed.
        // Sending the pending delete events carries out such a deletion; this is repeated after
        // the engine is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(page);
    QVERIFY(child);
    delete page;
}

void tst_ScriptEngine::guiWithoutWizard()
{
    PackageManagerCore core;
    core.setCommandLineInstance(true);
    ScriptEngine engine(&core);
    // With no wizard set, gui calls return plain values and raise no error: undefined, false or an
    // empty text, depending on the function. Joining them lets one comparison cover all five.
    const QJSValue result = engine.evaluate(
        "[gui.pageById(Tessel.TargetDirectory) === undefined,"
        " gui.isButtonEnabled(buttons.NextButton),"
        " gui.clickButton(buttons.NextButton) === undefined,"
        " gui.defaultButtonText(buttons.NextButton) === '',"
        " gui.currentPageWidget() === undefined].join()");
    QCOMPARE(result.toString(), QLatin1String("true,false,true,true,true"));
}

void tst_ScriptEngine::guiFollowsWizard()
{
    PackageManagerCore core;
    ScriptEngine engine(&core);
    // The script connects to gui before there is a wizard. The connection has to keep working when
    // a window is set later or replaced.
    engine.evaluate("var changes = 0; gui.languageChanged.connect(function() { ++changes; });");

    FakeWizard wizard;
    core.setGuiObject(&wizard);
    emit wizard.languageChanged();
    QCOMPARE(engine.evaluate("changes").toInt(), 1);

    QCOMPARE(engine.evaluate("gui.pageById(Tessel.TargetDirectory).objectName").toString(),
        QLatin1String("TargetDirectoryPage"));
    QCOMPARE(engine.evaluate("gui.pageById(Tessel.TargetDirectory).TargetDirectoryLineEdit"
                             ".objectName").toString(),
        QLatin1String("TargetDirectoryLineEdit"));
    // With a wizard set, an unknown page gives null. Without a wizard the same call gives
    // undefined, as the last check shows.
    QVERIFY(engine.evaluate("gui.pageById(Tessel.Introduction)").isNull());
    QCOMPARE(engine.evaluate("gui.isButtonEnabled(buttons.CancelButton)").toBool(), true);
    engine.evaluate("gui.clickButton(buttons.NextButton); gui.clickButton(buttons.BackButton, 30)");
    // The first call names no delay, so 0 arrives. NextButton is 1 and BackButton is 0, which
    // makes the pairs (1, 0) and (0, 30).
    QCOMPARE(wizard.clicks, (QList<QPair<int, int>> { { 1, 0 }, { 0, 30 } }));
    engine.evaluate("gui.setTextItems(gui.pageById(Tessel.TargetDirectory), ['a', 'b'])");
    QCOMPARE(wizard.textItemsTarget, wizard.page(PackageManagerCore::TargetDirectory));
    QCOMPARE(wizard.textItems, (QStringList { "a", "b" }));

    // The old window is let go: its signals no longer reach scripts.
    FakeWizard other;
    core.setGuiObject(&other);
    // The counter stood at 1. The replaced window must add nothing and the new one adds 1, which
    // gives the 2 expected below.
    emit wizard.languageChanged();
    emit other.languageChanged();
    QCOMPARE(engine.evaluate("changes").toInt(), 2);
    // Taking the window away must cut its signals too, so the next emission leaves the counter at
    // 2.
    core.setGuiObject(nullptr);
    emit other.languageChanged();
    QCOMPARE(engine.evaluate("changes").toInt(), 2);
    QVERIFY(engine.evaluate("gui.pageById(Tessel.TargetDirectory)").isUndefined());
}

void tst_ScriptEngine::coreAnswersReachHandler()
{
    // Scripts set answers through the engine object and ask through QMessageBox.
    PackageManagerCore core;
    ScriptEngine engine(&core);
    // The answer is stored under the identifier scriptQuestion, which is also the first argument
    // of question(), so no box has to be shown.
    const QJSValue answer = engine.evaluate(
        "installer.setMessageBoxAutomaticAnswer('scriptQuestion', QMessageBox.No);"
        "QMessageBox.question('scriptQuestion', 'Title', 'Text')");
    QCOMPARE(answer.toInt(), int(QMessageBox::No));
    // The identifier other has no stored answer, so the general mode decides: accepting picks
    // Retry from the two buttons offered. The later switch to rejecting replaces that mode and
    // picks Cancel.
    core.autoAcceptMessageBoxes();
    QCOMPARE(engine.evaluate("QMessageBox.warning('other', 'Title', 'Text', "
                             "QMessageBox.Retry | QMessageBox.Cancel)").toInt(),
        int(QMessageBox::Retry));
    core.autoRejectMessageBoxes();
    QCOMPARE(engine.evaluate("QMessageBox.warning('other', 'Title', 'Text', "
                             "QMessageBox.Retry | QMessageBox.Cancel)").toInt(),
        int(QMessageBox::Cancel));
}

// The wizard and its pages are widgets, which need a QApplication to exist before the first one is
// created.
QTEST_MAIN(tst_ScriptEngine)

#include "tst_scriptengine.moc"
