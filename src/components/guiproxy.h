#ifndef TESSEL_GUIPROXY_H
#define TESSEL_GUIPROXY_H

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtQml/QJSValue>

namespace Tessel {

class ScriptEngine;

// The script global "gui": the wizard window when there is one, and lookups by
// object name that work without it. Scripts connect once to its signals,
// whichever window is current.
class GuiProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuiProxy)

public:
    GuiProxy(ScriptEngine *engine, QObject *parent);

    // The installer's wizard (a QWizard); null for none, and for any other object.
    void setPackageManagerGui(QObject *gui);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    void cancelButtonClicked();
    void reject();
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

public:
    Q_INVOKABLE QJSValue pageById(int id) const;
    Q_INVOKABLE QJSValue pageByObjectName(const QString &name) const;
    Q_INVOKABLE QJSValue currentPageWidget() const;
    Q_INVOKABLE QJSValue pageWidgetByObjectName(const QString &name) const;
    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0);
    Q_INVOKABLE void clickButton(const QString &objectName, int delayInMs = 0) const;
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    Q_INVOKABLE void setWizardPageButtonText(int pageId, int buttonId, const QString &buttonText);
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);
    Q_INVOKABLE QJSValue findChild(QObject *parent, const QString &objectName);
    Q_INVOKABLE QJSValue findChildren(QObject *parent, const QString &objectName);
    Q_INVOKABLE void setSilent(bool silent);
    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items);

private:
    // Calls the wizard's member of that name whose parameter types are exactly
    // those of the arguments; an invalid variant when there is no wizard.
    QVariant forward(const char *member, const QVariantList &arguments = QVariantList()) const;
    QJSValue wrappedPage(const char *member, const QVariantList &arguments) const;

    ScriptEngine *m_engine;
    QPointer<QObject> m_gui;
};

} // namespace Tessel

#endif // TESSEL_GUIPROXY_H
