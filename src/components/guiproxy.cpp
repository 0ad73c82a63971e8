/*
 * Passes script calls on to the wizard window that is currently set, finding its members at run
 * time by name and argument types. Most methods pack their arguments into a variant list for
 * forward(), which looks up and calls the match; those that return pages hand the result to the
 * script engine through wrappedPage(). Without a wizard these calls do nothing and give empty
 * results, while findChild() and findChildren() work on the object handed in and need no wizard.
 */
#include "guiproxy.h"

#include "globals.h"
#include "scriptengine.h"

#include <QtCore/QMetaMethod>

namespace Tessel {

GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

void GuiProxy::setPackageManagerGui(QObject *gui)
{
    // By class name: the wizard's meta-object lives in the window library.
    if (gui && !gui->inherits("QWizard"))
        gui = nullptr;
    static const char *const relayed[] = {
        SIGNAL(interrupted()), SIGNAL(languageChanged()), SIGNAL(finishButtonClicked()),
        SIGNAL(gotRestarted()), SIGNAL(settingsButtonClicked())
    };
    // The old window is detached before the new one is attached, so setting the same window twice
    // does not relay each signal twice. The pointer is already null here if the old window was
    // destroyed, and Qt has then dropped its connections.
    if (m_gui) {
        for (const char *signal : relayed)
            disconnect(m_gui, signal, this, signal);
    }
    m_gui = gui;
    if (m_gui) {
        for (const char *signal : relayed)
            connect(m_gui, signal, this, signal);
    }
}

QVariant GuiProxy::forward(const char *member, const QVariantList &arguments) const
{
    if (!m_gui)
        return QVariant();

    const QMetaObject *metaObject = m_gui->metaObject();
    // Runs from the last method to the first because a derived class's methods are numbered after
    // its base's, so the most derived match wins.
    for (int i = metaObject->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = metaObject->method(i);
        if (method.name() != member || method.parameterCount() != arguments.size())
            continue;
        bool matches = true;
        // Types must be equal, with no conversion: the arguments { 1, 0 } match a clickButton(int,
        // int) but not a clickButton(QString, int).
        for (int p = 0; p < arguments.size() && matches; ++p)
            matches = method.parameterMetaType(p) == arguments.at(p).metaType();
        if (!matches)
            continue;

        QGenericArgument args[10];
        for (int p = 0; p < arguments.size(); ++p)
            args[p] = QGenericArgument(arguments.at(p).typeName(), arguments.at(p).constData());
        QVariant result;
        QGenericReturnArgument returnArgument;
        if (method.returnMetaType().isValid() && method.returnMetaType().id() != QMetaType::Void) {
            // The variant starts with the return type's default value so that the call has storage
            // to write into. If the call fails, that default is what the caller gets.
            result = QVariant(method.returnMetaType());
            returnArgument = QGenericReturnArgument(method.typeName(), result.data());
        }
        // The direct connection makes the call finish before this returns, which matters because
        // the arguments are passed as bare pointers into the list.
        if (!method.invoke(m_gui, Qt::DirectConnection, returnArgument, args[0], args[1],
                args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9])) {
            qCWarning(lcDeveloperBuild) << "Cannot call the wizard's" << method.methodSignature();
        }
        return result;
    }
    qCWarning(lcDeveloperBuild) << "The wizard has no member" << member << "taking" << arguments;
    return QVariant();
}

QJSValue GuiProxy::wrappedPage(const char *member, const QVariantList &arguments) const
{
    if (!m_gui)
        return QJSValue();
    // An invalid variant, as from a member that was not found, turns into a null pointer here.
    return m_engine->newQObject(forward(member, arguments).value<QObject *>(), true);
}

void GuiProxy::cancelButtonClicked()
{
    forward("cancelButtonClicked");
}

void GuiProxy::reject()
{
    if (m_gui)
        QMetaObject::invokeMethod(m_gui, "reject");
}

void GuiProxy::rejectWithoutPrompt()
{
    forward("rejectWithoutPrompt");
}

void GuiProxy::showFinishedPage()
{
    forward("showFinishedPage");
}

void GuiProxy::setModified(bool value)
{
    forward("setModified", { value });
}

QJSValue GuiProxy::pageById(int id) const
{
    return wrappedPage("pageById", { id });
}

QJSValue GuiProxy::pageByObjectName(const QString &name) const
{
    return wrappedPage("pageByObjectName", { name });
}

QJSValue GuiProxy::currentPageWidget() const
{
    return wrappedPage("currentPageWidget", {});
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &name) const
{
    return wrappedPage("pageWidgetByObjectName", { name });
}

QString GuiProxy::defaultButtonText(int wizardButton) const
{
    return forward("defaultButtonText", { wizardButton }).toString();
}

void GuiProxy::clickButton(int wizardButton, int delayInMs)
{
    forward("clickButton", { wizardButton, delayInMs });
}

void GuiProxy::clickButton(const QString &objectName, int delayInMs) const
{
    forward("clickButton", { objectName, delayInMs });
}

bool GuiProxy::isButtonEnabled(int wizardButton)
{
    // Without a wizard the invalid variant converts to false, so the button reads as disabled.
    return forward("isButtonEnabled", { wizardButton }).toBool();
}

void GuiProxy::setWizardPageButtonText(int pageId, int buttonId, const QString &buttonText)
{
    forward("setWizardPageButtonText", { pageId, buttonId, buttonText });
}

void GuiProxy::showSettingsButton(bool show)
{
    forward("showSettingsButton", { show });
}

void GuiProxy::setSettingsButtonEnabled(bool enable)
{
    forward("setSettingsButtonEnabled", { enable });
}

QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName)
{
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return m_engine->newQObject(parent->findChild<QObject *>(objectName), true);
}

QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName)
{
    const QList<QObject *> children = parent ? parent->findChildren<QObject *>(objectName)
                                             : QList<QObject *>();
    // A null parent arrives here as an empty list, so the script gets an array of length 0 it can
    // loop over.
    QJSValue array = m_engine->newArray(uint(children.size()));
    for (int i = 0; i < children.size(); ++i)
        array.setProperty(quint32(i), m_engine->newQObject(children.at(i), true));
    return array;
}

void GuiProxy::setSilent(bool silent)
{
    forward("setSilent", { silent });
}

void GuiProxy::setTextItems(QObject *object, const QStringList &items)
{
    // fromValue() keeps the declared type QObject *, so the wizard's parameter must be exactly
    // that and not a pointer to a subclass.
    forward("setTextItems", { QVariant::fromValue(object), items });
}

} // namespace Tessel
