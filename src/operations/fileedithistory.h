#ifndef LUMOUPDATER_FILEEDITHISTORY_H
#define LUMOUPDATER_FILEEDITHISTORY_H

#include "updateoperation.h"

namespace LumoUpdater {

// The backup and undo steps that AppendFile and PrependFile share; texts are
// translated in the calling operation's context. The
// operation's values record a copy of the file ("backupOfFile") or, when there
// was no file, that the operation created it ("createdFile").
class FileEditHistory
{
public:
    enum Position { AtStart, AtEnd };

    static void backup(UpdateOperation *operation, const QString &fileName, const char *context);
    // Without a copy only the added text is taken out again, and only where it
    // still stands; a file the operation created goes when nothing else is left.
    static bool undo(UpdateOperation *operation, const QString &fileName, const QString &text,
        Position position, bool missingBackupIsError, const char *context);
    static void dropBackupIfUndoSkipped(UpdateOperation *operation, bool skipUndo);
    // The name the operation's writes go through before they replace the file,
    // recorded at backup; what a killed write left there is removed first.
    static QString temporaryFile(UpdateOperation *operation, const QString &fileName);
    // The backup, a killed write's file, and a file the operation created while
    // it holds only the text.
    static QStringList createdPaths(const UpdateOperation *operation, const QString &fileName,
        const QString &text);
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_FILEEDITHISTORY_H
