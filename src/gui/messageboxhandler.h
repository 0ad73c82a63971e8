#ifndef TESSEL_MESSAGEBOXHANDLER_H
#define TESSEL_MESSAGEBOXHANDLER_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtWidgets/QMessageBox>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Tessel {

// Every message and question of the program goes through here. Each box has an
// identifier under which an unattended run answers it in advance; otherwise a
// default action, a dialog or a line typed on the console answers it.
class MessageBoxHandler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageBoxHandler)

public:
    enum DefaultAction {
        NoDefaultAction,
        AcceptAll,
        RejectAll,
        PressDefaultButton
    };

    enum MessageType {
        criticalType,
        informationType,
        questionType,
        warningType
    };

    ~MessageBoxHandler() override;

    static MessageBoxHandler *instance();
    static QWidget *currentBestSuitParent();
    static QList<QMessageBox::StandardButton> orderedButtons();

    void setDefaultAction(DefaultAction defaultAction);
    DefaultAction defaultAction() const { return m_defaultAction; }
    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton answer);
    // Set where nobody sees the window (an offscreen platform): boxes take the
    // default action's answer, and the box last answered so is kept for a wizard
    // that cannot go on without a person.
    void setUnattendedWindow(bool unattended) { m_unattendedWindow = unattended; }
    bool unattendedWindow() const { return m_unattendedWindow; }
    // The identifier and text of the first box answered for nobody since the last
    // call, and forgets it: later boxes follow from the first.
    QString takeUnattendedQuestion();

    static QMessageBox::StandardButton critical(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton);

    QMessageBox::StandardButton autoReply(QMessageBox::StandardButtons buttons) const;
    QString availableAnswerOptions(QMessageBox::StandardButtons buttons) const;
    bool askAnswerFromUser(QMessageBox::StandardButton &answer,
        QMessageBox::StandardButtons buttons) const;

    QMessageBox::StandardButton showMessageBox(MessageType type, QWidget *parent,
        const QString &identifier, const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);

    // Invalid lines accepted from a standard input that is not a terminal before
    // the box is answered as if the input had ended.
    static constexpr int MaxUnattendedRetries = 5;

public Q_SLOTS:
    virtual void deleteLater();

public:
    // The script face: buttons and answers are plain integers.
    Q_INVOKABLE int critical(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int information(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);
    Q_INVOKABLE int question(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Yes | QMessageBox::No,
        int button = QMessageBox::NoButton);
    Q_INVOKABLE int warning(const QString &identifier, const QString &title,
        const QString &text, int buttons = QMessageBox::Ok, int button = QMessageBox::NoButton);

private:
    explicit MessageBoxHandler(QObject *parent);

    // The answer of a console box that cannot be asked any longer.
    QMessageBox::StandardButton unansweredConsoleReply(QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton) const;

    static MessageBoxHandler *m_instance;

    DefaultAction m_defaultAction = NoDefaultAction;
    QList<QMessageBox::StandardButton> m_buttonOrder;
    QHash<QString, QMessageBox::StandardButton> m_automaticAnswers;
    bool m_unattendedWindow = false;
    QString m_unattendedQuestion;
    // Set once standard input has ended: nothing more can be read from it.
    mutable bool m_inputEnded = false;
};

} // namespace Tessel

#endif // TESSEL_MESSAGEBOXHANDLER_H
