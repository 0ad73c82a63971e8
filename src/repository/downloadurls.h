#ifndef TESSEL_DOWNLOADURLS_H
#define TESSEL_DOWNLOADURLS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace Tessel {

// A URL for messages and log lines: never with its user information.
QString displayUrl(const QUrl &url);
QString displayUrl(const QString &text);

// The checksum file of a download source or target, and back. Only the
// suffix of the path changes; a query of a URL stays where it is.
QString withSha1Suffix(const QString &text);
QString withoutSha1Suffix(const QString &text);

// The digest a checksum file names: its first word, in lower case, so that
// the usual "<digest>  <file name>" form matches as well.
QByteArray checksumFromFileContent(const QByteArray &content);

// A checksum file is one line: more than this many bytes is no checksum file.
constexpr qint64 ChecksumSizeLimit = 512;
// Adds the data to the text of a checksum file as long as its first line lasts.
void appendChecksumLine(QByteArray *line, const char *data, qint64 length);

} // namespace Tessel

#endif // TESSEL_DOWNLOADURLS_H
