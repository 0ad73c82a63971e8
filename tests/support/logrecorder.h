#ifndef LOGRECORDER_H
#define LOGRECORDER_H

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

// Collects the log lines while alive: those of one logging category, or all
// of them without one.
class LogRecorder
{
    Q_DISABLE_COPY(LogRecorder)

public:
    explicit LogRecorder(const char *category = nullptr)
    {
        s_category = category;
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogRecorder::record);
    }
    ~LogRecorder() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void record(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (!s_category || qstrcmp(context.category, s_category) == 0)
            s_lines.append(message);
    }

    inline static const char *s_category = nullptr;
    inline static QStringList s_lines;
    QtMessageHandler m_previous;
};

#endif // LOGRECORDER_H
