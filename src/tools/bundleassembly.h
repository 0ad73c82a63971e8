#ifndef TESSELTOOLS_BUNDLEASSEMBLY_H
#define TESSELTOOLS_BUNDLEASSEMBLY_H

#include "binaryformat.h"
#include "packforgeargs.h"
#include "repositorygen.h"

#include <QtCore/QString>

class QIODevice;

namespace Tessel {
class Settings;
}

namespace TesselTools {

// What the assembly of one installer receives.
struct Input
{
    QString outputPath;
    QString baseBinary;
    PackageInfoVector packages;
    Tessel::ResourceCollectionManager collectionManager;
};

// Keeps an existing bundle aside while a new one is written at its path: the
// destructor puts it back unless release() was called.
class BundleBackup
{
    Q_DISABLE_COPY(BundleBackup)

public:
    // Throws Tessel::Error when the existing bundle cannot be moved aside.
    explicit BundleBackup(const QString &bundlePath);
    ~BundleBackup();

    // Keeps the new bundle and deletes the old one for good; throws Tessel::Error when
    // it cannot.
    void release();

    QString backupPath() const { return m_backupPath; }

private:
    QString m_bundlePath;
    QString m_backupPath;
    bool m_released = false;
};

// Builds the application bundle at input.outputPath (".app", or ".dmg" for a
// disk image of it): the time-stamped executable, Info.plist, PkgInfo, the icon
// and Contents/Resources/installer.dat. Returns 0, or 1 after a critical
// message; throws Tessel::Error for failures outside the payload step.
int assemble(Input input, const Tessel::Settings &settings, const PackforgeArgs &args);

// The lowest minimum system version that the load commands of a (universal)
// Mach-O executable carry, "10.13" or "11"; empty for anything else.
QString readMinimumSystemVersion(QIODevice *device);

// The executable that a bundle's Info.plist names, or fallback.
QString bundleExecutableName(const QString &infoPlist, const QString &fallback);

} // namespace TesselTools

#endif // TESSELTOOLS_BUNDLEASSEMBLY_H
