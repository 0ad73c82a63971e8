/*
 * Checks how message boxes are answered: by a stored answer, by a default action without any
 * dialog, by a click in a real dialog, or by the loss of the parent window. The tests share the
 * application's one MessageBoxHandler, so cleanup() takes the default action back after each of
 * them. Tests that open a real dialog arm a BoxAnswerer first, because the call that shows the box
 * blocks until the box is gone. Buttons pass through the data tables as ints, with 0 for NoButton.
 */
#include <QtCore/QMetaEnum>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include "logrecorder.h"
#include "messageboxhandler.h"

using namespace Tessel;

namespace {

// Answers the next modal message box once it shows, and reports what it saw.
struct BoxAnswerer
{
    // Has to be one of the buttons the box offers unless "instead" is set, because poll() uses the
    // button it looks up without a null check.
    QMessageBox::StandardButton click = QMessageBox::NoButton;
    QMessageBox::StandardButton seenDefault = QMessageBox::NoButton;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> seenButtons;
    // Starts as the value the tests do not expect, so a box that was never looked at cannot pass
    // the modality check.
    Qt::WindowModality seenModality = Qt::NonModal;
    QWidget *seenParent = nullptr;
    bool seen = false;
    // When set, runs in place of the click. It has to make the box go away, or the call under test
    // keeps waiting.
    std::function<void(QMessageBox *)> instead;

    // The timer fires only once an event loop runs, and that is the loop of the box itself. So
    // arm() comes before the blocking call, and the answerer must live until a box was seen: the
    // lambda holds a plain pointer to it.
    void arm()
    {
        QTimer::singleShot(0, qApp, [this] { poll(); });
    }

    void poll()
    {
        // Null while nothing modal is open, and also when the modal widget is no message box. Both
        // cases lead to another look 10 ms later.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, qApp, [this] { poll(); });
            return;
        }
        seen = true;
        // Everything is recorded before the click, which closes the box. Without a default button
        // this gives NoButton, the 0 expected by the "yes no" row of dialog_data().
        seenDefault = box->standardButton(box->defaultButton());
        seenIcon = box->icon();
        seenModality = box->windowModality();
        seenParent = box->parentWidget();
        for (QAbstractButton *button : box->buttons())
            seenButtons.append(box->standardButton(button));
        if (instead)
            instead(box);
        else
            box->button(click)->click();
    }
};

// Looks for the position of a key and not its value, since aliases share a value with an earlier
// key. A missing key gives -1, which also fails the "greater than" checks that use this.
int keyIndex(const QMetaEnum &metaEnum, const char *key)
{
    for (int i = 0; i < metaEnum.keyCount(); ++i) {
        if (qstrcmp(metaEnum.key(i), key) == 0)
            return i;
    }
    return -1;
}

} // namespace

class tst_MessageBoxHandler : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void standardButtonKeys();
    void availableAnswerOptions_data();
    void availableAnswerOptions();
    void defaultActionAnswers_data();
    void defaultActionAnswers();
    void buttonOrderFollowsLastAction();
    void automaticAnswers_data();
    void automaticAnswers();
    void scriptFaceDefaults();
    void dialog_data();
    void dialog();
    void dialogWhoseParentGoesAway();
    void singletonDiesWithApplication();
};

void tst_MessageBoxHandler::cleanup()
{
    // Runs after each data row too. A default action left behind would answer the dialogs of later
    // tests before they show.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::NoDefaultAction);
}

void tst_MessageBoxHandler::standardButtonKeys()
{
    // Button names, typed answers and the script values all come from this
    // enumeration; its order and first key names are what we rely on.
    const QMetaObject &metaObject = QMessageBox::staticMetaObject;
    const int index = metaObject.indexOfEnumerator("StandardButtons");
    QVERIFY(index >= 0);
    const QMetaEnum metaEnum = metaObject.enumerator(index);
    // Only a flag enumeration can turn a combination such as Yes and No into several key names.
    QVERIFY(metaEnum.isFlag());

    const QList<QByteArray> expected { "NoButton", "Ok", "Save", "SaveAll", "Open", "Yes",
        "YesToAll", "No", "NoToAll", "Abort", "Retry", "Ignore", "Close", "Cancel", "Discard",
        "Help", "Apply", "Reset", "RestoreDefaults" };
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(QByteArray(metaEnum.key(i)), expected.at(i));
    QCOMPARE(metaEnum.value(0), 0);
    // Each name after NoButton has one bit of its own: Ok at index 1 is 0x400, Save at index 2 is
    // 0x800, and RestoreDefaults at index 18 is 0x400 shifted by 17, or 0x8000000. The cast keeps
    // both sides of the comparison unsigned.
    for (int i = 1; i < expected.size(); ++i)
        QCOMPARE(uint(metaEnum.value(i)), 0x400u << (i - 1));
    // Later keys are aliases and masks, never first names.
    QVERIFY(keyIndex(metaEnum, "FirstButton") > keyIndex(metaEnum, "RestoreDefaults"));
    QVERIFY(keyIndex(metaEnum, "YesAll") > keyIndex(metaEnum, "RestoreDefaults"));
    // YesToAll and YesAll have the same value. The lookup returns the first key that matches,
    // which is why the order of the keys matters.
    QCOMPARE(QByteArray(metaEnum.valueToKey(QMessageBox::YesToAll)), QByteArray("YesToAll"));
    QCOMPARE(QByteArray(metaEnum.valueToKey(QMessageBox::Ok)), QByteArray("Ok"));

    const QList<QMessageBox::StandardButton> order = MessageBoxHandler::orderedButtons();
    // The 19 names above without NoButton. The list runs from the most accepting button to the
    // most rejecting one.
    QCOMPARE(order.size(), 18);
    QCOMPARE(order.first(), QMessageBox::YesToAll);
    QCOMPARE(order.last(), QMessageBox::NoToAll);
}

void tst_MessageBoxHandler::availableAnswerOptions_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("options");

    // With no button or just one there is nothing to choose, so the list of options stays empty.
    QTest::newRow("none") << 0 << QString();
    QTest::newRow("single") << int(QMessageBox::Retry) << QString();
    QTest::newRow("yes no") << int(QMessageBox::Yes | QMessageBox::No) << "Yes|No";
    QTest::newRow("retry ignore cancel")
        << int(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel)
        << "Retry|Ignore|Cancel";
    // The toolkit's conversion prefers the alias keys; typing them is accepted too.
    QTest::newRow("ok cancel") << int(QMessageBox::Ok | QMessageBox::Cancel)
                               << "Cancel|FirstButton";
}

void tst_MessageBoxHandler::availableAnswerOptions()
{
    QFETCH(int, buttons);
    QFETCH(QString, options);
    QCOMPARE(MessageBoxHandler::instance()->availableAnswerOptions(
                 QMessageBox::StandardButtons(buttons)),
        options);
}

void tst_MessageBoxHandler::defaultActionAnswers_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("rejected");

    // The rows expect the accepting answer to be the offered button nearest the front of the
    // handler's order, and the rejecting answer the one nearest its end. Retry, Ignore and Cancel
    // thus give Retry and Cancel.
    QTest::newRow("retry ignore cancel")
        << int(QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel)
        << int(QMessageBox::Ignore) << int(QMessageBox::Retry) << int(QMessageBox::Cancel);
    QTest::newRow("abort retry") << int(QMessageBox::Abort | QMessageBox::Retry)
                                 << int(QMessageBox::Abort) << int(QMessageBox::Retry)
                                 << int(QMessageBox::Abort);
    QTest::newRow("yes no") << int(QMessageBox::Yes | QMessageBox::No) << 0
                            << int(QMessageBox::Yes) << int(QMessageBox::No);
    // A single button is the answer to both actions.
    QTest::newRow("ok") << int(QMessageBox::Ok) << 0 << int(QMessageBox::Ok)
                        << int(QMessageBox::Ok);
    QTest::newRow("ok abort") << int(QMessageBox::Ok | QMessageBox::Abort)
                              << int(QMessageBox::Ok) << int(QMessageBox::Ok)
                              << int(QMessageBox::Abort);
    QTest::newRow("yes to all, no to all")
        << int(QMessageBox::YesToAll | QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll)
        << 0 << int(QMessageBox::YesToAll) << int(QMessageBox::NoToAll);
    // Rejecting gives Discard and not Cancel, so Discard has to stand behind Cancel in the order.
    QTest::newRow("save discard cancel")
        << int(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel) << 0
        << int(QMessageBox::Save) << int(QMessageBox::Discard);
    // With nothing offered the answer is NoButton, and still no dialog may open.
    QTest::newRow("no buttons") << 0 << 0 << 0 << 0;
}

void tst_MessageBoxHandler::defaultActionAnswers()
{
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, accepted);
    QFETCH(int, rejected);

    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // Asks the same question each time. No answer is stored under this identifier, so only the
    // default action set before the call decides.
    const auto ask = [&] {
        return int(MessageBoxHandler::question(nullptr, QLatin1String("defaultActionQuestion"),
            QLatin1String("Title"), QLatin1String("Text"), QMessageBox::StandardButtons(buttons),
            QMessageBox::StandardButton(defaultButton)));
    };

    // No dialog may show: a graphical run answers from the order alone.
    handler->setDefaultAction(MessageBoxHandler::AcceptAll);
    QCOMPARE(ask(), accepted);
    handler->setDefaultAction(MessageBoxHandler::RejectAll);
    QCOMPARE(ask(), rejected);
    // Graphical: pressing the default button means accepting.
    handler->setDefaultAction(MessageBoxHandler::PressDefaultButton);
    // In the "abort retry" row the default button is Abort but Retry is expected, so the button
    // passed to question() does not decide here.
    QCOMPARE(ask(), accepted);
}

void tst_MessageBoxHandler::buttonOrderFollowsLastAction()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    const QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;

    // Without a default action there is no automatic reply, which is what lets a real dialog open.
    QCOMPARE(handler->autoReply(buttons), QMessageBox::NoButton);
    handler->setDefaultAction(MessageBoxHandler::RejectAll);
    // Set twice on purpose: if each call simply reversed the order, the second one would turn the
    // answer back to Yes.
    handler->setDefaultAction(MessageBoxHandler::RejectAll);
    QCOMPARE(handler->autoReply(buttons), QMessageBox::No);
    // Changing straight from rejecting to accepting has to restore the order, with no reset in
    // between.
    handler->setDefaultAction(MessageBoxHandler::AcceptAll);
    QCOMPARE(handler->autoReply(buttons), QMessageBox::Yes);
    handler->setDefaultAction(MessageBoxHandler::NoDefaultAction);
    QCOMPARE(handler->autoReply(buttons), QMessageBox::NoButton);
}

void tst_MessageBoxHandler::automaticAnswers_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("line");

    QTest::newRow("offered") << int(QMessageBox::Yes) << int(QMessageBox::Yes | QMessageBox::No)
                             << 0 << int(MessageBoxHandler::NoDefaultAction)
                             << int(QMessageBox::Yes)
                             << "Automatic answer for \"cancelInstallation\": \"Yes\"";
    // RejectAll alone would answer No, so the Yes here can only come from the stored answer.
    QTest::newRow("wins over reject all")
        << int(QMessageBox::Yes) << int(QMessageBox::Yes | QMessageBox::No) << 0
        << int(MessageBoxHandler::RejectAll) << int(QMessageBox::Yes)
        << "Automatic answer for \"cancelInstallation\": \"Yes\"";
    // Retry is stored but only Ok is offered. The stored answer is dropped, the given default is
    // used, and the log names both.
    QTest::newRow("not offered") << int(QMessageBox::Retry) << int(QMessageBox::Ok)
                                 << int(QMessageBox::Ok) << int(MessageBoxHandler::AcceptAll)
                                 << int(QMessageBox::Ok)
                                 << "Invalid answer \"Retry\" for \"cancelInstallation\". "
                                    "Using default value \"Ok\" instead.";
    // Without a given default the fallback is NoButton, so the caller gets 0.
    QTest::newRow("not offered, no default")
        << int(QMessageBox::Retry) << int(QMessageBox::Ok) << 0
        << int(MessageBoxHandler::NoDefaultAction) << 0
        << "Invalid answer \"Retry\" for \"cancelInstallation\". "
           "Using default value \"NoButton\" instead.";
}

void tst_MessageBoxHandler::automaticAnswers()
{
    QFETCH(int, stored);
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, action);
    QFETCH(int, answer);
    QFETCH(QString, line);

    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // cleanup() does not take this answer back. It stays under its identifier, which no other test
    // here uses, and each row overwrites it.
    handler->setAutomaticAnswer(QLatin1String("cancelInstallation"),
        QMessageBox::StandardButton(stored));
    handler->setDefaultAction(MessageBoxHandler::DefaultAction(action));

    // Has to exist before the question is asked, or the lines written during the call are missed.
    LogRecorder log("orvo.installer.installlog");
    // A dialog would block here: the answer has to come without one.
    QCOMPARE(int(MessageBoxHandler::question(nullptr, QLatin1String("cancelInstallation"),
                 QLatin1String("Question"), QLatin1String("Do you want to cancel?"),
                 QMessageBox::StandardButtons(buttons),
                 QMessageBox::StandardButton(defaultButton))),
        answer);
    QVERIFY2(log.lines().contains(line), qPrintable(log.lines().join(QLatin1Char('\n'))));
    // The question itself is logged first, with identifier, title and text, and the answer
    // follows. first() needs a line to be there, which the check above has shown.
    QVERIFY(log.lines().first().startsWith(QLatin1String("cancelInstallation : Question : "
                                                         "Do you want to cancel?")));
}

void tst_MessageBoxHandler::scriptFaceDefaults()
{
    // Script calls with three arguments: question offers Yes and No, the others Ok.
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // Rejecting reveals the buttons offered by default: question must answer No, while the others
    // have only Ok to give.
    handler->setDefaultAction(MessageBoxHandler::RejectAll);
    // No button has the value -1, so a call that leaves the result untouched is noticed.
    int result = -1;
    // Called by name through the meta-object, as a script does, so the form with three arguments
    // has to be invokable and return an int.
    QVERIFY(QMetaObject::invokeMethod(handler, "question", Q_RETURN_ARG(int, result),
        Q_ARG(QString, "q"), Q_ARG(QString, "t"), Q_ARG(QString, "x")));
    QCOMPARE(result, int(QMessageBox::No));
    for (const char *method : { "critical", "information", "warning" }) {
        result = -1;
        QVERIFY(QMetaObject::invokeMethod(handler, method, Q_RETURN_ARG(int, result),
            Q_ARG(QString, "q"), Q_ARG(QString, "t"), Q_ARG(QString, "x")));
        QCOMPARE(result, int(QMessageBox::Ok));
    }

    // The slot and each operation in its three forms, reachable by name.
    const QMetaObject *metaObject = handler->metaObject();
    // QObject has a deleteLater() of its own. An index at or above methodOffset() shows that the
    // handler declares the method itself, and a missing one gives -1 and fails as well.
    for (const char *signature : { "deleteLater()", "critical(QString,QString,QString,int,int)",
             "critical(QString,QString,QString)", "warning(QString,QString,QString)" }) {
        QVERIFY2(metaObject->indexOfMethod(signature) >= metaObject->methodOffset(), signature);
    }
}

void tst_MessageBoxHandler::dialog_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("click");
    QTest::addColumn<int>("expectedDefault");
    QTest::addColumn<int>("icon");

    // No default is given, so the box has to pick Ok by its role. Cancel is clicked to show that
    // the answer follows the click and not the default.
    QTest::newRow("ok cancel takes the accept role as default")
        << int(MessageBoxHandler::warningType) << int(QMessageBox::Ok | QMessageBox::Cancel) << 0
        << int(QMessageBox::Cancel) << int(QMessageBox::Ok) << int(QMessageBox::Warning);
    QTest::newRow("given default")
        << int(MessageBoxHandler::criticalType) << int(QMessageBox::Abort | QMessageBox::Retry)
        << int(QMessageBox::Abort) << int(QMessageBox::Retry) << int(QMessageBox::Abort)
        << int(QMessageBox::Critical);
    // Yes has a role of its own and not the accept role, so the box is left without a default
    // button.
    QTest::newRow("yes no has no accept role")
        << int(MessageBoxHandler::questionType) << int(QMessageBox::Yes | QMessageBox::No) << 0
        << int(QMessageBox::Yes) << 0 << int(QMessageBox::Question);
    QTest::newRow("information") << int(MessageBoxHandler::informationType)
                                 << int(QMessageBox::Ok) << 0 << int(QMessageBox::Ok)
                                 << int(QMessageBox::Ok) << int(QMessageBox::Information);
}

void tst_MessageBoxHandler::dialog()
{
    QFETCH(int, type);
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, click);
    QFETCH(int, expectedDefault);
    QFETCH(int, icon);

    BoxAnswerer answerer;
    answerer.click = QMessageBox::StandardButton(click);
    answerer.arm();
    // Blocks until the answerer has clicked. The default action is NoDefaultAction at this point,
    // so the box really opens.
    const QMessageBox::StandardButton answer = MessageBoxHandler::instance()->showMessageBox(
        MessageBoxHandler::MessageType(type), nullptr, QLatin1String("dialogBox"),
        QLatin1String("Title"), QLatin1String("<b>Text</b>"),
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(defaultButton));

    QVERIFY(answerer.seen);
    QCOMPARE(int(answer), click);
    QCOMPARE(int(answerer.seenDefault), expectedDefault);
    QCOMPARE(int(answerer.seenIcon), icon);
    // Expected even though the box has no parent window here.
    QCOMPARE(answerer.seenModality, Qt::WindowModal);
    // The buttons are joined into one set because their order in the box depends on the platform.
    QMessageBox::StandardButtons seen;
    for (QMessageBox::StandardButton button : qAsConst(answerer.seenButtons))
        seen |= button;
    QCOMPARE(int(seen), buttons);
}

void tst_MessageBoxHandler::dialogWhoseParentGoesAway()
{
    // The window that carries the box is closed for good while the question is
    // open: no answer was given, and nothing may be freed twice.
    auto *window = new QWidget;
    window->show();
    // Becomes null by itself when the window is destroyed, so the end of the window can be checked
    // without touching freed memory.
    QPointer<QWidget> guard = window;

    BoxAnswerer answerer;
    // The box is a child of the window and is destroyed with it while question() still waits.
    // deleteLater() puts this off until poll() has returned.
    answerer.instead = [window](QMessageBox *) { window->deleteLater(); };
    answerer.arm();
    const QMessageBox::StandardButton answer = MessageBoxHandler::question(window,
        QLatin1String("parentGone"), QLatin1String("Title"), QLatin1String("Text"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);

    QVERIFY(answerer.seen);
    QCOMPARE(answerer.seenParent, window);
    // Cancel is neither offered nor the given default, so it tells the caller that nobody
    // answered.
    QCOMPARE(answer, QMessageBox::Cancel);
    // The deletion is deferred, so the event loop may have to run before the window is gone.
    QTRY_VERIFY(guard.isNull());
}

// Declared last, so it runs last: it deletes the handler the other tests share, along with the
// answers stored in it.
void tst_MessageBoxHandler::singletonDiesWithApplication()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // Being a child of the application object, the handler is deleted together with it.
    QCOMPARE(handler->parent(), QCoreApplication::instance());
    QCOMPARE(MessageBoxHandler::instance(), handler);
    // Deleted handlers are not handed out again.
    delete handler;
    // instance() must notice that its handler is gone and create another. The two pointers are not
    // compared, because a new object may get the old address.
    MessageBoxHandler *fresh = MessageBoxHandler::instance();
    QVERIFY(fresh);
    // A new handler starts without a default action and takes over nothing from the deleted one.
    QCOMPARE(fresh->defaultAction(), MessageBoxHandler::NoDefaultAction);
}

QTEST_MAIN(tst_MessageBoxHandler)

#include "tst_messageboxhandler.moc"
