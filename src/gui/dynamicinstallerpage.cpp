/*
 * Wraps a form widget in a wizard page and keeps the two in step. The flags live only on the form,
 * as dynamic properties: the page's setters write them there, the form then receives a property
 * change event, and the event filter passes the new state on to the wizard. Scripts reach the same
 * flags through the page, or through accessors defined on the form's global that forward to the
 * page.
 */
#include "dynamicinstallerpage.h"

#include "packagemanagercore.h"
#include "scriptengine.h"

#include <QtCore/QEvent>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtWidgets/QVBoxLayout>

using namespace Tessel;

namespace {

// The forwarding definitions put the form's name into script text: a name
// that is not a plain identifier (it comes from a downloaded form) could
// change what the text does, and could not name a global anyway.
bool isScriptIdentifier(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
    return identifier.match(name).hasMatch();
}

} // namespace

// The form must not be null, since its name and title are read at once. The page's own name is the
// form's with "Dynamic" in front, and the script text in addPageAndProperties() relies on that
// prefix.
DynamicInstallerPage::DynamicInstallerPage(QWidget *widget, PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_widget(widget)
{
    Q_ASSERT(widget);
    setObjectName(QLatin1String("Dynamic") + widget->objectName());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setColoredSubTitle(QStringLiteral(" "));
    setColoredTitle(widget->windowTitle());

    // The defaults are written before the filter is installed, so they cause no signals from a
    // page that is still being built.
    widget->setProperty("complete", true);
    widget->setProperty("final", false);
    widget->setProperty("commit", false);
    widget->installEventFilter(this);

    auto *const layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);

    addPageAndProperties(core->controlScriptEngine());
    addPageAndProperties(core->componentScriptEngine());
}

// A form that has been deleted, or a property never set, reads as false.
bool DynamicInstallerPage::widgetFlag(const char *name) const
{
    return m_widget && m_widget->property(name).toBool();
}

// An equal value is not written again, which spares the form a needless change event and the page
// a needless completeChanged().
void DynamicInstallerPage::setWidgetFlag(const char *name, bool value)
{
    if (m_widget && widgetFlag(name) != value)
        m_widget->setProperty(name, value);
}

bool DynamicInstallerPage::isFinal() const
{
    return widgetFlag("final");
}

void DynamicInstallerPage::setFinal(bool final)
{
    setWidgetFlag("final", final);
}

bool DynamicInstallerPage::isCommit() const
{
    return widgetFlag("commit");
}

void DynamicInstallerPage::setCommit(bool commit)
{
    setWidgetFlag("commit", commit);
}

bool DynamicInstallerPage::isComplete() const
{
    return widgetFlag("complete");
}

void DynamicInstallerPage::setWidgetComplete(bool complete)
{
    if (complete != isComplete())
        setWidgetFlag("complete", complete);
}

void DynamicInstallerPage::addPageAndProperties(ScriptEngine *engine)
{
    if (!engine || !m_widget)
        return;
    // Both objects go in first, because the script text below refers to them by name.
    engine->addToGlobalObject(this);
    engine->addToGlobalObject(m_widget);

    const QString name = m_widget->objectName();
    if (!isScriptIdentifier(name))
        return;
    static const QStringList properties { QStringLiteral("final"), QStringLiteral("commit"),
        QStringLiteral("complete") };
    // For a form named Form and the property final, the text defines Form.final, whose getter
    // returns DynamicForm.final and whose setter assigns to it. A script can then use either name
    // for the same flag.
    for (const QString &property : properties) {
        engine->evaluate(QString::fromLatin1("Object.defineProperty(%1, \"%2\", {get : function() "
            "{ return Dynamic%1.%2; },set: function(val) { Dynamic%1.%2 = val; }});")
            .arg(name, property), QString(), 1);
    }
}

bool DynamicInstallerPage::eventFilter(QObject *object, QEvent *event)
{
    if (object == m_widget) {
        switch (event->type()) {
        case QEvent::DynamicPropertyChange:
            // Sent for a change to any dynamic property of the form, not just "complete". The
            // final and commit states are compared first, so the wizard is only told of real
            // changes.
            emit completeChanged();
            if (isFinal() != isFinalPage())
                setFinalPage(isFinal());
            if (isCommit() != isCommitPage())
                setCommitPage(isCommit());
            break;
        case QEvent::WindowTitleChange:
            setColoredTitle(m_widget->windowTitle());
            break;
        default:
            break;
        }
    }
    // The event is only observed here; the base class decides whether it goes on to the form.
    return PackageManagerPage::eventFilter(object, event);
}
