#ifndef TESSEL_LOCKFILEWRAPPER_H
#define TESSEL_LOCKFILEWRAPPER_H

#include "lockfile.h"
#include "remoteobject.h"

namespace Tessel {

// A lock file that the privileged helper takes and holds when remote mode is on
// at the moment of locking, and this process otherwise. In a directory only root
// may write, the file is then root's alone, so no other user can open or lock it;
// the helper lets go when this object unlocks or its connection ends (this
// process killed included).
class LockFileWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LockFileWrapper)

public:
    explicit LockFileWrapper(const QString &path, QObject *parent = nullptr);
    ~LockFileWrapper() override;

    bool lock();
    bool unlock();
    QString errorString() const;

private:
    QString m_path;
    LumoUpdater::LockFile m_local;
    bool m_heldByHelper = false;
    QString m_error;
};

} // namespace Tessel

#endif // TESSEL_LOCKFILEWRAPPER_H
