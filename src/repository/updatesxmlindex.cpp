/*
 * Reads an Updates.xml stream once, front to back, into an index of packages and a few top-level
 * values. BoundedReader wraps the XML reader and keeps the current depth; text(), skip() and
 * children() use that depth to find the end of the element they started in. read() walks the
 * root's children and hands each PackageUpdate to readPackage, which uses metaFiles for elements
 * that list files. Each handler must consume its element, and an XML error makes every enclosing
 * loop stop.
 */
#include "updatesxmlindex.h"

#include "metadata.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>
#include <QtCore/QXmlStreamReader>

namespace Tessel {

namespace {

// A reader that counts open elements and stops at MaximumDepth, so that no descent below
// an element can go deeper than that.
class BoundedReader
{
public:
    explicit BoundedReader(QIODevice *device)
        : m_reader(device)
    {
        m_reader.setNamespaceProcessing(false);
    }

    QXmlStreamReader &reader() { return m_reader; }

    // One token on; false at the end of the document or on an error.
    bool advance()
    {
        // atEnd() is also true after an error, so raising one ends all the nested loops.
        if (m_reader.atEnd())
            return false;
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // The depth includes the element just started: in a package's Name it is 3, the root
            // being 1. An element at MaximumDepth still passes, the next one down does not.
            if (++m_depth > UpdatesXmlIndex::MaximumDepth) {
                m_reader.raiseError(QCoreApplication::translate("Tessel::UpdatesXmlIndex",
                    "Elements nested deeper than %1 levels.").arg(UpdatesXmlIndex::MaximumDepth));
                return false;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // At an end tag the depth is already that of the parent, which is why callers test for
            // less than their start.
            --m_depth;
        }
        return !m_reader.hasError() && token != QXmlStreamReader::Invalid;
    }

    // Consumes the current element; all text below it when wanted.
    QString text(bool wanted = true)
    {
        // Started at depth 3, the loop runs past a nested element's end, which brings the depth
        // from 4 to 3, and stops at its own, which brings it to 2.
        const int start = m_depth;
        QString result;
        while (advance()) {
            if (m_reader.isEndElement() && m_depth < start)
                break;
            if (wanted && m_reader.isCharacters())
                result += m_reader.text();
        }
        return result;
    }

    void skip() { text(false); }

    // Calls handle on each child element of the current element; handle consumes it.
    template <typename Handler>
    void children(Handler handle)
    {
        const int start = m_depth;
        while (advance()) {
            if (m_reader.isEndElement() && m_depth < start)
                return;
            // Deeper descendants are not passed on, even if a handler left its element unread.
            if (m_reader.isStartElement() && m_depth == start + 1)
                handle();
        }
    }

    // Valid until the reader moves on.
    QStringView name() const { return m_reader.name(); }
    QString attribute(const char *name) const
    {
        return m_reader.attributes().value(QLatin1String(name)).toString();
    }

private:
    QXmlStreamReader m_reader;
    int m_depth = 0;
};

// The files one meta element names: by the attribute of its children, or their text.
QStringList metaFiles(BoundedReader &reader, const QString &childName, const char *attribute)
{
    QStringList files;
    reader.children([&] {
        if (reader.name() != childName) {
            reader.skip();
            return;
        }
        // The attribute has to be read first: text() moves the reader past the element, which it
        // must do in either case.
        const QString file = attribute ? reader.attribute(attribute) : QString();
        const QString text = reader.text(!attribute);
        files.append(attribute ? file : text);
    });
    return files;
}

UpdatesXmlIndex::Package readPackage(BoundedReader &reader)
{
    UpdatesXmlIndex::Package package;
    // The pointer returned holds only until the next append to metaFiles.
    auto metaEntry = [&package](const QString &name) -> QStringList * {
        for (auto &entry : package.metaFiles) {
            if (entry.first == name)
                return &entry.second;
        }
        return nullptr;
    };
    reader.children([&] {
        const QStringView view = reader.name();
        // The view is compared before text() moves the reader. A repeated Name, Version or SHA1
        // replaces the earlier value.
        if (view == QLatin1String("Name")) {
            package.name = reader.text();
            return;
        }
        if (view == QLatin1String("Version")) {
            package.version = reader.text();
            return;
        }
        if (view == QLatin1String("SHA1")) {
            package.sha1 = reader.text();
            return;
        }
        if (!scMetaElements.contains(view)) {
            reader.skip();
            return;
        }
        const QString tag = view.toString();
        package.hasMeta = true;
        QStringList *known = metaEntry(tag);
        if (tag == QLatin1String("Script")) {
            // Every Script child names a file.
            const QString file = reader.text();
            // Several Script elements share one entry: two of them, a.qs and b.qs, give Script
            // with both names in order.
            if (known)
                known->append(file);
            else
                package.metaFiles.append(qMakePair(tag, QStringList { file }));
        } else if (known) {
            reader.skip(); // only the first one counts
        } else if (tag == QLatin1String("Licenses")) {
            package.metaFiles.append(qMakePair(tag, metaFiles(reader, QStringLiteral("License"), "file")));
        } else if (tag == QLatin1String("UserInterfaces")) {
            package.metaFiles.append(qMakePair(tag, metaFiles(reader, QStringLiteral("UserInterface"), nullptr)));
        } else {
            package.metaFiles.append(qMakePair(tag, metaFiles(reader, QStringLiteral("Translation"), nullptr)));
        }
    });
    return package;
}

} // namespace

bool UpdatesXmlIndex::read(QIODevice *device)
{
    *this = UpdatesXmlIndex();
    BoundedReader walker(device);
    QXmlStreamReader &reader = walker.reader();

    bool rootSeen = false;
    bool checksumSeen = false;
    while (walker.advance()) {
        if (!reader.isStartElement())
            continue;
        // children() below consumes the root up to its end tag, so a start element seen here later
        // is a second root.
        if (rootSeen) {
            reader.raiseError(QCoreApplication::translate("Tessel::UpdatesXmlIndex",
                "Extra content at the end of the document."));
            break;
        }
        rootSeen = true;
        walker.children([&] {
            const QString tag = walker.name().toString();
            if (tag == QLatin1String("PackageUpdate")) {
                m_packages.append(readPackage(walker));
            } else if (tag == QLatin1String("Checksum") && !checksumSeen) {
                // A second Checksum falls through to skip(), as do repeats of the other flagged
                // elements.
                checksumSeen = true;
                // Case does not matter, spaces do: "TRUE" counts as true, " true " does not.
                m_checksumTested = walker.text().toLower() == QLatin1String("true");
            } else if (tag == QLatin1String("SHA1") && !m_hasSha1) {
                m_hasSha1 = true;
                m_sha1 = walker.text();
            } else if (tag == QLatin1String("MetadataName") && !m_hasMetadataName) {
                m_hasMetadataName = true;
                m_metadataName = walker.text();
            } else if (tag == QLatin1String("RepositoryUpdate") && !m_hasRepositoryUpdate) {
                m_hasRepositoryUpdate = true;
                // Rebuilds a small document of Updates, RepositoryUpdate and Repository, one
                // inside the other, that carries only the attributes of each Repository.
                QDomElement root = m_repositoryUpdates.createElement(QStringLiteral("Updates"));
                m_repositoryUpdates.appendChild(root);
                QDomElement updates = m_repositoryUpdates.createElement(tag);
                root.appendChild(updates);
                walker.children([&] {
                    if (walker.name() == QLatin1String("Repository")) {
                        QDomElement repository = m_repositoryUpdates.createElement(walker.name().toString());
                        const QXmlStreamAttributes attributes = reader.attributes();
                        for (const QXmlStreamAttribute &attribute : attributes)
                            repository.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
                        updates.appendChild(repository);
                    }
                    walker.skip();
                });
            } else {
                walker.skip();
            }
        });
    }

    if (!reader.hasError() && !rootSeen) {
        // Raised on the reader so that the block below reports it like a parse error.
        reader.raiseError(QCoreApplication::translate("Tessel::UpdatesXmlIndex",
            "The document has no root element."));
    }
    if (reader.hasError()) {
        // Packages read before the error stay in the index, so after a false result it may be
        // incomplete.
        m_errorString = QCoreApplication::translate("Tessel::UpdatesXmlIndex", "Line %1, column %2: %3")
            .arg(reader.lineNumber()).arg(reader.columnNumber()).arg(reader.errorString());
        return false;
    }
    return true;
}

} // namespace Tessel
