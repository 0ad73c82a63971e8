// Command-line install of named components, the console run and its questions.

#include "packagemanagercore_p.h"

#include "component.h"
#include "componentalias.h"
#include "componentmodel.h"
#include "consoleutils.h"
#include "errors.h"
#include "globals.h"
#include "installercalculator.h"
#include "repositorycategory.h"
#include "settings.h"
#include "update.h"

#include <QtConcurrent/QtConcurrentFilter>
#include <QtCore/QCoreApplication>

#include <algorithm>

#include <unistd.h>

namespace Tessel {

namespace {

// Asks until a typed line names one of the choices, in full or by its first
// letter, in any case. Returns the choice's index, or -1 when no more input
// comes: a question that cannot be answered must not repeat for ever.
int askChoice(const PackageManagerCore *core, const QStringList &choices)
{
    // The user has to see the question to answer it.
    if (core->isCommandLineInstance() && !::isatty(STDOUT_FILENO)) {
        // The try block in calculateComponentsAndRun() covers just the script step, so this error
        // passes through it from both questions and has to be caught further up.
        throw Error(QCoreApplication::translate("Tessel::PackageManagerCorePrivate",
            "User input is required but the output device is not associated with a terminal."));
    }
    const QString title = choices.join(QLatin1Char('|'));
    for (;;) {
        const QString line = core->readConsoleLine(title);
        // Null means the end of input. A line that is merely empty is not null: it matches no
        // choice and the question is asked again.
        if (line.isNull())
            return -1;
        for (qsizetype i = 0; i < choices.size(); ++i) {
            const QString &choice = choices.at(i);
            // For the choices Yes and No, "y", "YES" and "yes" all give 0, while "ye" matches
            // neither form and is asked again. Choices with the same first letter would resolve to
            // the earlier one.
            if (line.compare(choice, Qt::CaseInsensitive) == 0
                || line.compare(choice.left(1), Qt::CaseInsensitive) == 0) {
                return int(i);
            }
        }
        qCDebug(lcInstallerInstallLog) << "Unknown answer:" << line;
    }
}

} // namespace

// Runs one pass with the repositories as they are and, if names are still missing, a second one
// with every category enabled. The outcome is in the status, which is also the return value; the
// passes' own results just steer the retry.
int PackageManagerCorePrivate::fetchComponentsAndInstall(const QStringList &components)
{
    m_core->defaultComponentModel();

    bool fallbackReposFetched = false;
    // A fetch the user canceled or that failed is not retried with more categories.
    bool fetchEnded = false;
    // One pass; false asks for a second one with every repository category.
    const auto pass = [&]() {
        if (!m_core->fetchPackagesWithFallbackRepositories(components, fallbackReposFetched)) {
            // Tells a fetch that broke off from one that ended without finding the names. Just the
            // second kind leaves this false and so allows another pass with more categories.
            fetchEnded = m_status == PackageManagerCore::Canceled || fetchFailedWithError();
            // A fetch that failed keeps the status that tells why; names that
            // exist nowhere keep NoPackagesFound.
            if (!fetchFailedWithError() && !fetchCanceled()) {
                qCDebug(lcInstallerInstallLog).noquote()
                    << "No components available with the current selection.";
                if (m_status != PackageManagerCore::NoPackagesFound)
                    setStatus(PackageManagerCore::Canceled);
            }
            return false;
        }

        QString errorMessage;
        bool aliasNeedsMoreRepositories = false;
        if (m_core->checkComponentsForInstallation(components, errorMessage,
                aliasNeedsMoreRepositories, fallbackReposFetched)) {
            // The check can succeed and still leave a message, which is logged before the run
            // starts.
            if (!errorMessage.isEmpty())
                qCDebug(lcInstallerInstallLog).noquote() << errorMessage;
            // A run can end true and still have failed at its end (the maintenance tool
            // could not be written): no success line then.
            if (calculateComponentsAndRun() && m_status != PackageManagerCore::Failure) {
                if (m_core->isOfflineGenerator()) {
                    qCDebug(lcInstallerInstallLog) << "Created installer to:"
                                                   << offlineBinaryName();
                } else {
                    qCDebug(lcInstallerInstallLog).noquote()
                        << "Components installed successfully";
                }
            }
            // Returned for a failed or canceled run as well: the names were found, so searching
            // more repositories would not help, and the status already tells the outcome.
            return true;
        }

        // An alias may need components from categories that are still off. fetchEnded stays false
        // here, so the second pass follows; once the fallback is in use, the errors below are
        // logged instead.
        if (aliasNeedsMoreRepositories && !fallbackReposFetched)
            return false;
        for (const QString &name : components) {
            const ComponentAlias *alias = m_core->aliasByName(name);
            if (alias && !alias->componentErrorMessage().isEmpty())
                qCWarning(lcInstallerInstallLog).noquote() << alias->componentErrorMessage();
        }
        qCDebug(lcInstallerInstallLog).noquote().nospace() << errorMessage
            << "No components available with the current selection.";
        return true;
    };

    if (!pass() && !fallbackReposFetched && !fetchEnded) {
        // The lambda captures this flag by reference, so the second pass sees the new value and
        // cannot ask for a third.
        fallbackReposFetched = true;
        // The first pass may have left NoPackagesFound or Canceled behind, which must not be taken
        // for the result of the second.
        setStatus(PackageManagerCore::Running);
        qCDebug(lcInstallerInstallLog).noquote()
            << "Components not found with the current selection."
            << "Searching from additional repositories";
        enableAllCategories();
        pass();
    }
    return m_core->status();
}

// Sorts out the names in two steps, first against the remote packages and then against the
// aliases. With a package "a" and an alias "b", the names a, b and c leave just c, which sets
// NoPackagesFound. Names are compared whole, so a version added to one is not split off.
bool PackageManagerCorePrivate::installablePackagesFound(const QStringList &names)
{
    if (names.isEmpty())
        return true;

    const QList<LumoUpdater::Update *> updates = remotePackages();
    // The filter runs on pool threads but blocks until they are done, so the captured list
    // outlives its use. The lambda must do no more than read it.
    QStringList notFound = QtConcurrent::blockingFiltered(names, [&updates](const QString &name) {
        return std::none_of(updates.cbegin(), updates.cend(),
            [&name](const LumoUpdater::Update *update) {
                return update->data(QStringLiteral("Name")).toString() == name;
            });
    });
    if (notFound.isEmpty())
        return true;

    // Asked for just when some name is no package, since this call may have to search for the
    // aliases first. It runs on the calling thread, before the parallel filter starts.
    const QList<ComponentAlias *> aliases = componentAliases();
    notFound = QtConcurrent::blockingFiltered(notFound, [&aliases](const QString &name) {
        return std::none_of(aliases.cbegin(), aliases.cend(),
            [&name](const ComponentAlias *alias) { return alias->name() == name; });
    });
    if (notFound.isEmpty())
        return true;

    qCDebug(lcInstallerInstallLog).noquote().nospace() << "Cannot select "
        << notFound.join(QLatin1String(", ")) << ". Component(s) not found.";
    setStatus(PackageManagerCore::NoPackagesFound);
    return false;
}

// Returns whether at least one category was switched on; false means that all of them were enabled
// already.
bool PackageManagerCorePrivate::enableAllCategories()
{
    const QSet<RepositoryCategory> categories = m_data.settings().repositoryCategories();
    bool enabled = false;
    for (const RepositoryCategory &category : categories) {
        if (!category.isEnabled()) {
            enableRepositoryCategory(category, true);
            enabled = true;
        }
    }
    return enabled;
}

void PackageManagerCorePrivate::setComponentSelection(const QString &id, Qt::CheckState state)
{
    ComponentModel *model = isUpdater() ? m_core->updaterComponentModel()
                                        : m_core->defaultComponentModel();
    const Component *component = m_core->componentByName(id);
    if (!component) {
        qCWarning(lcInstallerInstallLog).nospace() << "Unable to set selection for: " << id
            << ". Component not found.";
        return;
    }
    // The change goes through the model rather than straight to the component. A component the
    // model does not list has no valid index and is left as it is, without a warning.
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    if (index.isValid())
        model->setData(index, state, Qt::CheckStateRole);
}

// Canceled and NoPackagesFound are not among these, so callers have to test for them separately.
bool PackageManagerCorePrivate::fetchFailedWithError() const
{
    return m_status == PackageManagerCore::Failure
        || m_status == PackageManagerCore::ForceUpdate
        || m_status == PackageManagerCore::MetaDownloadFailure;
}

// Resolves the components, asks for the licenses, loads the scripts, resolves again, checks the
// space, asks for confirmation and only then runs. True means that the run and the writing of the
// maintenance tool went through.
bool PackageManagerCorePrivate::calculateComponentsAndRun()
{
    // Every way out below that runs nothing leaves a status other than Success:
    // the console turns the status into the exit code.
    const auto resolveFailed = [this]() {
        // A status set deeper down already tells the reason and must not be overwritten with a
        // general one. Otherwise the install error is preferred to the uninstall error, and a
        // fixed text fills in when both are empty.
        if (statusCanceledOrFailed())
            return false;
        QString error = m_core->componentsToInstallError();
        if (error.isEmpty())
            error = m_core->componentsToUninstallError();
        if (error.isEmpty())
            error = tr("Cannot resolve the components of this run.");
        setStatus(PackageManagerCore::Failure, error);
        return false;
    };

    const bool calculated = m_core->recalculateAllComponents();
    if (statusCanceledOrFailed()) {
        qCDebug(lcInstallerInstallLog) << "Installation canceled.";
        return false;
    }
    if (!calculated)
        return resolveFailed();

    if (!acceptLicenseAgreements()) {
        setStatus(PackageManagerCore::Canceled);
        return false;
    }

    try {
        // The first calculation decides which scripts are loaded. The second one is needed because
        // a loaded script can change what its component depends on.
        if (!loadComponentScripts(installerCalculator()->resolvedComponents(), true)
            || !m_core->recalculateAllComponents()) {
            return resolveFailed();
        }
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure, error.message());
        return false;
    }

    qCDebug(lcInstallerInstallLog).noquote() << htmlToString(m_core->componentResolveReasons());

    const bool spaceSufficient = m_core->checkAvailableSpace();
    qCDebug(lcInstallerInstallLog) << m_core->availableSpaceMessage();

    // The order matters: nobody is asked to confirm a run that has no room, and an automatic
    // confirmation skips the question and its need for a terminal.
    if (spaceSufficient && (m_autoConfirmCommand || askUserConfirmCommand())) {
        if (!m_core->run()) {
            // run() may already have set Canceled or a failure of its own, which is kept.
            if (!statusCanceledOrFailed())
                setStatus(PackageManagerCore::Failure, m_error);
            return false;
        }
        m_core->writeMaintenanceTool();
        // The flag still being set after the write is taken as the sign that the tool was not
        // written, unless writing it is disabled.
        if (m_needToWriteMaintenanceTool && !m_disableWriteMaintenanceTool) {
            // The run's changes are in place but not recorded for the maintenance tool.
            setStatus(PackageManagerCore::Failure, tr("Error writing Maintenance Tool"));
            return false;
        }
        return true;
    }

    qCDebug(lcInstallerInstallLog) << "Installation aborted.";
    if (spaceSufficient)
        setStatus(PackageManagerCore::Canceled);
    else
        setStatus(PackageManagerCore::Failure, m_core->availableSpaceMessage());
    return false;
}

bool PackageManagerCorePrivate::acceptLicenseAgreements() const
{
    if (isUninstaller())
        return true;

    const QList<Component *> toInstall = m_core->orderedComponentsToInstall();
    for (const Component *component : toInstall) {
        // In a maintenance run the licenses of components that are already installed are not asked
        // for again.
        if (m_core->isMaintainer() && component->isInstalled())
            continue;
        m_core->addLicenseItem(component->licenses());
    }

    const QHash<QString, QMap<QString, QString>> licenses = m_core->sortedLicenses();
    // Priorities compare as text: "9" comes before "10", the highest text first.
    QStringList priorities = licenses.keys();
    priorities.sort(Qt::CaseSensitive);
    // Walks the text order backwards: the keys "10", "2" and "9" are handled as "9", "2", "10".
    // Within one priority the names follow the alphabet, whatever their case.
    for (auto priority = priorities.crbegin(); priority != priorities.crend(); ++priority) {
        const QMap<QString, QString> group = licenses.value(*priority);
        QStringList names = group.keys();
        names.sort(Qt::CaseInsensitive);
        for (const QString &name : std::as_const(names)) {
            // Automatic acceptance skips the question, not the log line below. The first license
            // turned down ends the whole check, so later ones are not shown.
            if (!m_autoAcceptLicenses && !askUserAcceptLicense(name, group.value(name))) {
                qCDebug(lcInstallerInstallLog) << "License" << name
                                               << "not accepted by user. Aborting.";
                return false;
            }
            qCDebug(lcInstallerInstallLog) << "License" << name << "accepted by user.";
        }
    }
    return true;
}

bool PackageManagerCorePrivate::askUserAcceptLicense(const QString &name,
    const QString &content) const
{
    qCDebug(lcInstallerInstallLog) << "You must accept the terms contained in the following "
        "license agreement before continuing with the installation:" << name;
    // The values are the positions in the list given to askChoice(), so both must keep the same
    // order.
    enum { Accept, Reject, Show };
    for (;;) {
        const int answer = askChoice(m_core, { QStringLiteral("Accept"), QStringLiteral("Reject"),
            QStringLiteral("Show") });
        // The end of input gives -1, which differs from Accept and so counts as a rejection. Show
        // prints the text and asks again.
        if (answer != Show)
            return answer == Accept;
        qCDebug(lcInstallerInstallLog).noquote() << content;
    }
}

bool PackageManagerCorePrivate::askUserConfirmCommand() const
{
    qCDebug(lcInstallerInstallLog) << "Do you want to continue?";
    // Just the first choice confirms; "No" gives 1 and the end of input gives -1, and both abort
    // the run.
    return askChoice(m_core, { QStringLiteral("Yes"), QStringLiteral("No") }) == 0;
}

} // namespace Tessel
