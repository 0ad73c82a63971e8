#ifndef TESSEL_LOGGINGUTILS_H
#define TESSEL_LOGGINGUTILS_H

#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QMutex>
#include <QtCore/QString>

#include <atomic>

namespace Tessel {

// Receives every message of the process: keeps each line for the installation log
// and echoes it on standard output as the verbosity level says.
class LoggingHandler
{
public:
    enum VerbosityLevel : int {
        Quiet = 0,
        Verbose = 1,
        VeryVerbose = 2
    };

    static LoggingHandler &instance();

    void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    void setVerbose(bool v);
    bool isVerbose() const;
    VerbosityLevel verboseLevel() const;

    // True when standard output was not a terminal when the handler was created.
    bool outputRedirected() const;
    // Sends the echo of log lines and progress to standard error, so that standard
    // output carries a listing alone.
    void setEchoToStandardError(bool toStandardError);

    QString trimAndPrepend(QtMsgType type, const QString &message) const;

private:
    LoggingHandler();
    ~LoggingHandler();
    Q_DISABLE_COPY_MOVE(LoggingHandler)

    std::atomic<VerbosityLevel> m_verboseLevel;
    const bool m_outputRedirected;
    std::atomic<bool> m_echoToStandardError { false };
    // Not recursive: nothing reached from messageHandler may log.
    QMutex m_mutex;
};

LoggingHandler::VerbosityLevel &operator++(LoggingHandler::VerbosityLevel &level, int);
LoggingHandler::VerbosityLevel &operator--(LoggingHandler::VerbosityLevel &level, int);

// Where a flush of the installation log goes.
class VerboseWriterOutput
{
public:
    virtual ~VerboseWriterOutput() = default;
    // True when the file could be opened and the data written.
    virtual bool write(const QString &fileName, QIODevice::OpenMode openMode,
        const QByteArray &data) = 0;
};

// Writes the log file with the rights of this process.
class PlainVerboseWriterOutput : public VerboseWriterOutput
{
public:
    bool write(const QString &fileName, QIODevice::OpenMode openMode,
        const QByteArray &data) override;
};

// Writes the log file by its name below a directory held open, never through a link,
// so that it lands in the folder that was checked whatever its path leads to now.
class DirectoryVerboseWriterOutput : public VerboseWriterOutput
{
public:
    explicit DirectoryVerboseWriterOutput(int directory) : m_directory(directory) {}
    bool write(const QString &fileName, QIODevice::OpenMode openMode,
        const QByteArray &data) override;

private:
    int m_directory;
};

// Collects every log line of the run in memory; the run's end appends them, under
// one header line, to the installation log.
class VerboseWriter
{
public:
    VerboseWriter();
    ~VerboseWriter();
    Q_DISABLE_COPY_MOVE(VerboseWriter)

    // The process-wide writer; null once it has been destroyed at process exit.
    static VerboseWriter *instance();

    void setFileName(const QString &fileName);
    void appendLine(const QString &line);
    bool flush(VerboseWriterOutput *output);

private:
    QMutex m_mutex;
    QByteArray m_buffer;
    bool m_collecting = true;
    QString m_logFileName;
    const QString m_currentDateTimeAsString;
};

} // namespace Tessel

#endif // TESSEL_LOGGINGUTILS_H
