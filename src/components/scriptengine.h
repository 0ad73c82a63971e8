#ifndef TESSEL_SCRIPTENGINE_H
#define TESSEL_SCRIPTENGINE_H

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtQml/QJSEngine>
#include <QtQml/QJSValue>

namespace Tessel {

class GuiProxy;
class PackageManagerCore;

// Runs component and control scripts: one JavaScript engine with the installer's
// global objects, scripts loaded into closures that build a context object, and
// hook calls on such contexts guarded against re-entry.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptEngine)

public:
    explicit ScriptEngine(PackageManagerCore *core = nullptr);
    ~ScriptEngine() override;

    QJSValue newQObject(QObject *object, bool decorate);
    QJSValue newArray(uint length = 0);
    QJSValue evaluate(const QString &program, const QString &fileName = QString(),
        int lineNumber = 1);

    // Makes the running script see an error: a C++ caller of a script-callable
    // method reports a failure this way instead of an exception.
    void throwError(const QString &message);

    void addToGlobalObject(QObject *object);
    void removeFromGlobalObject(QObject *object);

    QJSValue loadInContext(const QString &context, const QString &fileName,
        const QString &scriptInjection = QString());
    QJSValue callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
        const QJSValueList &arguments = QJSValueList());

    // The text as a script string literal, for injection texts that carry a value
    // such as a component name: nothing in the text can end the literal or add a
    // line.
    static QString stringLiteral(const QString &text);

private Q_SLOTS:
    void setGuiQObject(QObject *guiQObject);

private:
    QJSValue generateTesselObject();
    QJSValue generateWizardButtonsObject();
    QJSValue generateMessageBoxObject();
    QJSValue generateDesktopServicesObject();

    struct CallResult {
        bool threw;
        QJSValue value;
    };
    // Calls the function and tells a thrown value, whatever its type, from a
    // returned one.
    CallResult guardedCall(const QJSValue &function, const QJSValue &self,
        const QJSValueList &arguments);

    QJSEngine m_engine;
    QHash<QString, QStringList> m_callstack;
    // Globals that addToGlobalObject made; only these may be replaced or removed.
    QSet<QString> m_publishedNames;
    GuiProxy *m_guiProxy;
    PackageManagerCore *m_core;
    // Engine values: destroyed before the engine, as declared after it.
    QJSValue m_guard;
};

} // namespace Tessel

#endif // TESSEL_SCRIPTENGINE_H
