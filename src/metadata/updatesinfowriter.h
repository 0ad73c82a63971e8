#ifndef LUMOUPDATER_UPDATESINFOWRITER_H
#define LUMOUPDATER_UPDATESINFOWRITER_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtXml/QDomDocument>
#include <QtXml/QDomElement>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace LumoUpdater {

// The document form of a repository's Updates.xml, for the code that writes or
// edits one. The installer reads the result through UpdatesInfo; verify() runs
// that reader over a written file, so both agree on what a valid file is.
class UpdatesInfoWriter
{
public:
    UpdatesInfoWriter() = default;

    // A new description: ApplicationName, ApplicationVersion and Checksum.
    void create(const QString &applicationName, const QString &applicationVersion);
    // False, with the parser's message, when the file cannot be opened or parsed.
    bool read(const QString &fileName, QString *errorString = nullptr);
    bool setContent(QIODevice *device, QString *errorString = nullptr,
        int *errorLine = nullptr, int *errorColumn = nullptr);

    bool isNull() const { return m_document.documentElement().isNull(); }
    // Shared with this object: changes made through it are written out.
    QDomDocument document() const { return m_document; }
    QDomElement root() const { return m_document.documentElement(); }

    // The root's direct PackageUpdate children, in document order.
    QList<QDomElement> packageUpdates() const;
    // The text of a PackageUpdate's child element; with several, the last one
    // counts, as for the reader.
    static QString packageValue(const QDomElement &packageUpdate, const QString &tag);
    // Removes the PackageUpdate elements of these names.
    void removePackageUpdates(const QStringList &names);
    void appendPackageUpdate(const QDomElement &packageUpdate);

    QString rootValue(const QString &tag) const;
    // Replaces the root's first child element of that tag, or appends one.
    void setRootValue(const QString &tag, const QString &text);

    QByteArray toByteArray() const;
    // Written whole or not at all; throws Tessel::Error.
    void write(const QString &fileName) const;

    // Throws Tessel::Error with the reader's message unless the installer's reader
    // accepts the file.
    static void verify(const QString &fileName);

private:
    QDomDocument m_document;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_UPDATESINFOWRITER_H
