/*
 * Reads an Updates.xml into an UpdatesXmlIndex in one forward pass over an UpdatesXmlReader. read
 * walks the root's children and hands each PackageUpdate to readPackage, which leaves most file
 * lists to metaFiles, and the first RepositoryUpdate to readRepositoryUpdates. They share the one
 * reader, so each must consume exactly the element it was given: readNextChild in the caller takes
 * the next end tag for the end of its own element. An error stays in the reader, which stops the
 * loops, and is checked at the end of read.
 */
#include "updatesxmlindex.h"

#include "updatesxmlreader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QIODevice>

namespace Tessel {

// readPackage passes over an element whose name is neither here nor one of Name, Version and SHA1.
// A name added here also needs a branch there, since the last branch reads Translation children.
const QStringList scMetaElements = { QLatin1String("Script"), QLatin1String("Licenses"),
    QLatin1String("UserInterfaces"), QLatin1String("Translations") };

namespace {

using LumoUpdater::UpdatesXmlReader;

// The files one meta element names: by the attribute of its children, or their text.
QStringList metaFiles(UpdatesXmlReader &reader, QLatin1String childName, const char *attribute)
{
    QStringList files;
    while (reader.readNextChild()) {
        if (reader.name() != childName) {
            reader.skipElement();
        } else if (attribute) {
            // The attribute has to be taken before skipElement moves the reader on. A child
            // without it still adds an entry, an empty string.
            files.append(reader.attribute(QLatin1String(attribute)));
            reader.skipElement();
        } else {
            files.append(reader.readText(UpdatesXmlReader::AllText));
        }
    }
    return files;
}

UpdatesXmlIndex::Package readPackage(UpdatesXmlReader &reader)
{
    UpdatesXmlIndex::Package package;
    auto metaEntry = [&package](const QString &name) -> QStringList * {
        // Entries are taken by reference, so the pointer returned leads into package.metaFiles
        // itself; it has to be used before the next append, which may move the entries.
        for (auto &entry : package.metaFiles) {
            if (entry.first == name)
                return &entry.second;
        }
        return nullptr;
    };
    while (reader.readNextChild()) {
        const QStringView view = reader.name();
        if (view == QLatin1String("Name")) {
            package.name = reader.readText(UpdatesXmlReader::AllText);
            continue;
        }
        if (view == QLatin1String("Version")) {
            package.version = reader.readText(UpdatesXmlReader::AllText);
            continue;
        }
        if (view == QLatin1String("SHA1")) {
            package.sha1 = reader.readText(UpdatesXmlReader::AllText);
            continue;
        }
        if (!scMetaElements.contains(view)) {
            reader.skipElement();
            continue;
        }
        const QString tag = view.toString();
        package.hasMeta = true;
        // Null on the first occurrence of the tag. Two Script elements a.qs and b.qs thus give one
        // Script entry with both files, while a second Licenses is skipped.
        QStringList *known = metaEntry(tag);
        if (tag == QLatin1String("Script")) {
            // Every Script child names a file.
            const QString file = reader.readText(UpdatesXmlReader::AllText);
            if (known)
                known->append(file);
            else
                package.metaFiles.append(qMakePair(tag, QStringList { file }));
        } else if (known) {
            reader.skipElement(); // only the first one counts
        } else if (tag == QLatin1String("Licenses")) {
            package.metaFiles.append(qMakePair(tag, metaFiles(reader, QLatin1String("License"), "file")));
        } else if (tag == QLatin1String("UserInterfaces")) {
            package.metaFiles.append(qMakePair(tag, metaFiles(reader, QLatin1String("UserInterface"), nullptr)));
        } else {
            package.metaFiles.append(qMakePair(tag, metaFiles(reader, QLatin1String("Translation"), nullptr)));
        }
    }
    return package;
}

// The first RepositoryUpdate's Repository children with their attributes, under an
// "Updates" root as in the description.
QDomDocument readRepositoryUpdates(UpdatesXmlReader &reader)
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("Updates"));
    document.appendChild(root);
    QDomElement updates = document.createElement(QStringLiteral("RepositoryUpdate"));
    root.appendChild(updates);
    while (reader.readNextChild()) {
        if (reader.name() == QLatin1String("Repository")) {
            QDomElement repository = document.createElement(QStringLiteral("Repository"));
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                repository.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            updates.appendChild(repository);
        }
        // Runs for a Repository as well: its attributes are copied by now, and its content has to
        // be consumed before the next readNextChild.
        reader.skipElement();
    }
    return document;
}

} // namespace

bool UpdatesXmlIndex::read(QIODevice *device)
{
    *this = UpdatesXmlIndex();
    // As a whole-document parse without namespaces would: any root, qualified names.
    UpdatesXmlReader reader(device, false);

    const bool rootSeen = reader.readRoot();
    // Needed beside m_checksumTested, whose default true cannot tell a missing Checksum from one
    // already read.
    bool checksumSeen = false;
    while (rootSeen && reader.readNextChild()) {
        const QStringView tag = reader.name();
        if (tag == QLatin1String("PackageUpdate")) {
            m_packages.append(readPackage(reader));
        } else if (tag == QLatin1String("Checksum") && !checksumSeen) {
            checksumSeen = true;
            // Case does not matter: TRUE gives true, while other text, such as 1 or an empty
            // element, gives false.
            m_checksumTested = reader.readText(UpdatesXmlReader::AllText).toLower() == QLatin1String("true");
        } else if (tag == QLatin1String("SHA1") && !m_hasSha1) {
            m_hasSha1 = true;
            m_sha1 = reader.readText(UpdatesXmlReader::AllText);
        } else if (tag == QLatin1String("MetadataName") && !m_hasMetadataName) {
            m_hasMetadataName = true;
            m_metadataName = reader.readText(UpdatesXmlReader::AllText);
        } else if (tag == QLatin1String("RepositoryUpdate") && !m_hasRepositoryUpdate) {
            m_hasRepositoryUpdate = true;
            m_repositoryUpdates = readRepositoryUpdates(reader);
        } else {
            reader.skipElement();
        }
    }
    // What follows the root is read too: a document is whole or broken.
    if (rootSeen && !reader.hasError() && reader.readRoot()) {
        reader.raiseError(QCoreApplication::translate("Tessel::UpdatesXmlIndex",
            "Extra content at the end of the document."));
    }

    if (!reader.hasError() && !rootSeen) {
        reader.raiseError(QCoreApplication::translate("Tessel::UpdatesXmlIndex",
            "The document has no root element."));
    }
    if (reader.hasError()) {
        // The reader's message goes in last, so that a %1 inside it is not taken for a place to
        // fill.
        m_errorString = QCoreApplication::translate("Tessel::UpdatesXmlIndex", "Line %1, column %2: %3")
            .arg(reader.lineNumber()).arg(reader.columnNumber()).arg(reader.errorString());
        // Packages and fields read before the error stay set, so they describe the document only
        // when read returned true.
        return false;
    }
    return true;
}

} // namespace Tessel
