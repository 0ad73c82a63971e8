#ifndef TESSELTOOLS_RESOURCEFILEGENERATION_H
#define TESSELTOOLS_RESOURCEFILEGENERATION_H

#include <QtCore/QList>
#include <QtCore/QSharedPointer>
#include <QtCore/QStringList>

namespace Tessel {
class Resource;
}

namespace TesselTools {

// Compiles every file below directory into the binary resource file
// binaryName; the resource is named by that path in UTF-8. Throws Tessel::Error.
QSharedPointer<Tessel::Resource> createDefaultResourceFile(const QString &directory,
    const QString &binaryName);

// Compiles each existing project into a new temporary binary resource file;
// projects that are missing or do not compile are left out.
QList<QSharedPointer<Tessel::Resource>> createBinaryResourceFiles(const QStringList &resources);

// Runs the in-process resource compiler with arguments as its argument vector.
int runRcc(const QStringList &arguments);

} // namespace TesselTools

#endif // TESSELTOOLS_RESOURCEFILEGENERATION_H
