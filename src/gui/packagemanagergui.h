#ifndef TESSEL_PACKAGEMANAGERGUI_H
#define TESSEL_PACKAGEMANAGERGUI_H

#include "packagemanagercore.h"

#include <QtWidgets/QWizard>

#include <memory>

QT_BEGIN_NAMESPACE
class QListWidget;
QT_END_NAMESPACE

namespace Tessel {

class Component;
class PackageManagerPage;

// The window of the installer and of the maintenance tool. The installer and
// maintenance windows derive from it and add their pages.
class PackageManagerGui : public QWizard
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PackageManagerGui)

public:
    PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    ~PackageManagerGui() override = 0;

    static QWizard::WizardStyle getStyle(const QString &name);

    void setSilent(bool silent);
    bool isSilent() const;

    void showSettingsButton(bool show);
    void requestSettingsButtonByInstaller(bool request);
    void setSettingsButtonEnabled(bool enable);
    void updateButtonLayout();

    // The text the button had when the window was built or the language changed.
    QString defaultButtonText(int wizardButton) const;

    // Throws Tessel::Error when the script cannot be loaded.
    void loadControlScript(const QString &scriptPath);
    void callControlScriptMethod(const QString &methodName);
    void executeControlScript(int pageId);

    PackageManagerCore *packageManagerCore() const { return m_core; }

    // Ends the run from outside (a signal): every event loop is left at once, and
    // what the pages finish on the way out asks nobody and blames nobody.
    void endRun(int exitCode);

    // What control scripts and component scripts reach through "gui".
    Q_INVOKABLE QWizardPage *pageById(int id) const;
    Q_INVOKABLE QWizardPage *pageByObjectName(const QString &name) const;
    Q_INVOKABLE QWizardPage *currentPageWidget() const;
    Q_INVOKABLE QWidget *pageWidgetByObjectName(const QString &name) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0);
    Q_INVOKABLE void clickButton(const QString &objectName, int delayInMs = 0) const;
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    Q_INVOKABLE void setWizardPageButtonText(int pageId, int buttonId, const QString &buttonText);
    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();
    void aboutApplicationClicked();
    void currentPageChanged(int oldId, int newId);

public Q_SLOTS:
    void cancelButtonClicked();
    void reject() override;
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);
    void setMaxSize();
    void updatePageListWidget();
    void wizardPageInsertionRequested(QWidget *widget, Tessel::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
        Tessel::PackageManagerCore::WizardPage page, int position);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageWarningInsertionRequested(const QString &message,
        Tessel::PackageManagerCore::WizardPage page, const QString &id, int position);
    void wizardPageWarningRemovalRequested(const QString &id);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Tessel::Component *component, const QString &name,
        const QString &callbackName);

protected Q_SLOTS:
    void setAutomatedPageSwitchEnabled(bool request);

private Q_SLOTS:
    void onLanguageChanged();
    void onCustomButtonClicked(int which);
    void dependsOnLocalInstallerBinary();
    void onCurrentIdChanged(int newId);

    // Where nobody sees the window, a page that refuses to be left ends the run with
    // a line saying what it would have asked: nobody could ever change the answer.
    bool validateCurrentPage() override;

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Ends the run with 1 and a line that says why nobody can go on here.
    void endUnanswerable(const QString &why);
    class Private;
    std::unique_ptr<Private> d;
    PackageManagerCore *m_core;
    QListWidget *m_pageListWidget = nullptr;
};

} // namespace Tessel

#endif // TESSEL_PACKAGEMANAGERGUI_H
