#ifndef TESSEL_MAINTENANCEFIXTURE_H
#define TESSEL_MAINTENANCEFIXTURE_H

#include "packagemanagercore.h"
#include "settings.h"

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

#endif // TESSEL_MAINTENANCEFIXTURE_H
