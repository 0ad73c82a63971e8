#ifndef TESSELTOOLS_DISKIMAGE_H
#define TESSELTOOLS_DISKIMAGE_H

#include <QtCore/QString>

namespace TesselTools {

// Writes folder (the folder itself as the image's top entry) into an ISO 9660
// image with Rock Ridge and Joliet names, reads the image back and compares
// every entry, then puts it at imagePath, replacing an image there. A failure
// throws Tessel::Error and leaves imagePath as it was.
void createDiskImage(const QString &folder, const QString &imagePath, const QString &volumeName);

} // namespace TesselTools

#endif // TESSELTOOLS_DISKIMAGE_H
