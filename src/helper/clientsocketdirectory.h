#ifndef TESSEL_CLIENTSOCKETDIRECTORY_H
#define TESSEL_CLIENTSOCKETDIRECTORY_H

#include "rundirectory.h"

namespace Tessel {

// The fresh directory only the user may enter, made by a client when it starts a
// helper, for the helper's socket and a key file; a run directory, so that a later
// start of the same user removes those of runs that are gone.
class ClientSocketDirectory : public RunDirectory
{
public:
    // Removes what runs that are gone left in base, then makes the directory there.
    explicit ClientSocketDirectory(const QString &base);

    static void removeStale(const QString &base);
};

} // namespace Tessel

#endif // TESSEL_CLIENTSOCKETDIRECTORY_H
