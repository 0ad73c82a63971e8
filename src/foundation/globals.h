/*
 * Declares the logging categories and the names they are built from. The same macros feed the
 * category objects and loggingCategories(), so a name changed here changes in both places.
 */
#ifndef TESSEL_GLOBALS_H
#define TESSEL_GLOBALS_H

#include <QtCore/QLoggingCategory>
#include <QtCore/QStringList>

#define ORVO_INSTALLER_INSTALLLOG "orvo.installer.installlog"
#define ORVO_SERVER "orvo.server"
#define ORVO_PROGRESS_INDICATOR "orvo.progress.indicator"
#define ORVO_DEVELOPER_BUILD "orvo.developer.build"

namespace Tessel {

const QLoggingCategory &lcInstallerInstallLog();
const QLoggingCategory &lcServer();
const QLoggingCategory &lcProgressIndicator();
const QLoggingCategory &lcDeveloperBuild();

// The categories that the logging-rules help text lists.
QStringList loggingCategories();

} // namespace Tessel

#endif // TESSEL_GLOBALS_H
