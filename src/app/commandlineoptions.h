#ifndef TESSEL_COMMANDLINEOPTIONS_H
#define TESSEL_COMMANDLINEOPTIONS_H

#include <QtCore/QLatin1String>
#include <QtCore/QStringList>

// The console command names and the option names that more than one source file reads.
namespace CommandLineOptions {

// Commands: positional arguments, short and long form.
inline const QLatin1String scInstallShort("in");
inline const QLatin1String scInstallLong("install");
inline const QLatin1String scCheckUpdatesShort("ch");
inline const QLatin1String scCheckUpdatesLong("check-updates");
inline const QLatin1String scUpdateShort("up");
inline const QLatin1String scUpdateLong("update");
inline const QLatin1String scRemoveShort("rm");
inline const QLatin1String scRemoveLong("remove");
inline const QLatin1String scListShort("li");
inline const QLatin1String scListLong("list");
inline const QLatin1String scSearchShort("se");
inline const QLatin1String scSearchLong("search");
inline const QLatin1String scCreateOfflineShort("co");
inline const QLatin1String scCreateOfflineLong("create-offline");
inline const QLatin1String scPurgeShort("pr");
inline const QLatin1String scPurgeLong("purge");
inline const QLatin1String scClearCacheShort("cc");
inline const QLatin1String scClearCacheLong("clear-cache");

inline const QStringList scCommandLineInterfaceOptions {
    scInstallShort, scInstallLong, scCheckUpdatesShort, scCheckUpdatesLong,
    scUpdateShort, scUpdateLong, scRemoveShort, scRemoveLong, scListShort, scListLong,
    scSearchShort, scSearchLong, scCreateOfflineShort, scCreateOfflineLong,
    scPurgeShort, scPurgeLong, scClearCacheShort, scClearCacheLong
};

// Options, long names.
inline const QLatin1String scHelpLong("help");
inline const QLatin1String scVersionShort("v");
inline const QLatin1String scVersionLong("version");
inline const QLatin1String scVerboseShort("d");
inline const QLatin1String scVerboseLong("verbose");
inline const QLatin1String scLoggingRulesLong("logging-rules");
inline const QLatin1String scAddRepositoryLong("add-repository");
inline const QLatin1String scAddTmpRepositoryLong("add-temp-repository");
inline const QLatin1String scSetTmpRepositoryLong("set-temp-repository");
inline const QLatin1String scSystemProxyLong("system-proxy");
inline const QLatin1String scNoProxyLong("no-proxy");
inline const QLatin1String scStartUpdaterLong("start-updater");
inline const QLatin1String scStartPackageManagerLong("start-package-manager");
inline const QLatin1String scStartUninstallerLong("start-uninstaller");
inline const QLatin1String scRootLong("root");
inline const QLatin1String scOfflineInstallerNameLong("offline-installer-name");
inline const QLatin1String scCreateOfflineHybridLong("hybrid");
inline const QLatin1String scPlatformLong("platform");
inline const QLatin1String scNoForceInstallationLong("no-force-installations");
inline const QLatin1String scNoDefaultInstallationLong("no-default-installations");
inline const QLatin1String scNoSizeCheckingLong("no-size-checking");
inline const QLatin1String scShowVirtualComponentsLong("show-virtual-components");
inline const QLatin1String scInstallCompressedRepositoryLong("install-compressed-repository");
inline const QLatin1String scCreateLocalRepositoryLong("create-local-repository");
inline const QLatin1String scFilterPackagesLong("filter-packages");
inline const QLatin1String scLocalCachePathLong("cache-path");
inline const QLatin1String scTypeLong("type");
inline const QLatin1String scAcceptMessageQueryLong("accept-messages");
inline const QLatin1String scRejectMessageQueryLong("reject-messages");
inline const QLatin1String scMessageAutomaticAnswerLong("auto-answer");
inline const QLatin1String scMessageDefaultAnswerLong("default-answer");
inline const QLatin1String scAcceptLicensesLong("accept-licenses");
inline const QLatin1String scFileDialogAutomaticAnswerLong("file-query");
inline const QLatin1String scConfirmCommandLong("confirm-command");
inline const QLatin1String scScriptLong("script");
inline const QLatin1String scStartServerLong("start-server");
inline const QLatin1String scStartClientLong("start-client");
inline const QLatin1String scSkvintPortLong("skvint-port");
inline const QLatin1String scMaxConcurrentOperationsLong("max-concurrent-operations");
inline const QLatin1String scLangLong("lang");
inline const QLatin1String scCleanupUpdate("cleanup-update");
inline const QLatin1String scCleanupUpdateOnly("cleanup-update-only");
inline const QLatin1String scUpdateMaintenanceTool("update-maintenancetool");
inline const QLatin1String scMaintenanceToolArguments("maintenancetool-arguments");
inline const QLatin1String scDeprecatedUpdater("updater");
inline const QLatin1String scDeprecatedCheckUpdates("checkupdates");

} // namespace CommandLineOptions

#endif // TESSEL_COMMANDLINEOPTIONS_H
