#include "metadata.h"

#include "globals.h"
#include "metadatajob.h"
#include "pathutils.h"
#include "utils.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>

namespace Tessel {

const QStringList scMetaElements = { QLatin1String("Script"), QLatin1String("Licenses"),
    QLatin1String("UserInterfaces"), QLatin1String("Translations") };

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

bool verifyFileIntegrityFromElement(const QDomElement &element, const QString &childName,
    const QString &attribute, const QString &metaDirectory)
{
    const QDomNodeList children = element.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode child = children.at(i);
        if (child.nodeName() != childName)
            continue;
        const QString fileName = attribute.isEmpty() ? child.toElement().text()
                                                     : child.toElement().attribute(attribute);
        if (fileName.isEmpty())
            continue;
        // A name from the repository: it may only name a file of the meta directory.
        if (!isPlainPathSegment(fileName)) {
            qCWarning(lcInstallerInstallLog) << "Invalid meta file name" << fileName;
            return false;
        }

        QFile file(QFileInfo(metaDirectory + QLatin1Char('/') + fileName).absoluteFilePath());
        if (!openForReading(&file))
            return false;
        const QByteArray hash = calculateHash(&file, QCryptographicHash::Sha1).toHex();
        if (hash.isEmpty() || !QFileInfo::exists(metaDirectory + QLatin1Char('/')
                + QString::fromLatin1(hash) + QLatin1String(".sha1"))) {
            qCWarning(lcInstallerInstallLog) << "Unexpected checksum for file" << file.fileName();
            return false;
        }
    }
    return true;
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
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray hash = calculateHash(&file, QCryptographicHash::Sha1).toHex();
    m_checksum = hash;
    return m_checksum;
}

void Metadata::setChecksum(const QByteArray &checksum)
{
    m_checksum = checksum;
}

QDomDocument Metadata::updatesDocument() const
{
    QFile file(updatesXmlPath());
    QDomDocument document;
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

bool Metadata::verifyMetaFiles(QFile *updatesFile) const
{
    QDomDocument document;
    if (!parseDocument(updatesFile, &document))
        return false;

    const QDomNodeList packages = document.documentElement().childNodes();
    for (int i = 0; i < packages.count(); ++i) {
        const QDomElement package = packages.at(i).toElement();
        if (package.isNull() || package.tagName() != QLatin1String("PackageUpdate"))
            continue;

        QString name;
        QString version;
        QString sha1;
        if (!MetadataJob::parsePackageUpdate(package.childNodes(), name, version, sha1, true, true))
            continue;
        // The package name names the package's directory in the item.
        if (!isPlainPathSegment(name)) {
            qCWarning(lcInstallerInstallLog) << "Invalid package name" << name;
            return false;
        }
        const QString metaDirectory = path() + QLatin1Char('/') + name + QLatin1Char('/');

        for (const QString &metaElement : scMetaElements) {
            const QDomElement element = package.firstChildElement(metaElement);
            if (element.isNull())
                continue;
            bool verified;
            if (metaElement == QLatin1String("Script")) {
                verified = verifyFileIntegrityFromElement(package, metaElement, QString(), metaDirectory);
            } else if (metaElement == QLatin1String("Licenses")) {
                verified = verifyFileIntegrityFromElement(element, QLatin1String("License"),
                    QLatin1String("file"), metaDirectory);
            } else if (metaElement == QLatin1String("UserInterfaces")) {
                verified = verifyFileIntegrityFromElement(element, QLatin1String("UserInterface"),
                    QString(), metaDirectory);
            } else {
                verified = verifyFileIntegrityFromElement(element, QLatin1String("Translation"),
                    QString(), metaDirectory);
            }
            if (!verified)
                return false;
        }
    }
    return true;
}

bool Metadata::isActive() const
{
    return m_repository.isValid();
}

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
    while (stream.readLineInto(&line)) {
        if (line.simplified().contains(QLatin1String("<RepositoryUpdate>")))
            return true;
    }
    return false;
}

bool Metadata::isValidChecksum(const QByteArray &checksum)
{
    if (checksum.size() != 40)
        return false;
    for (const char c : checksum) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace Tessel
