#ifndef TESSEL_METARESOURCES_H
#define TESSEL_METARESOURCES_H

#include <QtCore/QByteArrayList>

namespace Tessel {
class ResourceCollection;
}

// The payload's compiled metadata registered as toolkit resources under ":/metadata". The
// toolkit reads a registered block in place, so each block is kept until it is unregistered
// by the destructor.
class MetaResources
{
    Q_DISABLE_COPY(MetaResources)

public:
    MetaResources() = default;
    ~MetaResources();

    // Registers every resource of the collection that can be read; the others are left out.
    void registerMetaResources(const Tessel::ResourceCollection &collection);
    QByteArrayList registeredBlocks() const { return m_blocks; }

    // Lists the compiled-in resource tree in "orvo.developer.build", when that is enabled.
    static void dumpResourceTree();

private:
    QByteArrayList m_blocks;
};

#endif // TESSEL_METARESOURCES_H
