/*
 * Puts an installer's configuration and the files it names into one target directory.
 * copyConfigData first writes a trimmed config.xml there, parses that copy and walks the direct
 * children of its root element. Product images keep their relative paths, while other elements
 * that name an existing file get a flattened name, both on disk and in the document. The changed
 * document is then written back over config.xml. Both kinds of file also bring along their "@2x."
 * variant when one exists.
 */
#include "configurationcopy.h"

#include "binaryformat.h"
#include "errors.h"
#include "pathutils.h"
#include "permissions.h"
#include "repositorygenhelpers.h"
#include "trimmedcopyconfigdata.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>
#include <QtXml/QDomDocument>

namespace TesselTools {

namespace {

const QLatin1String scHighDpi("@2x.");

// Turns path separators, dots and colons into underscores, so a nested path becomes a single file
// name: "images/logo.png" gives "images_logo_png".
QString flattened(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("\\\\|/|\\.|:"));
    return QString(text).replace(separators, QStringLiteral("_"));
}

// A configuration names its files relative to its own directory; anything
// else (an absolute path, a way out through "..") is no data of the installer.
bool isRelativeInside(const QString &text, const QString &directory)
{
    if (text.isEmpty() || QDir::isAbsolutePath(text))
        return false;
    return Tessel::isPathInside(QDir(directory).absoluteFilePath(text), directory, false);
}

// Leaves an existing target alone, so several elements may name the same file without the second
// copy failing.
void copyIfMissing(const QString &source, const QString &target, const QString &kind)
{
    if (!Tessel::entryExists(target))
        copyWithException(source, target, kind);
}

// A leaf's text is shown; a container's text joins its children's texts, and a
// repository list among them carries user names and passwords.
QString loggedText(const QDomElement &element)
{
    return element.firstChildElement().isNull() ? element.text() : QStringLiteral("...");
}

// Unlike copyNamedFile, this leaves the document unchanged, so each file must land under the same
// relative path that the element holds. That is why the text is checked against the target
// directory as well, and why a bad path is an error here and not skipped.
void copyProductImages(const QDomElement &productImages, const QString &sourceDir,
    const QString &targetDir)
{
    const QString kind = QStringLiteral("Image");
    for (QDomElement productImage = productImages.firstChildElement(QStringLiteral("ProductImage"));
         !productImage.isNull();
         productImage = productImage.nextSiblingElement(QStringLiteral("ProductImage"))) {
        for (QDomElement image = productImage.firstChildElement(kind); !image.isNull();
             image = image.nextSiblingElement(kind)) {
            const QString text = image.text();
            if (!isRelativeInside(text, sourceDir) || !isRelativeInside(text, targetDir)) {
                throw Tessel::Error(QString::fromLatin1("Cannot copy the %1 file \"%2\": it is not a "
                    "relative path inside \"%3\".").arg(kind, text, Tessel::native(sourceDir)));
            }
            const QString targetFile = targetDir + QLatin1Char('/') + text;
            const QString sourceFile = QDir(sourceDir).absoluteFilePath(text);
            copyIfMissing(sourceFile, targetFile, kind);
            copyHighDPIImage(QFileInfo(sourceFile), kind, targetFile);
        }
    }
}

// Called for any element, also those holding plain values such as a title. Text that does not lead
// to an existing file inside sourceDir leaves the element untouched.
void copyNamedFile(QDomDocument &document, QDomElement &element, const QString &sourceDir,
    const QString &targetDir)
{
    const QString tag = element.tagName();
    const QString text = element.text();
    // The icon element holds its name without a suffix: "icons/app" is read from "icons/app.icns"
    // and copied to "icons_app.icns", while the element receives "icons_app".
    const bool icon = tag == QLatin1String("InstallerApplicationIcon");
    const QString sourceText = icon ? text + QLatin1String(".icns") : text;
    if (!isRelativeInside(sourceText, sourceDir))
        return;

    const QFileInfo source(QDir(sourceDir), sourceText);
    QString newName = flattened(text);
    QString targetName = newName;
    if (icon) {
        targetName += QLatin1String(".icns");
    } else if (!source.completeSuffix().isEmpty()) {
        // The flattened name has lost its dots, so the full suffix is added again:
        // "images/logo.png" becomes "images_logo_png.png". A file without a suffix, such as
        // "LICENSE", keeps its name.
        newName += QLatin1Char('.') + source.completeSuffix();
        targetName = newName;
    }
    // Must come before the element is changed, or a plain value containing a dot or slash would be
    // rewritten.
    if (!source.exists() || source.isDir())
        return;

    element.replaceChild(document.createTextNode(newName), element.firstChild());
    const QString targetFile = targetDir + QLatin1Char('/') + targetName;
    copyIfMissing(source.absoluteFilePath(), targetFile, tag);
    copyHighDPIImage(source, tag, targetFile);
}

} // namespace

void copyConfigData(const PackforgeArgs &args, const QString &targetDir)
{
    qDebug() << "Begin to copy configuration file and data.";

    const QString source = QFileInfo(args.configFile).absoluteFilePath();
    const QString sourceDir = QFileInfo(source).absolutePath();
    const QString target = targetDir + QLatin1String("/config.xml");

    QStringList elementsToRemove;
    if (args.offlineOnly && !args.hybrid)
        elementsToRemove << QStringLiteral("RemoteRepositories") << QStringLiteral("RepositoryCategories");
    // The document is parsed from this trimmed target and not from the source, so the removed
    // elements cannot return when it is saved below.
    Tessel::trimmedCopyConfigData(source, target, elementsToRemove);
    Tessel::setDefaultFilePermissions(target, Tessel::RegularFile);

    QDomDocument document;
    {
        QFile file(target);
        Tessel::openForRead(&file);
        QString message;
        int line = 0;
        int column = 0;
        if (!document.setContent(&file, &message, &line, &column)) {
            throw Tessel::Error(QString::fromLatin1("Error in %1, line %2, column %3: %4")
                .arg(Tessel::native(target)).arg(line).arg(column).arg(message));
        }
    }

    // Only the text inside an element is replaced during the walk, never the element itself, so
    // nextSiblingElement() stays valid.
    for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        qDebug().noquote() << QString::fromLatin1("Read dom element: <%1>%2</%1>.")
            .arg(tag, loggedText(element));
        if (tag == QLatin1String("ProductImages"))
            copyProductImages(element, sourceDir, targetDir);
        else
            copyNamedFile(document, element, sourceDir, targetDir);
    }

    // The whole text is built in memory before target is opened for writing.
    QByteArray bytes;
    {
        QTextStream stream(&bytes, QIODevice::WriteOnly);
        document.save(stream, 4);
        stream.flush();
    }
    QFile file(target);
    Tessel::openForWrite(&file);
    Tessel::blockingWrite(&file, bytes);
    // Pushes out what QFile still buffers, so that a late failure such as a full disk is reported;
    // close() returns no status.
    if (!file.flush()) {
        throw Tessel::Error(QString::fromLatin1("Cannot write file \"%1\": %2")
            .arg(Tessel::native(target), file.errorString()));
    }
    file.close();

    qDebug() << "done.\n";
}

void copyHighDPIImage(const QFileInfo &source, const QString &kind, const QString &targetPath)
{
    const QString variant = source.absolutePath() + QLatin1Char('/') + source.baseName() + scHighDpi
        + source.suffix();
    if (!QFileInfo::exists(variant))
        return;
    const QFileInfo target(targetPath);
    const QString variantTarget = target.absolutePath() + QLatin1Char('/') + target.baseName()
        + scHighDpi + target.suffix();
    copyIfMissing(QFileInfo(variant).absoluteFilePath(), variantTarget, kind);
}

} // namespace TesselTools
