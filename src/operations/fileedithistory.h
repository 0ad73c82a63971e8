#ifndef LUMOUPDATER_FILEEDITHISTORY_H
#define LUMOUPDATER_FILEEDITHISTORY_H

#include "updateoperation.h"

namespace LumoUpdater {

// The backup and undo steps that AppendFile and PrependFile share; texts are
// translated in the calling operation's context. The operation's values record
// whether there was no file before it ("createdFile"); a copy of the file
// ("backupOfFile") kept by an earlier release is removed by undo, never put back.
class FileEditHistory
{
public:
    enum Position { AtStart, AtEnd };

    static void backup(UpdateOperation *operation, const QString &fileName, const char *context);
    // Takes the added text out again where it still stands, keeping what others
    // wrote since; a file the operation created goes when nothing else is left.
    static bool undo(UpdateOperation *operation, const QString &fileName, const QString &text,
        Position position, const char *context);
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
