/*
 * Inserts a text at the start of an existing file and can take the edit back. backup() has
 * FileEditHistory keep the former state, performOperation() reads the whole file, inserts the
 * encoded text in memory and writes the result, and undoOperation() hands the work back to
 * FileEditHistory. backup() has to run before performOperation(), since afterwards the file no
 * longer holds its former content.
 */
#include "prependfileoperation.h"

#include "fileedithistory.h"
#include "textfileedit.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace LumoUpdater {

static const char scContext[] = "LumoUpdater::PrependFileOperation";

PrependFileOperation::PrependFileOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("PrependFile"));
}

PrependFileOperation::~PrependFileOperation()
{
    FileEditHistory::dropBackupIfUndoSkipped(this, skipUndoOperation());
}

void PrependFileOperation::backup()
{
    // Arguments are first counted in performOperation(), which runs later, so an empty list has to
    // be caught before at(0).
    if (arguments().isEmpty())
        return;
    FileEditHistory::backup(this, arguments().at(0), scContext);
}

bool PrependFileOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<filename> <text to prepend> [UNDOOPERATION, \"\"]")))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString fileName = args.at(0);
    QByteArray data;
    QString errorText;
    if (!Tessel::readWholeFile(fileName, &data, &errorText)) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    // The former content comes back byte for byte behind the text, which is
    // written in the file's own encoding after its byte-order mark.
    const Tessel::TextEncoding encoding = Tessel::detectEncoding(data);
    // The offset is the size of the byte-order mark: with a three-byte UTF-8 mark the text goes in
    // at byte 3, and without a mark at byte 0.
    data.insert(encoding.bomSize, Tessel::encodeText(args.at(1), encoding, false));
    if (!Tessel::rewriteFile(fileName, data, &errorText,
            FileEditHistory::temporaryFile(this, fileName))) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    return true;
}

bool PrependFileOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    const QStringList args = parsePerformOperationArguments();
    // Both at() calls below need two arguments; with fewer, undo reports success and leaves the
    // file alone.
    if (args.size() < 2)
        return true;
    return FileEditHistory::undo(this, args.at(0), args.at(1), FileEditHistory::AtStart, scContext);
}

bool PrependFileOperation::testOperation()
{
    return true;
}

QStringList PrependFileOperation::createdPaths()
{
    const QStringList args = parsePerformOperationArguments();
    // value() gives an empty string for a missing argument, where at() would be out of range.
    return FileEditHistory::createdPaths(this, args.value(0), args.value(1));
}

auto PrependFileOperation::touchedEntries() -> QList<TouchedEntry>
{
    return { { TouchedEntry::Changed, parsePerformOperationArguments().value(0) } };
}

} // namespace LumoUpdater
