#include "consoleutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaEnum>
#include <QtCore/QMetaObject>
#include <QtGui/QFont>
#include <QtGui/QTextDocument>

#include <csignal>
#include <iostream>
#include <limits>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace Tessel {

const QStringList scReservedCharsInComponentName {
    QStringLiteral(":"), QStringLiteral("-")
};

namespace {

// Terminal state while the password is read without echo. A signal that ends
// the process in that time must not leave the user's terminal silent, so the
// handler puts the saved attributes back before the signal takes its course.
struct termios g_savedTerminal;
volatile sig_atomic_t g_echoDisabled = 0;

const int g_restoringSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
struct sigaction g_previousActions[sizeof(g_restoringSignals) / sizeof(int)];

void restoreTerminalAndReraise(int signal)
{
    if (g_echoDisabled) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        g_echoDisabled = 0;
    }
    for (size_t i = 0; i < sizeof(g_restoringSignals) / sizeof(int); ++i) {
        if (g_restoringSignals[i] == signal)
            sigaction(signal, &g_previousActions[i], nullptr);
    }
    // Delivered with the previous disposition once this handler returns.
    raise(signal);
}

class HiddenInput
{
    Q_DISABLE_COPY(HiddenInput)

public:
    HiddenInput()
    {
        // Not a terminal: nothing to switch, the input is read as it comes.
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
            return;

        struct sigaction action = {};
        action.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < sizeof(g_restoringSignals) / sizeof(int); ++i) {
            sigaction(g_restoringSignals[i], nullptr, &g_previousActions[i]);
            // An ignored signal does not end the read; leave it ignored.
            if (g_previousActions[i].sa_handler != SIG_IGN)
                sigaction(g_restoringSignals[i], &action, nullptr);
        }
        m_handlersInstalled = true;

        struct termios silent = g_savedTerminal;
        silent.c_lflag &= ~tcflag_t(ECHO);
        g_echoDisabled = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &silent) != 0)
            g_echoDisabled = 0;
    }

    ~HiddenInput()
    {
        if (g_echoDisabled) {
            tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
            g_echoDisabled = 0;
        }
        if (m_handlersInstalled) {
            for (size_t i = 0; i < sizeof(g_restoringSignals) / sizeof(int); ++i)
                sigaction(g_restoringSignals[i], &g_previousActions[i], nullptr);
        }
    }

private:
    bool m_handlersInstalled = false;
};

std::string readWord()
{
    std::string word;
    std::cin >> word;
    return word;
}

} // namespace

void askForCredentials(QString *user, QString *password, const QString &userTitle,
    const QString &passwordTitle)
{
    // The standard streams are process-wide: an earlier read that hit the end
    // of input must not turn this one into a silent no-op.
    std::cin.clear();

    std::cout << userTitle.toLocal8Bit().constData() << std::flush;
    const std::string userWord = readWord();

    std::string passwordWord;
    {
        // Echo goes off before the prompt shows, so that nothing typed ahead
        // of it is echoed.
        HiddenInput hidden;
        std::cout << passwordTitle.toLocal8Bit().constData() << std::flush;
        passwordWord = readWord();
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    std::cout << std::endl;
    std::cin.clear();

    *user = QString::fromStdString(userWord);
    *password = QString::fromStdString(passwordWord);
}

QStringList splitCommaList(const QString &value)
{
    // Runs for every dependency check of every component: no regular expression.
    QStringList parts;
    if (value.isEmpty())
        return parts;
    qsizetype start = 0;
    for (;;) {
        const qsizetype comma = value.indexOf(QLatin1Char(','), start);
        const qsizetype end = comma < 0 ? value.size() : comma;
        if (end > start)
            parts.append(value.mid(start, end - start));
        if (comma < 0)
            return parts;
        start = comma + 1;
        if (start < value.size() && value.at(start) == QLatin1Char(' '))
            ++start;
    }
}

QString htmlToString(const QString &html)
{
    QTextDocument doc;
    // A console run has no application font: a default font without a size of its own
    // makes the document ask for a pixel size of -1, which the toolkit warns about. The
    // plain text does not depend on the size.
    QFont font;
    font.setPointSize(12);
    doc.setDefaultFont(font);
    doc.setHtml(html);
    return doc.toPlainText();
}

QString enumToString(const QMetaObject &metaObject, const char *enumName, int value)
{
    const int index = metaObject.indexOfEnumerator(enumName);
    if (index < 0)
        return QString();
    const QMetaEnum metaEnum = metaObject.enumerator(index);
    return QString::fromLatin1(metaEnum.valueToKey(value));
}

bool containsReservedCharacters(QString *errorMessage, const QStringList &names)
{
    for (const QString &name : names) {
        for (const QString &reserved : scReservedCharsInComponentName) {
            if (name.contains(reserved)) {
                *errorMessage = QCoreApplication::translate("Tessel",
                    "Error: The package directory '%1' contains reserved character '%2'. "
                    "The character is reserved for separating the version number from the "
                    "identifier. ").arg(name, reserved);
                return true;
            }
        }
    }
    return false;
}

} // namespace Tessel
