#ifndef TESSEL_BINARYFORMATENGINE_H
#define TESSEL_BINARYFORMATENGINE_H

#include "binaryformat.h"

#include <QtCore/private/qabstractfileengine_p.h>

namespace Tessel {

// Serves one installer:// path: the root (lists the collections), a
// collection (a directory listing its resources) or one resource (a file).
class BinaryFormatEngine : public QAbstractFileEngine
{
    Q_DISABLE_COPY(BinaryFormatEngine)

public:
    BinaryFormatEngine(const QMap<QByteArray, ResourceCollection> &collections,
        const QString &fileName);
    ~BinaryFormatEngine() override;

    void setFileName(const QString &fileName) override;

    bool open(QIODevice::OpenMode mode,
        std::optional<QFile::Permissions> permissions = std::nullopt) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 position) override;
    qint64 read(char *data, qint64 maxSize) override;
    bool copy(const QString &newName) override;

    QStringList entryList(QDir::Filters filters, const QStringList &nameFilters) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;

    Iterator *beginEntryList(QDir::Filters filters, const QStringList &nameFilters) override;

    // Splits installer://<collection>/<resource>: the 12 characters of the
    // scheme, trailing slashes and every part behind the second are dropped.
    static void splitPath(const QString &path, QByteArray *collection, QByteArray *resource);

private:
    QString m_fileName;
    ResourceCollection m_collection;
    QSharedPointer<Resource> m_resource;
    QMap<QByteArray, ResourceCollection> m_collections;
};

} // namespace Tessel

#endif // TESSEL_BINARYFORMATENGINE_H
