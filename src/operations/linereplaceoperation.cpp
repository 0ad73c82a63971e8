#include "linereplaceoperation.h"

#include "textfileedit.h"

#include <QtCore/QDir>

namespace Tessel {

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
    if (search.isEmpty()) {
        setError(InvalidArguments, tr("Invalid argument in %1: Empty search argument is not "
            "supported.").arg(name()));
        return false;
    }

    QByteArray data;
    QString errorText;
    if (!readWholeFile(fileName, &data, &errorText)) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }

    const TextEncoding encoding = detectEncoding(data);
    const QString text = decodeText(data, encoding);
    QString result;
    result.reserve(text.size());
    // Each line keeps its own ending ("\r\n", "\n" or none for the last one).
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        end = end < 0 ? text.size() : end + 1;
        QStringView line = QStringView(text).mid(start, end - start);
        qsizetype contentSize = line.size();
        if (line.endsWith(QLatin1Char('\n')))
            --contentSize;
        if (contentSize > 0 && line.at(contentSize - 1) == QLatin1Char('\r'))
            --contentSize;
        const QStringView content = line.left(contentSize);
        if (content.trimmed().startsWith(search)) {
            result += replace;
            result += line.mid(contentSize);
        } else {
            result += line;
        }
        start = end;
    }

    if (!writeFileAtomically(fileName, encodeText(result, encoding, encoding.bomSize > 0),
            &errorText)) {
        setError(UserDefinedError, tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    return true;
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

} // namespace Tessel
