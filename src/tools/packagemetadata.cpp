/*
 * Builds the metadata directory of a repository: one subdirectory per package with its scripts,
 * forms, translations and licences, and an Updates.xml that describes all packages. copyMetaData
 * starts from the Updates.xml in the data directory or a new one and then handles each package by
 * its source. Packages from a package directory get a freshly built PackageUpdate element from
 * appendPackageDirectoryElement, while those from an existing repository bring their metadata and
 * a stored element along. Updates.xml is written last, when all elements are in place.
 */
#include "repositorygen.h"

#include "archivefactory.h"
#include "binaryformat.h"
#include "errors.h"
#include "fileutils.h"
#include "pathutils.h"
#include "repositorygenhelpers.h"
#include "updatesinfowriter.h"

#include <QtCore/QDate>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <memory>

namespace TesselTools {

namespace {

// Named in the message of extractArchive when the factory has no handler for an archive.
const char *const scCopyMetaDataSignature = "void TesselTools::copyMetaData(const QString &, "
    "const QString &, const PackageInfoVector &, const QString &, const QString &, "
    "const QStringList &)";

using Tessel::native;

void extractArchive(const QString &archivePath, const QString &targetDir)
{
    std::unique_ptr<Tessel::AbstractArchive> archive(
        Tessel::ArchiveFactory::instance().create(archivePath));
    if (!archive) {
        throw Tessel::Error(QString::fromLatin1("Could not create handler object for archive "
            "\"%1\": \"%2\".").arg(archivePath, QLatin1String(scCopyMetaDataSignature)));
    }
    if (!archive->open(QIODevice::ReadOnly) || !archive->extract(targetDir)) {
        throw Tessel::Error(QString::fromLatin1("Could not extract archive \"%1\": %2")
            .arg(native(archivePath), archive->errorString()));
    }
}

// The element belongs to doc but hangs nowhere yet; the caller has to append it. The text goes in
// unescaped, since QDom escapes it on writing.
QDomElement textElement(QDomDocument &doc, const QString &tag, const QString &text)
{
    QDomElement element = doc.createElement(tag);
    element.appendChild(doc.createTextNode(text));
    return element;
}

// Byte counts for one package, as the UpdateFile element reports them.
struct Sizes
{
    qint64 compressed = 0;
    qint64 uncompressed = 0;
};

// Adds up the package's payload below dataDir. An archive lying directly in the folder counts with
// its own size as compressed and the sum of its members as uncompressed; other files count the
// same on both sides. An archive of 4 MB with members of 6 and 5 MB beside a plain file of 1 MB
// gives 5 MB compressed and 12 MB uncompressed.
Sizes packageSizes(const QString &dataDir, const QString &name)
{
    Sizes sizes;
    const QString dataFolder = QString::fromLatin1("%1/%2/data").arg(dataDir, name);
    qDebug() << "calculate size of directory" << QFileInfo(dataFolder).absoluteFilePath();
    const bool hasDataFolder = QFileInfo(dataFolder).isDir();
    // With a data folder, its files and subfolders count. Without one, the package folder itself
    // is used, but only the files at its top.
    const QDir dir(hasDataFolder ? dataFolder : QString::fromLatin1("%1/%2").arg(dataDir, name));
    const QFileInfoList entries = dir.entryInfoList(hasDataFolder
        ? QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot : QDir::Files);
    for (const QFileInfo &entry : entries) {
        // Files in subfolders are not opened as archives; their size goes into both sums. A link
        // to a directory is not followed here and is handled like a file below.
        if (entry.isDir() && !entry.isSymLink()) {
            QDirIterator it(entry.filePath(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const qint64 size = Tessel::fileSize(it.fileInfo());
                sizes.compressed += size;
                sizes.uncompressed += size;
            }
            continue;
        }
        std::unique_ptr<Tessel::AbstractArchive> archive(
            Tessel::ArchiveFactory::instance().create(entry.filePath()));
        if (archive && archive->open(QIODevice::ReadOnly) && archive->isSupported()) {
            sizes.compressed += entry.size();
            const QList<Tessel::ArchiveEntry> members = archive->list();
            for (const Tessel::ArchiveEntry &member : members)
                sizes.uncompressed += qint64(member.uncompressedSize);
        } else {
            const qint64 size = Tessel::fileSize(entry);
            sizes.compressed += size;
            sizes.uncompressed += size;
        }
    }
    return sizes;
}

// For a package from a repository without a metadata archive: its metadata lies loose beside the
// payload, so archives and checksum files are left behind.
void copyRepositoryPackageFiles(const PackageInfo &info, const QString &metaDir)
{
    const QStringList files = QDir(info.directory).entryList(QDir::Files,
        QDir::Name | QDir::IgnoreCase);
    for (const QString &file : files) {
        if (isArchiveOrChecksum(file))
            continue;
        copyWithException(QString::fromLatin1("%1/%2").arg(info.directory, file),
            QString::fromLatin1("%1/%2/%3").arg(metaDir, info.name, file),
            QLatin1String("cached metadata"));
    }
}

// Turns meta/package.xml into a PackageUpdate element and copies the files it refers to into
// metaDir/name. Simple tags are copied as text, lists of files become comma-separated names, and
// Licenses and Operations are taken over as whole subtrees. It throws on an unparsable description
// and on contradictory tags.
void appendPackageDirectoryElement(LumoUpdater::UpdatesInfoWriter &updates, const QString &metaDir,
    const QString &dataDir, const PackageInfo &info)
{
    // The directory has to exist before the copy steps further down put files into it.
    if (!QDir().mkpath(QString::fromLatin1("%1/%2").arg(metaDir, info.name)))
        throw Tessel::Error(QString::fromLatin1("Cannot create directory \"%1\".").arg(info.name));

    const QString packageXml = QString::fromLatin1("%1/meta/package.xml").arg(info.directory);
    qDebug() << "Copy meta data for package" << info.name << "using" << packageXml;
    QFile file(packageXml);
    Tessel::openForRead(&file);
    QDomDocument packageDoc;
    QString error;
    int errorLine = 0;
    int errorColumn = 0;
    if (!packageDoc.setContent(&file, &error, &errorLine, &errorColumn)) {
        throw Tessel::Error(QString::fromLatin1("Cannot parse \"%1\": line: %2, column: %3: %4 (%5)")
            .arg(native(packageXml), QString::number(errorLine), QString::number(errorColumn),
                error, info.name));
    }

    QDomDocument doc = updates.document();
    QDomElement update = doc.createElement(QStringLiteral("PackageUpdate"));
    update.appendChild(textElement(doc, QStringLiteral("Name"), info.name));

    // Name is set from the package directory's name above, and the others have steps of their own
    // below. The loop copies only text and attributes, which would lose the child elements of
    // Licenses and Operations.
    static const QStringList notCopied = { QStringLiteral("UserInterfaces"),
        QStringLiteral("Translations"), QStringLiteral("Licenses"), QStringLiteral("Name"),
        QStringLiteral("Operations") };
    const QDomElement package = packageDoc.firstChildElement(QStringLiteral("Package"));
    const QDomNodeList children = package.childNodes();
    bool foundDefault = false;
    bool foundVirtual = false;
    bool foundCheckable = false;
    bool foundDisplayName = false;
    bool foundDownloadableArchives = false;
    QDomElement releaseDate;
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode node = children.at(i);
        const QString tag = node.nodeName();
        // Only the presence of a tag counts, not its text: a Default of "false" next to Virtual
        // still ends in the exception below.
        foundDefault |= tag == QLatin1String("Default");
        foundVirtual |= tag == QLatin1String("Virtual");
        foundCheckable |= tag == QLatin1String("Checkable");
        foundDisplayName |= tag == QLatin1String("DisplayName");
        foundDownloadableArchives |= tag == QLatin1String("DownloadableArchives");
        if (!node.isElement() || notCopied.contains(tag))
            continue;

        QDomElement copy = textElement(doc, tag, node.toElement().text());
        const QDomNamedNodeMap attributes = node.attributes();
        for (int j = 0; j < attributes.count(); ++j) {
            const QDomAttr attribute = attributes.item(j).toAttr();
            copy.setAttribute(attribute.name(), attribute.value());
        }
        update.appendChild(copy);
        // The handle refers to the node already appended to update, so filling in a missing date
        // below changes the output directly.
        if (tag == QLatin1String("ReleaseDate"))
            releaseDate = copy;
    }

    if (foundDefault && foundVirtual) {
        throw Tessel::Error(QString::fromLatin1("Error: <Default> and <Virtual> elements are "
            "mutually exclusive in file \"%1\".").arg(native(packageXml)));
    }
    if (foundDefault && foundCheckable) {
        throw Tessel::Error(QString::fromLatin1("Error: <Default> and <Checkable>elements are "
            "mutually exclusive in file \"%1\".").arg(native(packageXml)));
    }

    if (!foundDisplayName) {
        qWarning() << "No DisplayName tag found at" << info.name << ", using component Name instead.";
        update.appendChild(textElement(doc, QStringLiteral("DisplayName"), info.name));
    }
    // The installer refuses a package without a release date; the scan has
    // already accepted today's date for it.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    if (releaseDate.isNull())
        update.appendChild(textElement(doc, QStringLiteral("ReleaseDate"), today));
    else if (releaseDate.text().isEmpty())
        releaseDate.appendChild(doc.createTextNode(today));

    const Sizes sizes = packageSizes(dataDir, info.name);
    QDomElement updateFile = doc.createElement(QStringLiteral("UpdateFile"));
    // The installer can use these totals before it downloads anything; the OS value is the same
    // for all packages.
    updateFile.setAttribute(QStringLiteral("UncompressedSize"), QString::number(sizes.uncompressed));
    updateFile.setAttribute(QStringLiteral("CompressedSize"), QString::number(sizes.compressed));
    updateFile.setAttribute(QStringLiteral("OS"), QStringLiteral("Any"));
    update.appendChild(updateFile);

    if (info.writeContentSha1)
        update.appendChild(textElement(doc, QStringLiteral("ContentSha1"), info.contentSha1));

    // The steps below still add children through update. This relies on the handle pointing to the
    // node that went into the document.
    updates.appendPackageUpdate(update);

    copyScriptFiles(children, info, foundDownloadableArchives, metaDir);

    // Without a DownloadableArchives tag the list is made from the archives found for the package.
    // An existing tag was copied by the loop above and stays as written.
    if (!foundDownloadableArchives && !info.archiveFiles.isEmpty()) {
        QStringList names;
        for (const QString &archive : info.archiveFiles) {
            // The archive files carry the version in front, and the list names them without it:
            // with version 1.0.2, "1.0.2data.7z" becomes "data.7z". The cut goes by length alone,
            // so each file name must really begin with the version. Checksum files are not listed.
            if (!archive.endsWith(QLatin1String(".sha1"), Qt::CaseInsensitive))
                names.append(QFileInfo(archive).fileName().mid(info.version.size()));
        }
        update.appendChild(textElement(doc, QStringLiteral("DownloadableArchives"),
            names.join(QLatin1Char(','))));
    }

    const QStringList forms = copyFilesFromNode(QStringLiteral("UserInterfaces"),
        QStringLiteral("UserInterface"), QString(), QStringLiteral("user interface"), package,
        info, metaDir);
    if (!forms.isEmpty()) {
        update.appendChild(textElement(doc, QStringLiteral("UserInterfaces"),
            forms.join(QLatin1Char(','))));
    }

    // Stays empty with --ignore-translations, and then no localized licences are looked for below
    // either.
    QStringList translations;
    if (!hasProgramArgument(QStringLiteral("--ignore-translations"))) {
        translations = copyFilesFromNode(QStringLiteral("Translations"),
            QStringLiteral("Translation"), QString(), QStringLiteral("translation"), package,
            info, metaDir);
        if (!translations.isEmpty()) {
            update.appendChild(textElement(doc, QStringLiteral("Translations"),
                translations.join(QLatin1Char(','))));
        }
    }

    const QStringList licenses = copyFilesFromNode(QStringLiteral("Licenses"),
        QStringLiteral("License"), QStringLiteral("file"), QStringLiteral("license"), package,
        info, metaDir);
    if (!licenses.isEmpty()) {
        for (const QString &translation : std::as_const(translations)) {
            for (const QString &license : licenses) {
                const QFileInfo licenseInfo(license);
                // For the licence "license.txt" and the translation "de.qm" this gives
                // "license_de.txt". The arguments fill the placeholders in ascending order, so
                // starting at %2 is fine.
                const QString localized = QString::fromLatin1("%2_%3.%4").arg(licenseInfo.baseName(),
                    QFileInfo(translation).baseName(), licenseInfo.completeSuffix());
                // Localized licences are optional.
                QFile::copy(QString::fromLatin1("%1/meta/%2").arg(info.directory, localized),
                    QString::fromLatin1("%1/%2/%3").arg(metaDir, info.name, localized));
            }
        }
        // The node belongs to the package's own document and must be imported before it can be
        // appended here; true brings its children along. This keeps the attributes of the single
        // licences, which a list of names would lose.
        update.appendChild(doc.importNode(package.firstChildElement(QStringLiteral("Licenses")),
            true));
    }

    // Operations are nested, so they are imported as a subtree and not flattened to text.
    const QDomElement operations = package.firstChildElement(QStringLiteral("Operations"));
    if (!operations.isNull())
        update.appendChild(doc.importNode(operations, true));
}

} // namespace

// packages may mix both sources. The application name and version only matter when dataDir has no
// readable Updates.xml, since an existing one keeps its own header.
void copyMetaData(const QString &outputDir, const QString &dataDir, const PackageInfoVector &packages,
    const QString &applicationName, const QString &applicationVersion,
    const QStringList &uniteMetaArchives)
{
    const QString metaDir = makePathAbsolute(outputDir);
    if (!QFileInfo::exists(metaDir))
        Tessel::mkpath(metaDir);

    LumoUpdater::UpdatesInfoWriter updates;
    if (updates.read(QString::fromLatin1("%1/Updates.xml").arg(makePathAbsolute(dataDir)))) {
        QStringList names;
        for (const PackageInfo &info : packages)
            names.append(info.name);
        // The loop below adds a new element for each of these packages; the old ones have to go
        // first, or a package would be listed twice. Entries of packages not in the list stay.
        updates.removePackageUpdates(names);
    } else {
        updates.create(applicationName, applicationVersion);
    }

    for (const PackageInfo &info : packages) {
        // Neither a metadata archive nor a stored element means that the package comes from a
        // package directory, and its element must be built from package.xml.
        if (info.metaArchive.isEmpty() && info.updateElementXml.isEmpty()) {
            appendPackageDirectoryElement(updates, metaDir, dataDir, info);
            continue;
        }
        if (!info.metaArchive.isEmpty())
            extractArchive(info.metaArchive, metaDir);
        else
            copyRepositoryPackageFiles(info, metaDir);

        QDomDocument element;
        // Packages from a repository keep the element they had there. It must be present even if
        // the metadata came as an archive, because text that cannot be parsed ends the whole run.
        if (!element.setContent(info.updateElementXml)) {
            throw Tessel::Error(QString::fromLatin1("Cannot restore \"PackageUpdate\" description "
                "for node %1").arg(info.name));
        }
        updates.appendPackageUpdate(element.documentElement());
    }

    // Unified archives hold the directories of several packages, so they are unpacked straight
    // into metaDir. Their names are taken relative to dataDir.
    for (const QString &archive : uniteMetaArchives)
        extractArchive(QDir(dataDir).absoluteFilePath(archive), metaDir);

    updates.write(QString::fromLatin1("%1/Updates.xml").arg(metaDir));
}

} // namespace TesselTools
