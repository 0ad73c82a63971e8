#ifndef QTPATCH_QTPATCH_H
#define QTPATCH_QTPATCH_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

class QFile;
class QIODevice;

// In-place patching of files. Every patch keeps the file's length: the search
// runs over raw bytes, so it works on executables.
namespace QtPatch {

// Replaces every occurrence of searchValue by replaceValue, padded with zero
// bytes to the searched length. True when the file was patched, also when
// nothing matched; false (with a warning) for a missing or locked file, an
// empty searchValue or a replaceValue longer than searchValue.
bool patchBinaryFile(const QString &fileName, const QByteArray &searchValue,
    const QByteArray &replaceValue);
// The same on a device that the caller opened read-write and keeps.
bool patchBinaryFile(QIODevice *device, const QByteArray &searchValue,
    const QByteArray &replaceValue);

// Opens the file read-write, retrying 60 times after a wait of retryWaitMs
// (events are processed meanwhile) while that fails.
bool openFileForPatching(QFile *file, int retryWaitMs = 500);

// "key:value" lines of a qmake query; "**Unknown**" values are left out.
QHash<QString, QByteArray> readQmakeOutput(const QByteArray &output);
QHash<QString, QByteArray> qmakeValues(const QString &qmakePath, QByteArray *runQmakeOutput);

// Replaces every key by its value in the text file; lengths may differ.
bool patchTextFile(const QString &fileName, const QHash<QByteArray, QByteArray> &searchReplacePairs);

} // namespace QtPatch

#endif // QTPATCH_QTPATCH_H
