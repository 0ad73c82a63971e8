/*
 * Packs the per-package metadata directories of a repository into 7z archives and records their
 * SHA-1 sums in Updates.xml. compressMetaDirectories drives the work: unifyMetadata makes one
 * archive of all directories, splitMetadata one archive per directory, and either or both can be
 * asked for. Both edit the same DOM tree, which is written back once at the end. Unifying has to
 * come first, because splitting replaces the contents of the directories by the archives.
 * existingUniteMeta7z serves a later update, as it finds the unified archive that a repository
 * already names.
 */
#include "repositorygen.h"

#include "archivebatch.h"
#include "archivefactory.h"
#include "binaryformat.h"
#include "errors.h"
#include "fileutils.h"
#include "pathutils.h"
#include "repositorygenhelpers.h"
#include "updatesinfowriter.h"
#include "utils.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMultiHash>
#include <QtCore/QTemporaryDir>

#include <algorithm>

#include <memory>

namespace TesselTools {

namespace {

using Tessel::native;

QStringList subdirectoryNames(const QString &path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

bool hasName(const QDomElement &element, const QString &name)
{
    const QDomElement nameElement = element.firstChildElement(QStringLiteral("Name"));
    return !nameElement.isNull() && nameElement.text() == name;
}

// Leaves the element with the given sum in its first SHA1 child. An equal sum is kept untouched, a
// different or empty one is replaced in its place, and a missing one is appended.
void writeSha1(QDomDocument &doc, QDomElement &element, const QString &hex)
{
    QDomElement old = element.firstChildElement(QStringLiteral("SHA1"));
    if (!old.isNull() && old.hasChildNodes()) {
        if (old.firstChild().nodeValue() == hex) {
            qDebug() << "- keeping the existing sha1sum" << hex;
            return;
        }
        qDebug() << "- clearing the old sha1sum" << hex;
        old.removeChild(old.firstChild());
    }
    QDomElement sha1 = doc.createElement(QStringLiteral("SHA1"));
    sha1.appendChild(doc.createTextNode(hex));
    if (old.isNull())
        element.appendChild(sha1);
    else
        element.replaceChild(sha1, old);
    qDebug() << "- writing the sha1sum" << hex;
}

} // namespace

void compressMetaDirectories(const QString &metaDir, const QString &existingUnifyMetadata,
    const QHash<QString, QString> &versionMapping, bool createSplitMetadata,
    bool createUnifiedMetadata)
{
    const QString updatesPath = QDir(metaDir).absoluteFilePath(QStringLiteral("Updates.xml"));
    LumoUpdater::UpdatesInfoWriter updates;
    // A failed read is only logged; the work goes on with whatever document the writer then holds.
    if (!updates.read(updatesPath))
        qDebug() << "Cannot find Updates.xml";
    // QDomDocument copies share their nodes. The helpers below take the document by value and
    // still change this tree, and the final write relies on it being the writer's own.
    QDomDocument doc = updates.document();

    const QStringList names = subdirectoryNames(metaDir);
    QStringList unified;
    if (createUnifiedMetadata)
        unified = unifyMetadata(metaDir, existingUnifyMetadata, doc);

    // With both kinds requested, splitMetadata clears the directories itself. With only the
    // unified archive they are cleared here, since their contents are now inside it. If neither is
    // requested, the directories stay as they are.
    if (createSplitMetadata) {
        splitMetadata(names, metaDir, doc, versionMapping);
    } else if (createUnifiedMetadata) {
        // The list may also name directories carried over from the older archive. Those lay in a
        // temporary directory that went away when unifyMetadata returned.
        for (const QString &directory : std::as_const(unified))
            Tessel::removeFiles(directory, true);
    }
    updates.write(updatesPath);
}

// Returns the absolute paths of the directories it packed. An older unified archive, if given,
// supplies the packages that metaDir lacks, so a partial update does not drop them from the new
// archive.
QStringList unifyMetadata(const QString &metaDir, const QString &existingUnifyMetadata,
    QDomDocument doc)
{
    const QDir dir(metaDir);
    const QStringList ownNames = subdirectoryNames(metaDir);
    QStringList directories;
    for (const QString &name : ownNames)
        directories.append(dir.absoluteFilePath(name));

    // Must live until createArchive has run, because the directories list may hold paths inside
    // it.
    QTemporaryDir existing;
    if (!existing.isValid()) {
        throw Tessel::Error(QString::fromLatin1("Cannot create temporary directory: %1")
            .arg(existing.errorString()));
    }
    if (!existingUnifyMetadata.isEmpty()) {
        std::unique_ptr<Tessel::AbstractArchive> archive(
            Tessel::ArchiveFactory::instance().create(existingUnifyMetadata));
        if (!archive) {
            throw Tessel::Error(QString::fromLatin1("Could not create handler object for archive "
                "\"%1\": \"%2\".").arg(existingUnifyMetadata, QLatin1String("QStringList "
                "TesselTools::unifyMetadata(const QString &, const QString &, QDomDocument)")));
        }
        if (!archive->open(QIODevice::ReadOnly) || !archive->extract(existing.path())) {
            throw Tessel::Error(QString::fromLatin1("Could not extract archive \"%1\": %2")
                .arg(native(existingUnifyMetadata), archive->errorString()));
        }
        const QStringList carried = QDir(existing.path()).entryList(QDir::Dirs
            | QDir::NoDotAndDotDot);
        for (const QString &name : carried) {
            // On a name clash the directory in metaDir wins and the older copy is left out.
            if (!ownNames.contains(name))
                directories.append(QDir(existing.path()).absoluteFilePath(name));
        }
    }

    // The time goes down to the minute, so two runs within one minute arrive at the same name.
    const QString archiveName = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hhmm"))
        + QLatin1String("_meta.7z");
    const QString archivePath = metaDir + QLatin1Char('/') + archiveName;
    createArchive(archivePath, directories, Tessel::AbstractArchive::Normal);

    const QByteArray digest = fileSha1(archivePath);
    // The empty name makes the call match without looking at Name children, so the sum becomes a
    // direct child of the Updates element, apart from the sums of the packages.
    writeSHA1ToNodeWithName(doc, doc.elementsByTagName(QStringLiteral("Updates")), digest, QString());
    qDebug() << "Updating the metadata node with name " << archiveName;
    // MetadataName is what existingUniteMeta7z looks up later. An old entry is replaced, so that
    // the document does not gather names of superseded archives.
    QDomElement root = doc.elementsByTagName(QStringLiteral("Updates")).at(0).toElement();
    if (!root.isNull()) {
        QDomElement name = doc.createElement(QStringLiteral("MetadataName"));
        name.appendChild(doc.createTextNode(archiveName));
        const QDomElement old = root.firstChildElement(QStringLiteral("MetadataName"));
        if (old.isNull())
            root.appendChild(name);
        else
            root.replaceChild(name, old);
    }
    return directories;
}

// Replaces the contents of each listed directory by one archive of them and writes its SHA-1 into
// the PackageUpdate elements of that name. versionMapping leads from package name to version.
void splitMetadata(const QStringList &entryList, const QString &metaDir, QDomDocument doc,
    const QHash<QString, QString> &versionMapping)
{
    // One pass over the document, not one per package.
    QMultiHash<QString, QDomElement> byName;
    // A multi-hash, because several PackageUpdate elements may carry the same name and each of
    // them gets the sum. Elements without a Name child are left out.
    const QDomNodeList elements = doc.elementsByTagName(QStringLiteral("PackageUpdate"));
    for (int i = 0; i < elements.count(); ++i) {
        const QDomElement element = elements.at(i).toElement();
        const QDomElement nameElement = element.firstChildElement(QStringLiteral("Name"));
        if (!nameElement.isNull())
            byName.insert(nameElement.text(), element);
    }
    // The archives are made and hashed on several threads, each in a directory of
    // its own (several packages may share a version, so a file name), then
    // handled in list order.
    QTemporaryDir staging(metaDir + QLatin1String("/.split-XXXXXX"));
    // Lying inside metaDir, the staged archives normally need only a rename to reach their final
    // place. The directory is deleted when the function ends, also after an exception, together
    // with archives not yet moved.
    if (!staging.isValid()) {
        throw Tessel::Error(QString::fromLatin1("Cannot create temporary directory: %1")
            .arg(staging.errorString()));
    }
    const QDir dir(metaDir);
    ArchiveBatch batch(Tessel::AbstractArchive::Normal);
    QStringList names;
    QStringList fileNames;
    for (const QString &entry : entryList) {
        QString name = entry;
        name.remove(metaDir);
        names.append(name);
        // Version 1.0.2 gives "1.0.2meta.7z"; a package missing from versionMapping gets plain
        // "meta.7z".
        fileNames.append(QString::fromLatin1(versionMapping.value(name).toLatin1())
            + QLatin1String("meta.7z"));
        // The batch count before adding serves as the directory number. It must equal the index in
        // entryList, because the loop below rebuilds the path from i and fetches the result by i.
        const QString archiveDir = staging.path() + QLatin1Char('/') + QString::number(batch.count());
        Tessel::mkpath(archiveDir);
        batch.addArchive(archiveDir + QLatin1Char('/') + fileNames.last(),
            QStringList(dir.absoluteFilePath(entry)));
    }
    batch.run();

    for (qsizetype i = 0; i < entryList.size(); ++i) {
        const ArchiveBatch::Result &result = batch.result(i);
        // Tested before the directory is cleared, so a package whose archive could not be made
        // keeps its files. Packages earlier in the list have been converted by then.
        if (!result.createError.isEmpty())
            throw Tessel::Error(result.createError);
        const QString path = dir.absoluteFilePath(entryList.at(i));
        // Only now may the sources go, as the archive has been made from them. The directory
        // itself must remain, since the archive is moved into it below.
        Tessel::removeFiles(path, true);

        const QString &name = names.at(i);
        qDebug() << "Searching sha1sum node for" << name;
        if (!result.hashError.isEmpty())
            throw Tessel::Error(result.hashError);
        const QString hex = QString::fromLatin1(result.sha1.toHex());
        QList<QDomElement> matching = byName.values(name);
        // values() lists the latest insertion first
        std::reverse(matching.begin(), matching.end());
        for (QDomElement &element : matching)
            writeSha1(doc, element, hex);
        const QString archivePath = staging.path() + QLatin1Char('/') + QString::number(i)
            + QLatin1Char('/') + fileNames.at(i);
        const QString target = path + QLatin1Char('/') + fileNames.at(i);
        if (!QFile::rename(archivePath, target)) {
            throw Tessel::Error(QString::fromLatin1("Cannot move file \"%1\" to \"%2\".")
                .arg(native(archivePath), native(target)));
        }
    }
}

// An empty nodename selects all given elements, otherwise only those whose Name child has exactly
// that text.
void writeSHA1ToNodeWithName(QDomDocument &doc, const QDomNodeList &elements,
    const QByteArray &sha1sum, const QString &nodename)
{
    if (nodename.isEmpty())
        qDebug() << "Writing sha1sum node.";
    else
        qDebug() << "Searching sha1sum node for" << nodename;
    const QString hex = QString::fromLatin1(sha1sum.toHex());

    // Writing changes the document, which makes a live node list walk it again:
    // take the elements first.
    QList<QDomElement> matching;
    for (int i = 0; i < elements.count(); ++i) {
        const QDomElement element = elements.at(i).toElement();
        if (nodename.isEmpty() || hasName(element, nodename))
            matching.append(element);
    }
    for (QDomElement &element : matching)
        writeSha1(doc, element, hex);
}

// Returns the bare file name, not a path. A repository without a readable Updates.xml or without a
// MetadataName has no unified archive and gives an empty string; a name that is recorded but has
// no matching file is an error.
QString existingUniteMeta7z(const QString &repositoryDir)
{
    LumoUpdater::UpdatesInfoWriter updates;
    if (!updates.read(repositoryDir + QLatin1String("/Updates.xml")))
        return QString();
    const QDomNodeList names = updates.document().elementsByTagName(QStringLiteral("MetadataName"));
    if (names.isEmpty())
        return QString();
    const QString name = names.at(0).toElement().text();
    const QString path = repositoryDir + QLatin1Char('/') + name;
    // The name comes from the XML and is joined to the repository path, so it has to be a single
    // path segment as well as an existing file.
    if (!Tessel::isPlainPathSegment(name) || !QFileInfo(path).isFile()) {
        throw Tessel::Error(QString::fromLatin1("Unite meta7z \"%1\" does not exist in repository "
            "\"%2\"").arg(native(path), repositoryDir));
    }
    return name;
}

} // namespace TesselTools
