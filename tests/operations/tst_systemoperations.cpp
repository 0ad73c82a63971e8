/*
 * Checks the files and directories that CreateShortcut makes, clears and leaves, and the overrides
 * that EnvironmentVariable gives to started programs. A shortcut row creates a tree, runs its
 * steps one by one and compares the collected lines; perform makes only the directories here, so
 * rows put a file or link at the shortcut's place themselves. The environment tests go through the
 * Environment singleton, whose state outlasts a test, and so use separate variable names.
 */
#include "operationdriver.h"

#include "environment.h"

#include <QtTest/QtTest>

// CreateShortcut (the place of a shortcut) and EnvironmentVariable (overrides
// for the programs that installation steps start).
class tst_SystemOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    void shortcut_data()
    {
        OperationDriver::addStepColumns();

        const QStringList all = { "backup", "perform", "undo" };
        // Both a and a/b are made by the step and so are removed again. The arguments step shows
        // that description=... has left the argument list once perform is done; target and place
        // remain.
        QTest::newRow("directories made and removed, deepest first; optional arguments go")
            << QStringList() << QStringList { "%T/app", "%T/a/b/App.lnk", "description=My app" }
            << QStringList { "backup", "perform", "arguments", "undo" }
            << QStringList { "backup ok # ", "perform ok # a/ a/b/", "%T/app|%T/a/b/App.lnk",
                             "undo ok # " };
        // The old file is gone after perform, and undo doesn't bring it back. The folder d was
        // there before the step and stays.
        QTest::newRow("an existing file at the place is cleared")
            << QStringList { "d/App.lnk=old" } << QStringList { "%T/app", "%T/d/App.lnk" } << all
            << QStringList { "backup ok # d/ d/App.lnk=old", "perform ok # d/", "undo ok # d/" };
        // The file now at the shortcut's place has content of its own, so undo leaves it.
        // Directories that aren't empty stay too, and undo still counts as successful.
        QTest::newRow("undo keeps what others put there since")
            << QStringList() << QStringList { "%T/app", "%T/a/b/App.lnk", "args" }
            << QStringList { "backup", "perform", "create:a/other=x", "create:a/b/App.lnk=theirs",
                             "undo" }
            << QStringList { "backup ok # ", "perform ok # a/ a/b/",
                             "undo ok # a/ a/b/ a/b/App.lnk=theirs a/other=x" };
        QTest::newRow("undo takes away a link to the target, then the directories")
            << QStringList() << QStringList { "%T/app", "%T/a/b/App.lnk" }
            << QStringList { "backup", "perform", "create:a/b/App.lnk->%T/app", "undo" }
            << QStringList { "backup ok # ", "perform ok # a/ a/b/", "undo ok # " };
        // Seen from a/b, ../../app is %T/app. The link must be resolved from its own folder;
        // comparing its text with the target would miss it.
        QTest::newRow("a relative link to the target goes too")
            << QStringList { "app=a" } << QStringList { "%T/app", "%T/a/b/App.lnk" }
            << QStringList { "backup", "perform", "create:a/b/App.lnk->../../app", "undo" }
            << QStringList { "backup ok # app=a", "perform ok # a/ a/b/ app=a", "undo ok # app=a" };
        QTest::newRow("a link elsewhere stays, and so do its directories")
            << QStringList() << QStringList { "%T/app", "%T/a/b/App.lnk" }
            << QStringList { "backup", "perform", "create:a/b/App.lnk->%T/other", "undo" }
            << QStringList { "backup ok # ", "perform ok # a/ a/b/",
                             "undo ok # a/ a/b/ a/b/App.lnk->%T/other" };
        // Perform fails with the directory and its content unchanged.
        QTest::newRow("a directory at the place is never moved away")
            << QStringList { "d/App.lnk/keep=k" } << QStringList { "%T/app", "%T/d/App.lnk" }
            << QStringList { "perform" }
            << QStringList { "perform fail 128 Failed to overwrite \"%T/d/App.lnk\": Is a directory "
                             "# d/ d/App.lnk/ d/App.lnk/keep=k" };
        // WorkingDirectory= isn't the known workingDirectory=, so it counts as a plain argument:
        // two required, args and this one make four, and three are allowed.
        QTest::newRow("four plain arguments; keys are case-sensitive")
            << QStringList() << QStringList { "%T/app", "%T/App.lnk", "args", "WorkingDirectory=x" }
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in CreateShortcut: 4 arguments given, "
                             "2 or 3 arguments expected in the form: <target> <link location> "
                             "[target arguments] [\"workingDirectory=...\"] [\"iconPath=...\"] "
                             "[\"iconId=...\"] [\"description=...\"]. # " };
    }

    void shortcut()
    {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(driver.createTree(tree));
        QVERIFY(driver.create("CreateShortcut", arguments));
        QStringList lines;
        for (const QString &step : steps) {
            // Handled here and not by the driver: it shows the operation's current arguments,
            // joined by "|", with the root written as %T.
            if (step == "arguments") {
                lines.append(driver.operation()->arguments().join('|').replace(driver.root(), "%T"));
                continue;
            }
            lines += driver.run({ step });
        }
        QCOMPARE(lines, expected);
    }

    void environmentVariable()
    {
        LumoUpdater::Environment &environment = LumoUpdater::Environment::instance();
        OperationDriver driver(Tessel::PackageManagerCore::Running);

        QVERIFY(driver.create("EnvironmentVariable", { "ORVO_UNSET_VARIABLE", "one" }));
        QVERIFY(driver.operation()->performOperation());
        QCOMPARE(driver.operation()->value("oldvalue").toString(), QString());
        QCOMPARE(environment.value("ORVO_UNSET_VARIABLE"), QStringLiteral("one"));
        // The override lives in Environment alone; the environment of the test process itself is
        // not changed.
        QVERIFY(qgetenv("ORVO_UNSET_VARIABLE").isEmpty());
        QVERIFY(driver.operation()->undoOperation());
        // After undo the value is the empty text recorded as oldvalue. The given default isn't
        // returned, so an entry for the name remains.
        QCOMPARE(environment.value("ORVO_UNSET_VARIABLE", "default"), QString());

        // A value that a later step set stays.
        QVERIFY(driver.operation()->performOperation());
        // Undo compares before it restores: it had set one, finds later and leaves it.
        environment.setTemporaryValue("ORVO_UNSET_VARIABLE", "later");
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(environment.value("ORVO_UNSET_VARIABLE"), QStringLiteral("later"));

        // The same operation with too few arguments: perform and undo both refuse.
        driver.operation()->setArguments({ "ORVO_UNSET_VARIABLE" });
        QVERIFY(!driver.operation()->performOperation());
        QCOMPARE(driver.operation()->errorString(), QStringLiteral("Invalid arguments in "
            "EnvironmentVariable: 1 arguments given, 2 to 4 arguments expected."));
        QVERIFY(!driver.operation()->undoOperation());
    }

    void environmentReachesAttachedPrograms()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(driver.create("EnvironmentVariable", { "ORVO_SEEN_VARIABLE", "value" }));
        QVERIFY(driver.operation()->performOperation());

        // With sh -c, the first argument after the script becomes $0, here the file to write.
        // printf adds no line end, so the tree shows exactly the value.
        const QString script = QStringLiteral("printf '%s' \"$ORVO_SEEN_VARIABLE\" > \"$0\"");
        QVERIFY(driver.create("Execute", { "/bin/sh", "-c", script, "%T/attached" }));
        QVERIFY(driver.operation()->performOperation());
        // The "&" at the end starts the program detached, so performOperation() doesn't wait for
        // it and the test has to poll for the file.
        QVERIFY(driver.create("Execute", { "/bin/sh", "-c", script, "%T/detached", "&" }));
        QVERIFY(driver.operation()->performOperation());
        QTRY_VERIFY(QFileInfo::exists(driver.root() + "/detached"));
        // The attached program saw the override, the detached one didn't: its variable is unset,
        // so its file stays empty.
        QTRY_COMPARE(driver.tree(), QStringLiteral("attached=value detached="));
    }
};

QTEST_GUILESS_MAIN(tst_SystemOperations)

#include "tst_systemoperations.moc"
