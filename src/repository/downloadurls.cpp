/*
 * Edits URLs as text and reads one-line checksum files; both suffix functions take the end of the
 * path from pathEnd(), so that one undoes the other and a query or fragment stays as written.
 */
#include "downloadurls.h"

#include <QtCore/QList>

namespace Tessel {

namespace {

const QLatin1String Sha1Suffix(".sha1");

// Where the path of a URL text ends; a plain path has no query.
qsizetype pathEnd(const QString &text)
{
    // Without a scheme, '?' and '#' may be plain characters of a file name.
    if (QUrl(text).scheme().isEmpty())
        return text.size();
    const qsizetype query = text.indexOf(QLatin1Char('?'));
    const qsizetype fragment = text.indexOf(QLatin1Char('#'));
    qsizetype end = text.size();
    if (query >= 0)
        end = query;
    if (fragment >= 0 && fragment < end)
        end = fragment;
    return end;
}

} // namespace

QString displayUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

QString displayUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return text;
    return displayUrl(url);
}

QString withSha1Suffix(const QString &text)
{
    QString result = text;
    return result.insert(pathEnd(text), Sha1Suffix);
}

QString withoutSha1Suffix(const QString &text)
{
    const qsizetype end = pathEnd(text);
    if (!QStringView(text).left(end).endsWith(Sha1Suffix))
        return text;
    QString result = text;
    return result.remove(end - Sha1Suffix.size(), Sha1Suffix.size());
}

QByteArray checksumFromFileContent(const QByteArray &content)
{
    const qsizetype end = content.indexOf('\n');
    // simplified() also drops a '\r' and joins runs of blanks; empty content gives an empty
    // digest.
    const QList<QByteArray> words = (end < 0 ? content : content.left(end)).simplified().split(' ');
    return words.value(0).toLower();
}

void appendChecksumLine(QByteArray *line, const char *data, qint64 length)
{
    if (line->contains('\n') || line->size() >= ChecksumSizeLimit)
        return;
    // With 500 bytes held and 100 arriving, 12 are taken.
    const QByteArray more = QByteArray::fromRawData(data, qMin(length, ChecksumSizeLimit - line->size()));
    const qsizetype end = more.indexOf('\n');
    // The newline is kept, as the check above needs it to ignore later blocks.
    line->append(end < 0 ? more : more.left(end + 1));
}

} // namespace Tessel
