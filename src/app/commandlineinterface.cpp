#include "commandlineinterface.h"

#include "cancelsignals.h"
#include "commandlineoptions.h"
#include "errors.h"
#include "globals.h"
#include "init.h"
#include "loggingutils.h"
#include "scriptengine.h"
#include "settings.h"

using namespace CommandLineOptions;
using namespace Tessel;

// Ctrl-C, a shutdown, a logout or a closed terminal during a run cancels it as the Cancel
// button does: the flow stops at its next step and rolls back, instead of the process
// ending half way. The engine hears of it in the local event loop of its next wait; a
// signal that came before the engine existed is taken up once it does.
class CommandLineInterface::InterruptGuard
{
    Q_DISABLE_COPY(InterruptGuard)

public:
    explicit InterruptGuard(PackageManagerCore *core)
        : m_core(core)
        , m_signals([this] { interrupt(); })
    {
    }

    ~InterruptGuard() { QObject::disconnect(m_stopped); }

    // True once a signal came; the engine is canceled by then.
    bool interrupted()
    {
        if (CancelSignals::received() && !m_interrupted)
            interrupt();
        return m_interrupted;
    }

private:
    void interrupt()
    {
        if (!m_interrupted) {
            m_interrupted = true;
            qCWarning(lcInstallerInstallLog) << "Interrupted, canceling.";
            // A run the user stopped does not start again: a flow that would go on
            // (a second fetch, say) is canceled in its first wait.
            PackageManagerCore *const core = m_core;
            m_stopped = QObject::connect(core, &PackageManagerCore::statusChanged, core,
                [core](PackageManagerCore::Status status) {
                    if (status == PackageManagerCore::Running)
                        core->setCanceled();
                }, Qt::QueuedConnection);
        }
        m_core->interrupt();
    }

    PackageManagerCore *const m_core;
    QMetaObject::Connection m_stopped;
    bool m_interrupted = false;
    // Last: it goes first, before what its handler uses.
    CancelSignals m_signals;
};

namespace {

// Standard output carries the listing alone, so that it can go to an XML tool.
void listingOnStandardOutput()
{
    LoggingHandler::instance().setEchoToStandardError(true);
}

// Runs one engine entry point of a command that changes an installation: a Tessel::Error
// becomes a critical line and exit code 1.
template<typename Call>
int runGuarded(Call call)
{
    try {
        return call();
    } catch (const Error &error) {
        qCCritical(lcInstallerInstallLog).noquote() << error.message();
    }
    return 1;
}

} // namespace

CommandLineInterface::CommandLineInterface(int &argc, char *argv[])
    : SDKApp<QCoreApplication>(argc, argv)
{
    Tessel::init();
}

CommandLineInterface::~CommandLineInterface() = default;

int CommandLineInterface::notRun()
{
    return canceledOr(1);
}

int CommandLineInterface::canceledOr(int code)
{
    // A command that changes nothing ends as canceled whenever the signal came.
    if (m_interrupts ? m_interrupts->interrupted() : CancelSignals::received())
        return PackageManagerCore::Canceled;
    return code;
}

bool CommandLineInterface::initialize()
{
    QString errorMessage;
    if (!init(errorMessage)) {
        qCWarning(lcInstallerInstallLog).noquote() << errorMessage;
        return false;
    }

    PackageManagerCore *core = packageManagerCore();
    m_interrupts = std::make_unique<InterruptGuard>(core);
    if (m_interrupts->interrupted())
        return false;
    if (core->settings().disableCommandLineInterface()) {
        qCWarning(lcInstallerInstallLog)
            << "Command line interface support disabled from installer configuration by vendor!";
        return false;
    }

    // key=value entries are installer values, already applied by the start-up sequence.
    m_positionalArguments = parser().positionalArguments();
    const QStringList given = m_positionalArguments;
    for (const QString &argument : given) {
        if (argument.contains(QLatin1Char('=')))
            m_positionalArguments.removeOne(argument);
    }

    QString command;
    if (!m_positionalArguments.isEmpty()) {
        command = m_positionalArguments.takeFirst();
    } else {
        qCDebug(lcInstallerInstallLog)
            << "Command line interface initialized but no command argument found.";
    }
    core->saveGivenArguments(QStringList(command) + parser().optionNames());

    const QString script = controlScript();
    if (!script.isEmpty()) {
        core->controlScriptEngine()->loadInContext(QLatin1String("Controller"), script, QString());
        qCDebug(lcInstallerInstallLog) << "Loaded control script" << script;
    }
    return true;
}

bool CommandLineInterface::initializeMaintenanceTool(const char *refusal)
{
    if (!initialize())
        return false;
    if (packageManagerCore()->isInstaller()) {
        qCWarning(lcInstallerInstallLog) << refusal;
        return false;
    }
    return true;
}

int CommandLineInterface::checkUpdates()
{
    listingOnStandardOutput();
    if (!initializeMaintenanceTool("Cannot check updates with installer."))
        return notRun();
    PackageManagerCore *core = packageManagerCore();
    int code = 1;
    try {
        code = core->searchAvailableUpdates() == PackageManagerCore::Success ? 0 : 1;
    } catch (const Error &error) {
        qCCritical(lcInstallerInstallLog).noquote() << error.message();
    }
    return canceledOr(code);
}

int CommandLineInterface::listInstalledPackages()
{
    listingOnStandardOutput();
    if (!initializeMaintenanceTool("Cannot list installed packages with installer."))
        return notRun();
    PackageManagerCore *core = packageManagerCore();
    core->setPackageManager();
    // An unreadable record of installed packages is a failure, not an empty listing.
    return canceledOr(core->listInstalledPackages(m_positionalArguments.value(0)) ? 0 : 1);
}

int CommandLineInterface::searchAvailablePackages()
{
    listingOnStandardOutput();
    if (!initialize())
        return notRun();
    PackageManagerCore *core = packageManagerCore();
    if (!core->isInstaller())
        core->setPackageManager();

    const QString regexp = m_positionalArguments.value(0);
    bool loaded = true;
    const auto listPackages = [&] {
        core->listAvailablePackages(regexp, parsePackageFilters(), &loaded);
    };
    if (parser().isSet(scTypeLong)) {
        const QString type = parser().value(scTypeLong);
        if (type == QLatin1String("package"))
            listPackages();
        else if (type == QLatin1String("alias"))
            core->listAvailableAliases(regexp, &loaded);
    } else if (!core->listAvailableAliases(regexp)) {
        listPackages();
    }
    // Nothing found is no failure; package data that could not be loaded is.
    return canceledOr(loaded ? 0 : 1);
}

QHash<QString, QString> CommandLineInterface::parsePackageFilters() const
{
    if (!parser().isSet(scFilterPackagesLong))
        return {};
    return parsePackageFilters(parser().value(scFilterPackagesLong));
}

QHash<QString, QString> CommandLineInterface::parsePackageFilters(const QString &value)
{
    QHash<QString, QString> filters;
    const QStringList parts = value.split(QLatin1Char(','));
    for (const QString &part : parts) {
        const qsizetype equal = part.indexOf(QLatin1Char('='));
        const QString key = (equal < 0 ? part : part.left(equal)).trimmed();
        const QString expression = (equal < 0 ? part : part.mid(equal + 1)).trimmed();
        if (equal < 0 || part.indexOf(QLatin1Char('='), equal + 1) >= 0 || key.isEmpty()
            || expression.isEmpty()) {
            qCWarning(lcInstallerInstallLog).nospace() << "Ignoring unknown entry " << part
                << "in package filter arguments. Please use syntax \"element=regex,...\".";
            continue;
        }
        filters.insert(key, expression);
    }
    return filters;
}

int CommandLineInterface::clearLocalCache()
{
    if (!initialize())
        return notRun();
    const int code = canceledOr(packageManagerCore()->clearLocalCache() ? 0 : 1);
    if (code == 0)
        qCDebug(lcInstallerInstallLog) << "Cache cleared successfully!";
    return code;
}

int CommandLineInterface::installPackages()
{
    if (!initialize())
        return notRun();
    PackageManagerCore *core = packageManagerCore();
    const bool installer = core->isInstaller();
    if (installer && !setTargetDir())
        return 1;
    if (m_positionalArguments.isEmpty() && !installer) {
        qCWarning(lcInstallerInstallLog) << "Cannot perform default installation with maintenance tool.";
        return 1;
    }
    return runGuarded([&] {
        return m_positionalArguments.isEmpty()
            ? core->installDefaultComponentsSilently()
            : core->installSelectedComponentsSilently(m_positionalArguments);
    });
}

int CommandLineInterface::updatePackages()
{
    if (!initializeMaintenanceTool("Cannot update packages with installer."))
        return notRun();
    PackageManagerCore *core = packageManagerCore();
    return runGuarded([&] { return core->updateComponentsSilently(m_positionalArguments); });
}

int CommandLineInterface::uninstallPackages()
{
    if (!initializeMaintenanceTool("Cannot uninstall packages with installer."))
        return notRun();
    PackageManagerCore *core = packageManagerCore();
    core->setPackageManager();
    return runGuarded([&] { return core->uninstallComponentsSilently(m_positionalArguments); });
}

int CommandLineInterface::removeInstallation()
{
    // Shares the refusal of remove.
    if (!initializeMaintenanceTool("Cannot uninstall packages with installer."))
        return notRun();
    PackageManagerCore *core = packageManagerCore();
    core->setUninstaller();
    return runGuarded([&] { return core->removeInstallationSilently(); });
}

int CommandLineInterface::createOfflineInstaller(PackageManagerCore::HybridInstaller hybrid)
{
    if (!initialize())
        return notRun();
    PackageManagerCore *core = packageManagerCore();
    if (!core->isInstaller() || core->isOfflineOnly()) {
        qCWarning(lcInstallerInstallLog) << "Offline installer can only be created with an online installer.";
        return 1;
    }
    if (m_positionalArguments.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Missing components argument.";
        return 1;
    }
    if (!setTargetDir())
        return 1;
    if (parser().isSet(scOfflineInstallerNameLong)) {
        core->setOfflineBinaryName(parser().value(scOfflineInstallerNameLong));
    } else {
        qCDebug(lcInstallerInstallLog)
            << "No filename specified for the generated installer, using default name:"
            << core->offlineBinaryName();
    }
    return runGuarded([&] {
        return core->createOfflineInstaller(m_positionalArguments, hybrid);
    });
}

bool CommandLineInterface::setTargetDir()
{
    PackageManagerCore *core = packageManagerCore();
    QString directory;
    if (parser().isSet(scRootLong)) {
        directory = parser().value(scRootLong);
    } else {
        directory = core->value(QLatin1String("TargetDir"));
        qCDebug(lcInstallerInstallLog) << "No target directory specified, using default value:"
            << directory;
    }
    // A folder that may never be the target is refused before anything asks about it,
    // and a refused one gets nothing of the run, not even its log.
    const QString warning = core->targetDirWarning(directory);
    if (!warning.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << warning;
        core->setValue(QLatin1String("TargetDir"), QString());
        return false;
    }
    if (!core->installationAllowedToDirectory(directory)) {
        core->setValue(QLatin1String("TargetDir"), QString());
        return false;
    }
    core->setValue(QLatin1String("TargetDir"), directory);
    return true;
}
