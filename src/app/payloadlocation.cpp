/*
 * Finds the file that carries the installer data, starting from the path of the executable.
 * binaryFile() prefers the data file in the enclosing application bundle and falls back on the
 * executable itself; datFile() takes such a result and tells from a marker stored in it whether
 * the data lies in a separate .dat file. Nothing is remembered between calls, so each lookup
 * reflects the disk at that moment.
 */
#include "payloadlocation.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "errors.h"
#include "utils.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>

using namespace Tessel;

QString PayloadLocation::bundleOfExecutable(const QString &applicationFilePath)
{
    QDir macOS = QFileInfo(applicationFilePath).absoluteDir();
    if (macOS.dirName() != QLatin1String("MacOS"))
        return QString();
    QDir contents = macOS;
    if (!contents.cdUp() || contents.dirName() != QLatin1String("Contents"))
        return QString();
    QDir bundle = contents;
    if (!bundle.cdUp() || !bundle.dirName().endsWith(QLatin1String(".app")))
        return QString();
    if (!QFileInfo(contents.filePath(QLatin1String("Info.plist"))).isFile())
        return QString();
    return bundle.absolutePath();
}

QString PayloadLocation::binaryFile(const QString &applicationFilePath)
{
    // Never "installer.dat" from an arbitrary parent directory: only the bundle's own.
    const QString bundle = bundleOfExecutable(applicationFilePath);
    if (!bundle.isEmpty()) {
        const QString payload = bundle + QLatin1String("/Contents/Resources/installer.dat");
        if (QFileInfo(payload).isFile())
            return payload;
    }
    return applicationFilePath;
}

QString PayloadLocation::datFile(const QString &binaryFile)
{
    QFile file(binaryFile);
    openForRead(&file);
    const qint64 cookiePosition = BinaryContent::findMagicCookie(&file, BinaryCookie);
    // The marker is the 64-bit integer that ends where the cookie begins, so with the cookie at
    // 1000 it is read from 992.
    if (!file.seek(cookiePosition - qint64(sizeof(qint64))))
        return QString();
    if (retrieveInt64(&file) != UninstallerMarker)
        return QString();

    QString bundlePath;
    const QFileInfo tool(isInBundle(binaryFile, &bundlePath) ? bundlePath : binaryFile);
    // baseName() stops at the first dot, so "Tool.app" leads to "Tool.dat" beside the bundle.
    const QString candidate = tool.absoluteDir().filePath(tool.baseName() + QLatin1String(".dat"));
    if (QFileInfo::exists(candidate))
        return candidate;

    // A data file renamed by the user: the one whose trailer carries the maintenance-tool marker.
    QDirIterator it(tool.absolutePath(), { QLatin1String("*.dat") },
        QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("installer.dat")))
            continue;
        QFile dat(path);
        if (!dat.open(QIODevice::ReadOnly))
            continue;
        try {
            BinaryContent::findMagicCookie(&dat, quint64(UninstallerMarker));
            return path;
        } catch (const Error &) {
            // Not a maintenance tool's data file.
        }
    }
    // The expected path is returned although nothing exists there, so that the caller's attempt to
    // open it fails under that name instead of the tool passing for a plain binary.
    return candidate;
}
