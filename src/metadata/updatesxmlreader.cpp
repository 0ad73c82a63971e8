/*
 * Wraps a QXmlStreamReader and counts the open elements in m_depth, which tells a loop when the
 * element it began in has closed. Moves go through advance, except for the TextOnly read. A caller
 * standing on a start tag either descends with readNextChild or consumes the element with readText
 * or skipElement.
 */
#include "updatesxmlreader.h"

#include <QtCore/QCoreApplication>

namespace LumoUpdater {

UpdatesXmlReader::UpdatesXmlReader(QIODevice *device, bool namespaceProcessing)
    : m_reader(device)
{
    m_reader.setNamespaceProcessing(namespaceProcessing);
}

bool UpdatesXmlReader::advance()
{
    // Also true after an error, so a loop built on advance ends instead of reading on.
    if (m_reader.atEnd())
        return false;
    switch (m_reader.readNext()) {
    case QXmlStreamReader::StartElement:
        if (++m_depth > MaximumDepth) {
            m_reader.raiseError(QCoreApplication::translate("LumoUpdater::UpdatesXmlReader",
                "Elements nested deeper than %1 levels.").arg(MaximumDepth));
            return false;
        }
        return true;
    case QXmlStreamReader::EndElement:
        --m_depth;
        return true;
    case QXmlStreamReader::Invalid:
        return false;
    default:
        return true;
    }
}

bool UpdatesXmlReader::readRoot()
{
    while (advance()) {
        if (m_reader.isStartElement())
            return true;
    }
    return false;
}

bool UpdatesXmlReader::readNextChild()
{
    while (advance()) {
        if (m_reader.isStartElement())
            return true;
        if (m_reader.isEndElement())
            return false;
    }
    return false;
}

QString UpdatesXmlReader::readText(TextMode mode)
{
    if (mode == TextOnly) {
        // The toolkit stops at the first child element, so this cannot descend.
        QString text = m_reader.readElementText();
        // readElementText went to the end tag without advance, so the depth is lowered here; after
        // an error the reader is not at an end tag.
        if (m_reader.isEndElement())
            --m_depth;
        return text;
    }
    // With start 3, a nested element takes the depth to 4 and back to 3; the element's own end tag
    // gives 2 and ends the loop.
    const int start = m_depth;
    QString text;
    while (advance()) {
        if (m_reader.isCharacters())
            text += m_reader.text();
        else if (m_reader.isEndElement() && m_depth < start)
            break;
    }
    return text;
}

void UpdatesXmlReader::skipElement()
{
    const int start = m_depth;
    while (advance()) {
        if (m_reader.isEndElement() && m_depth < start)
            return;
    }
}

} // namespace LumoUpdater
