#ifndef LUMOUPDATER_DESTINATIONBACKUP_H
#define LUMOUPDATER_DESTINATIONBACKUP_H

#include "updateoperation.h"

namespace LumoUpdater {

// The file steps that Copy and Move share; texts are translated in the calling
// operation's context. A destination that is overwritten first moves aside
// under a free name, recorded in the operation's value
// "backupOfExistingDestination", and is put back by undo.
class DestinationBackup
{
public:
    static const QString key;

    // Without a destination the record is cleared.
    static void backup(UpdateOperation *operation, const QString &destination,
        const char *context);
    // True when nothing was backed up.
    static bool restore(UpdateOperation *operation, const QString &destination,
        const char *failureText, const char *context);
    // For the destructors: the backup lives only as long as its operation.
    static void discard(UpdateOperation *operation);

    // Removes path when it exists; failureText gets the path and the file's error.
    static bool removeExisting(UpdateOperation *operation, const QString &path,
        const char *failureText, const char *context);
    static bool copy(UpdateOperation *operation, const QString &source,
        const QString &destination, const char *context);
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_DESTINATIONBACKUP_H
