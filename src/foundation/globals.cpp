/*
 * Builds each logging category as a function-local static on first use, so construction is
 * thread-safe and later calls return the same object.
 */
#include "globals.h"

namespace Tessel {

const QLoggingCategory &lcInstallerInstallLog()
{
    static const QLoggingCategory category(ORVO_INSTALLER_INSTALLLOG, QtDebugMsg);
    return category;
}

const QLoggingCategory &lcServer()
{
    static const QLoggingCategory category(ORVO_SERVER, QtDebugMsg);
    return category;
}

const QLoggingCategory &lcProgressIndicator()
{
    static const QLoggingCategory category(ORVO_PROGRESS_INDICATOR, QtDebugMsg);
    return category;
}

const QLoggingCategory &lcDeveloperBuild()
{
    static const QLoggingCategory category(ORVO_DEVELOPER_BUILD, QtDebugMsg);
    return category;
}

QStringList loggingCategories()
{
    // Unlike the other categories with an accessor here, the progress one is not listed, while
    // "js" is listed without an accessor.
    static const QStringList categories {
        QLatin1String(ORVO_INSTALLER_INSTALLLOG),
        QLatin1String(ORVO_SERVER),
        QLatin1String(ORVO_DEVELOPER_BUILD),
        QLatin1String("js")
    };
    return categories;
}

} // namespace Tessel
