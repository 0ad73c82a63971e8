/*
 * Checks whose automatic answers take effect: calls from C++ and from a control script change the
 * message box and license settings, while the same calls from a component script are ignored. A
 * component script that asks for admin rights through a helper object needs the user's consent,
 * and a refusal reaches it as a script error. The default action and the message box answers live
 * in the one MessageBoxHandler instance, so init() resets them before each test and data row.
 */
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "errors.h"
#include "globals.h"
#include "remoteclient.h"
#include "scriptengine.h"

#include "logrecorder.h"
#include "unprivilegedrun.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtTest/QtTest>

using Tessel::MessageBoxHandler;
using Tessel::PackageManagerCore;
using Tessel::PackageManagerCorePrivate;

namespace {

MessageBoxHandler::DefaultAction defaultAction()
{
    return MessageBoxHandler::instance()->defaultAction();
}

// The box "Probe" answers Yes only when an answer was given in advance.
QMessageBox::StandardButton probe()
{
    // No is also the default button, so neither rejecting the box nor pressing its default button
    // can produce the Yes that the tests look for.
    return MessageBoxHandler::question(nullptr, "Probe", "Probe", "Probe",
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

// What a component script reaches when it asks the engine for rights by way of
// an object of its own (an operation, a helper object).
class RightsProbe : public QObject
{
    Q_OBJECT

public:
    explicit RightsProbe(PackageManagerCore *core)
        : m_core(core)
    {
        // Scripts find the object as a global under this name.
        setObjectName("rightsProbe");
    }

    Q_INVOKABLE QString raise()
    {
        // Serves the direct call from C++, where a failed elevation arrives as an exception and
        // its message becomes the result. Below a script the failure arrives as a script error
        // instead.
        try {
            return m_core->gainAdminRights() ? "raised" : "refused";
        } catch (const Tessel::Error &error) {
            return error.message();
        }
    }

private:
    PackageManagerCore *m_core;
};

int consentQuestions(const QStringList &lines)
{
    int count = 0;
    // The comparison adds 1 for a line that starts with the identifier of the consent box and 0
    // for any other.
    for (const QString &line : lines)
        count += line.startsWith("ComponentScriptAdminRights : ");
    return count;
}

} // namespace

class tst_AutomaticAnswers : public QObject
{
    Q_OBJECT

private slots:
    void componentScriptAsksForRights_data();
    void componentScriptAsksForRights();

    void init()
    {
        // A previous row may have left AcceptAll and a Yes for "Probe" behind. RejectAll is also
        // the value byScript() expects to find untouched after a component script has run.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
        MessageBoxHandler::instance()->setAutomaticAnswer("Probe", QMessageBox::NoButton);
    }

    void fileDialogAnswers()
    {
        PackageManagerCore core;
        // Removing a key from an empty table has to be harmless.
        core.removeFileDialogAutomaticAnswer("none");
        QVERIFY(core.fileDialogAutomaticAnswers().isEmpty());
        core.setFileDialogAutomaticAnswer("dir", "/a");
        // The second answer for the same key replaces the first, which leaves the single entry dir
        // = /b.
        core.setFileDialogAutomaticAnswer("dir", "/b");
        QVERIFY(core.containsFileDialogAutomaticAnswer("dir"));
        QCOMPARE(core.fileDialogAutomaticAnswers(), (QHash<QString, QString> { { "dir", "/b" } }));
        core.removeFileDialogAutomaticAnswer("other");
        QCOMPARE(core.fileDialogAutomaticAnswers().size(), 1);
        core.removeFileDialogAutomaticAnswer("dir");
        QVERIFY(!core.containsFileDialogAutomaticAnswer("dir"));
    }

    void defaultActionLastWins()
    {
        // No script runs here, so each call takes effect and replaces the action set before it.
        PackageManagerCore core;
        core.autoAcceptMessageBoxes();
        QCOMPARE(defaultAction(), MessageBoxHandler::AcceptAll);
        core.acceptMessageBoxDefaultButton();
        QCOMPARE(defaultAction(), MessageBoxHandler::PressDefaultButton);
        core.autoRejectMessageBoxes();
        QCOMPARE(defaultAction(), MessageBoxHandler::RejectAll);
    }

    void byScript_data()
    {
        QTest::addColumn<bool>("componentScript");
        QTest::addColumn<QString>("program");

        const QString accept = "installer.autoAcceptMessageBoxes(); installer.setAutoAcceptLicenses();";
        // The script passes the button as a number, so the value of Yes is written into the
        // program text.
        const QString answer = QString("installer.setMessageBoxAutomaticAnswer(\"Probe\", %1);")
                                   .arg(int(QMessageBox::Yes));
        // The calls sit in a function connected to valueChanged, and setValue() then triggers it.
        // They reach the core by way of a signal emitted from C++, and still have to count as
        // calls of the script that connected the function.
        const QString handler = "installer.valueChanged.connect(function() { %1 });"
                                "installer.setValue(\"Trigger\", \"1\");";
        QTest::newRow("component script, direct") << true << accept + answer;
        QTest::newRow("component script, in a signal handler") << true
            << handler.arg(accept + answer);
        // PressDefaultButton is neither the initial action nor AcceptAll, so this row shows that
        // the third setter is ignored as well.
        QTest::newRow("component script, default button") << true
            << "installer.acceptMessageBoxDefaultButton();" + answer;
        QTest::newRow("control script, direct") << false << accept + answer;
        QTest::newRow("control script, in a signal handler") << false
            << handler.arg(accept + answer);
    }

    void byScript()
    {
        QFETCH(bool, componentScript);
        QFETCH(QString, program);

        PackageManagerCore core;
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        // Both engines exist, as in a run that loaded component and control scripts.
        Tessel::ScriptEngine *component = core.componentScriptEngine();
        Tessel::ScriptEngine *control = core.controlScriptEngine();
        Tessel::ScriptEngine *engine = componentScript ? component : control;
        const QJSValue result = engine->evaluate(program, "script.js");
        // Ignored calls must not raise a script error, so the component rows have to pass this
        // check too.
        QVERIFY2(!result.isError(), qPrintable(result.toString()));

        if (componentScript) {
            // These are the values from init() and from a new core: nothing the script called has
            // left a trace.
            QCOMPARE(defaultAction(), MessageBoxHandler::RejectAll);
            QVERIFY(!d->autoAcceptLicenses());
            QCOMPARE(probe(), QMessageBox::No);
        } else {
            QCOMPARE(defaultAction(), MessageBoxHandler::AcceptAll);
            QVERIFY(d->autoAcceptLicenses());
            QCOMPARE(probe(), QMessageBox::Yes);
        }

        // Outside any script the command line's calls take effect.
        core.setAutoAcceptLicenses();
        // The same core accepts the call once evaluate() has returned, so the restriction lasts
        // only while the component script runs.
        QVERIFY(d->autoAcceptLicenses());
        core.setMessageBoxAutomaticAnswer("Probe", QMessageBox::Yes);
        QCOMPARE(probe(), QMessageBox::Yes);
    }
};

void tst_AutomaticAnswers::componentScriptAsksForRights_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("error");
    QTest::newRow("refused") << int(QMessageBox::No)
                             << "A component script may not raise access rights without your consent.";
    // With consent the engine tries, and the helper cannot start here.
    QTest::newRow("allowed") << int(QMessageBox::Yes) << "Error while elevating access rights.";
}

void tst_AutomaticAnswers::componentScriptAsksForRights()
{
    RUN_UNPRIVILEGED("componentScriptAsksForRights");
    QFETCH(int, answer);
    QFETCH(QString, error);

    PackageManagerCore core;
    // Set from C++ outside any script, so it takes effect and the consent question is answered
    // without a user.
    core.setMessageBoxAutomaticAnswer("ComponentScriptAdminRights", answer);
    // A production client whose helper cannot start here (no launcher, no sudo
    // right); the refused elevation is not retried.
    Tessel::RemoteClient::instance().init(QUuid::createUuid().toString(QUuid::WithBraces), "key",
        Tessel::Protocol::Production, Tessel::Protocol::SuperUser);
    Tessel::RemoteClient::instance().setAuthorizationFallbackDisabled(true);
    Tessel::RemoteClient::instance().setQuestionHandler([](const QString &, const QString &, const QString &,
                                                    int, int) { return int(Tessel::RemoteClient::Abort); });
    RightsProbe probe(&core);
    // Both engines get the same object, so a different outcome depends only on which engine makes
    // the call.
    core.componentScriptEngine()->addToGlobalObject(&probe);
    core.controlScriptEngine()->addToGlobalObject(&probe);

    // Created before the script runs, because the checks below count the lines logged from here
    // on.
    LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
    // Two attempts in one run show whether the first answer is remembered. The inner try keeps the
    // loop going after an error, and the closing expression hands the array back as the result.
    const QJSValue result = core.componentScriptEngine()->evaluate(
        "var results = []; for (var i = 0; i < 2; ++i) {"
        "  try { results.push(rightsProbe.raise()); } catch (e) { results.push(String(e)); } }"
        "results", "component.js");
    // Below a script the refusal is a script error and a warning: a C++ exception would
    // unwind through the script engine.
    QVERIFY2(result.property(0).toString().contains(error), qPrintable(result.property(0).toString()));
    QVERIFY2(result.property(1).toString().contains(error), qPrintable(result.property(1).toString()));
    // One warning for each attempt, whether consent or the elevation itself was refused.
    QCOMPARE(log.lines().filter(error).size(), 2);
    // The user is asked once per run.
    QCOMPARE(consentQuestions(log.lines()), 1);

    // The control script and the engine itself are not asked.
    QVERIFY(core.controlScriptEngine()->evaluate("try { rightsProbe.raise(); } catch (e) { String(e) }")
                .toString().contains("Error while elevating access rights."));
    // With Yes, both attempts of the component script got as far as the elevation and the control
    // script adds a third failure. With No, those two stopped at the consent question, so only the
    // control script's failure is counted.
    QCOMPARE(log.lines().filter("Error while elevating access rights.").size(), answer == QMessageBox::Yes ? 3 : 1);
    // No script is below this call, so the exception is caught inside raise() and the message
    // comes back unchanged.
    QCOMPARE(probe.raise(), QString("Error while elevating access rights."));
    // Still the one question from the component script; the two later calls added none.
    QCOMPARE(consentQuestions(log.lines()), 1);
}

QTEST_GUILESS_MAIN(tst_AutomaticAnswers)

#include "tst_automaticanswers.moc"
