#include "binaryformatenginehandler.h"

#include "binaryformatengine.h"

namespace Tessel {

BinaryFormatEngineHandler *BinaryFormatEngineHandler::instance()
{
    // Constructing enrols the handler with the toolkit; it is withdrawn at exit.
    static BinaryFormatEngineHandler handler;
    return &handler;
}

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    // Asked about every file name of the process: one prefix test for the rest.
    if (!fileName.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive))
        return nullptr;

    QMap<QByteArray, ResourceCollection> collections;
    {
        QMutexLocker locker(&m_mutex);
        collections = m_collections;
    }
    return new BinaryFormatEngine(collections, fileName);
}

// Engines on other threads share the table's data. A change is therefore
// made on a copy while the table still holds the old data, which makes the
// copy detach for real, and the old data is never written to.
void BinaryFormatEngineHandler::registerResources(const QList<ResourceCollection> &collections)
{
    QMutexLocker locker(&m_mutex);
    QMap<QByteArray, ResourceCollection> updated = m_collections;
    for (const ResourceCollection &collection : collections)
        updated.insert(collection.name(), collection);
    m_collections = updated;
}

void BinaryFormatEngineHandler::registerResource(const QString &resourcePath,
    const QString &fileName)
{
    QByteArray collectionName;
    QByteArray resourceName;
    BinaryFormatEngine::splitPath(resourcePath, &collectionName, &resourceName);
    const QSharedPointer<Resource> resource =
        QSharedPointer<Resource>::create(fileName, resourceName);

    QMutexLocker locker(&m_mutex);
    QMap<QByteArray, ResourceCollection> updated = m_collections;
    auto it = updated.find(collectionName);
    if (it == updated.end())
        it = updated.insert(collectionName, ResourceCollection(collectionName));
    it->appendResource(resource);
    m_collections = updated;
}

void BinaryFormatEngineHandler::clear()
{
    QMutexLocker locker(&m_mutex);
    m_collections = QMap<QByteArray, ResourceCollection>();
}

} // namespace Tessel
