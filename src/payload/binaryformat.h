#ifndef TESSEL_BINARYFORMAT_H
#define TESSEL_BINARYFORMAT_H

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QHash>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

#include <optional>

// A half-open interval [start, end) of positions. Held as start and end in
// memory; every file format stores it as start and length.
template <typename T>
class Range
{
public:
    Range() = default;

    static Range fromStartAndEnd(T start, T end) { return Range(start, end); }
    static Range fromStartAndLength(T start, T length) { return Range(start, start + length); }

    T start() const { return m_start; }
    T end() const { return m_end; }
    T length() const { return m_end - m_start; }

    Range moved(T offset) const { return Range(m_start + offset, m_end + offset); }

    bool operator==(const Range &other) const
    {
        return m_start == other.m_start && m_end == other.m_end;
    }
    bool operator!=(const Range &other) const { return !(*this == other); }

private:
    Range(T start, T end)
        : m_start(start)
        , m_end(end)
    {}

    T m_start = 0;
    T m_end = 0;
};

namespace Tessel {

qint64 retrieveInt64(QFileDevice *in);
void appendInt64(QFileDevice *out, qint64 value);

Range<qint64> retrieveInt64Range(QFileDevice *in);
void appendInt64Range(QFileDevice *out, const Range<qint64> &range);

QByteArray retrieveByteArray(QFileDevice *in);
void appendByteArray(QFileDevice *out, const QByteArray &bytes);

QString retrieveString(QFileDevice *in);
void appendString(QFileDevice *out, const QString &text);

QByteArray retrieveData(QFileDevice *in, qint64 size);
qint64 appendData(QFileDevice *out, QFileDevice *in, qint64 size);

qint64 blockingRead(QFileDevice *in, char *buffer, qint64 size);
qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 size);
qint64 blockingWrite(QFileDevice *out, const QByteArray &bytes);
qint64 blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size);

void openForRead(QFileDevice *device);
void openForWrite(QFileDevice *device);
void openForAppend(QFileDevice *device);

// A named, read-only device over a whole file or one range of it. The file is
// opened by name when the resource is opened, independently of other handles.
class Resource : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Resource)

public:
    explicit Resource(const QString &fileName);
    Resource(const QString &fileName, const QByteArray &name);
    Resource(const QString &fileName, const Range<qint64> &segment);
    ~Resource() override;

    bool open(std::optional<QFile::Permissions> permissions = std::nullopt);
    bool open(QIODevice::OpenMode mode) override;
    void close() override;

    qint64 size() const override;
    bool seek(qint64 position) override;

    QByteArray name() const { return m_name; }
    void setName(const QByteArray &name) { m_name = name; }

    QString fileName() const { return m_file.fileName(); }
    Range<qint64> segment() const { return m_segment; }

    static void copyData(Resource *resource, QFileDevice *out);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    qint64 readFile(qint64 position, char *data, qint64 size);

    QFile m_file;
    QByteArray m_name;
    Range<qint64> m_segment;
    // Bytes [start, start + length) of the resource, read ahead for small reads.
    QByteArray m_readAhead;
    qint64 m_readAheadStart = 0;
    qint64 m_readAheadLength = 0;
};

class ResourceCollection
{
public:
    ResourceCollection();
    explicit ResourceCollection(const QByteArray &name);

    QByteArray name() const { return m_name; }
    void setName(const QByteArray &name) { m_name = name; }

    QList<QSharedPointer<Resource>> resources() const { return m_resources; }
    QSharedPointer<Resource> resourceByName(const QByteArray &name) const;

    void appendResource(const QSharedPointer<Resource> &resource);
    void appendResources(const QList<QSharedPointer<Resource>> &resources);

private:
    QByteArray m_name;
    QList<QSharedPointer<Resource>> m_resources;
    // Position of the first resource of each name, so that opening one of
    // many resources is not a walk over all of them.
    QHash<QByteArray, qsizetype> m_firstByName;
};

class ResourceCollectionManager
{
public:
    void insertCollection(const ResourceCollection &collection);
    ResourceCollection collectionByName(const QByteArray &name) const;
    void removeCollection(const QByteArray &name);
    void clear();
    int collectionCount() const;
    QList<ResourceCollection> collections() const;

    void read(QFileDevice *device, qint64 base);
    Range<qint64> write(QFileDevice *device, qint64 base) const;

private:
    // Ordered by name, so that writing the same collections always gives the
    // same bytes.
    QMap<QByteArray, ResourceCollection> m_collections;
};

} // namespace Tessel

#endif // TESSEL_BINARYFORMAT_H
