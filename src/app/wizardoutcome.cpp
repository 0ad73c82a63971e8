#include "wizardoutcome.h"

#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagergui.h"

#include <QtCore/QMetaObject>

namespace Tessel {

WizardOutcome::WizardOutcome(PackageManagerCore *core, PackageManagerGui *gui)
    : m_core(core)
    , m_gui(gui)
{
    const auto started = [this] {
        m_flowRunning = true;
        m_flowStatus.reset();
        m_flowReason.clear();
        // A question of a page before the run is none of the run's.
        MessageBoxHandler::instance()->takeUnattendedQuestion();
    };
    const auto finished = [this] {
        m_flowRunning = false;
        m_flowStatus = m_core->status();
        // A run is finished only once the maintenance tool and its record are written;
        // a write that fails fails the run.
        const bool success = *m_flowStatus == PackageManagerCore::Success
            || *m_flowStatus == PackageManagerCore::EssentialUpdated;
        if (success && !m_core->writeMaintenanceTool())
            m_flowStatus = PackageManagerCore::Failure;
        // Where nobody sees the window, nobody saw the box that ended the run either: the
        // first one the run asked tells why, those of its rollback follow from it.
        const QString question = MessageBoxHandler::instance()->takeUnattendedQuestion();
        if (*m_flowStatus != PackageManagerCore::Success
            && *m_flowStatus != PackageManagerCore::EssentialUpdated) {
            if (!question.isEmpty()) {
                m_flowReason = QStringLiteral(". It asked %1")
                    .arg(QString(question).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            } else if (!m_core->error().isEmpty()) {
                m_flowReason = QStringLiteral(": %1").arg(m_core->error());
            }
        }
        // Queued: the flow is still returning, and the wizard shows its last page.
        if (m_interrupted)
            QMetaObject::invokeMethod(&m_context, [this] { m_gui->endRun(0); }, Qt::QueuedConnection);
    };
    for (const auto signal : { &PackageManagerCore::installationStarted,
             &PackageManagerCore::uninstallationStarted, &PackageManagerCore::offlineGenerationStarted }) {
        QObject::connect(core, signal, &m_context, started);
    }
    for (const auto signal : { &PackageManagerCore::installationFinished,
             &PackageManagerCore::uninstallationFinished, &PackageManagerCore::offlineGenerationFinished }) {
        QObject::connect(core, signal, &m_context, finished);
    }
    // The maintenance tool's walk starts over: what follows is a new run.
    QObject::connect(gui, &PackageManagerGui::gotRestarted, &m_context, [this] { m_flowStatus.reset(); });
}

void WizardOutcome::interrupt()
{
    if (m_interrupted && m_flowRunning)
        return;
    m_interrupted = true;
    if (m_flowStatus && !m_flowRunning) {
        // The run has ended already: nothing is canceled, its outcome stays.
        qCInfo(lcInstallerInstallLog) << "Interrupted on the finished page, closing.";
        m_gui->endRun(0);
        return;
    }
    qCWarning(lcInstallerInstallLog) << "Interrupted, canceling.";
    if (m_flowRunning) {
        m_core->interrupt();
        return;
    }
    // Every loop ends at once, a fetch's and a question's too; the window is not asked,
    // since it would ask the user again.
    m_core->setCanceled();
    m_gui->endRun(3);
}

int WizardOutcome::finish(int loopResult) const
{
    const int code = exitCode(loopResult);
    // A cancel by a button, Esc or the close button before any run says so as the last
    // line; a signal said it as it came, and a run that ended says how it ended itself.
    if (code == PackageManagerCore::Canceled && !m_interrupted && !m_flowStatus)
        qCInfo(lcInstallerInstallLog) << "Canceled by the user.";
    // A run that ended on its own without success says why, last.
    if (code != 0 && m_flowStatus && !m_interrupted && !m_flowReason.isEmpty())
        qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("The run did not finish%1")
            .arg(m_flowReason);
    return code;
}

int WizardOutcome::exitCode(int loopResult) const
{
    if (loopResult != 0)
        return loopResult;
    // Without a run of its own the engine's state at the end says it.
    if (!m_flowStatus && m_core->finishedWithSuccess())
        return 0;
    switch (m_flowStatus.value_or(m_core->status())) {
    case PackageManagerCore::Success:
    case PackageManagerCore::EssentialUpdated:
        return 0;
    case PackageManagerCore::Canceled:
        return 3;
    default:
        return 1;
    }
}

} // namespace Tessel
