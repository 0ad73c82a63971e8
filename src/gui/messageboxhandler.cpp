/*
 * Answers the program's questions to the user, in a window, on the console or without asking. The
 * forms that take a parent and the ones that take integers all end in showMessageBox, which logs
 * the question and then tries a preset answer for its identifier, the default action, and finally
 * the user, through WindowFrontend or standard input. One shared object holds the preset answers,
 * the default action with its button order, and the fact that input has ended, so what one call
 * sets affects later ones.
 */
#include "messageboxhandler.h"

#include "consoleutils.h"
#include "globals.h"
#include "loggingutils.h"
#include "messageboxbuttons.h"
#include "windowfrontend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QMetaEnum>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include <unistd.h>

namespace Tessel {

namespace {

QMetaEnum standardButtonEnum()
{
    return MessageBoxButtons::metaEnum();
}

QString buttonName(QMessageBox::StandardButton button)
{
    return MessageBoxButtons::name(button);
}

// The first button of order that buttons offer; NoButton when none is offered.
QMessageBox::StandardButton firstOffered(const QList<QMessageBox::StandardButton> &order,
    QMessageBox::StandardButtons buttons)
{
    for (const QMessageBox::StandardButton button : order) {
        if (buttons.testFlag(button))
            return button;
    }
    return QMessageBox::NoButton;
}

bool isGraphical()
{
    return WindowFrontend::widgetsAvailable();
}

QMessageBox::Icon iconOf(MessageBoxHandler::MessageType type)
{
    switch (type) {
    case MessageBoxHandler::criticalType:
        return QMessageBox::Critical;
    case MessageBoxHandler::informationType:
        return QMessageBox::Information;
    case MessageBoxHandler::questionType:
        return QMessageBox::Question;
    case MessageBoxHandler::warningType:
        return QMessageBox::Warning;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageBoxHandler *MessageBoxHandler::m_instance = nullptr;

MessageBoxHandler::MessageBoxHandler(QObject *parent)
    : QObject(parent)
{
}

MessageBoxHandler::~MessageBoxHandler()
{
    // Clearing the pointer lets instance() build a new object instead of handing out a deleted
    // one; the end of any other handler leaves it alone.
    if (m_instance == this)
        m_instance = nullptr;
}

MessageBoxHandler *MessageBoxHandler::instance()
{
    // Created on first use with the application object as parent, which deletes it when the
    // application goes.
    if (!m_instance)
        m_instance = new MessageBoxHandler(QCoreApplication::instance());
    return m_instance;
}

QWidget *MessageBoxHandler::currentBestSuitParent()
{
    if (!isGraphical())
        return nullptr;
    return WindowFrontend::instance()->currentBestSuitParent();
}

QList<QMessageBox::StandardButton> MessageBoxHandler::orderedButtons()
{
    // Runs from the most accepting button to the most refusing one, so the same list read
    // backwards serves to reject. It is built once; callers get a copy they may reverse.
    static const QList<QMessageBox::StandardButton> order {
        QMessageBox::YesToAll, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply,
        QMessageBox::SaveAll, QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore,
        QMessageBox::Help, QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open,
        QMessageBox::Cancel, QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard,
        QMessageBox::No, QMessageBox::NoToAll
    };
    return order;
}

// Keeps the button order in step with the action: empty for NoDefaultAction, the accepting order
// otherwise, and reversed for RejectAll, where NoToAll comes first and YesToAll last.
void MessageBoxHandler::setDefaultAction(DefaultAction defaultAction)
{
    if (m_defaultAction == defaultAction)
        return;
    m_defaultAction = defaultAction;
    m_buttonOrder.clear();
    if (m_defaultAction == NoDefaultAction)
        return;
    m_buttonOrder = orderedButtons();
    if (m_defaultAction == RejectAll)
        std::reverse(m_buttonOrder.begin(), m_buttonOrder.end());
}

void MessageBoxHandler::setAutomaticAnswer(const QString &identifier,
    QMessageBox::StandardButton answer)
{
    m_automaticAnswers.insert(identifier, answer);
}

QString MessageBoxHandler::takeUnattendedQuestion()
{
    // Emptying the field on reading lets showMessageBox record the next question, as it keeps only
    // the first while the field is filled.
    return std::exchange(m_unattendedQuestion, QString());
}

QMessageBox::StandardButton MessageBoxHandler::critical(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(criticalType, parent, identifier, title, text, buttons,
        defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::information(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(informationType, parent, identifier, title, text,
        buttons, defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::question(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(questionType, parent, identifier, title, text, buttons,
        defaultButton);
}

QMessageBox::StandardButton MessageBoxHandler::warning(QWidget *parent,
    const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return instance()->showMessageBox(warningType, parent, identifier, title, text, buttons,
        defaultButton);
}

// The integer forms run on this object and look up the parent window themselves; the casts keep
// the button bits as they are.
int MessageBoxHandler::critical(const QString &identifier, const QString &title,
    const QString &text, int buttons, int button)
{
    return showMessageBox(criticalType, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::information(const QString &identifier, const QString &title,
    const QString &text, int buttons, int button)
{
    return showMessageBox(informationType, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::question(const QString &identifier, const QString &title,
    const QString &text, int buttons, int button)
{
    return showMessageBox(questionType, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title,
    const QString &text, int buttons, int button)
{
    return showMessageBox(warningType, currentBestSuitParent(), identifier, title, text,
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

void MessageBoxHandler::deleteLater()
{
    QObject::deleteLater();
}

QMessageBox::StandardButton MessageBoxHandler::autoReply(
    QMessageBox::StandardButtons buttons) const
{
    // With RejectAll and Yes, No and Cancel offered, the reversed order meets NoToAll first, which
    // is not offered, then No, which is returned. An empty order gives NoButton.
    return firstOffered(m_buttonOrder, buttons);
}

// Empty when there is nothing to choose: Ok alone is 0x400 and has a key of its own, while Yes and
// No together are 0x14000, which has none, so their names are joined with a bar. The console path
// returns its default button unasked on an empty result.
QString MessageBoxHandler::availableAnswerOptions(QMessageBox::StandardButtons buttons) const
{
    const QMetaEnum metaEnum = standardButtonEnum();
    if (metaEnum.valueToKey(int(buttons)))
        return QString();
    return QString::fromLatin1(metaEnum.valueToKeys(int(buttons)));
}

// Returns true only for a button that is on offer. answer may have been changed even when the
// result is false, so the caller must use it only after true.
bool MessageBoxHandler::askAnswerFromUser(QMessageBox::StandardButton &answer,
    QMessageBox::StandardButtons buttons) const
{
    if (m_inputEnded)
        return false;
    std::string rawLine;
    if (!std::getline(std::cin, rawLine)) {
        // The end of input is remembered, so later questions do not try to read again.
        m_inputEnded = true;
        return false;
    }
    const QString line = QString::fromLocal8Bit(rawLine.data(), qsizetype(rawLine.size()));

    // Short forms and free use of case work for Yes and No only, and only when that button is
    // offered.
    if ((line.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0
            || line.compare(QLatin1String("y"), Qt::CaseInsensitive) == 0)
        && buttons.testFlag(QMessageBox::Yes)) {
        answer = QMessageBox::Yes;
        return true;
    }
    if ((line.compare(QLatin1String("No"), Qt::CaseInsensitive) == 0
            || line.compare(QLatin1String("n"), Qt::CaseInsensitive) == 0)
        && buttons.testFlag(QMessageBox::No)) {
        answer = QMessageBox::No;
        return true;
    }

    bool known = false;
    // Other buttons must be typed with their exact key: Cancel becomes QMessageBox::Cancel and
    // matches, whereas cancel does not.
    const QByteArray key = (QLatin1String("QMessageBox::") + line).toLocal8Bit();
    const int value = MessageBoxButtons::keyToValue(key, &known);
    if (!known)
        return false;
    answer = QMessageBox::StandardButton(value);
    return buttons.testFlag(answer);
}

QMessageBox::StandardButton MessageBoxHandler::unansweredConsoleReply(
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) const
{
    if (defaultButton != QMessageBox::NoButton)
        return defaultButton;
    // Uses its own reversed order, since m_buttonOrder is empty without a default action. With Yes
    // and No offered and no default button, the answer is No.
    QList<QMessageBox::StandardButton> rejectOrder = orderedButtons();
    std::reverse(rejectOrder.begin(), rejectOrder.end());
    return firstOffered(rejectOrder, buttons);
}

QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType type,
    QWidget *parent, const QString &identifier, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    const QString options = availableAnswerOptions(buttons);
    // Box texts are rich text, escaped for it; the line shows them as read.
    const QString plain = unescapeHtml(text);
    qCDebug(lcInstallerInstallLog).noquote() << identifier << ":" << title << ":" << plain
                                             << options;

    // A preset answer outranks both the default action and the window. One that the box does not
    // offer ends in the default button, not in a question.
    const auto automatic = m_automaticAnswers.constFind(identifier);
    if (automatic != m_automaticAnswers.constEnd()) {
        const QMessageBox::StandardButton answer = automatic.value();
        if (buttons.testFlag(answer)) {
            qCDebug(lcInstallerInstallLog).nospace() << "Automatic answer for " << identifier
                                                     << ": " << buttonName(answer);
            return answer;
        }
        qCDebug(lcInstallerInstallLog).nospace() << "Invalid answer " << buttonName(answer)
            << " for " << identifier << ". Using default value " << buttonName(defaultButton)
            << " instead.";
        return defaultButton;
    }

    if (isGraphical()) {
        // With a default action no window opens. Only the first question is kept, and only if
        // m_unattendedWindow is set, until takeUnattendedQuestion empties the field.
        if (m_defaultAction != NoDefaultAction) {
            if (m_unattendedWindow && m_unattendedQuestion.isEmpty())
                m_unattendedQuestion = QStringLiteral("\"%1\": %2").arg(identifier, plain);
            return autoReply(buttons);
        }
        return QMessageBox::StandardButton(WindowFrontend::instance()->showMessageBox(iconOf(type),
            parent, title, text, int(buttons), defaultButton));
    }

    QMessageBox::StandardButton answer = defaultButton;
    // This changes the shared state, so once output is found redirected, later boxes are also
    // answered by refusal until another action is set.
    if (LoggingHandler::instance().outputRedirected() && m_defaultAction == NoDefaultAction)
        setDefaultAction(RejectAll);

    if (m_defaultAction == NoDefaultAction) {
        // A box with one button or none leaves nothing to ask, so standard input is not touched.
        if (options.isEmpty())
            return defaultButton;
        // A person at a terminal may retry as often as they like; a feed that is
        // not a terminal (for example an endless stream of "y") may not.
        const bool interactive = isatty(STDIN_FILENO) == 1;
        int refused = 0;
        while (!askAnswerFromUser(answer, buttons)) {
            // Ended input stops the loop at a terminal too. The counter moves only for other
            // feeds: with a limit of 3, two refused lines are asked again and the third ends the
            // loop.
            if (m_inputEnded || (!interactive && ++refused >= MaxUnattendedRetries)) {
                answer = unansweredConsoleReply(buttons, defaultButton);
                qCDebug(lcInstallerInstallLog) << "No usable answer on standard input. Answer:"
                                               << buttonName(answer);
                return answer;
            }
            qCDebug(lcInstallerInstallLog) << "Invalid answer, please retry";
        }
        return answer;
    }

    // PressDefaultButton keeps the default button that answer started with; the other actions pick
    // from the button order.
    if (m_defaultAction != PressDefaultButton)
        answer = autoReply(buttons);
    qCDebug(lcInstallerInstallLog) << "Answer:" << buttonName(answer);
    return answer;
}

} // namespace Tessel
