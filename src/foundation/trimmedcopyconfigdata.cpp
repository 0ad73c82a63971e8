#include "trimmedcopyconfigdata.h"

#include "errors.h"
#include "globals.h"
#include "pathutils.h"
#include "permissions.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>
#include <QtXml/QDomDocument>

namespace Tessel {

namespace {

QString trTessel(const char *text)
{
    return QCoreApplication::translate("Tessel", text);
}

} // namespace

void trimmedCopyConfigData(const QString &source, const QString &target,
                           const QStringList &elementsToRemove)
{
    qCDebug(lcDeveloperBuild) << "Copying configuration file and associated data.";

    const QString targetDir = QFileInfo(target).absolutePath();
    if (!QDir().exists(targetDir) && !QDir().mkpath(targetDir))
        throw Error(trTessel("Cannot create directory \"%1\".").arg(native(targetDir)));

    QFile sourceFile(source);
    if (!sourceFile.copy(target)) {
        throw Error(trTessel("Cannot copy file \"%1\" to \"%2\": %3")
            .arg(native(source), native(target), sourceFile.errorString()));
    }
    setDefaultFilePermissions(target, RegularFile);

    QDomDocument document;
    {
        QFile configFile(target);
        if (!configFile.open(QIODevice::ReadOnly)) {
            throw Error(trTessel("Cannot open file \"%1\" for reading: %2")
                .arg(native(target), configFile.errorString()));
        }
        QString errorMessage;
        int line = 0;
        int column = 0;
        // An unreadable configuration must not end as an empty one.
        if (!document.setContent(&configFile, &errorMessage, &line, &column)) {
            throw Error(trTessel("Error in %1, line %2, column %3: %4")
                .arg(native(source)).arg(line).arg(column).arg(errorMessage));
        }
    }

    for (const QString &name : elementsToRemove) {
        // Removing the first match takes its descendants of the same name along.
        for (QDomNodeList found = document.elementsByTagName(name); !found.isEmpty();
             found = document.elementsByTagName(name)) {
            QDomNode element = found.at(0);
            element.parentNode().removeChild(element);
            // The text of a repository list carries user names and passwords.
            qCDebug(lcDeveloperBuild).noquote() << "Removed dom element from target file:"
                                                << QLatin1Char('"') + name + QLatin1Char('"');
        }
    }

    copyConfigChildElements(document, document.documentElement().childNodes(),
                            QFileInfo(source).absolutePath(), targetDir);

    QByteArray bytes;
    {
        QTextStream stream(&bytes, QIODevice::WriteOnly);
        // Writes in the encoding that the document's declaration names.
        document.save(stream, 4);
        stream.flush();
    }

    QFile configFile(target);
    if (!configFile.open(QIODevice::WriteOnly)) {
        throw Error(trTessel("Cannot open file \"%1\" for writing: %2")
            .arg(native(target), configFile.errorString()));
    }
    if (configFile.write(bytes) != bytes.size() || !configFile.flush()) {
        throw Error(trTessel("Cannot write file \"%1\": %2")
            .arg(native(target), configFile.errorString()));
    }
    configFile.close();

    qCDebug(lcDeveloperBuild) << "Finished copying configuration data.";
}

void copyConfigChildElements(QDomDocument &document, const QDomNodeList &nodes,
                             const QString &sourceDir, const QString &targetDir)
{
    static const QRegularExpression flattened(QStringLiteral("[\\\\/.:]"));

    // The list is live: its length is read anew on every step.
    for (int i = 0; i < nodes.count(); ++i) {
        QDomNode node = nodes.at(i);
        if (!node.isElement())
            continue;

        copyConfigChildElements(document, node.childNodes(), sourceDir, targetDir);

        QDomElement element = node.toElement();
        const QString text = element.text();
        const QFileInfo referenced(QDir(sourceDir), text);
        if (!referenced.exists() || referenced.isDir())
            continue;
        // References to files elsewhere on the machine (a program to run, a
        // system file, a way out through "..") are no data of the configuration:
        // they must neither be copied into the new installer nor lose their meaning.
        if (!isPathInside(referenced.absoluteFilePath(), sourceDir, false))
            continue;

        const QString newName = QString(text).replace(flattened, QStringLiteral("_"));
        const QString targetFile = targetDir + QLatin1Char('/') + newName;

        element.replaceChild(document.createTextNode(newName), element.firstChild());

        if (!QFile::copy(referenced.absoluteFilePath(), targetFile)) {
            throw Error(trTessel("Cannot copy file \"%1\" to \"%2\".")
                .arg(native(referenced.absoluteFilePath()), native(targetFile)));
        }
    }
}

} // namespace Tessel
