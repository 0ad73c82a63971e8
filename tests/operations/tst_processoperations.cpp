/*
 * Runs Execute and ConsumeOutput with real programs and compares results, exit codes, output and
 * the files the scripts write. Data rows write the driver's directory as %T; the driver expands it
 * in arguments, and outcome() puts it back into error messages. Execute is performed and then
 * undone on the same operation object, so an ExitCode read afterwards belongs to the command that
 * ran last. For ConsumeOutput the engine value OUT shows what was captured.
 */
#include "operationdriver.h"

#include "consumeoutputoperation.h"
#include "elevatedexecuteoperation.h"
#include "environment.h"
#include "logrecorder.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

// Execute and ConsumeOutput with real programs; no shell is ever put in
// between, so the scripts below call /bin/sh themselves.
class tst_ProcessOperations : public QObject
{
    Q_OBJECT

private:
    // Call it with the result of perform or undo as the second argument; the error is then read
    // after the operation has run. A failure reads like "fail 128 text".
    static QString outcome(LumoUpdater::UpdateOperation *operation, bool ok, const QString &root)
    {
        if (ok)
            return QLatin1String("ok");
        return QStringLiteral("fail %1 %2").arg(operation->error())
            .arg(operation->errorString().replace(root, QLatin1String("%T")));
    }

    // A missing file and an empty one both give an empty string, so rows expecting "" do not tell
    // them apart.
    static QString fileText(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
        // Set on the class, so it applies to the operations created later. The sleep of 30 seconds
        // in the timeout row has to outlast it.
        Tessel::ConsumeOutputOperation::setAttemptTimeout(1000);
    }

    // An exitCode of -1 means that the operation stored no ExitCode value. "undo" is the result of
    // undoing right after perform, even when perform failed.
    void execute_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("perform");
        QTest::addColumn<QString>("undo");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("written"); // content of %T/out afterwards

        const QString sh = QStringLiteral("/bin/sh");
        const QString c = QStringLiteral("-c");
        // Prints each argument followed by a bar, so boundaries stay visible: a and b give "a|b|".
        // sh -c takes the first element after the script as $0, which is why the row using it
        // passes "sh" first.
        const QString out = QStringLiteral("printf '%s|' \"$@\" > %T/out");

        QTest::newRow("exit code 0 by default") << QStringList { sh, c, "exit 0" }
            << "ok" << "ok" << 0 << "";
        // Without a list of codes only 0 is accepted. Undo has no command to run, succeeds and
        // leaves the 3 in place.
        QTest::newRow("unexpected exit code")  << QStringList { sh, c, "exit 3" }
            << "fail 128 Execution failed (Unexpected exit code: 3): \"/bin/sh -c exit 3\""
            << "ok" << 3 << "";
        // The leading braces list the accepted codes and are not part of the command, so exit code
        // 1 is a success here.
        QTest::newRow("accepted exit codes") << QStringList { "{0,1}", sh, c, "exit 1" }
            << "ok" << "ok" << 1 << "";
        // A minus sign must not turn the list into a program name; the 2 beside it is still
        // accepted.
        QTest::newRow("negative code is a code") << QStringList { "{-1,2}", sh, c, "exit 2" }
            << "ok" << "ok" << 2 << "";
        // The blank makes the element an ordinary program name. A program that cannot be started
        // leaves 255 as ExitCode.
        QTest::newRow("codes with a blank are a program") << QStringList { "{0, 1}", sh }
            << "fail 128 Cannot start: \"{0, 1} /bin/sh\": execve: No such file or directory"
            << "ok" << 255 << "";
        // The option may stand between program and arguments; it is taken out, so sh still
        // receives -c and its script.
        QTest::newRow("error message replaces the text")
            << QStringList { sh, "errormessage=It did not work", c, "exit 3" }
            << "fail 128 It did not work" << "ok" << 3 << "";
        // The option name is found inside the element in any letter case. Only "ErrorMessage=" is
        // cut out, so the text before it stays in the message.
        QTest::newRow("error message element taken whole")
            << QStringList { sh, "Setup: ErrorMessage=it did not work", c, "exit 3" }
            << "fail 128 Setup: it did not work" << "ok" << 3 << "";
        // The first match sets the directory. The second is left in the command as a plain
        // argument, arrives as $0 and is printed after the output of pwd.
        QTest::newRow("working directory in any letter case, first one wins")
            << QStringList { sh, c, "pwd > %T/out; printf '%s' \"$0\" >> %T/out",
                             "WorkingDirectory=%T/wd", "workingdirectory=/" }
            << "ok" << "ok" << 0 << "%T/wd\nworkingdirectory=/";
        // The option is missing from the quoted command because it was taken out before the start.
        QTest::newRow("missing working directory")
            << QStringList { "workingdirectory=%T/none", sh, c, "exit 0" }
            << "fail 128 Cannot start: \"/bin/sh -c exit 0\": chdir: No such file or directory"
            << "ok" << 255 << "";
        // The values look like an option, a code list and the detach sign, yet all three reach the
        // program as plain arguments. The stored exit code 0 also shows that the program was
        // waited for, not detached.
        QTest::newRow("variables never become options")
            << QStringList { sh, c, out, "sh", "@OPTION@", "@CODES@", "@AMP@" }
            << "ok" << "ok" << 0 << "workingdirectory=%T|{0,1}|&|";
        // Here the variables stand for the program and for the value of a literal option, and both
        // must be resolved before the start.
        QTest::newRow("variables in program and working directory are replaced")
            << QStringList { "@SHELL@", c, "pwd > %T/out", "workingdirectory=@WD@" }
            << "ok" << "ok" << 0 << "%T/wd\n";
        // Elements before the marker belong to perform, those after it to undo. The undo command
        // follows the same exit code rule, and its 5 replaces the 0 stored by perform.
        QTest::newRow("undo command after the marker")
            << QStringList { sh, c, "exit 0", "UNDOEXECUTE", sh, c, "echo undone > %T/out; exit 5" }
            << "ok" << "fail 128 Execution failed (Unexpected exit code: 5): "
                       "\"/bin/sh -c echo undone > %T/out; exit 5\"" << 5 << "undone\n";
        // A marker with nothing after it means there is nothing to undo, which is no error.
        QTest::newRow("empty undo command") << QStringList { sh, c, "exit 0", "UNDOEXECUTE" }
            << "ok" << "ok" << 0 << "";
        // Taking out the option leaves an empty command. That is an argument error, and no
        // ExitCode is stored.
        QTest::newRow("nothing left to run") << QStringList { "workingdirectory=%T" }
            << "fail 1 Invalid arguments in Execute: no program to run." << "ok" << -1 << "";
        QTest::newRow("no arguments") << QStringList()
            << "fail 1 Invalid arguments in Execute: 0 arguments given, at least 1 arguments "
               "expected." << "ok" << -1 << "";
        // A single ampersand is not read as the detach sign, since no program would remain. The
        // 255 comes from an ordinary failed start.
        QTest::newRow("ampersand alone is a program") << QStringList { "&" }
            << "fail 128 Cannot start: \"&\": execve: No such file or directory" << "ok" << 255 << "";
        // A detached start stores no exit code even when it fails, unlike the 255 of the row
        // above.
        QTest::newRow("detached start failure keeps the ampersand")
            << QStringList { "%T/none", "&" }
            << "fail 128 Cannot start detached: \"%T/none &\"" << "ok" << -1 << "";
    }

    void execute()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, perform);
        QFETCH(QString, undo);
        QFETCH(int, exitCode);
        QFETCH(QString, written);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(driver.isValid());
        // Rows that use %T/wd as working directory need it to exist before the program starts.
        QVERIFY(QDir().mkpath(driver.root() + QLatin1String("/wd")));
        Tessel::PackageManagerCore *core = driver.core();
        // These values are set for every row, but only rows with @...@ references use them.
        core->setValue(QStringLiteral("OPTION"), QLatin1String("workingdirectory=") + driver.root());
        core->setValue(QStringLiteral("CODES"), QStringLiteral("{0,1}"));
        core->setValue(QStringLiteral("AMP"), QStringLiteral("&"));
        core->setValue(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        core->setValue(QStringLiteral("WD"), driver.root() + QLatin1String("/wd"));

        QVERIFY(driver.create(QStringLiteral("Execute"), arguments));
        LumoUpdater::UpdateOperation *operation = driver.operation();
        QCOMPARE(outcome(operation, operation->performOperation(), driver.root()), perform);
        QCOMPARE(outcome(operation, operation->undoOperation(), driver.root()), undo);
        // Read after undo, so an undo command's exit code wins over that of perform. A missing
        // value is mapped to -1.
        QCOMPARE(operation->value(QStringLiteral("ExitCode")).isValid() ? operation
                     ->value(QStringLiteral("ExitCode")).toInt() : -1, exitCode);
        QCOMPARE(fileText(driver.root() + QLatin1String("/out")), driver.expand(written));
        // The stored arguments keep their references for the next run.
        QCOMPARE(operation->arguments(), driver.expand(arguments));
    }

    void executeOutputAndStandardError()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(driver.create(QStringLiteral("Execute"),
            { "/bin/sh", "-c", "echo out; echo err >&2", "--showStandardError" }));
        auto *operation = dynamic_cast<Tessel::ElevatedExecuteOperation *>(driver.operation());
        QVERIFY(operation);
        QSignalSpy output(operation, &Tessel::ElevatedExecuteOperation::outputTextChanged);
        QVERIFY(operation->performOperation());
        // Output may arrive in several signals, so the pieces are joined before comparing.
        QString text;
        for (const QList<QVariant> &arguments : output)
            text += arguments.at(0).toString();
        QCOMPARE(text, QStringLiteral("out\nerr\n"));

        // Without the option standard error is only logged.
        QVERIFY(driver.create(QStringLiteral("Execute"), { "/bin/sh", "-c", "echo out; echo err >&2" }));
        // create() has set up a new operation, so the pointer has to be fetched again and gets its
        // own spy.
        operation = dynamic_cast<Tessel::ElevatedExecuteOperation *>(driver.operation());
        QSignalSpy separate(operation, &Tessel::ElevatedExecuteOperation::outputTextChanged);
        // The expected text includes the line break, because the output is logged as it came. The
        // test fails if the warning is missing.
        QTest::ignoreMessage(QtWarningMsg, "err\n");
        QVERIFY(operation->performOperation());
        QCOMPARE(separate.count(), 1);
        QCOMPARE(separate.at(0).at(0).toString(), QStringLiteral("out\n"));
    }

    void executeEnvironmentOverrides()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        // Set only through Environment, so the variable reaches the script only if Execute passes
        // these overrides on. The closing test on PATH decides the exit code and checks that the
        // program also has a PATH.
        LumoUpdater::Environment::instance().setTemporaryValue(QStringLiteral("ORVO_EXEC_TEST"),
            QStringLiteral("seen"));
        QVERIFY(driver.create(QStringLiteral("Execute"),
            { "/bin/sh", "-c", "printf %s \"$ORVO_EXEC_TEST\" > %T/out; test -n \"$PATH\"" }));
        QVERIFY2(driver.operation()->performOperation(),
            qPrintable(driver.operation()->errorString()));
        QCOMPARE(fileText(driver.root() + QLatin1String("/out")), QStringLiteral("seen"));
    }

    void executeDetached()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        // The program ends with 0 although only 1 is listed. Perform still succeeds, because a
        // detached program is not waited for and has no exit code to judge or store.
        QVERIFY(driver.create(QStringLiteral("Execute"),
            { "{1}", "/bin/sh", "-c", "echo started > %T/out", "&" }));
        QVERIFY(driver.operation()->performOperation());
        QVERIFY(!driver.operation()->hasValue(QStringLiteral("ExitCode")));
        // The program may still be running when perform returns, so the file is polled.
        QTRY_COMPARE(fileText(driver.root() + QLatin1String("/out")), QStringLiteral("started\n"));
    }

    void executeUndoRetriesWithCurrentValue()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        const QString oldDir = driver.root() + QLatin1String("/old");
        const QString newDir = driver.root() + QLatin1String("/new");
        QVERIFY(QDir().mkpath(newDir));
        // Only newDir exists. The command names oldDir, so perform and the first undo attempt fail
        // at test -d; undo then tries again with the TargetDir value in place of the TargetDir_OLD
        // value and succeeds.
        driver.core()->setValue(QStringLiteral("TargetDir_OLD"), oldDir);
        driver.core()->setValue(QStringLiteral("TargetDir"), newDir);
        const QString script = QStringLiteral("test -d \"$0\" && touch \"$0/done\"");
        const QStringList command = { "workingdirectory=" + driver.root(), "/bin/sh", "-c", script,
                                      oldDir };

        // The same command stands on both sides of the marker, so perform fails for the same
        // reason as the first undo attempt.
        QVERIFY(driver.create(QStringLiteral("Execute"), QStringList(command) << "UNDOEXECUTE" << command));
        QVERIFY(!driver.operation()->performOperation());
        // The retry is noted at debug level, so the category is enabled before undo runs.
        QLoggingCategory::setFilterRules(QStringLiteral("orvo.installer.installlog.debug=true"));
        LogRecorder log("orvo.installer.installlog");
        QVERIFY(driver.operation()->undoOperation());
        QVERIFY(QFileInfo::exists(newDir + QLatin1String("/done")));
        // The failure of the first attempt must not remain as the error once the retry has
        // succeeded.
        QCOMPARE(driver.operation()->error(), 0);
        // The retry names the whole command list, options included.
        QVERIFY(log.lines().contains(QStringLiteral("Failed to run undo operation \"Execute\" for "
            "component . Trying again with arguments workingdirectory=%1, /bin/sh, -c, %2, %3")
                .arg(driver.root(), script, newDir)));
    }

    void executeCancel_data()
    {
        QTest::addColumn<bool>("workerThread");
        QTest::newRow("main thread") << false;
        QTest::newRow("worker thread") << true;
    }

    void executeCancel()
    {
        QFETCH(bool, workerThread);
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        // exec replaces the shell with sleep, so ending the started process ends sleep too and
        // leaves no child behind.
        QVERIFY(driver.create(QStringLiteral("Execute"), { "/bin/sh", "-c", "exec sleep 60" }));
        auto *operation = dynamic_cast<Tessel::ElevatedExecuteOperation *>(driver.operation());
        QVERIFY(operation);

        QElapsedTimer timer;
        timer.start();
        bool ok = true;
        if (workerThread) {
            QFuture<bool> future = QtConcurrent::run([operation] {
                return operation->performOperation();
            });
            // Gives the program time to start, so that the cancel meets a running process. The
            // call then comes from a different thread than the one inside performOperation().
            QTest::qWait(500);
            operation->cancelOperation();
            QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 10000);
            ok = future.result();
        } else {
            // The timer is set up first because performOperation() blocks this thread. The cancel
            // can only arrive if the operation processes events while it waits.
            QTimer::singleShot(500, operation, &Tessel::ElevatedExecuteOperation::cancelOperation);
            ok = operation->performOperation();
        }
        QVERIFY(!ok);
        // The limit includes the 500 ms before the cancel and stays far below the 60 seconds sleep
        // would take.
        QVERIFY2(timer.elapsed() < 8000, "a canceled program must end promptly");
        // A canceled program is reported like one that crashed; there is no message of its own for
        // canceling.
        QCOMPARE(operation->errorString(),
            QStringLiteral("Program crashed: \"/bin/sh -c exec sleep 60\""));
    }

    // "stored" is the OUT value afterwards; "unset" means that the key does not exist, unlike an
    // empty value.
    void consumeOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("stored");

        // Blanks at both ends go as well: "  value  " plus line break is stored as "value".
        QTest::newRow("trailing line break is trimmed")
            << QStringList { "OUT", "/bin/sh", "-c", "echo '  value  '" } << "ok" << "value";
        // TargetDir is set to /opt/app in the test, yet the reference survives both in the
        // script's text and in the stored output.
        QTest::newRow("output is stored raw")
            << QStringList { "OUT", "/bin/sh", "-c", "printf '@TargetDir@ x'" } << "ok"
            << "@TargetDir@ x";
        QTest::newRow("exit code is not looked at")
            << QStringList { "OUT", "/bin/sh", "-c", "echo text; exit 4" } << "ok" << "text";
        // The first run finds no file, creates it and prints nothing. Empty output leads to
        // another run, which finds the file and prints "second".
        QTest::newRow("second attempt gives the output")
            << QStringList { "OUT", "/bin/sh", "-c",
                             "if [ -e %T/seen ]; then echo second; else touch %T/seen; fi" }
            << "ok" << "second";
        // Staying silent is no error: OUT is then created with an empty value.
        QTest::newRow("no output in any attempt")
            << QStringList { "OUT", "/bin/sh", "-c", "exit 0" } << "ok" << "";
        QTest::newRow("program cannot start")
            << QStringList { "OUT", "%T/missing" }
            << "fail 128 Failed to run command: \"%T/missing\": execvp: No such file or directory"
            << "unset";
        // Output printed before the timeout is dropped; "early" must not end up in OUT.
        QTest::newRow("program times out")
            << QStringList { "OUT", "/bin/sh", "-c", "echo early; exec sleep 30" }
            << "fail 128 Failed to run command: \"/bin/sh\": Process operation timed out" << "unset";
        // $$ is the shell's own pid, so it dies from a signal. That counts as a crash, whereas a
        // plain non-zero exit code is accepted.
        QTest::newRow("program crashes")
            << QStringList { "OUT", "/bin/sh", "-c", "kill -9 $$" }
            << "fail 128 Failed to run command: \"/bin/sh\": Process crashed" << "unset";
        // The program itself would run, so the refusal is due to the empty key alone.
        QTest::newRow("empty key") << QStringList { "", "/bin/true" }
            << "fail 128 Cannot save the output of \"/bin/true\" to an empty installer key value."
            << "unset";
        QTest::newRow("one argument") << QStringList { "OUT" }
            << "fail 1 Invalid arguments in ConsumeOutput: 1 arguments given, at least 2 arguments "
               "expected in the form: <to be saved installer key name> <executable> [argument1] "
               "[argument2] [...]." << "unset";
    }

    void consumeOutput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, result);
        QFETCH(QString, stored);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        driver.core()->setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/app"));
        QVERIFY(driver.create(QStringLiteral("ConsumeOutput"), arguments));
        LumoUpdater::UpdateOperation *operation = driver.operation();
        QCOMPARE(outcome(operation, operation->performOperation(), driver.root()), result);
        // The key is tested for existence first, so a missing value and an empty one stay
        // distinguishable.
        QCOMPARE(driver.core()->containsValue(QStringLiteral("OUT"))
                     ? driver.core()->value(QStringLiteral("OUT")) : QStringLiteral("unset"),
            stored);
        // Undo has to succeed in every row, also after a failed perform.
        QVERIFY(operation->undoOperation());
    }

    // The arguments are valid, so the missing engine is the only reason for the failure.
    void consumeOutputWithoutEngine()
    {
        OperationDriver driver;
        QVERIFY(driver.create(QStringLiteral("ConsumeOutput"), { "OUT", "/bin/true" }));
        QVERIFY(!driver.operation()->performOperation());
        QCOMPARE(driver.operation()->errorString(),
            QStringLiteral("Needed installer object in ConsumeOutput operation is empty."));
    }
};

// Creates a QCoreApplication without a display; the single-shot cancel timer above needs its event
// handling.
QTEST_GUILESS_MAIN(tst_ProcessOperations)

#include "tst_processoperations.moc"
