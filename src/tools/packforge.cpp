/*
 * Checks the arguments of an installer build, prepares its metadata and data in a temporary work
 * folder and hands the result to the assembly. createBinary() is the entry: it stops at the first
 * argument error, then runs build() and turns exceptions into the return value 1. build() has to
 * write everything below its meta folder before that folder is packed into a resource file. The
 * Input object carries the resources, packages and paths to assemble(), and afterwards tells
 * createBinary() which resource files to delete.
 */
#include "packforge.h"

#include "binaryformat.h"
#include "bundleassembly.h"
#include "configurationcopy.h"
#include "errors.h"
#include "pathutils.h"
#include "repositorygen.h"
#include "resourcefilegeneration.h"
#include "settings.h"
#include "utils.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <iostream>


namespace TesselTools {

namespace {

// build() stores its resources under this name and createBinary() looks them up by it, so both
// must use the same constant.
const QByteArray scMetaCollection = QByteArrayLiteral("QResources");

// The first argument error, in the order in which they are checked.
QString argumentError(const PackforgeArgs &args)
{
    for (const QString &directory : args.packageDirectories) {
        if (!QFileInfo::exists(directory))
            return QStringLiteral("Error: Package directory not found at the specified location.");
    }
    for (const QString &directory : args.repositoryDirectories) {
        if (!QFileInfo::exists(directory))
            return QStringLiteral("Error: Only local filesystem repositories now supported.");
    }
    // createBinary() uses the filter itself to build an online-only installer, so a filter of the
    // user's would clash with it. This check must therefore run before createBinary() changes the
    // list.
    if (!args.filteredPackages.isEmpty() && args.onlineOnly) {
        return QStringLiteral("Error: 'online-only' option cannot be used in conjunction with the "
            "'include' or 'exclude' option. An 'online-only' installer will never contain any "
            "components apart from the root component.");
    }
    if (!QFileInfo::exists(args.templateBinary))
        return QStringLiteral("Error: Template not found at the specified location.");

    const QFileInfo config(args.configFile);
    // An empty file name fails the exists() check below, and the message then shows an empty path.
    const QString configPath = args.configFile.isEmpty() ? QString() : config.absoluteFilePath();
    if (!config.exists())
        return QString::fromLatin1("Error: Config file %1 not found at the specified location.").arg(configPath);
    if (!config.isFile())
        return QString::fromLatin1("Error: Configuration %1 is not a file.").arg(configPath);
    if (!config.isReadable())
        return QString::fromLatin1("Error: Config file %1 is not readable.").arg(configPath);

    if (args.onlineOnly && args.offlineOnly)
        return QStringLiteral("You cannot use --online-only and --offline-only at the same time.");
    // A maintenance tool takes its name from the settings, and a resource-only run writes to a
    // fixed file name, so neither needs a target or a source of packages.
    const bool payloadWanted = !args.compileResourceOnly && !args.createMaintenanceTool;
    if (args.target.isEmpty() && payloadWanted)
        return QStringLiteral("Error: Target parameter missing.");
    if (args.packageDirectories.isEmpty() && args.repositoryDirectories.isEmpty() && payloadWanted)
        return QStringLiteral("Error: Both Package directory and Repository parameters missing.");
    return QString();
}

QString makeDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        throw Tessel::Error(QString::fromLatin1("Cannot create directory \"%1\".").arg(Tessel::native(path)));
    return path;
}

void writeInternalConfiguration(const QString &metaDir, const PackforgeArgs &args)
{
    const QString path = makeDirectory(metaDir + QLatin1String("/config"))
        + QLatin1String("/config-internal.ini");
    QSettings internal(path, QSettings::IniFormat);
    internal.setValue(QStringLiteral("offlineOnly"), args.offlineOnly);
    internal.setValue(QStringLiteral("hybridInstaller"), args.hybrid);
    // QSettings delays its writes. Without sync(), status() could not yet report a failed write,
    // and the file has to be on disk before build() packs the meta folder.
    internal.sync();
    if (internal.status() != QSettings::NoError)
        throw Tessel::Error(QString::fromLatin1("Cannot write file \"%1\".").arg(Tessel::native(path)));
}

QStringList unifiedMetadataArchives(const QStringList &repositoryDirectories)
{
    QStringList archives;
    for (const QString &directory : repositoryDirectories) {
        // Only the top level of each directory is searched, and the order of the archives found is
        // unspecified.
        const QFileInfoList found = QDir(directory).entryInfoList({ QStringLiteral("*_meta.7z") },
            QDir::Files, QDir::Unsorted);
        for (const QFileInfo &archive : found)
            archives.append(archive.absoluteFilePath());
    }
    return archives;
}

// Everything between the checked arguments and the clean-up: the installer's
// metadata and data in the private work folder, then the assembly.
int build(PackforgeArgs &args, const QString &workDir, Input &input)
{
    const QString metaDir = makeDirectory(workDir + QLatin1String("/meta"));
    const QString repositoryDir = makeDirectory(workDir + QLatin1String("/repository"));

    const QString configDir = QFileInfo(args.configFile).absolutePath();
    const Tessel::Settings settings = Tessel::Settings::fromFileAndPrefix(args.configFile, configDir,
        Tessel::Settings::Strict);

    PackageInfoVector packages;
    QStringList unifiedArchives;
    if (!args.repositoryDirectories.isEmpty()) {
        packages.append(createListOfRepositoryPackages(args.repositoryDirectories, &args.filteredPackages,
            args.filterType));
        unifiedArchives = unifiedMetadataArchives(args.repositoryDirectories);
    }
    if (!args.packageDirectories.isEmpty()) {
        PackageInfoVector fromDirectories = createListOfPackages(args.packageDirectories,
            &args.filteredPackages, args.filterType, QStringList());
        // Only packages from package directories go through this step; those from repositories do
        // not. It gets a pointer to the list and runs before the append, so changes it makes to
        // the entries reach packages.
        copyComponentData(args.packageDirectories, repositoryDir, &fromDirectories, args.archiveSuffix,
            args.compression);
        packages.append(fromDirectories);
    }

    copyMetaData(metaDir, repositoryDir, packages, settings.applicationName(), settings.version(),
        unifiedArchives);
    copyConfigData(args, metaDir + QLatin1String("/installer-config"));

    // Without configured repositories the installer counts as offline-only even if the option was
    // not given, but onlineOnly overrides that. For example, no repositories and no options give
    // true; adding --online-only gives false. The result is stored in args, so assemble() sees it
    // as well as the internal configuration.
    args.offlineOnly = args.offlineOnly || settings.repositories().isEmpty();
    if (args.onlineOnly)
        args.offlineOnly = false;
    writeInternalConfiguration(metaDir, args);

    // This comes after the meta folder is complete but before the collection is filled, so
    // update.rcc is not among the resources that createBinary() deletes.
    if (args.compileResourceOnly) {
        createDefaultResourceFile(metaDir, QDir::currentPath() + QLatin1String("/update.rcc"));
        return 0;
    }

    Tessel::ResourceCollection metaCollection(scMetaCollection);
    metaCollection.appendResource(createDefaultResourceFile(metaDir,
        workDir + QLatin1String("/metadata.rcc")));
    metaCollection.appendResources(createBinaryResourceFiles(args.resourceFiles));
    input.collectionManager.insertCollection(metaCollection);

    input.packages = packages;
    input.outputPath = args.createMaintenanceTool ? settings.maintenanceToolName() : args.target;
    input.baseBinary = args.templateBinary;
    // "Setup" becomes "Setup.app", while "Setup.dmg" stays as it is. The comparison is
    // case-sensitive, so "Setup.DMG" becomes "Setup.DMG.app".
    if (!input.outputPath.endsWith(QLatin1String(".app")) && !input.outputPath.endsWith(QLatin1String(".dmg")))
        input.outputPath += QLatin1String(".app");

    qDebug() << "Creating the binary";
    return assemble(input, settings, args);
}

} // namespace

int createBinary(PackforgeArgs args, QString &errorString)
{
    Tessel::raiseOpenFileLimit();

    const QString error = argumentError(args);
    if (!error.isEmpty()) {
        errorString = error;
        return 1;
    }
    // The installer is emptied of components through the filter: Include with a single made-up
    // name leaves no real package selected. args is a copy, so the caller's list stays unchanged.
    if (args.onlineOnly) {
        args.filteredPackages.append(QStringLiteral("X_fake_filter_component_for_online_only_installer_X"));
        args.filterType = Include;
    }
    qDebug() << "Parsed arguments, ok.";

    // Nothing at the output path is removed on a failure: the assembly puts a
    // previous bundle back itself, and a disk image there is replaced only by a
    // complete, verified one.
    Input input;
    // This and input are declared outside the try block, so that the clean-up can still use them
    // after an exception. The value stays 1 unless build() returns.
    int result = 1;
    // Private and unguessable: the configuration and the package data never lie
    // in a shared folder under a predictable name.
    QTemporaryDir workDir;
    using Tessel::operator<<;
    try {
        if (!workDir.isValid() || workDir.path().isEmpty()) {
            throw Tessel::Error(QString::fromLatin1("Cannot create a temporary directory: %1")
                .arg(workDir.errorString()));
        }
        result = build(args, workDir.path(), input);
    } catch (const Tessel::Error &error) {
        std::cerr << "Caught exception: " << error.message() << std::endl;
        result = 1;
    } catch (...) {
        std::cerr << "Unknown exception caught" << std::endl;
        result = 1;
    }

    qDebug() << "Cleaning up...";
    // This runs after success and failure alike. If build() threw before it inserted the
    // collection, its resources are not registered here.
    const QList<QSharedPointer<Tessel::Resource>> resources =
        input.collectionManager.collectionByName(scMetaCollection).resources();
    for (const QSharedPointer<Tessel::Resource> &resource : resources)
        QFile::remove(QString::fromUtf8(resource->name()));
    return result;
}

} // namespace TesselTools
