/*
 * Adds text to a file as a step that can be undone. perform reads the whole file, appends the
 * encoded text in memory and hands the result to rewriteFile. It takes no copy itself: backup
 * leaves that to FileEditHistory and has to run first, undo goes through the same helper, and so
 * does the destructor, for a copy that a skipped undo will not use.
 */
#include "appendfileoperation.h"

#include "fileedithistory.h"
#include "textfileedit.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace LumoUpdater {

static const char scContext[] = "LumoUpdater::AppendFileOperation";

AppendFileOperation::AppendFileOperation(Tessel::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("AppendFile"));
}

AppendFileOperation::~AppendFileOperation()
{
    FileEditHistory::dropBackupIfUndoSkipped(this, skipUndoOperation());
}

void AppendFileOperation::backup()
{
    // Arguments are not checked yet at this point, and at(0) must not be reached with an empty
    // list; perform reports what is missing.
    if (arguments().isEmpty())
        return;
    FileEditHistory::backup(this, arguments().at(0), scContext);
}

bool AppendFileOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<filename> <text to apply> [UNDOOPERATION, \"\"]")))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString fileName = args.at(0);
    QByteArray data;
    QString errorText;
    // A missing file leaves data empty and is created by the rewrite. One that exists but cannot
    // be read must stop the step, or the rewrite would replace its contents with the new text
    // alone.
    if (QFile::exists(fileName) && !Tessel::readWholeFile(fileName, &data, &errorText)) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    // The text joins the file in the file's own encoding.
    data += Tessel::encodeText(args.at(1), Tessel::detectEncoding(data), false);
    if (!Tessel::rewriteFile(fileName, data, &errorText,
            FileEditHistory::temporaryFile(this, fileName))) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    return true;
}

bool AppendFileOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    const QStringList args = parsePerformOperationArguments();
    if (args.size() < 2)
        return true;
    return FileEditHistory::undo(this, args.at(0), args.at(1), FileEditHistory::AtEnd, scContext);
}

bool AppendFileOperation::testOperation()
{
    return true;
}

QStringList AppendFileOperation::createdPaths()
{
    const QStringList args = parsePerformOperationArguments();
    // value gives an empty string for a missing argument, where at would be out of range.
    return FileEditHistory::createdPaths(this, args.value(0), args.value(1));
}

auto AppendFileOperation::touchedEntries() -> QList<TouchedEntry>
{
    return { { TouchedEntry::Changed, parsePerformOperationArguments().value(0) } };
}

} // namespace LumoUpdater
