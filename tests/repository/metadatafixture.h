#ifndef METADATAFIXTURE_H
#define METADATAFIXTURE_H

// Metadata item directories as the unzip task leaves them: Updates.xml, the
// package directories with their meta files and a marker beside each.

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace MetadataFixture {

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline QByteArray sha1Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One package with a script and a licence, both vouched for by markers.
inline QByteArray packageXml(const QString &name)
{
    return QStringLiteral("<PackageUpdate><Name>%1</Name><Version>1.0</Version>"
        "<Script>installscript.qs</Script>"
        "<Licenses><License name=\"L\" file=\"license.txt\"/></Licenses>"
        "</PackageUpdate>").arg(name).toUtf8();
}

inline QByteArray updatesXml(const QByteArray &packages)
{
    return "<Updates><ApplicationName>{AnyApplication}</ApplicationName>" + packages + "</Updates>";
}

// Writes a valid item: Updates.xml naming the packages, their files with markers
// and, when given, repository.txt. Returns the SHA-1 of Updates.xml.
inline QByteArray makeItem(const QString &directory, const QStringList &packages,
    const QByteArray &repositoryPath = QByteArray(), const QByteArray &salt = QByteArray())
{
    QByteArray xml;
    for (const QString &package : packages) {
        xml += packageXml(package);
        for (const QByteArray &content : { QByteArray("function Component() {}\n" + salt),
                 QByteArray("licence of " + package.toUtf8()) }) {
            const QString file = directory + QLatin1Char('/') + package + QLatin1Char('/')
                + (content.startsWith("function") ? QLatin1String("installscript.qs")
                                                  : QLatin1String("license.txt"));
            writeFile(file, content);
            writeFile(directory + QLatin1Char('/') + package + QLatin1Char('/')
                + QString::fromLatin1(sha1Hex(content)) + QLatin1String(".sha1"), QByteArray());
        }
    }
    const QByteArray updates = updatesXml(xml + "<!--" + salt + "-->");
    writeFile(directory + QLatin1String("/Updates.xml"), updates);
    if (!repositoryPath.isNull())
        writeFile(directory + QLatin1String("/repository.txt"), repositoryPath);
    return sha1Hex(updates);
}

} // namespace MetadataFixture

#endif // METADATAFIXTURE_H
