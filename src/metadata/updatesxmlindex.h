#ifndef TESSEL_UPDATESXMLINDEX_H
#define TESSEL_UPDATESXMLINDEX_H

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtXml/QDomDocument>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Tessel {

// The names of a package's meta elements, in the order they are checked.
extern const QStringList scMetaElements;

// What the metadata job and its cache need of an Updates.xml, read in one streaming pass
// through the reader the component loader uses too (LumoUpdater::UpdatesXmlReader): memory
// grows with the packages listed, never with the document's tree, and nesting is bounded.
// Values follow the document's element texts (all text below an element).
class UpdatesXmlIndex
{
public:
    struct Package
    {
        QString name;
        QString version;
        QString sha1;
        bool hasMeta = false;
        // For each meta element present (by name, first occurrence), the files it names.
        QList<QPair<QString, QStringList>> metaFiles;
    };

    // False with errorString set for a broken document or one nested too deeply.
    bool read(QIODevice *device);
    QString errorString() const { return m_errorString; }

    // The root's first Checksum, SHA1 and MetadataName children.
    bool checksumTested() const { return m_checksumTested; }
    bool hasArchiveChecksum() const { return m_hasSha1; }
    QString archiveChecksum() const { return m_sha1; }
    bool hasMetadataName() const { return m_hasMetadataName; }
    QString metadataName() const { return m_metadataName; }

    const QList<Package> &packages() const { return m_packages; }

    // The root's first RepositoryUpdate with its Repository children and their attributes,
    // as a small document of its own ("Updates" root); empty without one.
    bool hasRepositoryUpdates() const { return m_hasRepositoryUpdate; }
    QDomDocument repositoryUpdates() const { return m_repositoryUpdates; }

private:
    bool m_checksumTested = true;
    bool m_hasSha1 = false;
    bool m_hasMetadataName = false;
    bool m_hasRepositoryUpdate = false;
    QString m_sha1;
    QString m_metadataName;
    QList<Package> m_packages;
    QDomDocument m_repositoryUpdates;
    QString m_errorString;
};

} // namespace Tessel

#endif // TESSEL_UPDATESXMLINDEX_H
