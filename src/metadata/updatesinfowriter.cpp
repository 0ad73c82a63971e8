/*
 * Builds, loads, edits and saves an Updates.xml as a QDomDocument. A document comes from create()
 * or from parsing, the edits then work directly on the tree below its root, and write() serialises
 * the result into an atomic file. The editing methods need a root element, so one of the two has
 * to come first. verify() stands apart: it reads a file from disk through UpdatesInfo and does not
 * look at the document held in memory.
 */
#include "updatesinfowriter.h"

#include "atomicfile.h"
#include "binaryformat.h"
#include "errors.h"
#include "permissions.h"
#include "updatesinfo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>

namespace LumoUpdater {

static const QString scPackageUpdate = QStringLiteral("PackageUpdate");

// The root is appended before the values are set, because setRootValue looks it up in the
// document. Handles from an earlier document() call keep referring to the old tree.
void UpdatesInfoWriter::create(const QString &applicationName, const QString &applicationVersion)
{
    m_document = QDomDocument();
    QDomElement root = m_document.createElement(QStringLiteral("Updates"));
    m_document.appendChild(root);
    setRootValue(QStringLiteral("ApplicationName"), applicationName);
    setRootValue(QStringLiteral("ApplicationVersion"), applicationVersion);
    setRootValue(QStringLiteral("Checksum"), QStringLiteral("true"));
}

bool UpdatesInfoWriter::read(const QString &fileName, QString *errorString)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorString)
            *errorString = file.errorString();
        return false;
    }
    return setContent(&file, errorString);
}

bool UpdatesInfoWriter::setContent(QIODevice *device, QString *errorString, int *errorLine,
    int *errorColumn)
{
    // Parsed into a local document first, so a failure leaves the current one as it was.
    QDomDocument document;
    if (!document.setContent(device, errorString, errorLine, errorColumn))
        return false;
    m_document = document;
    return true;
}

QList<QDomElement> UpdatesInfoWriter::packageUpdates() const
{
    QList<QDomElement> result;
    for (QDomElement element = root().firstChildElement(scPackageUpdate); !element.isNull();
         element = element.nextSiblingElement(scPackageUpdate)) {
        result.append(element);
    }
    return result;
}

// An absent element and an empty one both give an empty string; a caller that must tell them apart
// has to test the element itself.
QString UpdatesInfoWriter::packageValue(const QDomElement &packageUpdate, const QString &tag)
{
    const QDomElement last = packageUpdate.lastChildElement(tag);
    return last.isNull() ? QString() : last.text();
}

void UpdatesInfoWriter::removePackageUpdates(const QStringList &names)
{
    const QSet<QString> removed(names.cbegin(), names.cend());
    QDomElement root = m_document.documentElement();
    // The list is complete before the first removal, so taking elements out does not disturb the
    // walk over siblings.
    const QList<QDomElement> elements = packageUpdates();
    for (const QDomElement &element : elements) {
        // A package without a Name element stays, even if names contains an empty string.
        if (!element.lastChildElement(QStringLiteral("Name")).isNull()
            && removed.contains(packageValue(element, QStringLiteral("Name")))) {
            root.removeChild(element);
        }
    }
}

// An element of this document is moved to the end of the root, not duplicated. One from another
// document is imported as a deep copy, and its source stays unchanged.
void UpdatesInfoWriter::appendPackageUpdate(const QDomElement &packageUpdate)
{
    QDomElement root = m_document.documentElement();
    if (packageUpdate.ownerDocument() == m_document)
        root.appendChild(packageUpdate);
    else
        root.appendChild(m_document.importNode(packageUpdate, true));
}

QString UpdatesInfoWriter::rootValue(const QString &tag) const
{
    return root().firstChildElement(tag).text();
}

void UpdatesInfoWriter::setRootValue(const QString &tag, const QString &text)
{
    QDomElement root = m_document.documentElement();
    QDomElement element = m_document.createElement(tag);
    element.appendChild(m_document.createTextNode(text));
    const QDomElement old = root.firstChildElement(tag);
    if (old.isNull())
        root.appendChild(element);
    else
        root.replaceChild(element, old);
}

QByteArray UpdatesInfoWriter::toByteArray() const
{
    return m_document.toByteArray(1);
}

void UpdatesInfoWriter::write(const QString &fileName) const
{
    Tessel::AtomicFile file(fileName);
    if (!file.openForWriting(QFileDevice::Permissions(int(Tessel::RegularFile)))) {
        throw Tessel::Error(QCoreApplication::translate("Tessel",
            "Cannot open file \"%1\" for writing: %2").arg(QDir::toNativeSeparators(fileName),
            file.errorString()));
    }
    Tessel::blockingWrite(&file, toByteArray());
    // The new content takes effect with the commit, so its failure is reported like a failed
    // opening.
    if (!file.commit()) {
        throw Tessel::Error(QCoreApplication::translate("LumoUpdater::UpdatesInfoWriter",
            "Cannot write file \"%1\": %2").arg(QDir::toNativeSeparators(fileName),
            file.errorString()));
    }
}

void UpdatesInfoWriter::verify(const QString &fileName)
{
    UpdatesInfo reader;
    reader.setFileName(fileName);
    reader.parseFile();
    if (!reader.isValid())
        throw Tessel::Error(reader.errorString());
}

} // namespace LumoUpdater
