/*
 * Copies each readable resource of a collection into memory and hands it to the Qt resource system
 * under one common root. The byte arrays in m_blocks are both the storage Qt reads from and the
 * list the destructor unregisters by, so a block joins the list only after its registration
 * succeeded.
 */
#include "metaresources.h"

#include "binaryformat.h"
#include "globals.h"
#include "pathutils.h"

#include <QtCore/QDirIterator>
#include <QtCore/QResource>

namespace {
const QLatin1String scMapRoot("/metadata");
}

MetaResources::~MetaResources()
{
    for (const QByteArray &block : std::as_const(m_blocks))
        QResource::unregisterResource(reinterpret_cast<const uchar *>(block.constData()), scMapRoot);
}

void MetaResources::registerMetaResources(const Tessel::ResourceCollection &collection)
{
    const QList<QSharedPointer<Tessel::Resource>> resources = collection.resources();
    for (const QSharedPointer<Tessel::Resource> &resource : resources) {
        // A resource that was open beforehand stays open for whoever opened it. One opened here is
        // closed again even when seeking, reading or registering it failed.
        const bool wasOpen = resource->isOpen();
        if (!wasOpen && !resource->open())
            continue;
        if (resource->seek(0)) {
            const QByteArray block = resource->readAll();
            if (!block.isEmpty()
                && QResource::registerResource(reinterpret_cast<const uchar *>(block.constData()), scMapRoot)) {
                // The appended copy shares its buffer with block, so constData() still yields the
                // registered address, which unregistering has to pass again.
                m_blocks.append(block);
            }
        }
        if (!wasOpen)
            resource->close();
    }
}

void MetaResources::dumpResourceTree()
{
    if (!Tessel::lcDeveloperBuild().isDebugEnabled())
        return;
    qCDebug(Tessel::lcDeveloperBuild) << "Resource tree:";
    // The toolkit's own built-in resources are of no interest here.
    const QLatin1String toolkitFolder(":/qt-project.org");
    QDirIterator it(QLatin1String(":/"), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (Tessel::isPathInside(path, toolkitFolder, true))
            continue;
        qCDebug(Tessel::lcDeveloperBuild).noquote() << QLatin1String("    ") + path;
    }
}
