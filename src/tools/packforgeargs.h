/*
 * Carries the choices of one installer build from the command line to createBinary(); the defaults
 * ask for 7z archives at normal compression.
 */
#ifndef TESSELTOOLS_PACKFORGEARGS_H
#define TESSELTOOLS_PACKFORGEARGS_H

#include "abstractarchive.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace TesselTools {

enum FilterType {
    Include = 0,
    Exclude = 1
};

// The arguments of an offline installer creation.
struct PackforgeArgs
{
    QString target;
    QString configFile;
    QString templateBinary;
    QStringList packageDirectories;
    QStringList repositoryDirectories;
    QString archiveSuffix = QStringLiteral("7z");
    Tessel::AbstractArchive::CompressionLevel compression = Tessel::AbstractArchive::Normal;
    bool onlineOnly = false;
    bool offlineOnly = false;
    bool hybrid = false;
    QStringList resourceFiles;
    QStringList filteredPackages;
    // With an empty filteredPackages, Exclude leaves nothing out, so the default takes all
    // packages.
    FilterType filterType = Exclude;
    bool compileResourceOnly = false;
    QString signingIdentity;
    // Together with compileResourceOnly, this lifts the need for a target and package sources.
    bool createMaintenanceTool = false;
};

} // namespace TesselTools

#endif // TESSELTOOLS_PACKFORGEARGS_H
