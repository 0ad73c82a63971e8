/*
 * Presents the registered collections as a file tree two levels deep that the toolkit's file
 * classes can list and read. Setting a path resolves it to a collection and perhaps a resource,
 * and the other calls answer from that result: with a resource the path is a file, without one a
 * directory. Position and open state live in the resource, so engines on the same path share them.
 */
#include "binaryformatengine.h"

#include "errors.h"
#include "permissions.h"

#include <QtCore/QRegularExpression>

#include <algorithm>

namespace Tessel {

static const QLatin1String Scheme("installer://");

namespace {

// Walks a list of names fixed when the listing begins.
class StringListIterator : public QAbstractFileEngineIterator
{
public:
    StringListIterator(const QStringList &names, QDir::Filters filters,
            const QStringList &nameFilters)
        : QAbstractFileEngineIterator(filters, nameFilters)
        , m_names(names)
    {}

    bool hasNext() const override { return m_index + 1 < m_names.size(); }

    QString next() override
    {
        if (!hasNext())
            return QString();
        // Advance first: the base class builds the path from currentFileName(), which reads the
        // index. It starts at -1, in front of the first name.
        ++m_index;
        return currentFilePath();
    }

    QString currentFileName() const override
    {
        return m_index < 0 ? QString() : m_names.at(m_index);
    }

private:
    QStringList m_names;
    qsizetype m_index = -1;
};

} // namespace

BinaryFormatEngine::BinaryFormatEngine(const QMap<QByteArray, ResourceCollection> &collections,
        const QString &fileName)
    : m_collection(QByteArray())
    , m_collections(collections)
{
    // The lookup runs on m_collections, so that must be filled before this call.
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine() = default;

void BinaryFormatEngine::splitPath(const QString &path, QByteArray *collection,
    QByteArray *resource)
{
    QString rest = path.mid(Scheme.size());
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    *collection = parts.value(0).toUtf8();
    *resource = parts.value(1).toUtf8();
}

void BinaryFormatEngine::setFileName(const QString &fileName)
{
    m_fileName = fileName;

    QByteArray collectionName;
    QByteArray resourceName;
    splitPath(fileName, &collectionName, &resourceName);

    const auto it = m_collections.constFind(collectionName);
    m_collection = it == m_collections.cend() ? ResourceCollection(collectionName) : it.value();
    // entryList() and fileFlags() tell the root from a collection by whether this name is empty,
    // so it has to follow the path.
    m_collection.setName(collectionName);
    m_resource = m_collection.resourceByName(resourceName);
}

bool BinaryFormatEngine::open(QIODevice::OpenMode, std::optional<QFile::Permissions>)
{
    if (!m_resource)
        return false;
    // Shared by every engine on this path: a second open fails while it is open.
    if (!m_resource->open()) {
        setError(QFile::OpenError, m_resource->errorString());
        return false;
    }
    return true;
}

bool BinaryFormatEngine::close()
{
    if (!m_resource)
        return false;
    // Asked before closing, which resets it. The close also reaches other engines on this path.
    const bool wasOpen = m_resource->isOpen();
    m_resource->close();
    return wasOpen;
}

qint64 BinaryFormatEngine::size() const
{
    return m_resource ? m_resource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return m_resource ? m_resource->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 position)
{
    return m_resource ? m_resource->seek(position) : false;
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxSize)
{
    return m_resource ? m_resource->read(data, maxSize) : -1;
}

bool BinaryFormatEngine::copy(const QString &newName)
{
    if (QFile::exists(newName))
        return false;
    // The resource first: a resource that cannot be read leaves no empty file.
    if (!open(QIODevice::ReadOnly))
        return false;
    QFile target(newName);
    if (!target.open(QIODevice::WriteOnly)) {
        close();
        return false;
    }

    try {
        // A failure arrives as a thrown Error, but the toolkit expects a bool, so it is turned
        // into one here after releasing the shared resource.
        Resource::copyData(m_resource.data(), &target);
    } catch (const Error &) {
        close();
        return false;
    }
    close();
    // Closing writes out what is still buffered and can itself fail, so the error is checked only
    // afterwards.
    target.close();
    return target.error() == QFile::NoError && setDefaultFilePermissions(&target, RegularFile);
}

QStringList BinaryFormatEngine::entryList(QDir::Filters filters,
    const QStringList &nameFilters) const
{
    QStringList names;
    if (m_collection.name().isEmpty()) {
        if (filters & QDir::Dirs) {
            for (const ResourceCollection &collection : m_collections)
                names.append(QString::fromUtf8(collection.name()));
        }
    } else if (!m_resource && (filters & QDir::Files)) {
        const QList<QSharedPointer<Resource>> resources = m_collection.resources();
        for (const QSharedPointer<Resource> &resource : resources)
            names.append(QString::fromUtf8(resource->name()));
    }

    QList<QRegularExpression> patterns;
    for (const QString &filter : nameFilters) {
        // The expression is anchored to the whole name: *.TXT finds a.txt but not a.txt.bak.
        patterns.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter),
            QRegularExpression::CaseInsensitiveOption));
    }

    QStringList result;
    for (const QString &name : qAsConst(names)) {
        // An empty name would make a path that resolves to its own parent.
        if (name.isEmpty())
            continue;
        const bool matches = patterns.isEmpty() || std::any_of(patterns.cbegin(), patterns.cend(),
            [&name](const QRegularExpression &pattern) { return pattern.match(name).hasMatch(); });
        if (matches)
            result.append(name);
    }
    return result;
}

QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    FileFlags flags;
    flags |= m_resource ? FileType : DirectoryType;
    if (m_resource || !m_collection.name().isEmpty())
        flags |= ExistsFlag;
    return flags & type;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return m_fileName;
    case BaseName:
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName:
        break;
    default:
        return QString();
    }

    // The last part that is not empty, and everything in front of it.
    const QChar slash = QLatin1Char('/');
    qsizetype baseEnd = m_fileName.size();
    while (baseEnd > 0 && m_fileName.at(baseEnd - 1) == slash)
        --baseEnd;
    // Without the test for 0, lastIndexOf() would get -1, which means the last character, and find
    // a trailing slash again. With no slash at all it returns -1, so the base name starts at 0.
    const qsizetype baseStart = baseEnd > 0 ? m_fileName.lastIndexOf(slash, baseEnd - 1) + 1 : 0;
    if (file == BaseName)
        return m_fileName.mid(baseStart, baseEnd - baseStart);

    qsizetype pathEnd = baseStart;
    while (pathEnd > 0 && m_fileName.at(pathEnd - 1) == slash)
        --pathEnd;
    return m_fileName.left(pathEnd);
}

QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(QDir::Filters filters,
    const QStringList &nameFilters)
{
    // The caller owns the iterator. The names are filtered already, so it only walks them.
    return new StringListIterator(entryList(filters, nameFilters), filters, nameFilters);
}

} // namespace Tessel
