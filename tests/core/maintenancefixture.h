#ifndef TESSEL_MAINTENANCEFIXTURE_H
#define TESSEL_MAINTENANCEFIXTURE_H

#include "binarycontent.h"
#include "fileutils.h"
#include "packagemanagercore.h"
#include "rcc.h"
#include "settings.h"

#include "archivetestutils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

// Gives the engine a configuration read from a config.xml, so that every
// default of the configuration applies; extra goes inside <Installer>.
inline bool configureCore(Tessel::PackageManagerCore &core, const QByteArray &extra = QByteArray())
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("config.xml")));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<?xml version=\"1.0\"?>\n<Installer><Name>Fixture</Name><Version>1.0</Version>"
        + extra + "</Installer>\n");
    file.close();
    core.settings() = Tessel::Settings::fromFileAndPrefix(file.fileName(), dir.path());
    return true;
}

// An installer laid out as a bundle below root, with a stand-in for the program
// (it is copied, never run) and a payload file holding its configuration, so that
// a run writes a maintenance tool as the real one does. Its executable, or empty.
inline QString makeInstallerBundle(const QString &root)
{
    const QString meta = root + QStringLiteral("/meta");
    ArchiveTest::writeFile(meta + QStringLiteral("/installer-config/config.xml"),
        "<Installer><Name>Fixture</Name><Version>1.0</Version></Installer>");
    if (compileDirectory(meta, root + QStringLiteral("/meta.rcc")) != 0)
        return QString();
    const QString contents = root + QStringLiteral("/Setup.app/Contents");
    const QString exe = contents + QStringLiteral("/MacOS/Setup");
    QDir().mkpath(contents + QStringLiteral("/MacOS"));
    ArchiveTest::writeFile(contents + QStringLiteral("/Info.plist"),
        "<plist>\n<string>Setup</string>\n</plist>");
    if (!QFile::copy(QStringLiteral(STANDIN_EXECUTABLE), exe))
        return QString();
    Tessel::ResourceCollectionManager manager;
    Tessel::ResourceCollection collection("QResources");
    collection.appendResource(QSharedPointer<Tessel::Resource>::create(
        root + QStringLiteral("/meta.rcc"), QByteArray("meta.rcc")));
    manager.insertCollection(collection);
    QFile payload(contents + QStringLiteral("/Resources/installer.dat"));
    QDir().mkpath(contents + QStringLiteral("/Resources"));
    Tessel::openForAppend(&payload);
    Tessel::BinaryContent::writeBinaryContent(&payload, {}, manager, Tessel::InstallerMarker,
        Tessel::BinaryCookie);
    return exe;
}

#endif // TESSEL_MAINTENANCEFIXTURE_H
