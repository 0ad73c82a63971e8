#ifndef TESSEL_WIZARDOUTCOME_H
#define TESSEL_WIZARDOUTCOME_H

#include "packagemanagercore.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace Tessel {

class PackageManagerGui;

// How a graphical run ends. Once a run of the engine (an installation, update, removal
// or offline generation) has finished, its outcome is the run's: closing the window
// afterwards, by any button or by a signal, changes nothing. A cancel signal ends the
// wizard on any page: a running flow is interrupted and the loop ends once it has rolled
// back; otherwise what waits (a fetch, a question, a page) is canceled at once.
class WizardOutcome
{
    Q_DISABLE_COPY(WizardOutcome)

public:
    WizardOutcome(PackageManagerCore *core, PackageManagerGui *gui);

    // A SIGINT, SIGTERM or SIGHUP arrived.
    void interrupt();
    // The exit code of the run, given the result of its event loop.
    int exitCode(int loopResult) const;
    // The same, with the last line of a canceled run.
    int finish(int loopResult) const;

private:
    PackageManagerCore *const m_core;
    PackageManagerGui *const m_gui;
    // The context of the connections: they go with this object.
    QObject m_context;
    bool m_flowRunning = false;
    bool m_interrupted = false;
    std::optional<PackageManagerCore::Status> m_flowStatus;
    // Why a run that did not succeed ended, as its last line gives it.
    QString m_flowReason;
};

} // namespace Tessel

#endif // TESSEL_WIZARDOUTCOME_H
