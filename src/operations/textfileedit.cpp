/*
 * Edits a text file while keeping its encoding, its mode and a link that leads to it.
 * editTextFile() drives the rest: the bytes are read whole, detectEncoding() picks the encoding,
 * the text goes through the caller's function, and the encoded result is handed to rewriteFile().
 * The TextEncoding found on reading must also be used on writing, because its bomSize decides both
 * how many bytes are skipped and whether a mark is written again.
 */
#include "textfileedit.h"

#include "atomicfile.h"
#include "permissions.h"
#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Tessel {

TextEncoding detectEncoding(const QByteArray &data)
{
    TextEncoding result;
    if (const std::optional<QStringConverter::Encoding> marked
            = QStringConverter::encodingForData(data)) {
        // encodingForData also guesses UTF-16 and UTF-32 from zero bytes; only a
        // real byte-order mark counts.
        const QByteArray bom = encodeText(QString(), TextEncoding { *marked, 0 }, true);
        // encodeText() with no text yields just the mark. An empty result must be ruled out first,
        // as startsWith() is true for an empty prefix.
        if (!bom.isEmpty() && data.startsWith(bom)) {
            result.encoding = *marked;
            result.bomSize = bom.size();
            return result;
        }
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    // The text itself is not needed; the decoder has to run over the data before hasError() can
    // tell anything.
    const QString text = decoder(data);
    Q_UNUSED(text)
    if (decoder.hasError())
        result.encoding = QStringConverter::Latin1;
    return result;
}

QString decodeText(const QByteArray &data, const TextEncoding &encoding)
{
    QStringDecoder decoder(encoding.encoding, QStringConverter::Flag::Stateless);
    return decoder(data.mid(encoding.bomSize));
}

QByteArray encodeText(const QString &text, const TextEncoding &encoding, bool withBom)
{
    QStringEncoder encoder(encoding.encoding, withBom ? QStringConverter::Flag::WriteBom
                                                      : QStringConverter::Flag::Default);
    QByteArray result = encoder(text);
    if (withBom && result.isEmpty()) {
        // The encoder writes its mark only together with some text.
        QStringEncoder marker(encoding.encoding, QStringConverter::Flag::WriteBom);
        // One space encoded with and without the mark gives the mark's length: in UTF-8, 4 bytes
        // less 1 leave the 3 of the mark; in UTF-16, 4 less 2 leave 2.
        const QByteArray withSpace = marker(QStringLiteral(" "));
        QStringEncoder plain(encoding.encoding);
        const QByteArray space = plain(QStringLiteral(" "));
        result = withSpace.left(withSpace.size() - space.size());
    }
    return result;
}

bool readWholeFile(const QString &path, QByteArray *data, QString *errorString)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorString = file.errorString();
        return false;
    }
    *data = file.readAll();
    // readAll() returns what it got and reports no failure itself; without this check a half-read
    // file would be edited and written back short.
    if (file.error() != QFileDevice::NoError) {
        *errorString = file.errorString();
        return false;
    }
    return true;
}

bool rewriteFile(const QString &path, const QByteArray &data, QString *errorString,
    const QString &temporaryName)
{
    // The file a link names is edited, the link stays.
    QFileInfo info(path);
    // Follows a chain of links one by one; the bound ends a chain that loops.
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    if (info.isSymLink()) // a loop: the named link is replaced
        info.setFile(path);
    // A rename needs rights on the directory only, so without this check a read-only file could be
    // replaced.
    if (info.exists() && !info.isWritable()) {
        *errorString = QCoreApplication::translate("QSaveFile", "Existing file %1 is not writable")
            .arg(path);
        return false;
    }
    // The user flags say what this process may do, they are no mode bits.
    const QFileDevice::Permissions userFlags = QFileDevice::ReadUser | QFileDevice::WriteUser
        | QFileDevice::ExeUser;
    const QFileDevice::Permissions permissions = info.exists() ? info.permissions() & ~userFlags
        : QFileDevice::Permissions(int(RegularFile));
    // A given name lies beside the named file, not beside the file a link names.
    return writeFileAtomically(info.filePath(), data, permissions, errorString,
        info.filePath() == path ? temporaryName : QString());
}

bool editTextFile(LumoUpdater::UpdateOperation *operation, const QString &fileName,
    const std::function<QString(const QString &)> &edit, const char *context)
{
    QByteArray data;
    QString errorText;
    if (!readWholeFile(fileName, &data, &errorText)) {
        operation->setError(LumoUpdater::UpdateOperation::UserDefinedError,
            QCoreApplication::translate(context, "Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }

    const TextEncoding encoding = detectEncoding(data);
    const QString text = edit(decodeText(data, encoding));
    // A file that began with a mark gets it back, even when the edit leaves no text.
    if (!rewriteFile(fileName, encodeText(text, encoding, encoding.bomSize > 0), &errorText)) {
        operation->setError(LumoUpdater::UpdateOperation::UserDefinedError,
            QCoreApplication::translate(context, "Cannot open file \"%1\" for writing: %2")
                .arg(QDir::toNativeSeparators(fileName), errorText));
        return false;
    }
    return true;
}

} // namespace Tessel
