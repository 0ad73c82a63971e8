/*
 * Rewrites the matching lines of one text file. performOperation checks its three arguments (file,
 * search text, replacement), then hands editTextFile a callback that runs replaceLines over the
 * text. Nothing is saved beforehand, and undo reports success without touching the file.
 */
#include "linereplaceoperation.h"

#include "textfileedit.h"

namespace Tessel {

// Every line whose trimmed text starts with search becomes replace; each line
// keeps its own ending ("\r\n", "\n" or none for the last one).
static QString replaceLines(const QString &text, const QString &search, const QString &replace)
{
    QString result;
    result.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        // Without a further newline the line runs to the end of the text; otherwise end lies just
        // past the newline, so start advances on each pass.
        end = end < 0 ? text.size() : end + 1;
        QStringView line = QStringView(text).mid(start, end - start);
        qsizetype contentSize = line.size();
        if (line.endsWith(QLatin1Char('\n')))
            --contentSize;
        // The size check keeps at() off index -1 when the line is a lone "\n".
        if (contentSize > 0 && line.at(contentSize - 1) == QLatin1Char('\r'))
            --contentSize;
        const QStringView content = line.left(contentSize);
        // With search "key" and replace "key=2", "  key=1\r\n" has contentSize 7 and becomes
        // "key=2\r\n": the indentation goes too.
        if (content.trimmed().startsWith(search)) {
            result += replace;
            result += line.mid(contentSize);
        } else {
            result += line;
        }
        start = end;
    }
    return result;
}

LineReplaceOperation::LineReplaceOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("LineReplace"));
}

void LineReplaceOperation::backup()
{
}

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3))
        return false;

    const QStringList args = arguments();
    const QString fileName = args.at(0);
    const QString search = args.at(1);
    const QString replace = args.at(2);
    // Every line starts with an empty text, so an empty search would replace them all.
    if (search.isEmpty()) {
        setError(InvalidArguments, tr("Invalid argument in %1: Empty search argument is not "
            "supported.").arg(name()));
        return false;
    }

    return editTextFile(this, fileName, [&](const QString &text) {
        return replaceLines(text, search, replace);
    }, "Tessel::LineReplaceOperation");
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

auto LineReplaceOperation::touchedEntries() -> QList<TouchedEntry>
{
    return { { TouchedEntry::Changed, parsePerformOperationArguments().value(0) } };
}

} // namespace Tessel
