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

void BinaryFormatEngineHandler::registerResources(const QList<ResourceCollection> &collections)
{
    QMutexLocker locker(&m_mutex);
    for (const ResourceCollection &collection : collections)
        m_collections.insert(collection.name(), collection);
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
    auto it = m_collections.find(collectionName);
    if (it == m_collections.end())
        it = m_collections.insert(collectionName, ResourceCollection(collectionName));
    it->appendResource(resource);
}

void BinaryFormatEngineHandler::clear()
{
    QMutexLocker locker(&m_mutex);
    m_collections.clear();
}

} // namespace Tessel
