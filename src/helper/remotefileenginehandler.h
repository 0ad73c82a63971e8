#ifndef TESSEL_REMOTEFILEENGINEHANDLER_H
#define TESSEL_REMOTEFILEENGINEHANDLER_H

#include <QtCore/private/qabstractfileengine_p.h>

namespace Tessel {

// While remote mode is on, gives every local file name an engine that works in
// the privileged helper, except names inside a folder of the user's own, which
// stay the user's to change. Constructing registers it with the toolkit, destroying
// withdraws it.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(RemoteFileEngineHandler)

public:
    RemoteFileEngineHandler() = default;
    ~RemoteFileEngineHandler() override = default;

    QAbstractFileEngine *create(const QString &fileName) const override;

    // Whether the nearest existing folder above fileName, as the system follows
    // the way there, belongs to the running user.
    static bool insideOwnFolder(const QString &fileName);
};

} // namespace Tessel

#endif // TESSEL_REMOTEFILEENGINEHANDLER_H
