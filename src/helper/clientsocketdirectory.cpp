#include "clientsocketdirectory.h"

namespace Tessel {

static QString prefix()
{
    return QStringLiteral("orvo-helper-");
}

// Swept first, so that the new directory is not among what is judged.
static const QString &swept(const QString &base)
{
    ClientSocketDirectory::removeStale(base);
    return base;
}

ClientSocketDirectory::ClientSocketDirectory(const QString &base)
    : RunDirectory(swept(base), prefix())
{
}

void ClientSocketDirectory::removeStale(const QString &base)
{
    RunDirectory::removeStale(base, prefix());
}

} // namespace Tessel
