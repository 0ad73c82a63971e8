#ifndef TESSELTOOLS_REPOSITORYGEN_H
#define TESSELTOOLS_REPOSITORYGEN_H

#include "abstractarchive.h"
#include "packforgeargs.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtXml/QDomDocument>
#include <QtXml/QDomNodeList>

// Repository generation: package records from package directories and existing
// repositories, their data archives, Updates.xml with the package metadata, and
// the metadata archives. Everything throws Tessel::Error with untranslated texts.
namespace TesselTools {

struct PackageInfo
{
    QString name;
    QString version;
    QString directory;
    QStringList dependencies;
    // Each archive followed by its checksum file.
    QStringList archiveFiles;
    QString metaArchive;
    QString updateElementXml;
    QString contentSha1;
    bool writeContentSha1 = false;
};
using PackageInfoVector = QList<PackageInfo>;

struct RepositoryInfo
{
    QStringList packageDirectories;
    QStringList repositoryDirectories;
    QString targetDirectory;
};

// Package directories: <dir>/<name>/meta/package.xml and <dir>/<name>/data.
PackageInfoVector createListOfPackages(const QStringList &packageDirectories,
    QStringList *filteredPackages, FilterType filterType, QStringList shaUpdatePackages);

// Packages of local repositories; the highest version of a name wins.
PackageInfoVector createListOfRepositoryPackages(const QStringList &repositoryDirectories,
    const QStringList *filteredPackages, FilterType filterType);

// Writes <repositoryDir>/<name>/ with the data archives and their .sha1 files.
void copyComponentData(const QStringList &packageDirectories, const QString &repositoryDir,
    PackageInfoVector *infos, const QString &archiveSuffix,
    Tessel::AbstractArchive::CompressionLevel compression = Tessel::AbstractArchive::Normal);

// Writes Updates.xml and the package metadata folders into metaDir.
void copyMetaData(const QString &metaDir, const QString &dataDir, const PackageInfoVector &packages,
    const QString &applicationName, const QString &applicationVersion,
    const QStringList &uniteMetaArchives = QStringList());

// Test-runs and copies the scripts that the Package children name; sets
// hasDownloadableArchives when a script handles downloadable archives itself.
void copyScriptFiles(const QDomNodeList &packageChildren, const PackageInfo &info,
    bool &hasDownloadableArchives, const QString &metaDir);

// Copies the meta files that the items of listElement name; returns their names.
QStringList copyFilesFromNode(const QString &listElement, const QString &itemElement,
    const QString &attribute, const QString &kind, const QDomNode &packageElement,
    const PackageInfo &info, const QString &metaDir);

void compressMetaDirectories(const QString &metaDir, const QString &existingUnifyMetadata,
    const QHash<QString, QString> &versionMapping, bool createSplitMetadata,
    bool createUnifiedMetadata);
QStringList unifyMetadata(const QString &metaDir, const QString &existingUnifyMetadata,
    QDomDocument doc);
void splitMetadata(const QStringList &entryList, const QString &metaDir, QDomDocument doc,
    const QHash<QString, QString> &versionMapping);
void writeSHA1ToNodeWithName(QDomDocument &doc, const QDomNodeList &elements,
    const QByteArray &sha1sum, const QString &nodename);
QString existingUniteMeta7z(const QString &repositoryDir);

PackageInfoVector collectPackages(RepositoryInfo info, QStringList *filteredPackages,
    FilterType filterType, bool updateNewComponents, QStringList packagesUpdatedWithSha);
void createRepository(RepositoryInfo info, PackageInfoVector *packages, const QString &metaDir,
    bool createComponentMetadata, bool createUnifiedMetadata, const QString &archiveSuffix,
    Tessel::AbstractArchive::CompressionLevel compression = Tessel::AbstractArchive::Normal);
void filterNewComponents(const QString &repositoryDir, PackageInfoVector &packages);
QHash<QString, QString> buildPathToVersionMapping(const PackageInfoVector &info);

void printRepositoryGenOptions();

// Whether the process was started with this whole, case-sensitive argument.
bool hasProgramArgument(const QString &argument);

} // namespace TesselTools

#endif // TESSELTOOLS_REPOSITORYGEN_H
