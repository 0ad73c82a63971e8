/*
 * Opens the wizard: it greets the user of an installer, or lets the user of a maintenance tool
 * choose between changing, updating and removing components. A toggled radio button resets the
 * page, switches the engine's mode and tells the window about it. Next runs validatePage(), which
 * fetches the package information and lets the wizard go on only if that worked. Flags remember a
 * finished fetch, so going back and forth does not repeat it, and a change of the network settings
 * clears them.
 */
#include "introductionpage.h"

#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "settings.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("IntroductionPage"));

    auto *layout = new QVBoxLayout(this);
    setLayout(layout);

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    layout->addWidget(m_msgLabel);

    auto *widget = new QWidget(this);
    auto *boxLayout = new QVBoxLayout(widget);

    m_packageManager = new QRadioButton(tr("&Add or remove components"), widget);
    m_packageManager->setObjectName(QStringLiteral("PackageManagerRadioButton"));
    boxLayout->addWidget(m_packageManager);
    // toggled() also fires for the button that loses its check, which is why the three mode slots
    // return at once on false.
    connect(m_packageManager, &QAbstractButton::toggled, this, &IntroductionPage::setPackageManager);

    m_updateComponents = new QRadioButton(tr("&Update components"), widget);
    m_updateComponents->setObjectName(QStringLiteral("UpdaterRadioButton"));
    boxLayout->addWidget(m_updateComponents);
    connect(m_updateComponents, &QAbstractButton::toggled, this, &IntroductionPage::setUpdater);

    m_removeAllComponents = new QRadioButton(tr("&Remove all components"), widget);
    m_removeAllComponents->setObjectName(QStringLiteral("UninstallerRadioButton"));
    boxLayout->addWidget(m_removeAllComponents);
    connect(m_removeAllComponents, &QAbstractButton::toggled, this, &IntroductionPage::setUninstaller);
    // This connection uses both values: checking the button asks for a complete uninstallation,
    // and choosing another one withdraws that request.
    connect(m_removeAllComponents, &QAbstractButton::toggled,
        core, &PackageManagerCore::setCompleteUninstallation);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_label = new QLabel(widget);
    m_label->setWordWrap(true);
    m_label->setObjectName(QStringLiteral("InformationLabel"));
    m_label->setText(tr("Retrieving information from remote installation sources..."));
    boxLayout->addWidget(m_label);

    m_progressBar = new QProgressBar(widget);
    // An empty range makes the bar a busy indicator until a total arrives through
    // setTotalProgress().
    m_progressBar->setRange(0, 0);
    m_progressBar->setObjectName(QStringLiteral("InformationProgressBar"));
    boxLayout->addWidget(m_progressBar);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_errorLabel = new QLabel(widget);
    m_errorLabel->setWordWrap(true);
    // Messages are read as markup here, so text from the engine has to be escaped before it is put
    // in.
    m_errorLabel->setTextFormat(Qt::RichText);
    m_errorLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_errorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    boxLayout->addWidget(m_errorLabel);

    layout->addWidget(widget);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    removeLeftMarginBesidePageList(core, layout);

    if (core->isInstaller()) {
        setColoredTitle(tr("Welcome"));
        setText(tr("Welcome to the %1 Setup.").arg(productName()));
    } else {
        setColoredTitle(tr("Maintenance Actions"));
        setText(tr("Select from following options, which way you want to proceed."));
    }

    connect(core, &PackageManagerCore::metaJobProgress, this, &IntroductionPage::onProgressChanged);
    connect(core, &PackageManagerCore::metaJobTotalProgress, this, &IntroductionPage::setTotalProgress);
    connect(core, &PackageManagerCore::metaJobInfoMessage, this, &IntroductionPage::setMessage);
    connect(core, &PackageManagerCore::coreNetworkSettingsChanged,
        this, &IntroductionPage::onCoreNetworkSettingsChanged);
}

void IntroductionPage::setText(const QString &text)
{
    m_msgLabel->setText(text);
}

// Selects the radio button that matches the engine's mode; if that changes its state, the
// toggled() slots run at once, within this call.
void IntroductionPage::initializePage()
{
    PackageManagerCore *core = packageManagerCore();
    const bool repositoriesAvailable = core->validRepositoriesAvailable();
    if (core->isPackageManager()) {
        m_packageManager->setChecked(true);
    } else if (core->isUpdater()) {
        m_updateComponents->setChecked(true);
    } else if (core->isUninstaller()) {
        // An uninstaller keeps its mode if the user asked for it or if no repository is usable.
        // Otherwise the page moves to package management, which the uninstall mode need not block.
        if (core->isUserSetBinaryMarker() || !repositoriesAvailable) {
            m_removeAllComponents->setChecked(true);
            // Called directly as well, because setChecked() emits nothing when the button is
            // already checked.
            core->setCompleteUninstallation(true);
        } else {
            m_packageManager->setChecked(true);
        }
        // The flag has to be set before the next call, which reads it to decide whether the two
        // buttons may be enabled.
        m_repositoriesUnavailable = !repositoriesAvailable;
        setMaintainerToolsEnabled(repositoriesAvailable);
    }
}

// Runs the fetch within the click on Next and returns whether the page ended up complete; false
// keeps the wizard here with the error on display. An uninstaller needs no package information and
// passes directly.
bool IntroductionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return true;

    // The page starts out incomplete, so each failing path only has to set its message; the
    // successful ones set it complete again.
    setComplete(false);
    setErrorMessage(QString());

    // An installer that works offline only needs no repository; every other case must have at
    // least one valid one.
    if ((core->isInstaller() && core->isOfflineOnly()) || core->validRepositoriesAvailable()) {
        auto *gui = qobject_cast<PackageManagerGui *>(wizard());
        if (gui)
            gui->setSettingsButtonEnabled(false);
        if (core->isMaintainer()) {
            showAll();
            // The choices stay visible but disabled, so the mode cannot be switched while its data
            // is being fetched.
            setMaintenanceToolsEnabled(false);
        } else {
            showMetaInfoUpdate();
        }

        if (core->isUpdater()) {
            // Updates and the full package list have separate flags, as one fetch does not stand
            // in for the other. A failed fetch leaves its flag false, so the next click tries
            // again.
            if (!m_updatesFetched) {
                m_updatesFetched = core->fetchRemotePackagesTree(QStringList());
                // The error may quote a server; the label shows rich text.
                if (!m_updatesFetched)
                    setErrorMessage(core->error().toHtmlEscaped());
            }
            if (m_updatesFetched) {
                // A fetch that succeeds but yields no components leaves the page incomplete. The
                // flag stays true, so another click comes straight back to this message without
                // fetching.
                if (core->components(PackageManagerCore::RootComponents).isEmpty()) {
                    // Nothing to update still finishes what a cut update left, as on the console.
                    core->recoverCutUpdate();
                    setErrorMessage(QLatin1String("<b>") + tr("No updates available.") + QLatin1String("</b>"));
                } else {
                    setComplete(true);
                }
            }
        } else {
            if (!m_allPackagesFetched) {
                m_allPackagesFetched = core->fetchRemotePackagesTree(QStringList());
                if (!m_allPackagesFetched) {
                    QString error = core->error().toHtmlEscaped();
                    if (core->status() == PackageManagerCore::ForceUpdate) {
                        // Read by entering(), which keeps package management disabled until the
                        // fetched state is reset.
                        m_importantUpdatePending = true;
                        const QString updater = m_updateComponents->text().remove(QLatin1Char('&'));
                        // The button's label is quoted without its mnemonic marker: "&Update
                        // components" appears as 'Update components'.
                        error = tr("There is an important update available. Please select '%1' first")
                            .arg(updater);
                        // Both calls are queued and run in this order after validatePage() has
                        // returned. Checking the button leads through setUpdater() to entering(),
                        // which clears the error text, so the message is set once more afterwards.
                        // Swapping the two would lose it.
                        QMetaObject::invokeMethod(m_updateComponents, "setChecked",
                            Qt::QueuedConnection, Q_ARG(bool, true));
                        QMetaObject::invokeMethod(this, "setErrorMessage", Qt::QueuedConnection,
                            Q_ARG(QString, error));
                    }
                    setErrorMessage(error);
                }
            }
            if (m_allPackagesFetched)
                setComplete(true);
        }

        // Restores the page on success and failure alike, so that after an error the choices can
        // be used again.
        if (core->isMaintainer()) {
            showMaintenanceTools();
            setMaintenanceToolsEnabled(true);
        } else {
            hideAll();
        }
        if (gui)
            gui->setSettingsButtonEnabled(true);
    } else {
        setErrorMessage(QLatin1String("<font color=\"red\">")
            + tr("At least one valid and enabled repository required for this action to succeed.")
            + QLatin1String("</font>"));
    }
    // The fetch may have changed what the buttons should offer; the wizard
    // asks again so it is never left with Cancel alone.
    emit completeChanged();
    return isComplete();
}

// Uninstalling skips the pages for choosing a directory, components and licenses, since nothing is
// going to be installed.
int IntroductionPage::nextId() const
{
    if (packageManagerCore()->isUninstaller())
        return PackageManagerCore::ReadyForInstallation;
    return PackageManagerPage::nextId();
}

void IntroductionPage::showAll()
{
    showWidgets(true);
}

void IntroductionPage::hideAll()
{
    showWidgets(false);
}

// Used for an installer, which has no modes to choose from and shows just the progress of the
// fetch.
void IntroductionPage::showMetaInfoUpdate()
{
    m_packageManager->setVisible(false);
    m_updateComponents->setVisible(false);
    m_removeAllComponents->setVisible(false);
    m_label->setVisible(true);
    m_progressBar->setVisible(true);
}

void IntroductionPage::showMaintenanceTools()
{
    m_packageManager->setVisible(true);
    m_updateComponents->setVisible(true);
    m_removeAllComponents->setVisible(true);
    m_label->setVisible(false);
    m_progressBar->setVisible(false);
}

void IntroductionPage::showWidgets(bool show)
{
    m_label->setVisible(show);
    m_progressBar->setVisible(show);
    m_packageManager->setVisible(show);
    m_updateComponents->setVisible(show);
    m_removeAllComponents->setVisible(show);
}

void IntroductionPage::setMaintenanceToolsEnabled(bool enable)
{
    setMaintainerToolsEnabled(enable);
    m_removeAllComponents->setEnabled(enable);
}

// A true argument is only a request: with m_repositoriesUnavailable set, both buttons stay
// disabled, as neither action can work without a repository. Removing components does not depend
// on it and is handled by the caller.
void IntroductionPage::setMaintainerToolsEnabled(bool enable)
{
    m_packageManager->setEnabled(enable && !m_repositoriesUnavailable);
    m_updateComponents->setEnabled(enable && !m_repositoriesUnavailable);
}

// Makes the next validatePage() fetch again; also lifts the block that a pending important update
// puts on package management.
void IntroductionPage::resetFetchedState()
{
    m_updatesFetched = false;
    m_allPackagesFetched = false;
    m_importantUpdatePending = false;
}

void IntroductionPage::onCoreNetworkSettingsChanged()
{
    resetFetchedState();
    PackageManagerCore *core = packageManagerCore();
    // For an installer, clearing the fetched state is all that is needed, as it shows no choice of
    // modes.
    if (!core->isUninstaller() && !core->isMaintainer())
        return;
    m_repositoriesUnavailable = !core->validRepositoriesAvailable();
    setMaintainerToolsEnabled(true);
    // Without repositories removal is the only choice left, so it gets checked. With repositories
    // the call passes false, which does not uncheck the selected button of an exclusive group, so
    // the user's choice stays.
    m_removeAllComponents->setChecked(m_repositoriesUnavailable);
}

void IntroductionPage::setMessage(const QString &msg)
{
    m_label->setText(msg);
}

void IntroductionPage::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

void IntroductionPage::setTotalProgress(int totalProgress)
{
    m_progressBar->setRange(0, totalProgress);
}

// The colour follows the engine's status at the time of the call, not the text: red for Failure,
// the normal text colour for anything else. An empty text clears the label.
void IntroductionPage::setErrorMessage(const QString &error)
{
    QPalette palette;
    const PackageManagerCore::Status status = packageManagerCore()->status();
    if (status == PackageManagerCore::Failure)
        palette.setColor(QPalette::WindowText, Qt::red);
    else
        palette.setColor(QPalette::WindowText, QPalette().color(QPalette::WindowText));
    m_errorLabel->setText(error);
    m_errorLabel->setPalette(palette);
}

void IntroductionPage::setUpdater(bool value)
{
    if (!value)
        return;
    // Resets the page before the engine changes, so the mode tests in entering() still see the
    // mode that is being left. The other two mode slots keep the same order.
    entering();
    packageManagerCore()->setUpdater();
    afterModeSwitch();
}

void IntroductionPage::setUninstaller(bool value)
{
    if (!value)
        return;
    entering();
    packageManagerCore()->setUninstaller();
    afterModeSwitch();
}

void IntroductionPage::setPackageManager(bool value)
{
    if (!value)
        return;
    entering();
    packageManagerCore()->setPackageManager();
    afterModeSwitch();
}

// The last step of each mode switch, run once the engine has its new mode so that listeners and
// the page list see it. The window is optional, because the page may not be part of a wizard yet.
void IntroductionPage::afterModeSwitch()
{
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    if (gui)
        gui->requestSettingsButtonByInstaller(true);
    emit packageManagerCoreTypeChanged();
    if (gui)
        gui->updatePageListWidget();
}

// Brings the page back to a clean state, both when it is shown and from the mode slots: old
// messages go, the page counts as complete so that Next is available, and maintenance modes get
// their choices back.
void IntroductionPage::entering()
{
    setComplete(true);
    showWidgets(false);
    setMessage(QString());
    setErrorMessage(QString());
    setButtonText(QWizard::CancelButton, tr("&Quit"));

    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller() || core->isMaintainer()) {
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    }
    // Has to come after setMaintenanceToolsEnabled(), which would otherwise enable the button
    // again.
    if (m_importantUpdatePending)
        m_packageManager->setEnabled(false);
    setWantsSettingsButton(!core->isOfflineOnly());
}

void IntroductionPage::leaving()
{
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
    // Takes back the "Quit" label that entering() gave to Cancel, as the following pages share
    // that button.
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
}

} // namespace Tessel
