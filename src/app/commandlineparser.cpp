#include "commandlineparser.h"
#include "secretvariables.h"

#include "commandlineoptions.h"
#include "globals.h"

#include <QtCore/QRegularExpression>

using namespace CommandLineOptions;

class CommandLineParserPrivate
{
public:
    explicit CommandLineParserPrivate(CommandLineParser *qq)
        : q(qq)
    {}

    // Hook for builds that bring options of their own; this program adds none.
    void addExtensionsOptions() {}

    CommandLineParser *q;
};

namespace {

const QLatin1String scMask("******");

QString descriptionText()
{
    static const QString description = [] {
        const QString indent = QLatin1String("  ");
        QString text = CommandLineParser::tr("\nOrvokit supports both GUI and headless mode. The installation "
            "operations can be invoked with the following commands and options. Note that the options "
            "marked with \"CLI\" are available in the headless mode only.\n");
        text += CommandLineParser::tr("\nCommands:\n");
        text += indent + CommandLineParser::tr("%1, %2 - install default or selected packages and aliases "
            "- <pkg|alias ...>\n").arg(scInstallShort, scInstallLong);
        text += indent + CommandLineParser::tr("%1, %2 - show available updates information on maintenance "
            "tool\n").arg(scCheckUpdatesShort, scCheckUpdatesLong);
        text += indent + CommandLineParser::tr("%1, %2 - update all or selected packages - <pkg ...>\n")
            .arg(scUpdateShort, scUpdateLong);
        text += indent + CommandLineParser::tr("%1, %2 - uninstall packages and their child components "
            "- <pkg ...>\n").arg(scRemoveShort, scRemoveLong);
        text += indent + CommandLineParser::tr("%1, %2 - list currently installed packages - <regexp for "
            "pkg>\n").arg(scListShort, scListLong);
        text += indent + CommandLineParser::tr("%1, %2 - search available aliases or packages - <regexp "
            "for pkg|alias>\n").arg(scSearchShort, scSearchLong);
        text += indent + indent + CommandLineParser::tr("Note: The --%1 option can be used to specify\n")
            .arg(scFilterPackagesLong);
        text += indent + indent + CommandLineParser::tr("additional filters for the search operation\n");
        text += indent + indent + CommandLineParser::tr("Note: The --%1 option can be used to specify\n")
            .arg(scTypeLong);
        text += indent + indent + CommandLineParser::tr("the content type to search\n");
        text += indent + CommandLineParser::tr("%1, %2 - create offline installer from selected packages "
            "- <pkg ...>\n").arg(scCreateOfflineShort, scCreateOfflineLong);
        text += indent + CommandLineParser::tr("%1, %2 - clear contents of the local metadata cache\n")
            .arg(scClearCacheShort, scClearCacheLong);
        text += indent + CommandLineParser::tr("%1, %2 - uninstall all packages and remove entire program "
            "directory").arg(scPurgeShort, scPurgeLong);
        return text;
    }();
    return description;
}

QCommandLineOption option(const QString &shortName, const QString &longName,
    const QString &description, const QString &valueName = QString())
{
    QStringList names;
    if (!shortName.isEmpty())
        names.append(shortName);
    names.append(longName);
    return QCommandLineOption(names, description, valueName);
}

QCommandLineOption hiddenOption(const QString &longName, const QString &valueName = QString())
{
    QCommandLineOption hidden(longName, QString(), valueName);
    hidden.setFlags(QCommandLineOption::HiddenFromHelp);
    return hidden;
}

} // namespace

CommandLineParser::CommandLineParser()
    : d(new CommandLineParserPrivate(this))
{
    setApplicationDescription(descriptionText());
    addHelpOption();

    addOption(option(scVersionShort, scVersionLong, tr("Displays version information.")));
    addOption(option(scVerboseShort, scVerboseLong, tr("Verbose mode. Prints out more information. Adding "
        "-%1 or --%2 more than once increases verbosity.").arg(scVerboseShort, scVerboseLong)));
    addOption(option(QLatin1String("g"), scLoggingRulesLong, tr("Enables logging according to passed "
        "rules. Comma separated logging rules have the following syntax: loggingCategory=true/false. "
        "Passing empty logging rules enables all logging categories. The following rules enable a single "
        "category: orvo.*=false, orvo.category=true. The following logging categories are available:\n")
        + Tessel::loggingCategories().join(QLatin1Char('\n')), QLatin1String("rules")));

    addOption(option(QLatin1String("ar"), scAddRepositoryLong, tr("Add a local or remote repository to the "
        "list of user defined repositories."), QLatin1String("URI,...")));
    addOption(option(QLatin1String("at"), scAddTmpRepositoryLong, tr("Add a local or remote repository to "
        "the list of temporary available repositories."), QLatin1String("URI,...")));
    addOption(option(QLatin1String("st"), scSetTmpRepositoryLong, tr("Set a local or remote repository as "
        "temporary repository, it is the only one used during fetch.\nNote: URI must be prefixed with the "
        "protocol, i.e. file:///, https://, http:// or ftp://."), QLatin1String("URI,...")));

    addOption(option(QLatin1String("sp"), scSystemProxyLong, tr("Use system proxy on Windows and Linux. "
        "This option has no effect on macOS. (Default)")));
    addOption(option(QLatin1String("np"), scNoProxyLong, tr("Do not use system proxy.")));

    const QString markerOverride = tr("This will override the internal marker that is used to distinguish "
        "which kind of binary is currently running.");
    addOption(option(QLatin1String("su"), scStartUpdaterLong,
        tr("Start application in updater mode.") + QLatin1Char(' ') + markerOverride));
    addOption(option(QLatin1String("sm"), scStartPackageManagerLong,
        tr("Start application in package manager mode.") + QLatin1Char(' ') + markerOverride));
    addOption(option(QLatin1String("sr"), scStartUninstallerLong,
        tr("Start application in uninstaller mode.") + QLatin1Char(' ') + markerOverride));

    addOptionWithContext(option(QLatin1String("t"), scRootLong,
        tr("[CLI] Set installation root directory."), QLatin1String("directory")), CommandLineOnly);
    addOptionWithContext(option(QLatin1String("oi"), scOfflineInstallerNameLong, tr("[CLI] Set custom "
        "filename for the generated offline installer. Without this the original filename is used with an "
        "added \"_offline-yyyy-MM-dd\" suffix."), QLatin1String("filename")), CommandLineOnly);
    addOption(option(QLatin1String("hb"), scCreateOfflineHybridLong, tr("[CLI] Create hybrid offline "
        "installer from selected packages. Is used together with command create-offline.Hybrid installer "
        "is an offline installer, but after installation maintenance tool can be used for online "
        "updates.")));
    addOption(option(QLatin1String("p"), scPlatformLong, tr("Use the specified platform plugin."),
        QLatin1String("plugin")));

    addOption(option(QLatin1String("nf"), scNoForceInstallationLong,
        tr("Allow deselecting components that are marked as forced.")));
    addOption(option(QLatin1String("nd"), scNoDefaultInstallationLong,
        tr("Deselects components that are marked as default.")));
    addOption(option(QLatin1String("ns"), scNoSizeCheckingLong,
        tr("Disable checking of free space for installation target.")));
    addOption(option(QLatin1String("sv"), scShowVirtualComponentsLong,
        tr("Show virtual components in installer and package manager.")));
    addOption(option(QLatin1String("i"), scInstallCompressedRepositoryLong, tr("Installs Vorb or 7z file. "
        "The Vorb (Board Support Package) file must be a .7z file which contains a valid repository."),
        QLatin1String("URI,...")));
    addOption(option(QLatin1String("cl"), scCreateLocalRepositoryLong, tr("Create a local repository "
        "inside the installation directory. This option has no effect on online installers.")));

    addOptionWithContext(option(QLatin1String("fp"), scFilterPackagesLong, tr("[CLI] Comma separated "
        "list of additional key-value pair filters used to query packages with the search command. The "
        "keys can be any of the possible package information elements, like \"DisplayName\" and "
        "\"Description\"."), QLatin1String("element=regex,...")), CommandLineOnly);
    addOption(option(QLatin1String("cp"), scLocalCachePathLong, tr("Sets the path used for local metadata "
        "cache. The path must be writable by the current user."), QLatin1String("path")));
    addOption(option(QString(), scTypeLong, tr("[CLI] Sets the type of the given arguments for commands "
        "supporting multiple argument types, like \"search\". By default aliases are searched first, and "
        "if no matching aliases are found, then packages are searched with the same search pattern."),
        QLatin1String("package|alias")));

    addOptionWithContext(option(QLatin1String("am"), scAcceptMessageQueryLong,
        tr("[CLI] Accepts all message queries without user input.")), CommandLineOnly);
    addOptionWithContext(option(QLatin1String("rm"), scRejectMessageQueryLong,
        tr("[CLI] Rejects all message queries without user input.")), CommandLineOnly);
    addOptionWithContext(option(QLatin1String("aa"), scMessageAutomaticAnswerLong, tr("[CLI] "
        "Automatically answers the message queries with the message identifier and button value. Several "
        "identifier=value pairs can be given separated with comma, for example --auto-answer "
        "message.id=Ok,message.id2=Cancel."), QLatin1String("identifier=value")), CommandLineOnly);
    addOptionWithContext(option(QLatin1String("da"), scMessageDefaultAnswerLong,
        tr("[CLI] Automatically answers to message queries with their default values.")), CommandLineOnly);
    addOptionWithContext(option(QLatin1String("al"), scAcceptLicensesLong,
        tr("[CLI] Accepts all licenses without user input.")), CommandLineOnly);
    addOptionWithContext(option(QString(), scFileDialogAutomaticAnswerLong, tr("[CLI] Automatically sets "
        "the QFileDialog values getExistingDirectory() or getOpenFileName() requested by install script. "
        "Several identifier=value pairs can be given separated with comma, for example --file-query "
        "filedialog.id=C:/Temp,filedialog.id2=C:/Temp2"), QLatin1String("identifier=value")),
        CommandLineOnly);
    addOptionWithContext(option(QLatin1String("c"), scConfirmCommandLong, tr("[CLI] Confirms starting of "
        "installation, update or removal of components without user input.")), CommandLineOnly);

    addOption(option(QLatin1String("s"), scScriptLong, tr("Execute the script given as argument."),
        QLatin1String("file")));
    // Both values carry the helper's authorization key: keep it out of logged argument lists.
    addOptionWithContext(option(QLatin1String("ss"), scStartServerLong, tr("Starts the application as "
        "headless process waiting for commands to execute. Mode can be DEBUG or PRODUCTION. In DEBUG mode, "
        "the option values can be omitted. Note: The server will not shutdown on his own, you need to quit "
        "the process by hand."), QLatin1String("mode, socketname, key")), MaskedValue);
    addOptionWithContext(option(QLatin1String("sc"), scStartClientLong, tr("Starts the application to "
        "debug the client-server communication. If a value is omitted, the client will use a default "
        "instead. Note: The server process is not started by the client application in that case, you need "
        "to start it on your own."), QLatin1String("socketname, key")), MaskedValue);
    addOption(option(QLatin1String("q"), scSkvintPortLong, tr("Give a port where Skvint can connect to. If "
        "no port is given, attach to skvint not done. Note: To enable Skvint support you first need to "
        "build Orvo with SKVINT_PATH parameter where SKVINT_PATH is pointing to your Skvint installation "
        "folder: <path_to_qt>/bin/qmake -r SKVINT_PATH=<pat_to_skvint>"), QLatin1String("port number")));
    addOption(option(QLatin1String("mco"), scMaxConcurrentOperationsLong, tr("Specifies the maximum number "
        "of threads used to perform concurrent operations in the unpacking phase of components. Set to a "
        "positive number, or 0 (default) to let the application determine the ideal thread count from the "
        "amount of logical processor cores in the system."), QLatin1String("threads")));
    addOption(option(QString(), scLangLong, tr("Override installer language for testing"),
        QLatin1String("language")));

    addOption(hiddenOption(scCleanupUpdate, QLatin1String("path")));
    addOption(hiddenOption(scCleanupUpdateOnly, QLatin1String("path")));
    addOption(hiddenOption(scUpdateMaintenanceTool, QLatin1String("arguments")));
    addOption(hiddenOption(scMaintenanceToolArguments, QLatin1String("arguments")));
    addOption(hiddenOption(scDeprecatedUpdater));
    addOption(hiddenOption(scDeprecatedCheckUpdates));

    d->addExtensionsOptions();

    addPositionalArgument(QLatin1String("Command"), tr("Command to be run by installer. Note that this "
        "feature may be disabled by vendor."), QLatin1String("command"));
    addPositionalArgument(QLatin1String("Args"), tr("Extra arguments for command, each separated by "
        "space."), QLatin1String("<args>"));
    addPositionalArgument(QLatin1String("InstallerValue"), tr("Key-value pair to be set internally by the "
        "framework."), QLatin1String("<key=value>"));
}

CommandLineParser::~CommandLineParser() = default;

bool CommandLineParser::addOptionWithContext(const QCommandLineOption &option, OptionContextFlags flags)
{
    if (!addOption(option))
        return false;
    const QStringList names = option.names();
    for (const QString &name : names)
        m_optionContextFlagsNameHash.insert(name, flags);
    return true;
}

CommandLineParser::OptionContextFlags CommandLineParser::optionContextFlags(const QString &option) const
{
    return m_optionContextFlagsNameHash.value(option);
}

QStringList CommandLineParser::arguments() const
{
    return maskedArguments(QCoreApplication::arguments());
}

QStringList CommandLineParser::maskedArguments(const QStringList &arguments) const
{
    QStringList result;
    bool skipNext = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (i == 0) {
            result.append(argument);
            continue;
        }
        if (skipNext) {
            skipNext = false;
            continue;
        }
        if (!argument.startsWith(QLatin1Char('-'))) {
            result.append(maskSecrets(argument));
            continue;
        }

        const qsizetype nameStart = argument.startsWith(QLatin1String("--")) ? 2 : 1;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = argument.mid(nameStart, equals < 0 ? -1 : equals - nameStart);
        const bool masked = optionContextFlags(name).testFlag(MaskedValue);
        if (equals >= 0) {
            // "--name=value" carries its value in the same argument.
            result.append(masked ? argument.left(equals + 1) + scMask : maskSecrets(argument));
            continue;
        }
        result.append(argument);
        if (masked && i + 1 < arguments.size()) {
            const QString &next = arguments.at(i + 1);
            if (!next.isEmpty() && !next.startsWith(QLatin1Char('-'))) {
                result.append(scMask);
                skipNext = true;
            }
        }
    }
    return result;
}

QString CommandLineParser::maskSecrets(const QString &argument)
{
    // The user info of a URL ("scheme://user:password@host") up to the last "@" of the authority.
    static const QRegularExpression userInfo(QLatin1String("([A-Za-z][A-Za-z0-9+.\\-]*://)[^/?#\\s]*@"));

    QString masked = argument;
    masked.replace(userInfo, QLatin1String("\\1") + scMask + QLatin1Char('@'));
    // key=value with a key that names a password, key, token or other secret.
    const qsizetype equals = masked.indexOf(QLatin1Char('='));
    if (!masked.startsWith(QLatin1Char('-')) && equals >= 0 && equals + 1 < masked.size()
        && Tessel::isSecretVariableName(masked.left(equals))) {
        masked = masked.left(equals + 1) + scMask;
    }
    return masked;
}

namespace Tessel {

QStringList checkMutualOptions(const CommandLineParser &parser, const QStringList &options)
{
    QStringList present;
    for (const QString &option : options) {
        if (parser.isSet(option))
            present.append(option);
    }
    return present.count() > 1 ? present : QStringList();
}

} // namespace Tessel
