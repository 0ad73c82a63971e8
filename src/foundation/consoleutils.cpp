#include "consoleutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaEnum>
#include <QtCore/QMetaObject>
#include <QtCore/QHash>
#include <QtCore/QSet>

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

namespace {

// Character references resolved; a no-break space reads as a blank.
QString resolveReferences(QStringView escaped)
{
    static const QHash<QString, QChar> named {
        { QStringLiteral("amp"), QLatin1Char('&') }, { QStringLiteral("lt"), QLatin1Char('<') },
        { QStringLiteral("gt"), QLatin1Char('>') }, { QStringLiteral("quot"), QLatin1Char('"') },
        { QStringLiteral("apos"), QLatin1Char('\'') }, { QStringLiteral("nbsp"), QLatin1Char(' ') }
    };
    QString text;
    text.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const qsizetype end = escaped.at(i) == QLatin1Char('&')
            ? escaped.indexOf(QLatin1Char(';'), i) : -1;
        if (end > i + 1 && end - i <= 10) {
            const QString name = escaped.mid(i + 1, end - i - 1).toString();
            bool ok = false;
            uint code = 0;
            if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive))
                code = name.mid(2).toUInt(&ok, 16);
            else if (name.startsWith(QLatin1Char('#')))
                code = name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                text.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1));
                i = end;
                continue;
            }
            const auto entity = named.constFind(name);
            if (entity != named.constEnd()) {
                text.append(entity.value());
                i = end;
                continue;
            }
        }
        text.append(escaped.at(i));
    }
    return text;
}

// The text of a run between tags: white space collapsed as a browser does, then
// the character references resolved.
QString textOfRun(QStringView run)
{
    QString collapsed;
    collapsed.reserve(run.size());
    for (const QChar c : run) {
        if (c.isSpace()) {
            if (!collapsed.endsWith(QLatin1Char(' ')))
                collapsed.append(QLatin1Char(' '));
        } else {
            collapsed.append(c);
        }
    }
    return resolveReferences(collapsed);
}

} // namespace

QString unescapeHtml(const QString &escaped)
{
    return resolveReferences(escaped);
}

QString htmlToString(const QString &html)
{
    // Block elements start a line of their own; other tags only format. Without a
    // rich-text document this needs nothing beyond the core library.
    static const QSet<QString> blocks {
        QStringLiteral("p"), QStringLiteral("div"), QStringLiteral("br"), QStringLiteral("li"),
        QStringLiteral("ul"), QStringLiteral("ol"), QStringLiteral("h1"), QStringLiteral("h2"),
        QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6"),
        QStringLiteral("table"), QStringLiteral("tr"), QStringLiteral("blockquote"),
        QStringLiteral("pre"), QStringLiteral("dl"), QStringLiteral("dt"), QStringLiteral("dd"),
        QStringLiteral("hr"), QStringLiteral("center")
    };
    static const QSet<QString> hidden { QStringLiteral("head"), QStringLiteral("style"),
        QStringLiteral("script"), QStringLiteral("title") };

    QStringList lines;
    QString line;
    const auto endLine = [&lines, &line] {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
        line.clear();
    };

    qsizetype pos = 0;
    while (pos < html.size()) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), pos);
        line += textOfRun(QStringView(html).mid(pos, (open < 0 ? html.size() : open) - pos));
        if (open < 0)
            break;
        if (html.mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), open + 4);
            pos = close < 0 ? html.size() : close + 3;
            continue;
        }
        const qsizetype close = html.indexOf(QLatin1Char('>'), open);
        if (close < 0)
            break;
        const QString tag = html.mid(open + 1, close - open - 1).trimmed();
        const bool closing = tag.startsWith(QLatin1Char('/'));
        QString name = (closing ? tag.mid(1) : tag).section(QLatin1Char(' '), 0, 0).toLower();
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        pos = close + 1;
        if (!closing && hidden.contains(name)) {
            const qsizetype end = html.indexOf(QLatin1String("</") + name, pos, Qt::CaseInsensitive);
            const qsizetype endClose = end < 0 ? -1 : html.indexOf(QLatin1Char('>'), end);
            pos = endClose < 0 ? html.size() : endClose + 1;
            continue;
        }
        if (blocks.contains(name))
            endLine();
    }
    endLine();
    return lines.join(QLatin1Char('\n'));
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
