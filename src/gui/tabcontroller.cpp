/*
 * Runs the wizard window and the dialogs opened from it. The core, the window and any control
 * script are set first, then init() starts the walk. New settings from the dialog are kept as a
 * pending copy until the dialog has closed; restartWizard() then moves them into the core, resets
 * it and queues init() again. A restart asked for by the window takes the same path without
 * pending settings.
 */
#include "tabcontroller.h"

#include "aboutapplicationdialog.h"
#include "globals.h"
#include "introductionpage.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"
#include "settings.h"
#include "settingsdialog.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFutureWatcher>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>

namespace Tessel {

class TabController::Private
{
public:
    bool m_initDone = false;
    // True while m_settings holds accepted settings that restartWizard() has not yet copied into
    // the core.
    bool m_networkSettingsChanged = false;
    QString m_controlScript;
    Settings m_settings;
    std::unique_ptr<PackageManagerGui> m_gui;
    // Not owned, but used by the destructor, so the core must outlive the controller.
    PackageManagerCore *m_core = nullptr;
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

// The body runs before d is destroyed, so the maintenance tool is written while the window still
// exists.
TabController::~TabController()
{
    if (d->m_core)
        d->m_core->writeMaintenanceTool();
}

void TabController::setManager(PackageManagerCore *core)
{
    d->m_core = core;
}

void TabController::setControlScript(const QString &path)
{
    d->m_controlScript = path;
}

// Must come before the first init(), which uses the window unchecked and makes its other
// connections just once.
void TabController::setGui(PackageManagerGui *gui)
{
    d->m_gui.reset(gui);
    connect(gui, &PackageManagerGui::gotRestarted, this, &TabController::restartWizard);
}

int TabController::init()
{
    PackageManagerGui *const gui = d->m_gui.get();
    // init() runs again after each restart. Without this guard every signal would be connected
    // twice, and one click on Settings would open the dialog a second time after the first closed.
    if (!d->m_initDone) {
        d->m_initDone = true;
        if (!d->m_controlScript.isEmpty()) {
            gui->loadControlScript(d->m_controlScript);
            qCDebug(lcInstallerInstallLog) << "Using control script:" << d->m_controlScript;
        }
        connect(gui, &QWizard::currentIdChanged, this, &TabController::onCurrentIdChanged);
        connect(gui, &PackageManagerGui::settingsButtonClicked, this, &TabController::onSettingsButtonClicked);
        connect(gui, &PackageManagerGui::aboutApplicationClicked, this,
            &TabController::onAboutApplicationClicked);
    }

    if (IntroductionPage *const introduction = clearIntroductionPage())
        introduction->resetFetchedState();
    // Leaving the finished page took Cancel away; a new walk offers it again.
    if (gui->testOption(QWizard::NoCancelButton)) {
        gui->setOption(QWizard::NoCancelButton, false);
        gui->button(QWizard::CancelButton)->setVisible(true);
        gui->updateButtonLayout();
    }

    // The first page's callback may close the window while the wizard restarts.
    bool closed = false;
    const QMetaObject::Connection watch = connect(gui, &QDialog::finished, this,
        [&closed] { closed = true; });
    gui->restart();
    // The lambda writes to a local variable, so the connection has to end before this function
    // returns.
    disconnect(watch);
    if (closed) {
        // Showing it again would restart the walk; the run ends as from any
        // other page, once the event loop runs.
        QTimer::singleShot(0, this, [] { QCoreApplication::quit(); });
        return 0;
    }
    // A silent run goes through the same steps with its window kept hidden.
    gui->setVisible(!gui->isSilent());
    onCurrentIdChanged(gui->currentId());
    return 0;
}

// Applies pending settings, if there are any, then resets the core and starts the walk anew.
void TabController::restartWizard()
{
    if (d->m_networkSettingsChanged) {
        d->m_networkSettingsChanged = false;
        // The fields are copied one by one, not the whole object, so whatever else the core's
        // settings hold stays as it is. The core is notified after the last of them is in place.
        Settings &settings = d->m_core->settings();
        settings.setFtpProxy(d->m_settings.ftpProxy());
        settings.setHttpProxy(d->m_settings.httpProxy());
        settings.setProxyType(d->m_settings.proxyType());
        settings.setUserRepositories(d->m_settings.userRepositories());
        settings.setDefaultRepositories(d->m_settings.defaultRepositories());
        settings.setTemporaryRepositories(d->m_settings.temporaryRepositories(),
            d->m_settings.hasReplacementRepos());
        settings.setLocalCachePath(d->m_settings.localCachePath());
        d->m_core->networkSettingsChanged();
    }
    d->m_core->writeMaintenanceTool();
    d->m_core->reset();
    // Once control is back in the event loop, not inside the restart page's click.
    QTimer::singleShot(0, this, &TabController::init);
}

void TabController::onSettingsButtonClicked()
{
    SettingsDialog dialog(d->m_core);
    dialog.adjustSize();
    connect(&dialog, &SettingsDialog::networkSettingsChanged, this, &TabController::onNetworkSettingsChanged);
    connect(&dialog, &SettingsDialog::clearLocalCacheClicked, this, &TabController::onClearCacheClicked);
    dialog.exec();

    // The slot set this flag during exec(), if the dialog reported a change. Acting on it here,
    // and not in the slot, means the dialog is closed before the wizard restarts. Without a change
    // the walk goes on where it was.
    if (d->m_networkSettingsChanged) {
        d->m_core->setCanceled();
        clearIntroductionPage();
        restartWizard();
    }
}

void TabController::onAboutApplicationClicked()
{
    AboutApplicationDialog dialog(d->m_core);
    dialog.exec();
}

void TabController::onClearCacheClicked()
{
    // The dialog is a local variable of onSettingsButtonClicked(), so the sender is the way to
    // reach it. A direct call has no sender and does nothing.
    auto *const dialog = qobject_cast<SettingsDialog *>(sender());
    if (!dialog)
        return;
    // The nested loop below goes on handling input, so disabling the dialog keeps a second click
    // from starting another clearing.
    dialog->setEnabled(false);
    dialog->showClearCacheProgress(true);

    QString error;
    bool success = true;
    bool reported = false;
    QEventLoop loop;
    QFutureWatcher<bool> watcher;
    // Connected before setFuture(), since a task that ends at once could otherwise finish
    // unnoticed.
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, [&] {
        success = watcher.result();
        reported = true;
        loop.quit();
    });
    PackageManagerCore *const core = d->m_core;
    watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
        [core, &error] { return core->clearLocalCache(&error); }));
    // The window stays responsive while the pool thread clears.
    if (!reported)
        loop.exec();

    dialog->setEnabled(true);
    dialog->showClearCacheProgress(false);

    QMessageBox box(dialog);
    box.setWindowModality(Qt::WindowModal);
    box.setStandardButtons(QMessageBox::Close);
    box.setIcon(success ? QMessageBox::Information : QMessageBox::Critical);
    box.setText(success ? tr("Cache cleared successfully!") : error);
    box.exec();
}

IntroductionPage *TabController::clearIntroductionPage() const
{
    // The cast gives null both for a missing page and for one of another type, and callers have to
    // allow for that.
    auto *const introduction = qobject_cast<IntroductionPage *>(d->m_gui->page(PackageManagerCore::Introduction));
    if (introduction) {
        introduction->setMessage(QString());
        introduction->setErrorMessage(QString());
    }
    return introduction;
}

void TabController::onCurrentIdChanged(int newId)
{
    // Without a current page the id is -1, for which page() gives null, and the button stays as it
    // was.
    if (auto *const page = qobject_cast<PackageManagerPage *>(d->m_gui->page(newId)))
        d->m_gui->requestSettingsButtonByInstaller(page->wantsSettingsButton());
}

// Just records the settings, as the dialog is still open here; a later report replaces an earlier
// one.
void TabController::onNetworkSettingsChanged(const Settings &settings)
{
    d->m_settings = settings;
    d->m_networkSettingsChanged = true;
}

} // namespace Tessel
