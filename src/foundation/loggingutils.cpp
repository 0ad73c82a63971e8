#include "loggingutils.h"

#include "component.h"
#include "componentalias.h"
#include "globals.h"
#include "localpackagehub.h"
#include "permissions.h"
#include "update.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QGlobalStatic>
#include <QtCore/QXmlStreamWriter>

#include <algorithm>

#include <cstdio>
#include <unistd.h>

namespace Tessel {

// LoggingHandler

LoggingHandler::LoggingHandler()
    : m_verboseLevel(Quiet)
    , m_outputRedirected(!::isatty(STDOUT_FILENO))
{
}

LoggingHandler::~LoggingHandler() = default;

LoggingHandler &LoggingHandler::instance()
{
    static LoggingHandler handler;
    return handler;
}

static void writeEcho(FILE *stream, const QByteArray &bytes)
{
    // The result is ignored on purpose: a closed stream only loses the echo.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void LoggingHandler::messageHandler(QtMsgType type, const QMessageLogContext &context,
    const QString &message)
{
    QMutexLocker locker(&m_mutex);

    if (message.contains(QLatin1String("This plugin does not support propagateSizeHints")))
        return;

    const bool echoToStandardError = m_echoToStandardError.load();
    FILE *echo = echoToStandardError ? stderr : stdout;
    if (context.category == lcProgressIndicator().categoryName()) {
        if (echoToStandardError ? ::isatty(STDERR_FILENO) : !m_outputRedirected)
            writeEcho(echo, message.toUtf8() + '\r');
        return;
    }

    static QElapsedTimer uptime;
    if (!uptime.isValid())
        uptime.start();

    QString line = QLatin1Char('[') + QString::number(uptime.elapsed()) + QLatin1String("] ")
        + trimAndPrepend(type, message);
    if (type != QtDebugMsg && context.file && *context.file) {
        line += QString::fromLatin1(" (%1:%2, %3)").arg(QString::fromLatin1(context.file),
            QString::number(context.line), QString::fromLatin1(context.function));
    }

    VerboseWriter *writer = VerboseWriter::instance();
    if (writer)
        writer->appendLine(line);

    if (type != QtDebugMsg || verboseLevel() != Quiet)
        writeEcho(echo, line.toLocal8Bit() + '\n');

    if (type == QtFatalMsg) {
        // Uninstalled first, so that whatever the flush and the toolkit's fatal
        // handling log cannot come back into this locked handler.
        const QtMessageHandler kept = qInstallMessageHandler(nullptr);
        // The process ends below: write what the installation log holds now.
        if (writer) {
            PlainVerboseWriterOutput output;
            writer->flush(&output);
        }
        qt_message_output(type, context, message);
        qInstallMessageHandler(kept);
    }
}

void LoggingHandler::setVerbose(bool v)
{
    VerbosityLevel level = m_verboseLevel.load();
    if (v)
        level++;
    else
        level--;
    m_verboseLevel.store(level);
}

bool LoggingHandler::isVerbose() const
{
    return verboseLevel() != Quiet;
}

LoggingHandler::VerbosityLevel LoggingHandler::verboseLevel() const
{
    return m_verboseLevel.load();
}

bool LoggingHandler::outputRedirected() const
{
    return m_outputRedirected;
}

void LoggingHandler::setEchoToStandardError(bool toStandardError)
{
    m_echoToStandardError.store(toStandardError);
}

QString LoggingHandler::trimAndPrepend(QtMsgType type, const QString &message) const
{
    QString text = message;
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    if (text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);

    switch (type) {
    case QtFatalMsg:
        return QLatin1String("Fatal: ") + text;
    case QtCriticalMsg:
        return QLatin1String("Critical: ") + text;
    case QtWarningMsg:
        return QLatin1String("Warning: ") + text;
    case QtDebugMsg:
    case QtInfoMsg:
        break;
    }
    return text;
}

// Console listings

namespace {

bool isXmlChar(char16_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
        || (c >= 0xE000 && c <= 0xFFFD);
}

// Component data may hold characters that XML 1.0 cannot carry, not even as a
// character reference (control characters, lone surrogates, U+FFFE); they are
// dropped so that the listing always parses.
QString xmlText(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            result.append(c).append(text.at(++i));
        else if (!c.isSurrogate() && isXmlChar(c.unicode()))
            result.append(c);
    }
    return result;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// One XML listing: a root element holding one empty element per entry.
class XmlListing
{
public:
    explicit XmlListing(const QString &root)
        : m_writer(&m_text)
    {
        m_writer.setAutoFormatting(true);
        m_writer.writeStartDocument();
        m_writer.writeStartElement(root);
    }

    void entry(const QString &element) { m_writer.writeEmptyElement(element); }
    void attribute(const QString &name, const QString &value)
    {
        m_writer.writeAttribute(name, xmlText(value));
    }

    QString finish()
    {
        m_writer.writeEndElement();
        m_writer.writeEndDocument();
        return m_text;
    }

private:
    QString m_text;
    QXmlStreamWriter m_writer;
};

// The whole listing in one piece; the log echo on the same stream flushes itself.
void printListing(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

} // namespace

void LoggingHandler::printUpdateInformation(const QList<Component *> &components) const
{
    XmlListing listing(QStringLiteral("updates"));
    for (const Component *component : components) {
        listing.entry(QStringLiteral("update"));
        listing.attribute(QStringLiteral("name"), component->value(QStringLiteral("DisplayName")));
        listing.attribute(QStringLiteral("version"), component->value(QStringLiteral("Version")));
        listing.attribute(QStringLiteral("size"),
            component->value(QStringLiteral("UncompressedSize")));
        listing.attribute(QStringLiteral("id"), component->value(QStringLiteral("Name")));
    }
    printListing(listing.finish());
}

void LoggingHandler::printLocalPackageInformation(
    const QList<LumoUpdater::LocalPackage> &packages) const
{
    const bool detailed = verboseLevel() == VeryVerbose;
    XmlListing listing(QStringLiteral("localpackages"));
    for (const LumoUpdater::LocalPackage &package : packages) {
        listing.entry(QStringLiteral("package"));
        listing.attribute(QStringLiteral("name"), package.name);
        listing.attribute(QStringLiteral("displayname"), package.title);
        listing.attribute(QStringLiteral("version"), package.version);
        if (!detailed)
            continue;
        listing.attribute(QStringLiteral("description"), package.description);
        listing.attribute(QStringLiteral("sortingPriority"),
            QString::number(package.sortingPriority));
        listing.attribute(QStringLiteral("treeName"), package.treeName.first);
        listing.attribute(QStringLiteral("moveChildren"), boolText(package.treeName.second));
        listing.attribute(QStringLiteral("dependencies"),
            package.dependencies.join(QLatin1Char(',')));
        listing.attribute(QStringLiteral("autoDependencies"),
            package.autoDependencies.join(QLatin1Char(',')));
        listing.attribute(QStringLiteral("virtual"), boolText(package.virtualComponent));
        listing.attribute(QStringLiteral("forcedInstallation"),
            boolText(package.forcedInstallation));
        listing.attribute(QStringLiteral("checkable"), boolText(package.checkable));
        listing.attribute(QStringLiteral("uncompressedSize"),
            QString::number(package.uncompressedSize));
        listing.attribute(QStringLiteral("installDate"),
            package.installDate.toString(Qt::TextDate));
        listing.attribute(QStringLiteral("lastUpdateDate"),
            package.lastUpdateDate.toString(Qt::TextDate));
    }
    printListing(listing.finish());
}

void LoggingHandler::printPackageInformation(const QList<LumoUpdater::Update *> &updates,
    const QMap<QString, LumoUpdater::LocalPackage> &installed) const
{
    // Detailed attributes after installedVersion: attribute name, update data key.
    static const std::pair<const char *, const char *> detail[] = {
        { "dependencies", "Dependencies" },
        { "autoDependencies", "AutoDependOn" },
        { "virtual", "Virtual" },
        { "forcedInstallation", "ForcedInstallation" },
        { "checkable", "Checkable" },
        { "default", "Default" },
        { "essential", "Essential" },
        { "forcedUpdate", "ForcedUpdate" },
        { "compressedsize", "CompressedSize" },
        { "uncompressedsize", "UncompressedSize" },
        { "releaseDate", "ReleaseDate" },
        { "downloadableArchives", "DownloadableArchives" },
        { "licenses", "Licenses" },
        { "script", "script" },
        { "sortingPriority", "SortingPriority" },
        { "replaces", "Replaces" },
        { "requiresAdminRights", "RequiresAdminRights" }
    };

    const bool detailed = verboseLevel() == VeryVerbose;
    XmlListing listing(QStringLiteral("availablepackages"));
    for (const LumoUpdater::Update *update : updates) {
        const QString name = update->data(QStringLiteral("Name")).toString();
        listing.entry(QStringLiteral("package"));
        listing.attribute(QStringLiteral("name"), name);
        listing.attribute(QStringLiteral("displayname"),
            update->data(QStringLiteral("DisplayName")).toString());
        listing.attribute(QStringLiteral("version"),
            update->data(QStringLiteral("Version")).toString());
        const auto package = installed.constFind(name);
        if (package != installed.constEnd())
            listing.attribute(QStringLiteral("installedVersion"), package->version);
        if (!detailed)
            continue;
        listing.attribute(QStringLiteral("description"),
            update->data(QStringLiteral("Description")).toString());
        const auto treeName = update->data(QStringLiteral("TreeName"))
            .value<std::pair<QString, bool>>();
        listing.attribute(QStringLiteral("treeName"), treeName.first);
        listing.attribute(QStringLiteral("moveChildren"), boolText(treeName.second));
        for (const auto &[attribute, key] : detail) {
            listing.attribute(QLatin1String(attribute),
                update->data(QLatin1String(key)).toString());
        }
    }
    printListing(listing.finish());
}

void LoggingHandler::printAliasInformation(const QList<ComponentAlias *> &aliases) const
{
    QList<ComponentAlias *> sorted = aliases;
    std::sort(sorted.begin(), sorted.end(),
        [](const ComponentAlias *lhs, const ComponentAlias *rhs) {
            return lhs->name() < rhs->name();
        });

    const bool detailed = verboseLevel() == VeryVerbose;
    QString text = QStringLiteral("\n");
    const auto line = [&text](const char *label, const QString &value) {
        text += QLatin1String(label) + value + QLatin1Char('\n');
    };
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const ComponentAlias *alias = sorted.at(i);
        line("Name: ", alias->name());
        line("Display name: ", alias->displayName());
        line("Description: ", alias->description());
        line("Version: ", alias->version());
        if (detailed)
            line("Virtual: ", alias->value(QStringLiteral("Virtual")));
        line("Components: ", alias->value(QStringLiteral("RequiredComponents")));
        line("Required aliases: ", alias->value(QStringLiteral("RequiredAliases")));
        line("Optional components: ", alias->value(QStringLiteral("OptionalComponents")));
        line("Optional aliases: ", alias->value(QStringLiteral("OptionalAliases")));
        if (i + 1 < sorted.size())
            text += QLatin1String("========================================\n");
    }
    printListing(text);
}

LoggingHandler::VerbosityLevel &operator++(LoggingHandler::VerbosityLevel &level, int)
{
    if (level < LoggingHandler::VeryVerbose)
        level = LoggingHandler::VerbosityLevel(level + 1);
    return level;
}

LoggingHandler::VerbosityLevel &operator--(LoggingHandler::VerbosityLevel &level, int)
{
    if (level > LoggingHandler::Quiet)
        level = LoggingHandler::VerbosityLevel(level - 1);
    return level;
}

// PlainVerboseWriterOutput

bool PlainVerboseWriterOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    QFile file(fileName);
    if (!file.open(openMode))
        return false;

    const qint64 sizeBefore = file.size();
    if (file.write(data) != data.size() || !file.flush()) {
        // Leave the file as it was, so that a retry does not repeat half a section.
        file.resize(sizeBefore);
        return false;
    }
    setDefaultFilePermissions(&file, RegularFile);
    return true;
}

// VerboseWriter

Q_GLOBAL_STATIC(VerboseWriter, globalVerboseWriter)

VerboseWriter::VerboseWriter()
    : m_currentDateTimeAsString(QDateTime::currentDateTime().toString(Qt::TextDate))
{
    // The handler must outlive the writer: the flush at exit may log.
    LoggingHandler::instance();
}

VerboseWriter::~VerboseWriter()
{
    bool collecting;
    {
        QMutexLocker locker(&m_mutex);
        collecting = m_collecting;
    }
    if (collecting) {
        PlainVerboseWriterOutput output;
        flush(&output);
    }
}

VerboseWriter *VerboseWriter::instance()
{
    return globalVerboseWriter();
}

void VerboseWriter::setFileName(const QString &fileName)
{
    QMutexLocker locker(&m_mutex);
    m_logFileName = fileName;
}

void VerboseWriter::appendLine(const QString &line)
{
    QMutexLocker locker(&m_mutex);
    if (!m_collecting)
        return;
    m_buffer += line.toUtf8();
    m_buffer += '\n';
}

bool VerboseWriter::flush(VerboseWriterOutput *output)
{
    QString fileName;
    QByteArray data;
    {
        QMutexLocker locker(&m_mutex);
        if (m_logFileName.isEmpty() || !m_collecting)
            return true;
        if (!QFileInfo(m_logFileName).absoluteDir().exists())
            return true;
        fileName = m_logFileName;
        data = QString(QLatin1String("************************************* Invoked: ")
            + m_currentDateTimeAsString + QLatin1Char('\n')).toLocal8Bit() + m_buffer;
    }

    // Written without the lock: the output may log, and logging appends here.
    const bool written = output->write(fileName,
        QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, data);
    if (written) {
        QMutexLocker locker(&m_mutex);
        m_collecting = false;
        m_buffer = QByteArray();
    }
    return written;
}

} // namespace Tessel
