/*
 * Turns the Updates.xml of local repositories into package records, at most one per package name.
 * Repositories are read in the order given; a package element has to pass the filter and the
 * checks on its name and version before paths are built from them. Its metadata archive is looked
 * up on disk, while its data archives are derived from the element's text alone. The finished
 * record is then weighed against one of the same name already in the result.
 */
#include "repositorygen.h"

#include "consoleutils.h"
#include "errors.h"
#include "repositorygenhelpers.h"
#include "updatesinfowriter.h"
#include "versioncompare.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>

namespace TesselTools {

namespace {

// Child tags that tell findMetaArchive() a package has metadata files, so that a missing archive
// is an error.
const QStringList &metaElements()
{
    static const QStringList elements = { QStringLiteral("Script"), QStringLiteral("Licenses"),
        QStringLiteral("UserInterfaces"), QStringLiteral("Translations") };
    return elements;
}

bool hasChildElement(const QDomElement &element, const QStringList &tags)
{
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (tags.contains(child.tagName()))
            return true;
    }
    return false;
}

// Tries the version-prefixed archive in the package directory, then the one beside Updates.xml.
// With neither, an empty result means loose metadata files or a package with none of the
// metaElements() tags; a package that has such a tag throws.
QString findMetaArchive(const QString &repositoryDir, const PackageInfo &info,
    const QDomElement &package)
{
    // The markers put the version first: version 1.0 in directory /r/a gives /r/a/1.0meta.7z.
    // Passing the values in one arg() call keeps a %1 inside a value from being replaced.
    const QString inPackage = QString::fromLatin1("%1/%3%2").arg(info.directory,
        QLatin1String("meta.7z"), info.version);
    if (QFileInfo::exists(inPackage))
        return inPackage;
    const QString besideUpdates = QString::fromLatin1("%1/%2-%3-%4").arg(repositoryDir, info.name,
        info.version, QLatin1String("meta.7z"));
    if (QFileInfo::exists(besideUpdates))
        return besideUpdates;

    // One file that is neither archive nor checksum is enough; an empty or missing directory lists
    // nothing and falls through to the tag check.
    const QStringList files = QDir(info.directory).entryList(QDir::Files);
    for (const QString &file : files) {
        if (!isArchiveOrChecksum(file))
            return QString(); // the metadata lies loose in the package directory
    }
    if (hasChildElement(package, metaElements())) {
        throw Tessel::Error(QString::fromLatin1("Could not find metadata archive for component "
            "%1 %2 in repository %3.").arg(info.name, info.version, repositoryDir));
    }
    return QString();
}

} // namespace

PackageInfoVector createListOfRepositoryPackages(const QStringList &repositoryDirectories,
    const QStringList *filteredPackages, FilterType filterType)
{
    qDebug() << "Collecting information about available repository packages...";
    // Covers only a missing Updates.xml; one that cannot be opened or parsed is logged and skipped
    // with or without it, and a wrong root element throws either way.
    const bool ignoreInvalidRepositories =
        hasProgramArgument(QStringLiteral("--ignore-invalid-repositories"));

    PackageInfoVector result;
    for (const QString &repositoryDir : repositoryDirectories) {
        const QString repositoryName = QFileInfo(repositoryDir).fileName();
        qDebug() << "Process repository" << repositoryName;

        QFile file(QString::fromLatin1("%1/Updates.xml").arg(repositoryDir));
        if (!file.exists()) {
            if (ignoreInvalidRepositories) {
                qDebug() << "- skip invalid repository";
                continue;
            }
            throw Tessel::Error(QString::fromLatin1("Repository \"%1\" does not contain a update "
                "description (Updates.xml is missing).").arg(QDir::toNativeSeparators(repositoryName)));
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "Cannot open Updates.xml for reading:" << file.errorString();
            continue;
        }
        LumoUpdater::UpdatesInfoWriter updates;
        QString error;
        if (!updates.setContent(&file, &error)) {
            qDebug().noquote().nospace() << "Cannot fetch a valid version of Updates.xml from "
                "repository " << repositoryName << ": " << error;
            continue;
        }
        file.close();

        const QDomElement root = updates.root();
        if (root.tagName() != QLatin1String("Updates")) {
            throw Tessel::Error(QCoreApplication::translate("Tessel", "Invalid content in \"%1\".")
                .arg(QDir::toNativeSeparators(file.fileName())));
        }
        // With both elements at the root, no archive is looked up per package and metaArchive
        // stays empty.
        const bool unified = !root.firstChildElement(QStringLiteral("SHA1")).isNull()
            && !root.firstChildElement(QStringLiteral("MetadataName")).isNull();

        const QList<QDomElement> packages = updates.packageUpdates();
        for (const QDomElement &package : packages) {
            PackageInfo info;
            if (package.firstChildElement(QStringLiteral("Name")).isNull())
                continue;
            info.name = LumoUpdater::UpdatesInfoWriter::packageValue(package, QStringLiteral("Name"));
            const bool listed = filteredPackages->contains(info.name);
            // filteredPackages must not be null. With the list { a }, Exclude drops a and keeps b,
            // the other type keeps a and drops b; an empty list therefore filters out nothing
            // under Exclude and everything otherwise.
            if (filterType == Exclude ? listed : !listed)
                continue;
            if (package.firstChildElement(QStringLiteral("Version")).isNull())
                continue;
            info.version = LumoUpdater::UpdatesInfoWriter::packageValue(package,
                QStringLiteral("Version"));

            // Name and version become file names in the new repository.
            const QString invalid = QString::fromLatin1("Invalid package \"%1\" version \"%2\" in \"%3\".")
                .arg(info.name, info.version, QDir::toNativeSeparators(file.fileName()));
            requirePlainSegment(info.name, invalid);
            // The version is a prefix of file names, not a segment by itself, so it is checked
            // joined to one: 1/2 becomes 1/2meta.7z and throws for its separator.
            requirePlainSegment(info.version + QLatin1String("meta.7z"), invalid);
            info.directory = QString::fromLatin1("%1/%2").arg(repositoryDir, info.name);

            if (!unified && !package.firstChildElement(QStringLiteral("SHA1")).isNull())
                info.metaArchive = findMetaArchive(repositoryDir, info, package);

            for (QDomElement child = package.firstChildElement(); !child.isNull();
                 child = child.nextSiblingElement()) {
                if (child.tagName() == QLatin1String("Dependencies")) {
                    info.dependencies = Tessel::splitCommaList(child.text());
                } else if (child.tagName() == QLatin1String("DownloadableArchives")) {
                    const QStringList archives = Tessel::splitCommaList(child.text());
                    for (const QString &archive : archives) {
                        requirePlainSegment(archive, QString::fromLatin1("Invalid archive name "
                            "\"%1\" of package \"%2\" in \"%3\".").arg(archive, info.name,
                            QDir::toNativeSeparators(file.fileName())));
                        // Archive content.7z of version 1.0 in /r/a gives /r/a/1.0content.7z; its
                        // checksum path is appended right after it to keep the pairs in
                        // archiveFiles.
                        const QString path = QString::fromLatin1("%1/%3%2").arg(info.directory,
                            archive, info.version);
                        info.archiveFiles.append(path);
                        info.archiveFiles.append(path + QLatin1String(".sha1"));
                    }
                }
            }

            QTextStream stream(&info.updateElementXml);
            package.save(stream, -1);

            // Keeps one record per name. After 1.0, a 1.2 replaces it; a second 1.2 is not greater
            // and is ignored, so among equal versions the one read first wins.
            auto it = std::find_if(result.begin(), result.end(),
                [&](const PackageInfo &listed) { return listed.name == info.name; });
            if (it == result.end()) {
                qDebug() << "- it provides the package" << info.name << " - " << info.version;
                result.append(info);
            } else if (LumoUpdater::compareVersion(info.version, it->version) > 0) {
                // The iterator is invalid after erase(), so nothing below may use it; the newer
                // record goes to the end instead of taking the old place.
                result.erase(it);
                qDebug() << "- it provides a new version of the package" << info.name << " - "
                         << info.version << "- replaced";
                result.append(info);
            } else {
                qDebug() << "- it provides an old version of the package" << info.name << " - "
                         << info.version << "- ignored";
            }
        }
    }
    return result;
}

} // namespace TesselTools
