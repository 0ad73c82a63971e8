/*
 * Presents the end of a run and offers to start the installed program. entering() does the main
 * work each time the page is shown: it chooses the button that closes the wizard, connects it, and
 * then picks the texts from the engine's mode and status. For a maintenance tool Cancel takes the
 * role of Finish, while Commit becomes Restart. Those changes are temporary, so
 * cleanupChangedConnects() takes back the connections when Restart is clicked, and leaving() puts
 * back the button texts and hides Cancel.
 */
#include "finishedpage.h"

#include "clickablelabel.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "settings.h"
#include "utils.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("FinishedPage"));
    setColoredTitle(tr("Finished"));

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_msgLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
        | Qt::LinksAccessibleByKeyboard);

    m_locationLabel = new ClickableLabel(QString(), QStringLiteral("LocationLabel"), this);
    m_locationLabel->setVisible(false);
    connect(m_locationLabel, &ClickableLabel::clicked, this, &FinishedPage::locationLinkActivated);

    m_finishText = new QLabel(this);
    m_finishText->setObjectName(QStringLiteral("FinishText"));
    m_finishText->setVisible(false);
    m_finishText->setWordWrap(true);

    m_runItCheckBox = new QCheckBox(this);
    m_runItCheckBox->setObjectName(QStringLiteral("RunItCheckBox"));
    // Checked by default, so the program starts unless the user opts out; entering() clears the
    // box when there is nothing to run.
    m_runItCheckBox->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_msgLabel);
    layout->addWidget(m_locationLabel);
    layout->addWidget(m_finishText);
    layout->addWidget(m_runItCheckBox);
    removeLeftMarginBesidePageList(core, layout);
    setLayout(layout);
    // On a commit page that is not final QWizard shows Commit in place of Next, and this is the
    // button the maintenance case labels Restart.
    setCommitPage(true);
}

void FinishedPage::entering()
{
    PackageManagerCore *const core = packageManagerCore();
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    // The page can be entered more than once and the button may differ between visits, so the
    // connection to the former one is dropped before a new choice is made.
    if (m_commitButton) {
        disconnect(m_commitButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
        m_commitButton = nullptr;
    }

    if (core->isMaintainer()) {
        wizard()->setOption(QWizard::NoCancelButton, false);
        if (QAbstractButton *cancel = wizard()->button(QWizard::CancelButton)) {
            m_commitButton = cancel;
            cancel->setEnabled(true);
            cancel->setVisible(true);
            // QWizard's Cancel rejects the dialog. While Cancel acts as Finish, that rejection
            // must not reach setCanceled(), or closing a completed run would mark it as cancelled.
            if (gui) {
                connect(cancel, &QAbstractButton::clicked, gui, &PackageManagerGui::finishButtonClicked,
                    Qt::UniqueConnection);
                disconnect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
            }
            // The unique connection keeps a second visit from making one click call the engine
            // twice.
            connect(cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked,
                Qt::UniqueConnection);
        }
        // Restart begins another round in which Cancel has to mean cancel again, so the click on
        // Commit undoes the rewiring made above.
        if (QAbstractButton *commit = wizard()->button(QWizard::CommitButton)) {
            connect(commit, &QAbstractButton::clicked, this, &FinishedPage::cleanupChangedConnects,
                Qt::UniqueConnection);
        }
        setButtonText(QWizard::CommitButton, tr("Restart"));
        if (gui)
            setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::FinishButton));
    } else {
        // In a mode that is neither maintainer nor installer m_commitButton stays null, and
        // handleFinishClicked() is not connected below.
        if (core->isInstaller()) {
            m_commitButton = wizard()->button(QWizard::FinishButton);
            if (auto *push = qobject_cast<QPushButton *>(m_commitButton))
                push->setDefault(true);
        }
        wizard()->setOption(QWizard::NoCancelButton, true);
        if (QAbstractButton *cancel = wizard()->button(QWizard::CancelButton))
            cancel->setVisible(false);
    }

    if (gui)
        gui->updateButtonLayout();

    // After an essential update Cancel is not made the default button, so that pressing Enter is
    // not steered towards closing the tool.
    if (core->isMaintainer() && core->status() != PackageManagerCore::EssentialUpdated) {
        if (auto *push = qobject_cast<QPushButton *>(wizard()->button(QWizard::CancelButton)))
            push->setDefault(true);
    }

    // Disconnecting first leaves exactly one connection, however often the page is entered;
    // otherwise one click could start the program twice.
    if (m_commitButton) {
        disconnect(m_commitButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
        connect(m_commitButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
    }

    // The button text may hold a mnemonic marker, which is removed for the sentence: "&Finish"
    // gives "Select Finish to close the ... Setup."
    const QString finishText = gui ? gui->defaultButtonText(QWizard::FinishButton)
                                   : wizard()->buttonText(QWizard::FinishButton);
    m_finishText->setText(QLatin1Char('\n') + tr("Select %1 to close the %2 Setup.")
        .arg(QString(finishText).remove(QLatin1Char('&')), productName()));

    // Only the engine's status decides whether the run succeeded: a text of
    // the product's own never turns a failed run into a success.
    const PackageManagerCore::Status status = core->status();
    // An essential update counts as success too, although the tool may still have to restart for
    // the remaining updates.
    const bool success = status == PackageManagerCore::Success
        || status == PackageManagerCore::EssentialUpdated;
    if (!success) {
        m_msgLabel->setText(tr("%1 installation was not complete or was interrupted by some reason.")
            .arg(productName()));
        m_finishText->setVisible(true);
        setColoredTitle(tr("%1 installation was unsuccessful.").arg(productName()));
        setPageListTitle(tr("Finished"));
    } else if (core->containsValue(QStringLiteral("FinishedText"))) {
        // The product's text replaces the whole standard message, so the location link is not
        // filled in on this branch.
        m_msgLabel->setText(core->value(QStringLiteral("FinishedText")));
    } else {
        m_finishText->setVisible(true);
        // The text is built from its end: the location sentence comes first and the outcome is put
        // in front of it. An installer thus shows "... has now been installed on your computer.",
        // an empty line, and the sentence that leads to the link. An uninstaller has no location
        // to show and gets the outcome alone.
        QString text;
        if (!core->isUninstaller()) {
            m_locationLabel->setText(core->value(QStringLiteral("TargetDir")));
            m_locationLabel->setVisible(true);
            text = QLatin1String("\n\n") + tr("You find your installation in this location on your computer:");
        }
        if (core->isUninstaller())
            text.prepend(tr("%1 has now been uninstalled from your computer.").arg(productName()));
        else if (core->isUpdater())
            text.prepend(tr("%1 has now been updated on your computer.").arg(productName()));
        else if (core->isOfflineGenerator())
            text.prepend(tr("Offline installer has now been generated."));
        else
            text.prepend(tr("%1 has now been installed on your computer.").arg(productName()));
        m_msgLabel->setText(text);
    }

    // The offer needs a successful run, a mode that leaves an installation behind, and a program
    // to start. The description may contain %1, which becomes the product name.
    if (!core->isUninstaller() && !core->isOfflineGenerator() && success
        && !core->value(QStringLiteral("RunProgram")).isEmpty()) {
        m_runItCheckBox->show();
        m_runItCheckBox->setText(core->value(QStringLiteral("RunProgramDescription"),
            tr("Run %1 now.")).arg(productName()));
    } else {
        m_runItCheckBox->hide();
        // Hiding alone would not be enough, because handleFinishClicked() looks at the check state
        // and not at the visibility.
        m_runItCheckBox->setChecked(false);
    }
}

// Gives back the wizard-wide button settings that entering() changed, since the buttons are shared
// with the other pages.
void FinishedPage::leaving()
{
    wizard()->setOption(QWizard::NoCancelButton, true);
    if (QAbstractButton *cancel = wizard()->button(QWizard::CancelButton))
        cancel->setVisible(false);
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
        gui->updateButtonLayout();
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
        setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
    }
}

void FinishedPage::locationLinkActivated()
{
    // The label's text is the target directory itself, so it doubles as the path to open.
    showInGraphicalShell(m_locationLabel->text());
}

void FinishedPage::handleFinishClicked()
{
    if (m_runItCheckBox->isChecked())
        packageManagerCore()->runProgram();
}

// Reverses the Cancel connections made by entering() for a maintenance tool, so that rejecting the
// dialog cancels the engine again. It finally disconnects itself from Commit, and the next
// entering() connects it anew.
void FinishedPage::cleanupChangedConnects()
{
    QAbstractButton *cancel = wizard() ? wizard()->button(QWizard::CancelButton) : nullptr;
    if (!cancel)
        return;
    PackageManagerCore *const core = packageManagerCore();
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
        disconnect(cancel, &QAbstractButton::clicked, gui, &PackageManagerGui::finishButtonClicked);
        connect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled,
            Qt::UniqueConnection);
    }
    disconnect(cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
    if (QAbstractButton *commit = wizard()->button(QWizard::CommitButton))
        disconnect(commit, &QAbstractButton::clicked, this, &FinishedPage::cleanupChangedConnects);
}

} // namespace Tessel
