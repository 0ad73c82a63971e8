/*
 * Runs the prepared install, update, uninstall or offline generation while its wizard page is up.
 * Entering the page picks a core slot by mode and starts it shortly afterwards; the core's started
 * and finished signals then come back to drive the progress form. The finished handler records the
 * end of the run, which isInterruptible() reports, and holds the page open if the details are
 * showing. Meanwhile a timer swaps product images, and the details state decides whether the core
 * may turn the page by itself.
 */
#include "performinstallationpage.h"

#include "loggingutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "performinstallationform.h"
#include "progresscoordinator.h"
#include "settings.h"

#include <QtWidgets/QAbstractButton>

namespace Tessel {

PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_performInstallationForm(new PerformInstallationForm(core, this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("PerformInstallationPage"));

    updatePageListTitle();
    m_performInstallationForm->setupUi(this);
    m_imageChangeTimer.setInterval(10000);

    ProgressCoordinator *const coordinator = ProgressCoordinator::instance();
    connect(coordinator, &ProgressCoordinator::detailTextChanged,
        m_performInstallationForm, &PerformInstallationForm::appendProgressDetails);
    connect(coordinator, &ProgressCoordinator::detailTextResetNeeded,
        m_performInstallationForm, &PerformInstallationForm::clearDetailsBrowser);
    connect(m_performInstallationForm, &PerformInstallationForm::showDetailsChanged,
        this, &PerformInstallationPage::toggleDetailsWereChanged);

    // Offline generation shares the installation handlers, so a change to those two slots affects
    // both modes.
    connect(core, &PackageManagerCore::installationStarted,
        this, &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::offlineGenerationStarted,
        this, &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::installationFinished,
        this, &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::offlineGenerationFinished,
        this, &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::uninstallationStarted,
        this, &PerformInstallationPage::uninstallationStarted);
    connect(core, &PackageManagerCore::uninstallationFinished,
        this, &PerformInstallationPage::uninstallationFinished);
    connect(core, &PackageManagerCore::titleMessageChanged,
        this, &PerformInstallationPage::setTitleMessage);
    // This connection runs the other way: the page's signal sets a switch in the core.
    connect(this, &PerformInstallationPage::setAutomatedPageSwitchEnabled,
        core, &PackageManagerCore::setAutomatedPageSwitchEnabled);
    // The page list title depends on the core's mode, so it is worked out again when the marker
    // changes.
    connect(core, &PackageManagerCore::installerBinaryMarkerChanged,
        this, &PerformInstallationPage::updatePageListTitle);
    connect(&m_imageChangeTimer, &QTimer::timeout,
        this, &PerformInstallationPage::changeCurrentImage);

    m_performInstallationForm->setDetailsWidgetVisible(true);
    // A commit page shows the Commit button in place of Next, which is why the labels below are
    // set on CommitButton. The wizard does not offer Back to it afterwards.
    setCommitPage(true);
}

PerformInstallationPage::~PerformInstallationPage()
{
    delete m_performInstallationForm;
}

void PerformInstallationPage::entering()
{
    // The page object can be entered again, so the state left by an earlier run is cleared before
    // the next one starts.
    m_runEnded = false;
    setComplete(false);
    m_performInstallationForm->enableDetails();
    // Undoes a hold that toggleDetailsWereChanged() may have set on an earlier visit.
    emit setAutomatedPageSwitchEnabled(true);

    // Shows an image at once, because the timer first fires after ten seconds. With a single image
    // there is nothing to rotate and the timer stays off.
    changeCurrentImage();
    if (packageManagerCore()->settings().productImages().count() > 1)
        m_imageChangeTimer.start();

    if (LoggingHandler::instance().isVerbose())
        m_performInstallationForm->toggleDetails();

    PackageManagerCore *const core = packageManagerCore();
    // Names a core slot that is looked up at run time, so a rename in the core breaks the start
    // without a compile error. The names are string literals, so the pointer is still valid when
    // the delayed call reads it.
    const char *slot = nullptr;
    if (core->isUninstaller()) {
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Uninstalling %1").arg(productName()));
        slot = "runUninstaller";
    } else if (core->isMaintainer()) {
        setButtonText(QWizard::CommitButton, tr("&Update"));
        setColoredTitle(tr("Updating components of %1").arg(productName()));
        slot = "runPackageUpdater";
    } else if (core->isOfflineGenerator()) {
        setButtonText(QWizard::CommitButton, tr("&Create Offline Installer"));
        setColoredTitle(tr("Creating Offline Installer for %1").arg(productName()));
        slot = "runOfflineGenerator";
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Installing %1").arg(productName()));
        slot = "runInstaller";
    }

    // From the event loop, once the page has been painted; the page as context,
    // so a page gone by then starts nothing.
    QTimer::singleShot(30, this, [core, slot] { QMetaObject::invokeMethod(core, slot); });
}

void PerformInstallationPage::leaving()
{
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
    // Without this the timer would go on changing images on a page that is no longer shown.
    m_imageChangeTimer.stop();
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setColoredTitle(title);
}

// Steps through the images in key order and wraps around: with keys a, b and c, a current c has no
// successor, so the start value a is used. A current key that is no longer in the map also leads
// back to the first.
void PerformInstallationPage::changeCurrentImage()
{
    const QMap<QString, QVariant> images = packageManagerCore()->settings().productImages();
    if (images.isEmpty())
        return;

    auto next = images.constBegin();
    if (!m_currentImage.isEmpty()) {
        const auto current = images.constFind(m_currentImage);
        if (current != images.constEnd() && std::next(current) != images.constEnd())
            next = std::next(current);
    }
    // With one image the next key is the current one, so the same file is not loaded again.
    if (next.key() == m_currentImage)
        return;
    m_performInstallationForm->setImageFromFileName(next.key(), next.value().toString());
    m_currentImage = next.key();
}

void PerformInstallationPage::installationStarted()
{
    m_performInstallationForm->startUpdateProgress();
}

void PerformInstallationPage::installationFinished()
{
    // Set before the early return, so the run counts as ended whether or not the details are
    // showing.
    m_runEnded = true;
    m_performInstallationForm->stopUpdateProgress();
    // With the details hidden the page is not marked complete here; moving on is left to the
    // automated page switch.
    if (!m_performInstallationForm->isShowingDetails())
        return;

    // The user reads the details: the page stays until Next.
    m_performInstallationForm->setDetailsButtonEnabled(false);
    setComplete(true);
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::NextButton));
}

// Unlike an installation, an uninstallation disables Cancel as soon as it starts.
void PerformInstallationPage::uninstallationStarted()
{
    m_performInstallationForm->startUpdateProgress();
    if (QWizard *const w = wizard())
        w->button(QWizard::CancelButton)->setEnabled(false);
}

void PerformInstallationPage::uninstallationFinished()
{
    installationFinished();
    if (QWizard *const w = wizard())
        w->button(QWizard::CancelButton)->setEnabled(false);
}

// Shown details in an attended window give false and hold the page; hidden details give true in
// either kind of window.
void PerformInstallationPage::toggleDetailsWereChanged()
{
    // Where nobody sees the window nobody reads the details either: the run goes on to
    // its finished page, which a walk that does not click Next here still ends.
    emit setAutomatedPageSwitchEnabled(!m_performInstallationForm->isShowingDetails()
        || MessageBoxHandler::instance()->unattendedWindow());
}

// The first matching mode wins, and the offline generator is tested before the installer. If none
// matches, the title stays as it was.
void PerformInstallationPage::updatePageListTitle()
{
    PackageManagerCore *const core = packageManagerCore();
    if (core->isOfflineGenerator())
        setPageListTitle(tr("Creating Offline Installer"));
    else if (core->isInstaller())
        setPageListTitle(tr("Installing"));
    else if (core->isMaintainer())
        setPageListTitle(tr("Updating"));
    else if (core->isUninstaller())
        setPageListTitle(tr("Uninstalling"));
}

} // namespace Tessel
