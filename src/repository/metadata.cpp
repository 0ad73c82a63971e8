/*
 * Reads and checks one repository's metadata on disk, and decides which cached items replace
 * which. isValid() streams the package list from Updates.xml and looks beside each named meta file
 * for a marker bearing the SHA-1 of its content. Checksums handed over after an extraction spare a
 * second read of those files. The item's own checksum and its repository path are worked out on
 * first use and kept in mutable members, so const calls change state. An item with a valid
 * repository is active, and an active item can replace an inactive one that shares its path.
 */
#include "metadata.h"

#include "globals.h"
#include "metadatajob.h"
#include "pathutils.h"
#include "updatesxmlindex.h"
#include "utils.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>

namespace Tessel {

namespace {

bool parseDocument(QFile *file, QDomDocument *document)
{
    QString error;
    if (!document->setContent(file, &error)) {
        qCWarning(lcInstallerInstallLog) << "Cannot set document content:" << error;
        return false;
    }
    return true;
}

bool openForReading(QFile *file)
{
    if (file->open(QIODevice::ReadOnly))
        return true;
    qCWarning(lcInstallerInstallLog) << "Cannot open" << file->fileName() << "for reading:"
        << file->errorString();
    return false;
}

} // namespace

// Each named file must lie in metaDirectory and have its checksum marker beside it.
// A file in known was hashed when it was extracted; the others are read.
static bool verifyFileIntegrity(const QStringList &fileNames, const QString &metaDirectory,
    const QHash<QString, QByteArray> &known = {})
{
    for (const QString &fileName : fileNames) {
        if (fileName.isEmpty())
            continue;
        // A name from the repository: it may only name a file of the meta directory.
        if (!isPlainPathSegment(fileName)) {
            qCWarning(lcInstallerInstallLog) << "Invalid meta file name" << fileName;
            return false;
        }

        QFile file(QFileInfo(metaDirectory + QLatin1Char('/') + fileName).absoluteFilePath());
        // The table is keyed by clean paths, so the doubled slash that callers cause must go
        // first: "/c/ab/pkg//en.qm" is looked up as "/c/ab/pkg/en.qm". A missing key gives an
        // empty hash, which leads to reading the file.
        QByteArray hash = known.value(QDir::cleanPath(file.fileName()));
        if (hash.isEmpty()) {
            if (!openForReading(&file))
                return false;
            hash = calculateHash(&file, QCryptographicHash::Sha1).toHex();
        }
        // The marker's name is the content's hash, so a changed file looks for a marker that was
        // not written for it. An empty hash means that hashing gave no result, and is refused as
        // well.
        if (hash.isEmpty() || !QFileInfo::exists(metaDirectory + QLatin1Char('/')
                + QString::fromLatin1(hash) + QLatin1String(".sha1"))) {
            qCWarning(lcInstallerInstallLog) << "Unexpected checksum for file" << file.fileName();
            return false;
        }
    }
    return true;
}

bool verifyFileIntegrityFromElement(const QDomElement &element, const QString &childName,
    const QString &attribute, const QString &metaDirectory)
{
    QStringList fileNames;
    const QDomNodeList children = element.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode child = children.at(i);
        if (child.nodeName() != childName)
            continue;
        fileNames.append(attribute.isEmpty() ? child.toElement().text()
                                             : child.toElement().attribute(attribute));
    }
    // No known checksums are passed, so each file is opened and hashed here.
    return verifyFileIntegrity(fileNames, metaDirectory);
}

Metadata::Metadata(const QString &path)
    : CacheableItem(path)
{
}

QString Metadata::updatesXmlPath() const
{
    return path() + QLatin1String("/Updates.xml");
}

QString Metadata::repositoryTxtPath() const
{
    return path() + QLatin1String("/repository.txt");
}

QByteArray Metadata::checksum() const
{
    if (!m_checksum.isEmpty())
        return m_checksum;
    QFile file(updatesXmlPath());
    // A failed open leaves the member empty, so the next call tries the file again.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray hash = calculateHash(&file, QCryptographicHash::Sha1).toHex();
    m_checksum = hash;
    return m_checksum;
}

void Metadata::setChecksum(const QByteArray &checksum)
{
    // Replaces the kept value without looking at Updates.xml; checksum() then returns this one
    // unless it is empty.
    m_checksum = checksum;
}

void Metadata::addExtractedChecksums(const QHash<QString, QByteArray> &checksums)
{
    m_extractedChecksums.insert(checksums);
}

void Metadata::setPath(const QString &path)
{
    m_extractedChecksums.clear();
    CacheableItem::setPath(path);
}

QDomDocument Metadata::updatesDocument() const
{
    QFile file(updatesXmlPath());
    QDomDocument document;
    // Parsing runs only after a successful open. Either failure ends in a null document, which
    // callers have to test for.
    if (!openForReading(&file) || !parseDocument(&file, &document))
        return QDomDocument();
    return document;
}

bool Metadata::isValid() const
{
    QFile file(updatesXmlPath());
    if (!openForReading(&file))
        return false;
    return verifyMetaFiles(&file);
}

// The caller passes a file already open for reading, as isValid() does. The first bad name or
// checksum ends the check, and a description without meta packages passes.
bool Metadata::verifyMetaFiles(QFile *updatesFile) const
{
    UpdatesXmlIndex index;
    if (!index.read(updatesFile)) {
        qCWarning(lcInstallerInstallLog) << "Cannot set document content:" << index.errorString();
        return false;
    }

    for (const UpdatesXmlIndex::Package &package : index.packages()) {
        if (!package.hasMeta)
            continue;
        // The package name names the package's directory in the item.
        if (!isPlainPathSegment(package.name)) {
            qCWarning(lcInstallerInstallLog) << "Invalid package name" << package.name;
            return false;
        }
        const QString metaDirectory = path() + QLatin1Char('/') + package.name + QLatin1Char('/');
        // The index keeps the meta elements' files only.
        for (const auto &entry : package.metaFiles) {
            if (!verifyFileIntegrity(entry.second, metaDirectory, m_extractedChecksums))
                return false;
        }
    }
    return true;
}

QDomDocument Metadata::repositoryUpdates() const
{
    QFile file(updatesXmlPath());
    UpdatesXmlIndex index;
    if (!openForReading(&file))
        return QDomDocument();
    if (!index.read(&file)) {
        qCWarning(lcInstallerInstallLog) << "Cannot set document content:" << index.errorString();
        return QDomDocument();
    }
    return index.repositoryUpdates();
}

bool Metadata::isActive() const
{
    return m_repository.isValid();
}

// The keys carry the activity rule: an inactive item offers no obsoleting keys and an active one
// no obsoletable keys, so only an active item replaces an inactive one. For example, an active
// item at "/repo/a" obsoletes an inactive one whose repository.txt says "/repo/a". A null or
// foreign item fails the cast and is left alone.
bool Metadata::obsoletes(CacheableItem *other)
{
    if (!dynamic_cast<Metadata *>(other))
        return false;
    const QStringList obsoletable = other->obsoletableKeys();
    for (const QString &key : obsoletingKeys()) {
        if (obsoletable.contains(key))
            return true;
    }
    return false;
}

QStringList Metadata::obsoletingKeys() const
{
    if (!isActive())
        return {};
    // Both the recorded path and the current URL's path count, since they differ until
    // setPersistentRepositoryPath() has recorded the current one.
    return { persistentRepositoryPath(), m_repository.url().path(QUrl::FullyEncoded) };
}

QStringList Metadata::obsoletableKeys() const
{
    if (isActive())
        return {};
    return { persistentRepositoryPath() };
}

QString Metadata::persistentRepositoryPath() const
{
    if (!m_persistentRepositoryPath.isEmpty())
        return m_persistentRepositoryPath;
    QFile file(repositoryTxtPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcDeveloperBuild) << "Cannot open" << file.fileName() << "for reading:"
            << file.errorString();
        return QString();
    }
    m_persistentRepositoryPath = QString::fromLatin1(file.readAll()).trimmed();
    return m_persistentRepositoryPath;
}

void Metadata::setPersistentRepositoryPath(const QUrl &url)
{
    const QString newPath = url.path(QUrl::FullyEncoded).trimmed();
    if (newPath == m_persistentRepositoryPath)
        return;
    QFile file(repositoryTxtPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open" << file.fileName() << "for writing:"
            << file.errorString();
        return;
    }
    const QByteArray data = newPath.toUtf8();
    // Writes are buffered, so a full disk may show up only at the flush. The member is set after
    // both succeed; otherwise the comparison above would skip the next attempt.
    if (file.write(data) != data.size() || !file.flush()) {
        qCWarning(lcInstallerInstallLog) << "Cannot write" << file.fileName() << ":"
            << file.errorString();
        return;
    }
    m_persistentRepositoryPath = newPath;
}

bool Metadata::containsRepositoryUpdates() const
{
    QFile file(updatesXmlPath());
    if (!openForReading(&file))
        return false;
    QTextStream stream(&file);
    QString line;
    // A text scan that stops at the first hit instead of parsing the document. It matches the bare
    // tag within one line.
    while (stream.readLineInto(&line)) {
        if (line.simplified().contains(QLatin1String("<RepositoryUpdate>")))
            return true;
    }
    return false;
}

bool Metadata::isValidChecksum(const QByteArray &checksum)
{
    // A SHA-1 has 20 bytes, written as two digits each. Both letter cases are accepted.
    if (checksum.size() != 40)
        return false;
    for (const char c : checksum) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace Tessel
