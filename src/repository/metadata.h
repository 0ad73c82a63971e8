#ifndef TESSEL_METADATA_H
#define TESSEL_METADATA_H

#include "cacheableitem.h"
#include "repository.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtXml/QDomDocument>

QT_BEGIN_NAMESPACE
class QFile;
class QUrl;
QT_END_NAMESPACE

namespace Tessel {

// Checks the files that the element's children named childName name (by
// their attribute, or by their text when attribute is empty): each must
// lie in metaDirectory and have a marker "<sha1 of the content>.sha1" beside it.
bool verifyFileIntegrityFromElement(const QDomElement &element, const QString &childName,
    const QString &attribute, const QString &metaDirectory);

// The fetched metadata of one repository: Updates.xml, the unpacked meta
// files of its packages with a checksum marker beside each, and
// repository.txt naming the repository's URL path.
class Metadata : public CacheableItem
{
public:
    Metadata() = default;
    explicit Metadata(const QString &path);
    ~Metadata() override = default;

    QByteArray checksum() const override;
    void setChecksum(const QByteArray &checksum);

    QDomDocument updatesDocument() const;
    // The description's RepositoryUpdate element alone, read in one streaming pass.
    QDomDocument repositoryUpdates() const;

    bool isValid() const override;
    bool verifyMetaFiles(QFile *updatesFile) const;
    // Checksums (hex SHA-1 by clean absolute path) computed while this item's meta
    // archives were extracted: the check trusts them instead of reading those files
    // again. Moving the item makes them void.
    void addExtractedChecksums(const QHash<QString, QByteArray> &checksums);
    void setPath(const QString &path) override;

    bool isActive() const override;
    bool obsoletes(CacheableItem *other) override;
    QStringList obsoletingKeys() const override;
    QStringList obsoletableKeys() const override;

    // Not synchronised: the cache asks each item from one thread at a time.
    QString persistentRepositoryPath() const;
    void setPersistentRepositoryPath(const QUrl &url);

    Repository repository() const { return m_repository; }
    void setRepository(const Repository &repository) { m_repository = repository; }

    bool isAvailableFromDefaultRepository() const { return m_availableFromDefaultRepository; }
    void setAvailableFromDefaultRepository(bool available) { m_availableFromDefaultRepository = available; }

    bool containsRepositoryUpdates() const;

    // Metadata items are named by the 40 hexadecimal digits of a SHA-1.
    static bool isValidChecksum(const QByteArray &checksum);

private:
    QString updatesXmlPath() const;
    QString repositoryTxtPath() const;

    Repository m_repository;
    mutable QString m_persistentRepositoryPath;
    mutable QByteArray m_checksum;
    QHash<QString, QByteArray> m_extractedChecksums;
    bool m_availableFromDefaultRepository = false;
};

} // namespace Tessel

#endif // TESSEL_METADATA_H
