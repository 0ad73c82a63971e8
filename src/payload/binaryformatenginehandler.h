#ifndef TESSEL_BINARYFORMATENGINEHANDLER_H
#define TESSEL_BINARYFORMATENGINEHANDLER_H

#include "binaryformat.h"

#include <QtCore/QMutex>
#include <QtCore/private/qabstractfileengine_p.h>

namespace Tessel {

// Serves the registered resource collections under installer://. Safe to use
// from any thread: every engine takes its own copy of the table.
class BinaryFormatEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

public:
    static BinaryFormatEngineHandler *instance();

    QAbstractFileEngine *create(const QString &fileName) const override;

    void registerResources(const QList<ResourceCollection> &collections);
    void registerResource(const QString &resourcePath, const QString &fileName);
    void clear();

private:
    BinaryFormatEngineHandler() = default;
    ~BinaryFormatEngineHandler() override = default;

    mutable QMutex m_mutex;
    QMap<QByteArray, ResourceCollection> m_collections;
};

} // namespace Tessel

#endif // TESSEL_BINARYFORMATENGINEHANDLER_H
