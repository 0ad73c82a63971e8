#ifndef TESSEL_REMOTEFILEENGINEHANDLER_H
#define TESSEL_REMOTEFILEENGINEHANDLER_H

#include <QtCore/private/qabstractfileengine_p.h>

namespace Tessel {

// While remote mode is on, gives every local file name an engine that works in
// the privileged helper. Constructing registers it with the toolkit, destroying
// withdraws it.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(RemoteFileEngineHandler)

public:
    RemoteFileEngineHandler() = default;
    ~RemoteFileEngineHandler() override = default;

    QAbstractFileEngine *create(const QString &fileName) const override;
};

} // namespace Tessel

#endif // TESSEL_REMOTEFILEENGINEHANDLER_H
