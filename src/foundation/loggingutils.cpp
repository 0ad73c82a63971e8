/*
 * Formats the toolkit's messages, echoes them to the console and collects them in memory for a log
 * file. messageHandler() passes each finished line to the VerboseWriter, whose buffer reaches the
 * disk when flush() hands it to a VerboseWriterOutput. A successful write ends the collecting, so
 * later lines are only echoed. The handler appends to the writer while holding its own mutex, so
 * code that holds the writer's mutex must not log.
 */
#include "loggingutils.h"

#include "globals.h"
#include "pathutils.h"
#include "permissions.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QGlobalStatic>


#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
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
    // Compares pointers, not text: the logging macros pass on the category's own name pointer.
    // Progress never enters the log, and its carriage return lets the next message overwrite it,
    // which only makes sense on a terminal.
    if (context.category == lcProgressIndicator().categoryName()) {
        if (echoToStandardError ? ::isatty(STDERR_FILENO) : !m_outputRedirected)
            writeEcho(echo, message.toUtf8() + '\r');
        return;
    }

    // Starts with the first message that gets this far, so stamps count milliseconds from then,
    // not from process start. The mutex held above guards it.
    static QElapsedTimer uptime;
    if (!uptime.isValid())
        uptime.start();

    QString line = QLatin1Char('[') + QString::number(uptime.elapsed()) + QLatin1String("] ")
        + trimAndPrepend(type, message);
    // The file is null when the toolkit's message context is compiled out, as it is by default in
    // release builds.
    if (type != QtDebugMsg && context.file && *context.file) {
        line += QString::fromLatin1(" (%1:%2, %3)").arg(QString::fromLatin1(context.file),
            QString::number(context.line), QString::fromLatin1(context.function));
    }

    // Null once the global writer has been destroyed at exit; messages are then only echoed.
    VerboseWriter *writer = VerboseWriter::instance();
    if (writer)
        writer->appendLine(line);

    // Quiet holds back debug messages alone, and only from the console: the writer above has
    // received the line already.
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

// Moves one step per call instead of switching: repeated true climbs to VeryVerbose and stays
// there, and each false goes one step back, down to Quiet.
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

// Undoes the decoration that streaming a string into a debug object adds. The space has to go
// first, or the closing quote would not be at the end: "abc" followed by a space becomes abc. Only
// one space and one pair of quotes are removed.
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

// Unlike the built-in postfix operators, this one and the next return the changed level, and they
// stop at the ends of the range.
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

namespace {

// Writes the data whole or leaves the file as it was, so that a retry does not
// repeat half a section.
bool appendWhole(QFile *file, const QByteArray &data)
{
    // Remembered as the length to cut back to. The flush belongs to the test because write() may
    // only have filled the buffer, so that a full disk shows up no earlier than there.
    const qint64 sizeBefore = file->size();
    if (file->write(data) != data.size() || !file->flush()) {
        file->resize(sizeBefore);
        return false;
    }
    setDefaultFilePermissions(file, RegularFile);
    return true;
}

} // namespace

bool PlainVerboseWriterOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    QFile file(fileName);
    if (!file.open(openMode))
        return false;
    return appendWhole(&file, data);
}

// Uses only the last part of fileName and opens it relative to the held directory descriptor, so
// renaming or replacing a directory on the path does not redirect the write.
bool DirectoryVerboseWriterOutput::write(const QString &fileName, QIODevice::OpenMode openMode,
    const QByteArray &data)
{
    const QString name = QFileInfo(fileName).fileName();
    if (m_directory < 0 || !isPlainPathSegment(name))
        return false;
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging on a
    // named pipe; the file type is checked once it is open.
    int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    flags |= (openMode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (openMode & QIODevice::Append)
        flags |= O_APPEND;
    const int descriptor = ::openat(m_directory, QFile::encodeName(name).constData(), flags,
        S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
    if (descriptor < 0)
        return false;
    QFile file;
    struct stat status;
    // Only a plain file of its own: a hard link would make any file the log.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1
        || status.st_uid != ::geteuid()
        || !file.open(descriptor, openMode, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    // From here on the file object owns the descriptor and closes it when it goes out of scope.
    return appendWhole(&file, data);
}

// VerboseWriter

Q_GLOBAL_STATIC(VerboseWriter, globalVerboseWriter)

VerboseWriter::VerboseWriter()
    : m_currentDateTimeAsString(QDateTime::currentDateTime().toString(Qt::TextDate))
{
    // The handler must outlive the writer: the flush at exit may log.
    LoggingHandler::instance();
}

// Last chance for lines that no flush has written yet. The mutex is held just for reading the
// flag, as flush() locks it again.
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

// The name is read at flush time, so lines collected before it was set still reach the file.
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

// True also covers having nothing to do: no file name, no directory for it yet, or a log already
// written. In the first two cases the collecting goes on, and a later flush can still write
// everything.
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
        // The time in this heading is when the writer was constructed, not when it is flushed.
        data = QString(QLatin1String("************************************* Invoked: ")
            + m_currentDateTimeAsString + QLatin1Char('\n')).toLocal8Bit() + m_buffer;
    }

    // Written without the lock: the output may log, and logging appends here.
    const bool written = output->write(fileName,
        QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, data);
    // After a failure the buffer and the flag stay as they are, so the next flush offers all lines
    // again.
    if (written) {
        QMutexLocker locker(&m_mutex);
        m_collecting = false;
        m_buffer = QByteArray();
    }
    return written;
}

} // namespace Tessel
