// Answers given in advance for unattended runs: message boxes, file dialogs,
// licences and the console confirmation. Component scripts come from
// repositories: they may not answer for the user, nor raise rights unasked.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "globals.h"
#include "messageboxhandler.h"
#include "scriptengine.h"

namespace Tessel {

// Only the component script engine is tested, so a call that reaches the setters while no
// component script is running is not counted here.
bool PackageManagerCorePrivate::calledFromComponentScript() const
{
    return scriptOnStack(m_componentScriptEngine);
}

// True means the caller must return without acting. The function name is passed in only for the
// log, so a refused call leaves a trace and raises no error in the script.
bool PackageManagerCorePrivate::refuseFromComponentScript(const char *function) const
{
    if (!calledFromComponentScript())
        return false;
    qCWarning(lcInstallerInstallLog).noquote().nospace() << "Ignoring " << function
        << " called by a component script: only the command line and the control script "
           "answer questions in advance.";
    return true;
}

// The answer is kept in m_componentScriptRightsConsent, so the user is asked at most once while
// this object lives, however many requests follow.
bool PackageManagerCorePrivate::componentScriptMayRaiseRights()
{
    if (m_componentScriptRightsConsent == Consent::NotAsked) {
        const QMessageBox::StandardButton answer = MessageBoxHandler::question(
            MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("ComponentScriptAdminRights"),
            PackageManagerCore::tr("Administrator Rights"),
            PackageManagerCore::tr("A component script asks for administrator rights. "
                                   "Do you allow it for this run?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Anything other than Yes is stored as Refused, and No is the preselected button. A
        // refusal is remembered just like a consent: a second request returns false without
        // another question.
        m_componentScriptRightsConsent = answer == QMessageBox::Yes ? Consent::Given
                                                                    : Consent::Refused;
    }
    return m_componentScriptRightsConsent == Consent::Given;
}

// The guard comes before the flag is touched, so a refused call leaves an earlier setting as it
// was.
void PackageManagerCore::setAutoAcceptLicenses()
{
    if (d->refuseFromComponentScript("setAutoAcceptLicenses"))
        return;
    d->m_autoAcceptLicenses = true;
}

void PackageManagerCore::setAutoConfirmCommand()
{
    d->m_autoConfirmCommand = true;
}

void PackageManagerCore::autoAcceptMessageBoxes()
{
    if (d->refuseFromComponentScript("autoAcceptMessageBoxes"))
        return;
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AcceptAll);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
}

// The integer is cast as it stands, with no range check, so callers must pass a
// QMessageBox::StandardButton value, for example 16384 (0x4000) for Yes.
void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    if (d->refuseFromComponentScript("setMessageBoxAutomaticAnswer"))
        return;
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier,
        QMessageBox::StandardButton(button));
}

void PackageManagerCore::acceptMessageBoxDefaultButton()
{
    if (d->refuseFromComponentScript("acceptMessageBoxDefaultButton"))
        return;
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::PressDefaultButton);
}

void PackageManagerCore::setFileDialogAutomaticAnswer(const QString &identifier,
    const QString &value)
{
    m_fileDialogAutomaticAnswers.insert(identifier, value);
}

void PackageManagerCore::removeFileDialogAutomaticAnswer(const QString &identifier)
{
    m_fileDialogAutomaticAnswers.remove(identifier);
}

// Tells a missing answer apart from one stored as an empty string, which looking at the value
// alone could not do.
bool PackageManagerCore::containsFileDialogAutomaticAnswer(const QString &identifier) const
{
    return m_fileDialogAutomaticAnswers.contains(identifier);
}

// Returned by value: a caller that changes the result does not change the stored answers.
QHash<QString, QString> PackageManagerCore::fileDialogAutomaticAnswers() const
{
    return m_fileDialogAutomaticAnswers;
}

} // namespace Tessel
