/*
 * Turns an Updates.xml into a list of package values behind UpdatesInfo, whose copies share one
 * UpdatesInfoData until one of them is changed. A caller names the file, parses it, then asks for
 * the error state and the values. Parsing first tries to read a large file in parallel parts and
 * falls back to one pass over the whole. Both ways run the same parseDocument, and the checks on
 * application name and version follow once the values are together. During a document, equal
 * names, scripts and licenses are pooled, and the pools are dropped at its end.
 */
#include "updatesinfo.h"

#include "pathutils.h"
#include "updatesxmlreader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QScopeGuard>
#include <QtCore/QSharedData>
#include <QtCore/QThread>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace LumoUpdater {

// Holds the result as well as the state of a running parse. Reading in parts creates one more
// object of this class per part, and each thread fills its own, so nothing here needs a lock; the
// results are merged after the threads have ended.
class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(LumoUpdater::UpdatesInfo)

public:
    explicit UpdatesInfoData(bool postLoad)
        : postLoadScriptDefault(postLoad)
    {}

    // Stays at NotYetReadError through a successful parseDocument, since parseFile sets NoError
    // after its last check. That is why parseInParts tests its parts for InvalidContentError and
    // not for NoError.
    int error = UpdatesInfo::NotYetReadError;
    QString errorString;
    QString updateXmlFile;
    QString applicationName;
    QString applicationVersion;
    QList<UpdateInfo> updateInfoList;
    bool postLoadScriptDefault;

    void parseFile(const QString &updateXmlFile);
    bool parseDocument(QIODevice *device);
    bool parseInParts(QFile *file);
    bool parsePackageUpdateElement(UpdatesXmlReader &reader);
    void parseLicenses(UpdatesXmlReader &reader, UpdateInfo &info);
    void processLocalizedTag(UpdatesXmlReader &reader, UpdateInfo &info);
    void parseOperations(UpdatesXmlReader &reader, UpdateInfo &info);
    void setInvalidContentError(const QString &detail);
    void setXmlError(const UpdatesXmlReader &reader);

private:
    QString internedName(QStringView name);
    static QVariant shared(QHash<QString, QVariant> *pool, const QString &key,
        const std::function<QVariant()> &make);

    // Must be set before parseDocument runs: parseFile sets it, and parseInParts copies it into
    // each part.
    QString m_localeName;
    // These flags tell an empty element from an absent one. When parts are merged, an empty
    // element in a later part still replaces an earlier value, as it would in a single pass.
    bool m_hasApplicationName = false;
    bool m_hasApplicationVersion = false;
    // Packages mostly carry the same Script and Licenses values and the same
    // element names: each distinct one is held once and shared by all.
    QList<QString> m_names;
    QHash<QString, QVariant> m_scripts;
    QHash<QString, QVariant> m_licenses;
};

// A linear search is enough for the few distinct element names of a document. The returned QString
// shares its characters with the pooled one, so a thousand packages with the same element hold
// that key's text once.
QString UpdatesInfoData::internedName(QStringView name)
{
    for (const QString &known : qAsConst(m_names)) {
        if (known == name)
            return known;
    }
    m_names.append(name.toString());
    return m_names.constLast();
}

// Runs make only when the key is new; otherwise the pooled value is handed out again. The key must
// therefore cover everything that make puts into the value, or two different values would be taken
// for one.
QVariant UpdatesInfoData::shared(QHash<QString, QVariant> *pool, const QString &key,
    const std::function<QVariant()> &make)
{
    auto it = pool->constFind(key);
    if (it == pool->cend())
        it = pool->insert(key, make());
    return it.value();
}

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorString = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// A truncated or broken file must not pass as a shorter package list.
void UpdatesInfoData::setXmlError(const UpdatesXmlReader &reader)
{
    // The three texts go into one arg() call, which replaces all the markers in a single pass.
    // With chained calls, a \"%1\" inside the reader's message could be taken for a marker.
    setInvalidContentError(tr("Parse error at %1, %2: %3")
        .arg(QString::number(reader.lineNumber()), QString::number(reader.columnNumber()),
            reader.errorString()));
}

namespace {

// Files from this size on are read in parts, one per processor.
constexpr qint64 PartedReadingSize = 1024 * 1024;
constexpr int MaximumParts = 4;

// A byte range of a file with bytes put before and after it, so that a part of
// an Updates.xml reads as a document of its own.
class FilePart : public QIODevice
{
public:
    // The body is the range from begin up to but not including end, so two neighbouring parts can
    // use the same bound without reading a byte twice.
    FilePart(const QString &fileName, const QByteArray &head, qint64 begin, qint64 end,
        const QByteArray &tail)
        : m_file(fileName)
        , m_head(head)
        , m_tail(tail)
        , m_begin(begin)
        , m_end(end)
    {}

    // Places the file at the start of the range before the device itself opens; readData relies on
    // this, as it never seeks. Unbuffered mode avoids a second copy of the data in QIODevice's own
    // buffer.
    bool open()
    {
        return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && m_file.seek(m_begin)
            && QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // Offsets in the joined bytes do not match offsets in the file, so seeking is not offered and
    // m_position alone keeps the place.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 headEnd = m_head.size();
        // Bounds in the joined bytes: a head of 50 bytes, the file range 1000 to 3000 and a tail
        // of 10 give headEnd 50, bodyEnd 2050 and tailEnd 2060.
        const qint64 bodyEnd = headEnd + m_end - m_begin;
        const qint64 tailEnd = bodyEnd + m_tail.size();
        qint64 done = 0;
        // One call may cross from head to body to tail; each turn copies from a single section and
        // moves m_position on, so the next turn picks the section that follows.
        while (done < maxSize && m_position < tailEnd) {
            const qint64 wanted = maxSize - done;
            qint64 got;
            if (m_position < headEnd) {
                got = qMin(wanted, headEnd - m_position);
                std::memcpy(data + done, m_head.constData() + m_position, size_t(got));
            } else if (m_position < bodyEnd) {
                got = m_file.read(data + done, qMin(wanted, bodyEnd - m_position));
                // The file gave less than the range promises, by an error or because it became
                // shorter. Bytes already copied are delivered first, and the next call then
                // reports -1.
                if (got <= 0)
                    return done > 0 ? done : -1;
            } else {
                got = qMin(wanted, tailEnd - m_position);
                std::memcpy(data + done, m_tail.constData() + (m_position - bodyEnd), size_t(got));
            }
            m_position += got;
            done += got;
        }
        return done;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    const QByteArray m_head;
    const QByteArray m_tail;
    const qint64 m_begin;
    const qint64 m_end;
    qint64 m_position = 0;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isTagNameEnd(char c)
{
    return c == '>' || c == '/' || isSpace(c);
}

// The end of the root start tag "<Updates ...>" in the first bytes of a document,
// or -1. Before it only the declaration and white space may stand.
qsizetype rootTagEnd(const QByteArray &start)
{
    // A UTF-8 byte order mark takes three bytes and is passed over. UTF-16 text matches none of
    // the patterns below, so such a file gets -1 and is read in one.
    qsizetype at = start.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (start.mid(at, 5) == "<?xml") {
        at = start.indexOf("?>", at);
        if (at < 0)
            return -1;
        at += 2;
    }
    while (at < start.size() && isSpace(start.at(at)))
        ++at;
    static const QByteArray root("<Updates");
    // The character after the name is checked too, so that a root such as \"<UpdatesList>\" is not
    // taken for \"<Updates>\". The size test comes first and keeps that access inside the array.
    if (at + root.size() >= start.size() || start.mid(at, root.size()) != root
        || !isTagNameEnd(start.at(at + root.size()))) {
        return -1;
    }
    // Holds the open quote character, or 0 outside a value. A '>' is legal inside a quoted
    // attribute value, so in <Updates note=\"a>b\"> the first one must not end the tag.
    char quote = 0;
    for (at += root.size(); at < start.size(); ++at) {
        const char c = start.at(at);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            // An empty root \"<Updates/>\" has no children to share out. Otherwise the result is
            // the offset just behind '>', which is 9 for a plain \"<Updates>\" at the start.
            return start.at(at - 1) == '/' ? -1 : at + 1;
        }
    }
    return -1;
}

// Where the document may be cut before a PackageUpdate start tag, about evenly:
// only in a document without comments, CDATA sections, processing instructions
// (but the declaration) or a document type, where every '<' opens a tag. A cut
// that does not fall between two children of the root makes the part before it
// fail, and the document is then read in one.
QList<qint64> findCuts(QFile *file, qint64 from, int parts)
{
    static const QByteArray tag("PackageUpdate");
    constexpr qint64 BlockSize = 1024 * 1024;
    const qint64 size = file->size();
    QList<qint64> cuts;
    QByteArray block;
    if (!file->seek(from))
        return {};
    // Each block begins with the last bytes of the one before, so that a tag
    // across the border is seen whole.
    const qsizetype overlap = tag.size() + 2;
    for (;;) {
        const QByteArray next = file->read(BlockSize);
        if (next.isEmpty())
            break;
        const qsizetype kept = qMin<qsizetype>(overlap, block.size());
        block = block.right(kept) + next;
        // File offset of the block's first byte, counting the bytes kept from the block before;
        // with it an index in the block becomes a position in the file.
        const qint64 base = file->pos() - block.size();
        const char *const data = block.constData();
        const qsizetype length = block.size();
        for (qsizetype i = 0; i < length; ++i) {
            const void *found = std::memchr(data + i, '<', size_t(length - i));
            if (!found)
                break;
            i = static_cast<const char *>(found) - data;
            if (i + 1 >= length)
                break; // seen again with the next block
            // This test stands before the one that skips unwanted positions, so it covers the file
            // to its end even when all cuts are found. A comment or CDATA section could hold text
            // that looks like a PackageUpdate tag.
            if (data[i + 1] == '!' || data[i + 1] == '?')
                return {};
            const qint64 position = base + i;
            // Cut number n is the first fitting tag at or after n times size / parts. For
            // 4,000,000 bytes and 4 parts, the tags are looked for from 1,000,000, 2,000,000 and
            // 3,000,000 on. The last condition keeps a tag lying wholly in the overlap from being
            // cut at twice.
            if (cuts.size() + 1 >= parts || position < size / parts * (cuts.size() + 1)
                || (!cuts.isEmpty() && position <= cuts.constLast())) {
                continue;
            }
            if (i + 1 + tag.size() >= length)
                continue; // seen whole with the next block
            // The name must end here, which rules out longer names that begin with PackageUpdate.
            const char after = data[i + 1 + tag.size()];
            if (std::memcmp(data + i + 1, tag.constData(), size_t(tag.size())) == 0
                && (after == '>' || isSpace(after))) {
                cuts.append(position);
            }
        }
    }
    // A failed read ends the loop just as the end of the file does. The cuts are then dropped,
    // because the rest was not searched for comments.
    return file->error() == QFileDevice::NoError ? cuts : QList<qint64>();
}

} // namespace

// Sets the error state in the end: NoError is reached only past the opening, the reading and both
// checks below.
void UpdatesInfoData::parseFile(const QString &updateXmlFile)
{
    QFile file(updateXmlFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = UpdatesInfo::CouldNotReadPackageFileError;
        errorString = tr("Cannot read \"%1\"").arg(updateXmlFile);
        return;
    }

    m_localeName = QLocale().name();
    if (!parseInParts(&file)) {
        // The attempt in parts has moved the file position, so the single pass starts again from
        // the first byte.
        if (!file.seek(0) || !parseDocument(&file))
            return;
    }

    // Checked here and not in parseDocument, because in a file read in parts these elements
    // usually stand in just one of them.
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }
    errorString.clear();
    error = UpdatesInfo::NoError;
}

// A large file is read in parts at once, each part on a thread of its own with
// the declaration and the root start tag in front and the root end tag behind.
// False when the file is not read so, or when a part fails: the file is then
// read in one, which tells where the fault is.
bool UpdatesInfoData::parseInParts(QFile *file)
{
    const int parts = qMin(QThread::idealThreadCount(), MaximumParts);
    if (parts < 2 || file->size() < PartedReadingSize)
        return false;
    // The root start tag has to end within these first 64 KB; otherwise rootTagEnd gives -1 and
    // the file is read in one.
    const QByteArray start = file->read(64 * 1024);
    const qsizetype headEnd = rootTagEnd(start);
    if (headEnd < 0)
        return false;
    // Includes the declaration, so each part is decoded with the encoding the file names.
    const QByteArray head = start.left(headEnd);
    QList<qint64> bounds = findCuts(file, headEnd, parts);
    if (bounds.isEmpty())
        return false;
    bounds.prepend(headEnd);
    bounds.append(file->size());

    std::vector<std::unique_ptr<UpdatesInfoData>> results;
    std::vector<std::function<void()>> reads;
    const QString fileName = file->fileName();
    static const QByteArray rootEnd("</Updates>");
    // Four bounds make three parts: bounds 0 to 1, 1 to 2 and 2 to 3. The last one gets no added
    // end tag, since its range runs to the end of the file and holds the real one.
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        results.push_back(std::make_unique<UpdatesInfoData>(postLoadScriptDefault));
        UpdatesInfoData *const part = results.back().get();
        part->m_localeName = m_localeName;
        const QByteArray tail = i + 2 == bounds.size() ? QByteArray() : rootEnd;
        // The device is created inside the function, so each thread opens the file for itself and
        // no file position is shared. The part pointer stays valid because results outlives the
        // threads.
        reads.push_back([part, fileName, head, tail, from = bounds.at(i), to = bounds.at(i + 1)] {
            FilePart device(fileName, head, from, to, tail);
            if (!device.open() || !part->parseDocument(&device))
                part->error = UpdatesInfo::InvalidContentError;
        });
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; i < reads.size(); ++i)
        threads.emplace_back(reads.at(i));
    // The calling thread reads the first part itself, so N parts need N - 1 new threads.
    reads.front()();
    for (std::thread &thread : threads)
        thread.join();

    // All parts are checked before anything is merged. A failure thus leaves this object's list
    // and names untouched, and the following single pass does not append packages a second time.
    for (const auto &part : results) {
        if (part->error == UpdatesInfo::InvalidContentError)
            return false;
    }
    // Merged in file order, so the packages keep their document order and the last application
    // name and version win, as in a single pass.
    for (const auto &part : results) {
        if (part->m_hasApplicationName)
            applicationName = part->applicationName;
        if (part->m_hasApplicationVersion)
            applicationVersion = part->applicationVersion;
        updateInfoList.append(part->updateInfoList);
    }
    return true;
}

// False with the error set when the document is broken or holds a package
// without the values every package has.
bool UpdatesInfoData::parseDocument(QIODevice *device)
{
    // Runs on each return below. The packages keep their own references to the shared values, so
    // clearing the pools frees only what no package uses.
    const auto releasePools = qScopeGuard([this] {
        m_names.clear();
        m_scripts.clear();
        m_licenses.clear();
    });

    UpdatesXmlReader reader(device);
    const bool hasRoot = reader.readRoot();
    if (hasRoot) {
        if (reader.name() != QLatin1String("Updates")) {
            setInvalidContentError(tr("Root element %1 unexpected, should be \"Updates\".")
                .arg(reader.name().toString()));
            return false;
        }
        while (reader.readNextChild()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("ApplicationName")) {
                applicationName = reader.readText();
                m_hasApplicationName = true;
            } else if (name == QLatin1String("ApplicationVersion")) {
                applicationVersion = reader.readText();
                m_hasApplicationVersion = true;
            } else if (name == QLatin1String("PackageUpdate")) {
                if (!parsePackageUpdateElement(reader))
                    return false;
            } else {
                reader.skipElement();
            }
        }
    }

    // A file without any element (an empty file) is judged by the checks
    // that follow; every other reader error means the file is broken.
    if (reader.hasError()
        && (hasRoot || reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)) {
        setXmlError(reader);
        return false;
    }
    return true;
}

bool UpdatesInfoData::parsePackageUpdateElement(UpdatesXmlReader &reader)
{
    UpdateInfo info;
    // The last install and the last post-load script.
    std::optional<QString> scripts[2];

    while (reader.readNextChild()) {
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (name == QLatin1String("Script")) {
            bool postLoad = postLoadScriptDefault;
            if (attributes.hasAttribute(QLatin1String("postLoad"))) {
                // A present attribute overrides the default completely: \"TRUE\" gives true, while
                // \"yes\" or an empty value gives false even when the default is true.
                postLoad = attributes.value(QLatin1String("postLoad")).toString().toLower()
                    == QLatin1String("true");
            }
            scripts[postLoad ? 1 : 0] = reader.readText();
        } else if (name == QLatin1String("Licenses")) {
            parseLicenses(reader, info);
        } else if (name == QLatin1String("Version")) {
            // Stored even without the attribute, then as an empty string.
            info.data.insert(QStringLiteral("inheritVersionFrom"),
                attributes.value(QLatin1String("inheritVersionFrom")).toString());
            info.data.insert(QStringLiteral("Version"), reader.readText());
        } else if (name == QLatin1String("UpdateFile")) {
            info.data.insert(QStringLiteral("CompressedSize"),
                attributes.value(QLatin1String("CompressedSize")).toString());
            info.data.insert(QStringLiteral("UncompressedSize"),
                attributes.value(QLatin1String("UncompressedSize")).toString());
            reader.skipElement();
        } else if (name == QLatin1String("DisplayName") || name == QLatin1String("Description")) {
            processLocalizedTag(reader, info);
        } else if (name == QLatin1String("TreeName")) {
            const bool moveChildren = attributes.value(QLatin1String("moveChildren"))
                .toString().toLower() == QLatin1String("true");
            info.data.insert(QStringLiteral("TreeName"), QVariant::fromValue(
                qMakePair(reader.readText(), moveChildren)));
        } else if (name == QLatin1String("Operations")) {
            parseOperations(reader, info);
        } else {
            // The key is made before readText moves the reader on, because name is a view that
            // does not own its characters. A repeated element replaces the earlier value.
            const QString key = internedName(name);
            info.data.insert(key, reader.readText());
        }
    }

    // Comes before the checks for required values, so that a package cut off in the middle is
    // reported as a parse error with its position and not as one without a Name.
    if (reader.hasError()) {
        setXmlError(reader);
        return false;
    }

    if (scripts[0] || scripts[1]) {
        // The sign records whether the script is present, and a null character, which XML text
        // cannot contain, separates the two. An install script \"a\" alone gives \"+a\", the null
        // character and \"-\", which no other pair produces.
        const QString key = QLatin1Char(scripts[0] ? '+' : '-') + scripts[0].value_or(QString())
            + QChar() + QLatin1Char(scripts[1] ? '+' : '-') + scripts[1].value_or(QString());
        info.data.insert(QStringLiteral("Script"), shared(&m_scripts, key, [&scripts] {
            QHash<QString, QVariant> table;
            if (scripts[0])
                table.insert(QStringLiteral("installScript"), *scripts[0]);
            if (scripts[1])
                table.insert(QStringLiteral("postLoadScript"), *scripts[1]);
            return QVariant(table);
        }));
    }

    if (!info.data.contains(QLatin1String("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.data.contains(QLatin1String("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.data.contains(QLatin1String("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }
    // Name and version become file names of the package's metadata and archives:
    // a package that would reach outside them is not offered at all (the metadata
    // job has warned about it and fetched nothing for it).
    const QString name = info.data.value(QLatin1String("Name")).toString();
    const QString version = info.data.value(QLatin1String("Version")).toString();
    if (Tessel::isPlainPathSegment(name)
        && Tessel::isPlainPathSegment(QString::fromLatin1("%1-%2-meta.7z").arg(name, version))) {
        updateInfoList.append(info);
    }
    // Also reached for a package that was left out because of its name, so the rest of the
    // document is still read.
    return true;
}

void UpdatesInfoData::parseLicenses(UpdatesXmlReader &reader, UpdateInfo &info)
{
    // Name, file and priority of each License, in document order.
    QStringList fields;
    reader.readDescendants(QLatin1String("License"), [&reader, &fields] {
        const QXmlStreamAttributes attributes = reader.attributes();
        fields << attributes.value(QLatin1String("name")).toString()
               << attributes.value(QLatin1String("file")).toString()
               << (attributes.hasAttribute(QLatin1String("priority"))
                      ? attributes.value(QLatin1String("priority")).toString()
                      : QStringLiteral("0"));
        reader.skipElement();
    });
    if (fields.isEmpty())
        return;
    // The fields joined by null characters form the pool key, so packages with the same licenses
    // in the same order share one table.
    info.data.insert(QStringLiteral("Licenses"), shared(&m_licenses, fields.join(QChar()), [&fields] {
        QHash<QString, QVariant> licenses;
        // Each License takes three fields: two licenses make six, read at i = 0 and i = 3. The
        // table is keyed by name, so a repeated name keeps the last entry.
        for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
            QMap<QString, QVariant> license;
            license.insert(QStringLiteral("file"), fields.at(i + 1));
            license.insert(QStringLiteral("priority"), fields.at(i + 2));
            licenses.insert(fields.at(i), license);
        }
        return QVariant(licenses);
    }));
}

// A text for the user's language wins wherever it stands: it overwrites, while a text without a
// language is stored only if the key is still free. With the locale \"de_DE\", xml:lang \"de\"
// matches and \"fr\" does not.
void UpdatesInfoData::processLocalizedTag(UpdatesXmlReader &reader, UpdateInfo &info)
{
    const QString key = internedName(reader.name());
    const QXmlStreamAttributes attributes = reader.attributes();
    const QStringView lang = attributes.value(QLatin1String("xml:lang"));
    if (lang.isEmpty()) {
        // Read even if the text is then dropped, to bring the reader past the element.
        const QString text = reader.readText();
        if (!info.data.contains(key))
            info.data.insert(key, text);
        return;
    }
    // Texts in other languages are passed over without being built.
    if (!m_localeName.startsWith(lang, Qt::CaseInsensitive)) {
        reader.skipElement();
        return;
    }
    info.data.insert(key, reader.readText());
}

void UpdatesInfoData::parseOperations(UpdatesXmlReader &reader, UpdateInfo &info)
{
    // A list and not a hash, because the order of operations matters and a name may occur more
    // than once.
    QList<QPair<QString, QVariant>> operations;
    while (reader.readNextChild()) {
        if (reader.name() != QLatin1String("Operation")) {
            reader.skipElement();
            continue;
        }
        const QString name = reader.attribute(QLatin1String("name"));
        QStringList arguments;
        reader.readDescendants(QLatin1String("Argument"), [&reader, &arguments] {
            arguments.append(reader.readText());
        });
        operations.append(qMakePair(name, QVariant(arguments)));
    }
    info.data.insert(QStringLiteral("Operations"), QVariant::fromValue(operations));
}


UpdatesInfo::UpdatesInfo(bool postLoadScriptDefault)
    : d(new UpdatesInfoData(postLoadScriptDefault))
{
}

// Defined here and not in the header, where UpdatesInfoData is still an incomplete type. A copy
// shares the data until a non-const method is called on either object, which then gets data of its
// own.
UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

void UpdatesInfo::setFileName(const QString &updateXmlFile)
{
    if (d->updateXmlFile == updateXmlFile)
        return;
    // Values of the former file must go, since parsing appends to the list and does not empty it
    // first.
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();
    d->updateXmlFile = updateXmlFile;
}

QString UpdatesInfo::fileName() const
{
    return d->updateXmlFile;
}

void UpdatesInfo::parseFile()
{
    d->parseFile(d->updateXmlFile);
}

bool UpdatesInfo::isValid() const
{
    return d->error == NoError;
}

int UpdatesInfo::error() const
{
    return d->error;
}

QString UpdatesInfo::errorString() const
{
    return d->errorString;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::updateInfoCount() const
{
    return int(d->updateInfoList.size());
}

// An index out of range gives an UpdateInfo without data, not a failure.
UpdateInfo UpdatesInfo::updateInfo(int index) const
{
    if (index < 0 || index >= d->updateInfoList.size())
        return UpdateInfo();
    return d->updateInfoList.at(index);
}

QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    return d->updateInfoList;
}

} // namespace LumoUpdater
