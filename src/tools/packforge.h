#ifndef TESSELTOOLS_PACKFORGE_H
#define TESSELTOOLS_PACKFORGE_H

#include "packforgeargs.h"

#include <QtCore/QString>

namespace TesselTools {

// Creates an offline installer (or a maintenance tool, or only update.rcc in
// the current directory) from the arguments. Returns 0 on success and 1 on
// failure: argument errors are put into errorString, later errors are written
// to standard error.
int createBinary(PackforgeArgs args, QString &errorString);

} // namespace TesselTools

#endif // TESSELTOOLS_PACKFORGE_H
