#ifndef LUMOUPDATER_UPDATESXMLREADER_H
#define LUMOUPDATER_UPDATESXMLREADER_H

#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QXmlStreamReader>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace LumoUpdater {

// The reader of an Updates.xml that both the component loader and the metadata job read
// through: one streaming pass in which every element is entered, read or skipped here, so
// that nesting is bounded wherever a caller descends and memory never grows with the
// document's tree.
class UpdatesXmlReader
{
public:
    // Descriptions of this system nest five levels deep; far deeper is refused, not walked.
    static constexpr int MaximumDepth = 32;

    enum TextMode {
        TextOnly, // the element holds text only: a child element is an error
        AllText   // all text below the element, at any depth
    };

    // Namespace processing on: element names are local names.
    explicit UpdatesXmlReader(QIODevice *device, bool namespaceProcessing = true);

    // Moves to the root element; false when the document has none or breaks before it.
    bool readRoot();
    // Moves to the next child element of the element the reader is in; false at that
    // element's end, at the end of the input or on an error.
    bool readNextChild();
    // Consumes the current element and returns its text.
    QString readText(TextMode mode = TextOnly);
    // Consumes the current element.
    void skipElement();

    // Calls handle, which consumes the element, for every element of that name at any depth
    // inside the current element; returns at the current element's end.
    template <typename Handler>
    void readDescendants(QLatin1String name, Handler handle)
    {
        const int start = m_depth;
        while (advance()) {
            if (m_reader.isStartElement()) {
                if (m_reader.name() == name)
                    handle();
            } else if (m_reader.isEndElement() && m_depth < start) {
                return;
            }
        }
    }

    // Valid until the reader moves on.
    QStringView name() const { return m_reader.name(); }
    QXmlStreamAttributes attributes() const { return m_reader.attributes(); }
    QString attribute(QLatin1String name) const { return m_reader.attributes().value(name).toString(); }

    bool hasError() const { return m_reader.hasError(); }
    QXmlStreamReader::Error error() const { return m_reader.error(); }
    QString errorString() const { return m_reader.errorString(); }
    qint64 lineNumber() const { return m_reader.lineNumber(); }
    qint64 columnNumber() const { return m_reader.columnNumber(); }
    void raiseError(const QString &message) { m_reader.raiseError(message); }

private:
    // One token on, counting open elements; false at the end, on an error or beyond
    // MaximumDepth.
    bool advance();

    QXmlStreamReader m_reader;
    int m_depth = 0;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_UPDATESXMLREADER_H
