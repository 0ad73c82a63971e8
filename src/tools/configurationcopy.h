#ifndef TESSELTOOLS_CONFIGURATIONCOPY_H
#define TESSELTOOLS_CONFIGURATIONCOPY_H

#include "packforgeargs.h"

#include <QtCore/QString>

class QFileInfo;

namespace TesselTools {

// Writes the configuration of args into targetDir/config.xml and copies the
// files that its elements name beside it under flattened names. Only files
// named by relative paths inside the configuration's directory travel. The
// remote repositories are dropped for an offline-only, non-hybrid installer.
// Throws Tessel::Error.
void copyConfigData(const PackforgeArgs &args, const QString &targetDir);

// Copies the "@2x." variant of source, when there is one, beside targetPath.
void copyHighDPIImage(const QFileInfo &source, const QString &kind, const QString &targetPath);

} // namespace TesselTools

#endif // TESSELTOOLS_CONFIGURATIONCOPY_H
