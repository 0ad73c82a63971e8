#ifndef DYNAMICINSTALLERPAGE_H
#define DYNAMICINSTALLERPAGE_H

#include "packagemanagerpage.h"

#include <QtCore/QPointer>

namespace Tessel {
class ScriptEngine;
}

// A page made from a component's form: the form keeps its state in its own
// dynamic properties "complete", "final" and "commit", which scripts may set
// on the form or on the page, and the page follows them.
class DynamicInstallerPage : public Tessel::PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DynamicInstallerPage)
    Q_PROPERTY(bool final READ isFinal WRITE setFinal)
    Q_PROPERTY(bool commit READ isCommit WRITE setCommit)
    Q_PROPERTY(bool complete READ isComplete WRITE setWidgetComplete)

public:
    DynamicInstallerPage(QWidget *widget, Tessel::PackageManagerCore *core);

    QWidget *widget() const { return m_widget; }

    bool isFinal() const;
    void setFinal(bool final);
    bool isCommit() const;
    void setCommit(bool commit);
    bool isComplete() const override;

    void addPageAndProperties(Tessel::ScriptEngine *engine);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    bool widgetFlag(const char *name) const;
    void setWidgetFlag(const char *name, bool value);
    void setWidgetComplete(bool complete);

    // The component owns the form; it may delete it while the page lives.
    QPointer<QWidget> m_widget;
};

#endif // DYNAMICINSTALLERPAGE_H
