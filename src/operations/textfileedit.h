#ifndef TESSEL_TEXTFILEEDIT_H
#define TESSEL_TEXTFILEEDIT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringConverter>

#include <functional>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

// How a text file is encoded, so that an edit writes it back the same way.
struct TextEncoding
{
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype bomSize = 0; // bytes of the byte-order mark at the start, 0 for none
};

// A byte-order mark decides the encoding; without one the data is UTF-8 when
// it decodes as such, otherwise Latin-1, which gives every byte back unchanged.
TextEncoding detectEncoding(const QByteArray &data);
QString decodeText(const QByteArray &data, const TextEncoding &encoding);
// The text in the encoding; with withBom the byte-order mark goes first.
QByteArray encodeText(const QString &text, const TextEncoding &encoding, bool withBom);

// The whole file; false with the file's error text when it cannot be read.
bool readWholeFile(const QString &path, QByteArray *data, QString *errorString);
// Replaces the file's content in one step (a temporary file renamed over it), with
// its mode; through a link the file it names. The old content stays untouched when
// anything fails. temporaryName, when given, names the temporary file.
bool rewriteFile(const QString &path, const QByteArray &data, QString *errorString,
    const QString &temporaryName = QString());

// Reads the file, passes its text through edit and writes the result back in the
// file's own encoding, byte-order mark included. A failure is set as the
// operation's error, translated in context.
bool editTextFile(LumoUpdater::UpdateOperation *operation, const QString &fileName,
    const std::function<QString(const QString &)> &edit, const char *context);

} // namespace Tessel

#endif // TESSEL_TEXTFILEEDIT_H
