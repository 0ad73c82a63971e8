/*
 * Wraps one QJSEngine and ties it to the installer. The constructor fills the global object and
 * compiles the guard function that later calls depend on. loadInContext() runs a file in a closure
 * and returns the object it constructs, marked with a fresh Uuid; callScriptMethod() calls methods
 * on that object and finds its call stack by the Uuid. Both go through guardedCall(), which
 * separates thrown values from returned ones, and both report failure by throwing Error. Objects
 * published by addToGlobalObject() are tracked by name, so that the built-in globals stay in
 * place.
 */
#include "scriptengine.h"

#include "errors.h"
#include "globals.h"
#include "guiproxy.h"
#include "messageboxbuttons.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "qdesktopservicesproxy.h"
#include "qfiledialogproxy.h"
#include "settings.h"
#include "systeminfo.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaEnum>
#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>
#include <QtWidgets/QWizard>

namespace Tessel {

// Proxies created here without a parent belong to the engine's garbage collector once newQObject()
// wraps them. m_core and m_guiProxy are marked CppOwnership before wrapping, because this class
// keeps plain pointers to them.
ScriptEngine::ScriptEngine(PackageManagerCore *core)
    : QObject(core)
    , m_guiProxy(new GuiProxy(this, this))
    , m_core(core)
{
    m_engine.installExtensions(QJSEngine::TranslationExtension | QJSEngine::ConsoleExtension);

    QJSValue global = m_engine.globalObject();
    global.setProperty(QLatin1String("QFileDialog"),
        m_engine.newQObject(new QFileDialogProxy(m_core)));
    global.setProperty(QLatin1String("systemInfo"), m_engine.newQObject(new SystemInfo));
    global.setProperty(QLatin1String("Tessel"), generateTesselObject());
    global.setProperty(QLatin1String("buttons"), generateWizardButtonsObject());
    global.setProperty(QLatin1String("QMessageBox"), generateMessageBoxObject());
    global.setProperty(QLatin1String("QDesktopServices"), generateDesktopServicesObject());

    // The GUI object can change later, so it is set now and again on the signal. Without a core,
    // installer is an empty object, so that naming it in a script is no reference error.
    if (m_core) {
        m_guiProxy->setPackageManagerGui(m_core->guiObject());
        QJSEngine::setObjectOwnership(m_core, QJSEngine::CppOwnership);
        global.setProperty(QLatin1String("installer"), m_engine.newQObject(m_core));
        connect(m_core, &PackageManagerCore::guiObjectChanged, this,
            &ScriptEngine::setGuiQObject);
    } else {
        global.setProperty(QLatin1String("installer"), m_engine.newQObject(new QObject));
    }

    QJSEngine::setObjectOwnership(m_guiProxy, QJSEngine::CppOwnership);
    global.setProperty(QLatin1String("gui"), m_engine.newQObject(m_guiProxy));

    // Component forms reach scripts as widgets. The window module registers the
    // widget type; a run without it has no forms and hands scripts null objects.
    if (!QMetaType::fromName("QWidget*").isValid())
        qRegisterMetaType<QObject *>("QWidget*");

    // Not a global: scripts cannot reach or replace it.
    m_guard = m_engine.evaluate(QLatin1String(
        "(function(callee, self, args) {"
        " try { return { threw: false, value: callee.apply(self, args) }; }"
        " catch (e) { return { threw: true, value: e }; } })"));
    Q_ASSERT(m_guard.isCallable());
}

ScriptEngine::~ScriptEngine() = default;

// Wraps an object while keeping it out of the garbage collector's hands. A null object gives a
// script null, which the isQObject() test returns as it is. With decorate, findChild and
// findChildren become script functions that pass the wrapper to the gui global.
QJSValue ScriptEngine::newQObject(QObject *object, bool decorate)
{
    QJSValue wrapper = m_engine.newQObject(object);
    if (!wrapper.isQObject())
        return wrapper;

    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    if (!decorate)
        return wrapper;

    wrapper.setProperty(QLatin1String("findChild"), m_engine.evaluate(QLatin1String(
        "(function() { return gui.findChild(this, arguments[0]); })")));
    wrapper.setProperty(QLatin1String("findChildren"), m_engine.evaluate(QLatin1String(
        "(function() { return gui.findChildren(this, arguments[0]); })")));

    // Named children become properties, so a child called okButton is reached as form.okButton.
    // The recursive call sets C++ ownership for the child and goes on to its own children. Unnamed
    // children are skipped together with whatever lies below them.
    const QObjectList children = object->children();
    for (QObject *child : children) {
        if (child->objectName().isEmpty())
            continue;
        wrapper.setProperty(child->objectName(), m_engine.newQObject(child));
        newQObject(child, true);
    }
    return wrapper;
}

QJSValue ScriptEngine::newArray(uint length)
{
    return m_engine.newArray(length);
}

// A script error comes back as an error value, not as a C++ exception, so callers test the result
// with isError().
QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber)
{
    return m_engine.evaluate(program, fileName, lineNumber);
}

void ScriptEngine::throwError(const QString &message)
{
    m_engine.throwError(message);
}

// Publishes a decorated object under its object name; null and unnamed objects are ignored. A name
// published earlier may be taken over by a new object, while one set in the constructor, such as
// gui, is refused with a warning.
void ScriptEngine::addToGlobalObject(QObject *object)
{
    if (!object || object->objectName().isEmpty())
        return;
    const QString name = object->objectName();
    QJSValue global = m_engine.globalObject();
    // A form from a repository must not take the place of the installer's own
    // globals, which every script relies on.
    if (!m_publishedNames.contains(name) && global.hasOwnProperty(name)) {
        qCWarning(lcDeveloperBuild).nospace() << "The object " << object << " is not added as the global "
            << name << ": a global of that name exists. Scripts find it with findChild.";
        return;
    }
    global.setProperty(name, newQObject(object, true));
    m_publishedNames.insert(name);
}

// The removal from the set succeeds just for a published name, so an object that shares a built-in
// global's name deletes nothing. The object must still carry the name it was added under.
void ScriptEngine::removeFromGlobalObject(QObject *object)
{
    Q_ASSERT(object);
    if (m_publishedNames.remove(object->objectName()))
        m_engine.globalObject().deleteProperty(object->objectName());
}

// Builds and runs the closure for a script file, read as UTF-8. With the context Component, the
// text ends by returning new Component if the file defined that name. The line break after the
// content keeps a line comment at the end of the file from swallowing the code that follows.
QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName,
    const QString &scriptInjection)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Cannot open script file at %1: %2").arg(fileName, file.errorString()));
    }
    const QString content = QString::fromUtf8(file.readAll());

    // Nothing goes between the opening, the injection and the content, so that
    // reported line numbers are the file's own. The closure is called below
    // rather than in the text, so that anything it throws is seen as thrown.
    const QString program = QLatin1String("(function() {") + scriptInjection + content
        + QLatin1String("\n    if (typeof ") + context + QLatin1String(" != \"undefined\")")
        + QLatin1String("        return new ") + context + QLatin1Char(';')
        + QLatin1String("    else")
        + QLatin1String("        throw \"Missing Component constructor. Please check your "
                        "script.\";")
        + QLatin1String("})");

    // Evaluating the text yields the function itself, or an error value if the file does not
    // parse. In that case the call is skipped and the checks below report it.
    CallResult result { false, m_engine.evaluate(program, fileName, 1) };
    if (!result.value.isError())
        result = guardedCall(result.value, QJSValue(), QJSValueList());

    const QString path = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
    // Three outcomes fail: an error object, a thrown value of another type, and a result that is
    // no object. The missing constructor throws a plain string, so threw is true while isError()
    // is false, and the message carries no line number.
    if (result.value.isError() || result.threw || !result.value.isObject()) {
        QString detail = result.value.toString();
        if (detail.isEmpty()) {
            detail = tr("Unknown error.");
        } else if (result.value.isError()) {
            detail += QLatin1Char(' ') + tr("on line number: ")
                + result.value.property(QLatin1String("lineNumber")).toString();
        }
        throw Error(tr("Exception while loading the component script \"%1\": %2")
                        .arg(path, detail));
    }

    // This is the context's key in m_callstack, so two contexts loaded from the same file keep
    // separate stacks.
    result.value.setProperty(QLatin1String("Uuid"), QUuid::createUuid().toString());
    return result.value;
}

// Calls a method of a loaded context. The result tells three cases apart: undefined if the method
// is missing or refused as re-entry, null if it ran and returned undefined, otherwise its own
// value. A method that throws or returns an error object ends in an Error.
QJSValue ScriptEngine::callScriptMethod(const QJSValue &scriptContext,
    const QString &methodName, const QJSValueList &arguments)
{
    const QString key = scriptContext.property(QLatin1String("Uuid")).toString();
    QStringList stack = m_callstack.value(key);
    if (!stack.isEmpty() && stack.last().startsWith(methodName))
        return QJSValue();

    // Recorded before the call, so that a nested call on this context can see what is running.
    // stack is a copy, hence the insert.
    stack.append(methodName);
    m_callstack.insert(key, stack);

    const QJSValue method = scriptContext.property(methodName);
    if (!method.isCallable()) {
        stack.removeLast();
        m_callstack.insert(key, stack);
        return QJSValue();
    }

    const CallResult result = guardedCall(method, scriptContext, arguments);

    // The hook may have run other hooks on this context meanwhile: take the
    // stack as it is now.
    stack = m_callstack.value(key);
    if (!stack.isEmpty())
        stack.removeLast();
    m_callstack.insert(key, stack);

    // The stack entry is already gone here, so a failed method does not block later calls.
    if (result.threw || result.value.isError()) {
        QString text = result.value.toString();
        if (text.isEmpty())
            text = QLatin1String("Unknown error.");
        text += QLatin1String(" \n");
        if (m_core) {
            text += tr("This may be solved by restarting the application after clearing the "
                       "cache from:")
                + QLatin1String(" \"") + m_core->settings().localCachePath()
                + QLatin1Char('"');
        }
        throw Error(text);
    }
    if (result.value.isUndefined())
        return QJSValue(QJSValue::NullValue);
    return result.value;
}

QString ScriptEngine::stringLiteral(const QString &text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal.append(QLatin1Char('"'));
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code >= 0x20 && code < 0x7f && c != QLatin1Char('"') && c != QLatin1Char('\\')
            && c != QLatin1Char('\'')) {
            literal.append(c);
        } else {
            literal.append(QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0')));
        }
    }
    literal.append(QLatin1Char('"'));
    return literal;
}

void ScriptEngine::setGuiQObject(QObject *guiQObject)
{
    m_guiProxy->setPackageManagerGui(guiQObject);
}

// Runs the call inside the script-side try block of m_guard. A function that throws the string x
// gives threw true and value x; called directly, it would look like one that returns x. A returned
// error object leaves threw false, so callers test isError() as well.
ScriptEngine::CallResult ScriptEngine::guardedCall(const QJSValue &function,
    const QJSValue &self, const QJSValueList &arguments)
{
    QJSValue args = m_engine.newArray(uint(arguments.size()));
    for (int i = 0; i < arguments.size(); ++i)
        args.setProperty(quint32(i), arguments.at(i));

    const QJSValue outcome = m_guard.call({ function, self, args });
    if (outcome.isError()) // the guard itself failed, for example out of stack
        return { true, outcome };
    return { outcome.property(QLatin1String("threw")).toBool(),
        outcome.property(QLatin1String("value")) };
}

// The array serves as a plain holder of named values; no name is an index, so its length stays 0.
QJSValue ScriptEngine::generateTesselObject()
{
    QJSValue object = m_engine.newArray();
    const struct {
        const char *name;
        int value;
    } values[] = {
        { "Introduction", PackageManagerCore::Introduction },
        { "LicenseCheck", PackageManagerCore::LicenseCheck },
        { "TargetDirectory", PackageManagerCore::TargetDirectory },
        { "ComponentSelection", PackageManagerCore::ComponentSelection },
        { "StartMenuSelection", PackageManagerCore::StartMenuSelection },
        { "ReadyForInstallation", PackageManagerCore::ReadyForInstallation },
        { "PerformInstallation", PackageManagerCore::PerformInstallation },
        { "InstallationFinished", PackageManagerCore::InstallationFinished },
        { "End", PackageManagerCore::End },
        { "Success", PackageManagerCore::Success },
        { "Failure", PackageManagerCore::Failure },
        { "Running", PackageManagerCore::Running },
        { "Canceled", PackageManagerCore::Canceled },
        { "Unfinished", PackageManagerCore::Unfinished },
        { "ForceUpdate", PackageManagerCore::ForceUpdate },
    };
    for (const auto &entry : values)
        object.setProperty(QLatin1String(entry.name), entry.value);
    return object;
}

QJSValue ScriptEngine::generateWizardButtonsObject()
{
    QJSValue object = m_engine.newArray();
    const struct {
        const char *name;
        int value;
    } values[] = {
        { "BackButton", QWizard::BackButton },
        { "NextButton", QWizard::NextButton },
        { "CommitButton", QWizard::CommitButton },
        { "FinishButton", QWizard::FinishButton },
        { "CancelButton", QWizard::CancelButton },
        { "HelpButton", QWizard::HelpButton },
        { "CustomButton1", QWizard::CustomButton1 },
        { "CustomButton2", QWizard::CustomButton2 },
        { "CustomButton3", QWizard::CustomButton3 },
    };
    for (const auto &entry : values)
        object.setProperty(QLatin1String(entry.name), entry.value);
    return object;
}

// Puts the button values on the prototype of the wrapped handler. A name the handler lacks is
// looked up there, so scripts reach its methods and the constants through the one global.
QJSValue ScriptEngine::generateMessageBoxObject()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // Process-wide, shared by every engine: never the script engine's to delete.
    QJSEngine::setObjectOwnership(handler, QJSEngine::CppOwnership);

    QJSValue buttonValues = m_engine.newArray();
    const QMetaEnum metaEnum = MessageBoxButtons::metaEnum();
    for (int i = 0; i < metaEnum.keyCount(); ++i) {
        // NoButton has its own test, so it is kept even if it lies below FirstButton. The value is
        // stored before the LastButton test, so the last button is included.
        const int value = metaEnum.value(i);
        if (value == MessageBoxButtons::NoButton || value >= MessageBoxButtons::FirstButton)
            buttonValues.setProperty(QLatin1String(metaEnum.key(i)), value);
        // The keys after it are aliases and masks.
        if (value == MessageBoxButtons::LastButton)
            break;
    }

    QJSValue wrapper = m_engine.newQObject(handler);
    wrapper.setPrototype(buttonValues);
    return wrapper;
}

// Location names become numbers on the prototype, in the form the proxy's methods take:
// QDesktopServices.storageLocation(QDesktopServices.TempLocation).
QJSValue ScriptEngine::generateDesktopServicesObject()
{
    QJSValue locations = m_engine.newArray();
    const struct {
        const char *name;
        QStandardPaths::StandardLocation value;
    } values[] = {
        { "DesktopLocation", QStandardPaths::DesktopLocation },
        { "DocumentsLocation", QStandardPaths::DocumentsLocation },
        { "FontsLocation", QStandardPaths::FontsLocation },
        { "ApplicationsLocation", QStandardPaths::ApplicationsLocation },
        { "MusicLocation", QStandardPaths::MusicLocation },
        { "MoviesLocation", QStandardPaths::MoviesLocation },
        { "PicturesLocation", QStandardPaths::PicturesLocation },
        { "TempLocation", QStandardPaths::TempLocation },
        { "HomeLocation", QStandardPaths::HomeLocation },
        { "AppLocalDataLocation", QStandardPaths::AppLocalDataLocation },
        { "CacheLocation", QStandardPaths::CacheLocation },
        { "GenericDataLocation", QStandardPaths::GenericDataLocation },
        { "RuntimeLocation", QStandardPaths::RuntimeLocation },
        { "ConfigLocation", QStandardPaths::ConfigLocation },
        { "DownloadLocation", QStandardPaths::DownloadLocation },
        { "GenericCacheLocation", QStandardPaths::GenericCacheLocation },
        { "GenericConfigLocation", QStandardPaths::GenericConfigLocation },
        { "AppDataLocation", QStandardPaths::AppDataLocation },
        { "AppConfigLocation", QStandardPaths::AppConfigLocation },
        { "PublicShareLocation", QStandardPaths::PublicShareLocation },
        { "TemplatesLocation", QStandardPaths::TemplatesLocation },
    };
    for (const auto &entry : values)
        locations.setProperty(QLatin1String(entry.name), int(entry.value));

    QJSValue wrapper = m_engine.newQObject(new QDesktopServicesProxy(this));
    wrapper.setPrototype(locations);
    return wrapper;
}

} // namespace Tessel
