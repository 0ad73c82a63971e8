#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtNetwork/QNetworkProxyFactory>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "buildinfo.h"
#include "cancelsignals.h"
#include "commandlineinterface.h"
#include "commandlineoptions.h"
#include "commandlineparser.h"
#include "environmentfolders.h"
#include "errors.h"
#include "globals.h"
#include "helperplatform.h"
#include "helpersocketdirectory.h"
#include "init.h"
#include "loggingutils.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "protocol.h"
#include "remoteserver.h"
#include "repository.h"
#include "sdkapp.h"
#include "selfrestarter.h"
#include "utils.h"
#include "windowmodule.h"

using namespace CommandLineOptions;

namespace {

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void printLine(FILE *stream, const QString &text)
{
    writeTo(stream, text + QLatin1Char('\n'));
}

// Runs the removal with the real user's rights: a set-uid start never deletes on behalf of
// the caller what the caller could not delete himself.
class RealUserRights
{
public:
    RealUserRights()
        : m_euid(geteuid())
        , m_egid(getegid())
    {
        if (m_egid != getgid() && setegid(getgid()) != 0)
            return;
        if (m_euid != getuid() && seteuid(getuid()) != 0)
            return;
        m_dropped = true;
    }
    ~RealUserRights()
    {
        if (geteuid() != m_euid && seteuid(m_euid) != 0)
            std::fprintf(stderr, "Cannot restore the effective user id.\n");
        if (getegid() != m_egid && setegid(m_egid) != 0)
            std::fprintf(stderr, "Cannot restore the effective group id.\n");
    }
    bool dropped() const { return m_dropped; }

private:
    const uid_t m_euid;
    const gid_t m_egid;
    bool m_dropped = false;
};

// Removes the file that a self-update left behind, once: a file still in use goes as
// well, its name being all that is removed. Only a regular file is removed; a symbolic
// link, a directory or anything else stays. With administrator rights the path is
// judged first, as every path such a run touches: through a folder another user could
// change, or of such a user, nothing is removed.
void removeLeftoverFile(const QString &path)
{
    const RealUserRights rights;
    if (!rights.dropped()) {
        printLine(stderr, QLatin1String("Cannot drop raised rights, leftover file not removed: ") + path);
        return;
    }
    if (geteuid() == 0) {
        const QString refusal = Tessel::untrustedEntryRefusal(path, false);
        if (!refusal.isEmpty()) {
            printLine(stderr, QLatin1String("Leftover file not removed: ") + refusal);
            return;
        }
    }

    const QByteArray nativePath = QFile::encodeName(path);
    struct stat status;
    if (lstat(nativePath.constData(), &status) != 0)
        return;
    if (!S_ISREG(status.st_mode)) {
        printLine(stderr, QLatin1String("Leftover file is not a regular file, not removed: ") + path);
        return;
    }
    // unlink() removes the directory entry itself, also when the file was just replaced
    // by a link.
    if (unlink(nativePath.constData()) == 0)
        printLine(stdout, QLatin1String("Removed leftover file: ") + path + QLatin1String(" after update."));
    else
        printLine(stderr, QLatin1String("Cannot remove leftover file ") + path + QLatin1String(": ")
            + Tessel::systemErrorString(errno));
}

bool startServerArgumentsValid(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString mode = parts.value(0);
    if (mode.compare(QLatin1String("DEBUG"), Qt::CaseInsensitive) == 0)
        return true;
    if (mode.compare(QLatin1String("PRODUCTION"), Qt::CaseInsensitive) == 0)
        return !parts.value(1).isEmpty() && !parts.value(2).isEmpty();
    return false;
}

QString readKeyLine(int descriptor)
{
    QFile input;
    if (!input.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QString();
    return QString::fromUtf8(input.readLine(4096)).trimmed();
}

// Where the key of a helper comes from: "-" is standard input, "@<file>" a key
// file beside the socket (left there for a start by hand), any other text the key
// itself; without one, a debug helper reads its standard input when that is not a
// terminal and else takes the default key.
bool serverKey(const QStringList &parts, Tessel::HelperSocketDirectory *directory, QString *key,
    QString *error)
{
    const bool debug = !directory;
    const QString field = parts.value(2);
    if (field == QLatin1String("-") || (field.isEmpty() && debug && !isatty(STDIN_FILENO))) {
        *key = readKeyLine(STDIN_FILENO);
        if (key->isEmpty() && field.isEmpty())
            *key = Tessel::Protocol::defaultKey();
    } else if (field.startsWith(QLatin1Char('@'))) {
        // A debug helper's key file needs a private directory of its own.
        std::unique_ptr<Tessel::HelperSocketDirectory> own;
        if (!directory) {
            own = std::make_unique<Tessel::HelperSocketDirectory>(field.mid(1));
            directory = own.get();
        }
        if (!directory->readKeyFile(field.mid(1), key)) {
            *error = directory->errorString();
            return false;
        }
    } else {
        *key = field.isEmpty() ? Tessel::Protocol::defaultKey() : field;
    }
    if (key->isEmpty()) {
        *error = QLatin1String("No key was given to the helper server.");
        return false;
    }
    return true;
}

int runServer(QCoreApplication &app, const QString &value)
{
    if (Tessel::HelperPlatform::startedWithChangedIds()) {
        printLine(stderr, QLatin1String("The helper server does not run with set-user-id or "
            "set-group-id rights."));
        return 1;
    }
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool debug = parts.value(0).compare(QLatin1String(Tessel::Protocol::ModeDebug),
        Qt::CaseInsensitive) == 0;
#ifndef ORVO_HELPER_DEBUG_AS_ROOT
    // A debug helper answers anybody who knows a fixed name and key: never as root.
    if (debug && Tessel::HelperPlatform::isRoot()) {
        printLine(stderr, QLatin1String("The helper server does not run as root in debug mode."));
        return 1;
    }
#endif
    auto server = std::make_unique<Tessel::RemoteServer>();
    const QString socketPath = server->socketPathName(parts.value(1,
        QLatin1String(Tessel::Protocol::DefaultSocket)));
    // Checked before anything is read or made there: the directory decides whom the helper serves.
    std::unique_ptr<Tessel::HelperSocketDirectory> directory;
    if (!debug) {
        directory = std::make_unique<Tessel::HelperSocketDirectory>(socketPath);
        if (!directory->isValid()) {
            printLine(stderr, directory->errorString());
            return 1;
        }
    }
    QString key;
    QString error;
    if (!serverKey(parts, directory.get(), &key, &error)) {
        printLine(stderr, error);
        return 1;
    }
    // The client may be gone by the time something is written to the standard output.
    std::signal(SIGPIPE, SIG_IGN);
    // Requests of up to 64 MiB come and go all the time: keep freed memory for the next
    // one instead of returning it to the system and faulting it in again.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    qRegisterMetaType<Tessel::Repository>("Tessel::Repository");

    server->init(socketPath, key, debug ? Tessel::Protocol::Debug : Tessel::Protocol::Production);
    server->setSocketDirectory(std::move(directory));
    server->start();
    if (!server->isListening()) {
        printLine(stderr, QLatin1String("Cannot start the helper server on ") + server->socketName()
            + QLatin1String(": ") + server->errorString());
        return 1;
    }
    // It ends itself, and the event loop with it.
    QObject::connect(server.get(), &QObject::destroyed, &app, &QCoreApplication::quit,
        Qt::QueuedConnection);
    server.release();
    printLine(stdout, QLatin1String(Tessel::Protocol::ReadyLine));
    return app.exec();
}

QString commandToRun(const CommandLineParser &parser)
{
    const QStringList positional = parser.positionalArguments();
    const auto given = [&positional](QLatin1String shortName, QLatin1String longName) {
        return positional.contains(shortName) || positional.contains(longName);
    };
    if (given(scCheckUpdatesShort, scCheckUpdatesLong) || parser.isSet(scDeprecatedCheckUpdates))
        return scCheckUpdatesLong;
    const QList<QPair<QLatin1String, QLatin1String>> commands {
        { scListShort, scListLong }, { scSearchShort, scSearchLong }, { scUpdateShort, scUpdateLong },
        { scInstallShort, scInstallLong }, { scRemoveShort, scRemoveLong }, { scPurgeShort, scPurgeLong },
        { scCreateOfflineShort, scCreateOfflineLong }, { scClearCacheShort, scClearCacheLong }
    };
    for (const auto &command : commands) {
        if (given(command.first, command.second))
            return command.second;
    }
    return QString();
}

int runConsoleCommand(int &argc, char *argv[], const QString &command, const CommandLineParser &parser)
{
    CommandLineInterface cli(argc, argv);
    if (command == scCreateOfflineLong) {
        return cli.createOfflineInstaller(parser.isSet(scCreateOfflineHybridLong)
            ? Tessel::PackageManagerCore::HybridOffline : Tessel::PackageManagerCore::PlainOffline);
    }
    const QHash<QString, int (CommandLineInterface::*)()> commands {
        { scCheckUpdatesLong, &CommandLineInterface::checkUpdates },
        { scListLong, &CommandLineInterface::listInstalledPackages },
        { scSearchLong, &CommandLineInterface::searchAvailablePackages },
        { scInstallLong, &CommandLineInterface::installPackages },
        { scUpdateLong, &CommandLineInterface::updatePackages },
        { scRemoveLong, &CommandLineInterface::uninstallPackages },
        { scPurgeLong, &CommandLineInterface::removeInstallation },
        { scClearCacheLong, &CommandLineInterface::clearLocalCache }
    };
    Q_ASSERT(commands.contains(command));
    return (cli.*commands.value(command))();
}

int runGraphical(int &argc, char *argv[])
{
    return WindowModule::runGraphical(argc, argv);
}

int run(int &argc, char *argv[], const CommandLineParser &parser)
{
    Tessel::LoggingHandler &logging = Tessel::LoggingHandler::instance();
    const QStringList optionNames = parser.optionNames();
    for (const QString &name : optionNames) {
        if (name == scVerboseLong || name == scVerboseShort)
            logging.setVerbose(true);
    }
    const QStringList positional = parser.positionalArguments();
    for (const QString &command : scCommandLineInterfaceOptions) {
        if (positional.contains(command)) {
            logging.setVerbose(true);
            break;
        }
    }

    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        printLine(stderr, QLatin1String("Unknown option: ") + unknown.join(QLatin1String(", ")));

    if (parser.isSet(scSystemProxyLong))
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    else if (parser.isSet(scNoProxyLong))
        QNetworkProxyFactory::setUseSystemConfiguration(false);

    // Outlives the command: a restart that a flow asked for starts once the command is gone.
    const SelfRestarter restarter(argc, argv);

    const QString command = commandToRun(parser);
    if (!command.isEmpty())
        return runConsoleCommand(argc, argv, command, parser);

    if (logging.isVerbose()) {
        printLine(stdout, QStringList { BuildInfo::versionLine(), BuildInfo::buildDateLine(),
            BuildInfo::sourceRevisionLine() }.join(QLatin1Char('\n')));
    }
    return runGraphical(argc, argv);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setSetuidAllowed(true);
    // Before anything reads them: root does not take another user's folders from the
    // environment (sudo -E and su keep it).
    if (::geteuid() == 0) {
        for (const QString &warning : EnvironmentFolders::dropUntrusted())
            printLine(stderr, warning);
    }
    Tessel::raiseOpenFileLimit();
    if (QThread::idealThreadCount() == 1)
        QThreadPool::globalInstance()->setMaxThreadCount(2);

    CommandLineParser parser;
    parser.parse(Tessel::parseCommandLineArgs(argc, argv));

    bool valid = true;
    QString errorText;

    // Whoever may start the helper may start it as root: that start does nothing else.
    if (parser.isSet(scStartServerLong)) {
        QStringList others;
        for (const QString &name : parser.optionNames() + parser.unknownOptionNames()) {
            if (name != scStartServerLong && name != QLatin1String("ss") && !others.contains(name))
                others.append(name);
        }
        for (const QString &argument : parser.positionalArguments())
            others.append(CommandLineParser::maskSecrets(argument));
        if (!others.isEmpty()) {
            valid = false;
            errorText = QString::fromLatin1("The option start-server takes no other options or "
                "arguments: %1.").arg(others.join(QLatin1String(", ")));
        }
    }

    const QList<QStringList> mutuallyExclusive {
        { scStartUpdaterLong, scStartPackageManagerLong, scStartUninstallerLong, scDeprecatedUpdater },
        { scSystemProxyLong, scNoProxyLong },
        { scAcceptMessageQueryLong, scRejectMessageQueryLong, scMessageDefaultAnswerLong },
        { scStartServerLong, scStartClientLong }
    };
    for (const QStringList &group : mutuallyExclusive) {
        const QStringList conflicting = Tessel::checkMutualOptions(parser, group);
        if (!conflicting.isEmpty()) {
            valid = false;
            errorText = QString::fromLatin1("The following options are mutually exclusive: %1.")
                .arg(conflicting.join(QLatin1String(", ")));
            break;
        }
    }

    const QStringList positional = parser.positionalArguments();
    QStringList commands;
    for (const QString &argument : positional) {
        if (scCommandLineInterfaceOptions.contains(argument) && !commands.contains(argument))
            commands.append(argument);
    }
    if (commands.size() > 1) {
        valid = false;
        errorText = QString::fromLatin1("%1 commands provided, only one can be used at a time.")
            .arg(commands.size());
    } else if (commands.size() == 1 && positional.indexOf(commands.first()) != 0) {
        valid = false;
        errorText = QString::fromLatin1("Found command but it is not given as the first positional "
            "argument. \"%1\" given.").arg(CommandLineParser::maskSecrets(positional.first()));
    }

    const bool help = parser.isSet(scHelpLong);
    if (help || parser.isSet(scVersionLong) || !valid) {
        QCoreApplication app(argc, argv);
        if (parser.isSet(scVersionLong)) {
            printLine(stdout, BuildInfo::versionBlock().join(QLatin1Char('\n')));
            return 0;
        }
        writeTo(stdout, parser.helpText());
        if (!valid)
            printLine(stderr, errorText);
        return help ? 0 : 1;
    }

    const bool cleanupAndGoOn = parser.isSet(scCleanupUpdate);
    if (cleanupAndGoOn || parser.isSet(scCleanupUpdateOnly)) {
        const QString option = cleanupAndGoOn ? QString(scCleanupUpdate) : QString(scCleanupUpdateOnly);
        const QString path = parser.value(option);
        if (path.isEmpty())
            printLine(stdout, QLatin1String("Invalid value for option ") + option);
        else
            removeLeftoverFile(path);
        if (!cleanupAndGoOn)
            return 0;
    }

    if (parser.isSet(scStartServerLong)) {
        SDKApp<QCoreApplication> app(argc, argv);
        if (!startServerArgumentsValid(parser.value(scStartServerLong))) {
            writeTo(stdout, parser.helpText());
            printLine(stderr, QLatin1String("Wrong argument(s) for option --") + scStartServerLong);
            return 1;
        }
        return runServer(app, parser.value(scStartServerLong));
    }

    // A signal from here on is kept for the run's own handling: a run stopped before it
    // has one ends as a canceled run, not half way by the signal.
    Tessel::CancelSignals::catchFromNowOn();
    try {
        return run(argc, argv, parser);
    } catch (const Tessel::Error &e) {
        printLine(stderr, e.message());
    } catch (const std::exception &e) {
        printLine(stderr, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        printLine(stderr, QLatin1String("Unknown exception caught."));
    }
    return 1;
}
