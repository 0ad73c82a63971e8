/*
 * Checks file operations row by row: a small file tree is built, one operation runs through a list
 * of steps, and the report of each step is compared with the expected text. steps_data() supplies
 * the rows and steps() plays each one on a fresh OperationDriver, so no row depends on another. A
 * report holds the step, its result, the error code and message on failure, and after "#" the
 * whole tree, so a stray or lost file shows up too. Two further tests cover what the rows do not
 * set up: a changed working directory and a stored path that is relocated.
 */
#include "operationdriver.h"

#include <QtCore/QScopeGuard>
#include <QtTest/QtTest>

// Copy, Move, Delete, Mkdir, Rmdir and RegisterFileType, each row one run of
// backup, perform and undo over a small tree (see OperationDriver).
class tst_FileOperations : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once, before the first test, so the library is set up before a driver
    // creates an operation.
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    // QtTest pairs this with steps() by the "_data" suffix and runs steps() once per row. Steps
    // such as "status=", "set:", "create:" and "remove:" add no line to the report, so a row can
    // have more steps than expected lines; "value:" and "reload" do add one.
    void steps_data()
    {
        // The flags add the name and engine status columns. Rows are matched by position, so each
        // one must stream name, status, tree, arguments, steps and expected lines in that order
        // and with those types.
        OperationDriver::addStepColumns(OperationDriver::NameColumn | OperationDriver::EngineStatusColumn);

        // The order matters: backup has to see the old destination before perform replaces it.
        // Rows that leave out "backup" show no ".BACKUP" entry.
        const QStringList all = { "backup", "perform", "undo" };
        // The status decides how the UNDOOPERATION marker acts on undo, so the marker rows are run
        // both with and without an engine.
        const int noEngine = -1;
        const int running = 2;

        // Copy
        QTest::newRow("copy into directory moves the old file aside and back")
            << "Copy" << noEngine << QStringList { "src/f.txt=new", "b/f.txt=old" }
            << QStringList { "%T/src/f.txt", "%T/b" } << all
            << QStringList {
                   "backup ok # b/ b/f.txt.BACKUP=old src/ src/f.txt=new",
                   "perform ok # b/ b/f.txt.BACKUP=old b/f.txt=new src/ src/f.txt=new",
                   "undo ok # b/ b/f.txt=old src/ src/f.txt=new" };
        // The parent "no" does not exist and Copy does not make it. The system's own reason is
        // part of the message, and the tree stays at "a=x".
        QTest::newRow("copy creates no directories")
            << "Copy" << noEngine << QStringList { "a=x" }
            << QStringList { "%T/a", "%T/no/b" } << QStringList { "perform" }
            << QStringList { "perform fail 128 Cannot copy file \"%T/a\" to \"%T/no/b\": "
                             "Cannot create %T/no/b for output: No such file or directory # a=x" };
        // Backup has already renamed b when perform finds no source. Undo must therefore work
        // after a failed perform too, or the user's old b would be left under its backup name.
        QTest::newRow("copy of a missing source: undo restores the moved destination")
            << "Copy" << noEngine << QStringList { "b=old" }
            << QStringList { "%T/a", "%T/b" } << all
            << QStringList {
                   "backup ok # b.BACKUP=old",
                   "perform fail 128 Cannot copy a non-existent file: %T/a # b.BACKUP=old",
                   "undo ok # b=old" };
        // This is the upper limit: the two extra arguments are accepted and leave no trace in the
        // result.
        QTest::newRow("copy takes up to four arguments")
            << "Copy" << noEngine << QStringList { "a=x" }
            << QStringList { "%T/a", "%T/b", "x", "y" } << QStringList { "perform" }
            << QStringList { "perform ok # a=x b=x" };
        // One argument over the limit gives code 1, for invalid arguments, where a failed file
        // action gives 128. Nothing is copied.
        QTest::newRow("copy refuses five arguments")
            << "Copy" << noEngine << QStringList { "a=x" }
            << QStringList { "%T/a", "%T/b", "x", "y", "z" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in Copy: 5 arguments given, 2 to 4 "
                             "arguments expected in the form: <source filename> <destination filename> "
                             "[UNDOOPERATION, \"\"]. # a=x" };
        // The backup belongs to the live operation: "b.BACKUP" is gone once the operation is
        // reloaded. Undo can then only delete the copy, and the old content of b does not return.
        QTest::newRow("copy rebuilt from its stored form only removes the copy")
            << "Copy" << noEngine << QStringList { "a=new", "b=old" }
            << QStringList { "%T/a", "%T/b" } << QStringList { "backup", "perform", "reload", "undo" }
            << QStringList {
                   "backup ok # a=new b.BACKUP=old",
                   "perform ok # a=new b.BACKUP=old b=new",
                   "reload ok # a=new b=new",
                   "undo ok # a=new" };
        // The marker with an empty undo part turns the undo into a successful step that changes
        // nothing, so b stays.
        QTest::newRow("copy with the marker stays when the component goes")
            << "Copy" << running << QStringList { "a=x" }
            << QStringList { "%T/a", "%T/b", "UNDOOPERATION", "" } << all
            << QStringList { "backup ok # a=x", "perform ok # a=x b=x", "undo ok # a=x b=x" };
        // "status=1" is set between perform and undo. With the same arguments as the row above,
        // undo now removes b, because a failed run has to be rolled back in spite of the marker.
        QTest::newRow("copy with the marker is undone in a failed run")
            << "Copy" << running << QStringList { "a=x" }
            << QStringList { "%T/a", "%T/b", "UNDOOPERATION", "" }
            << QStringList { "backup", "perform", "status=1", "undo" }
            << QStringList { "backup ok # a=x", "perform ok # a=x b=x", "undo ok # a=x" };
        // With no engine to ask, the marker acts as it does in a running one: the copy stays.
        QTest::newRow("copy with the marker without an engine")
            << "Copy" << noEngine << QStringList { "a=x" }
            << QStringList { "%T/a", "%T/b", "UNDOOPERATION", "" } << all
            << QStringList { "backup ok # a=x", "perform ok # a=x b=x", "undo ok # a=x b=x" };

        // Move
        QTest::newRow("move with an existing destination")
            << "Move" << noEngine << QStringList { "a=new", "b=old" }
            << QStringList { "%T/a", "%T/b" } << all
            << QStringList {
                   "backup ok # a=new b.BACKUP=old",
                   "perform ok # b.BACKUP=old b=new",
                   "undo ok # a=new b=old" };
        // Unlike Copy into a directory, Move takes d as the final name. The whole directory, inner
        // file included, is renamed to d.BACKUP, a becomes the file d, and undo reverses both
        // renames.
        QTest::newRow("move onto a directory moves the directory aside")
            << "Move" << noEngine << QStringList { "a=x", "d/inner=y" }
            << QStringList { "%T/a", "%T/d" } << all
            << QStringList {
                   "backup ok # a=x d.BACKUP/ d.BACKUP/inner=y",
                   "perform ok # d.BACKUP/ d.BACKUP/inner=y d=x",
                   "undo ok # a=x d/ d/inner=y" };
        // A new file appears at the old source after the move. Undo has to fail with both files
        // intact: overwriting a would lose "again", and removing b would lose "x".
        QTest::newRow("move undo never overwrites a new file at the source")
            << "Move" << noEngine << QStringList { "a=x" }
            << QStringList { "%T/a", "%T/b" } << QStringList { "perform", "create:a=again", "undo" }
            << QStringList {
                   "perform ok # b=x",
                   "undo fail 128 Cannot copy file \"%T/b\" to \"%T/a\": Destination file exists "
                   "# a=again b=x" };
        // As with Copy, the backup does not outlive the reload. Undo moves b back to a, but the
        // old b is not restored.
        QTest::newRow("move rebuilt from its stored form can be undone")
            << "Move" << noEngine << QStringList { "a=new", "b=old" }
            << QStringList { "%T/a", "%T/b" } << QStringList { "backup", "perform", "reload", "undo" }
            << QStringList {
                   "backup ok # a=new b.BACKUP=old",
                   "perform ok # b.BACKUP=old b=new",
                   "reload ok # b=new",
                   "undo ok # a=new" };
        // Arguments are counted only up to the marker: three are passed, but one stands before
        // UNDOOPERATION, so the message says 1 and the minimum of 2 is missed.
        QTest::newRow("move refuses one argument")
            << "Move" << noEngine << QStringList { "a=x" }
            << QStringList { "%T/a", "UNDOOPERATION", "%T/b" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in Move: 1 arguments given, 2 to 4 "
                             "arguments expected in the form: <complete source file name> <complete "
                             "destination file name> [UNDOOPERATION, \"\"]. # a=x" };

        // Delete
        QTest::newRow("delete and restore")
            << "Delete" << noEngine << QStringList { "f=x" } << QStringList { "%T/f" } << all
            << QStringList { "backup ok # f.BACKUP=x f=x", "perform ok # f.BACKUP=x", "undo ok # f=x" };
        // Backup fails because there is nothing to read, yet perform succeeds, since a file that
        // is already absent is the result wanted. Callers cannot take a failed backup to mean that
        // perform will fail as well.
        QTest::newRow("delete of a missing file")
            << "Delete" << noEngine << QStringList() << QStringList { "%T/f" }
            << QStringList { "backup", "perform" }
            << QStringList {
                   "backup fail 128 Cannot create backup of file \"%T/f\": Cannot open %T/f for input # ",
                   "perform ok # " };
        // The backup goes at the reload, so "undo ok" here means only that no error is reported:
        // the tree stays empty and f does not come back.
        QTest::newRow("delete rebuilt from its stored form can be undone")
            << "Delete" << noEngine << QStringList { "f=x" } << QStringList { "%T/f" }
            << QStringList { "backup", "perform", "reload", "undo" }
            << QStringList { "backup ok # f.BACKUP=x f=x", "perform ok # f.BACKUP=x",
                             "reload ok # ", "undo ok # " };
        // Delete's backup is a copy, which is why f and f.BACKUP exist side by side until perform.
        // With the marker, undo leaves that copy where it is and does not put f back.
        QTest::newRow("delete with the marker keeps the file deleted")
            << "Delete" << noEngine << QStringList { "f=x" }
            << QStringList { "%T/f", "UNDOOPERATION", "" } << all
            << QStringList { "backup ok # f.BACKUP=x f=x", "perform ok # f.BACKUP=x",
                             "undo ok # f.BACKUP=x" };
        // Delete takes one path, so its limit is 3, one less than for Copy and Move.
        QTest::newRow("delete refuses four arguments")
            << "Delete" << noEngine << QStringList() << QStringList { "a", "b", "c", "d" }
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in Delete: 4 arguments given, 1 to 3 "
                             "arguments expected in the form: <file to remove> [UNDOOPERATION, \"\"]. # " };

        // Mkdir
        QTest::newRow("mkdir records and removes the topmost new directory")
            << "Mkdir" << noEngine << QStringList { "opt/" } << QStringList { "%T/opt/x/y/z" }
            << QStringList { "backup", "value:createddir", "perform", "undo" }
            << QStringList { "backup ok # opt/", "createddir=%T/opt/x",
                             "perform ok # opt/ opt/x/ opt/x/y/ opt/x/y/z/", "undo ok # opt/" };
        // When no directory is missing, backup records "/" as createddir. Undo must read that as
        // nothing created and leave opt alone.
        QTest::newRow("mkdir of an existing directory removes nothing")
            << "Mkdir" << noEngine << QStringList { "opt/" } << QStringList { "%T/opt" }
            << QStringList { "backup", "value:createddir", "perform", "undo" }
            << QStringList { "backup ok # opt/", "createddir=/", "perform ok # opt/", "undo ok # opt/" };
        // The folder someone else made below stays, with the folders that hold it.
        QTest::newRow("mkdir undo keeps a directory with a file")
            << "Mkdir" << noEngine << QStringList { "opt/" } << QStringList { "%T/opt/x/y" }
            << QStringList { "backup", "perform", "create:opt/x/f=1", "create:opt/x/y/e/", "undo" }
            << QStringList { "backup ok # opt/", "perform ok # opt/ opt/x/ opt/x/y/",
                             "undo fail 128 Cannot remove directory \"%T/opt/x\": Directory not empty "
                             "# opt/ opt/x/ opt/x/f=1 opt/x/y/ opt/x/y/e/" };
        // Perform made x and x/y, and z was added later. Undo removes y, then keeps x because z is
        // in it, and still reports success. In the row above a foreign file lies in x, and there
        // the undo fails.
        QTest::newRow("mkdir undo removes its own folders only, deepest first")
            << "Mkdir" << noEngine << QStringList { "opt/" } << QStringList { "%T/opt/x/y" }
            << QStringList { "backup", "perform", "create:opt/x/z/", "undo" }
            << QStringList { "backup ok # opt/", "perform ok # opt/ opt/x/ opt/x/y/",
                             "undo ok # opt/ opt/x/ opt/x/z/" };
        // With forceremoval the undo clears foreign content as well: a hidden file, a link to a
        // directory and a dangling link. That keep/k survives shows that the link itself is
        // deleted and not followed.
        QTest::newRow("mkdir forced undo removes files and links, never their targets")
            << "Mkdir" << noEngine << QStringList { "opt/", "keep/k=1" } << QStringList { "%T/opt/x/y" }
            << QStringList { "backup", "perform", "create:opt/x/.hidden=1", "create:opt/x/y/l->%T/keep",
                             "create:opt/x/y/dead->%T/none", "set:forceremoval=true", "undo" }
            << QStringList { "backup ok # keep/ keep/k=1 opt/",
                             "perform ok # keep/ keep/k=1 opt/ opt/x/ opt/x/y/",
                             "undo ok # keep/ keep/k=1 opt/" };
        // Perform created both x and x/y, but with uninstall-only set the undo removes just y, the
        // directory named in the argument, and x stays.
        QTest::newRow("mkdir uninstall-only removes the named directory")
            << "Mkdir" << noEngine << QStringList { "opt/" } << QStringList { "%T/opt/x/y" }
            << QStringList { "backup", "perform", "set:uninstall-only=true", "undo" }
            << QStringList { "backup ok # opt/", "perform ok # opt/ opt/x/ opt/x/y/",
                             "undo ok # opt/ opt/x/" };
        // A directory that has already gone is what undo wants to reach, so this counts as
        // success.
        QTest::newRow("mkdir undo of a directory that is gone")
            << "Mkdir" << noEngine << QStringList { "opt/" } << QStringList { "%T/opt/x" }
            << QStringList { "backup", "perform", "remove:opt/x", "undo" }
            << QStringList { "backup ok # opt/", "perform ok # opt/ opt/x/", "undo ok # opt/" };
        // Common file systems limit a name to 255 bytes, so 300 characters make the system refuse
        // it. The message must carry that reason, and opt must stay empty.
        const QString tooLong(300, QLatin1Char('n'));
        QTest::newRow("mkdir of a name too long says so")
            << "Mkdir" << noEngine << QStringList { "opt/" } << QStringList { "%T/opt/" + tooLong + "/y" }
            << QStringList { "perform" }
            << QStringList { "perform fail 128 Cannot create directory \"%T/opt/" + tooLong + "/y\": "
                             "File name too long # opt/" };
        // This is the lower limit: with no path at all, the count check answers before anything
        // touches the tree.
        QTest::newRow("mkdir refuses no argument")
            << "Mkdir" << noEngine << QStringList() << QStringList() << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in Mkdir: 0 arguments given, 1 to 3 "
                             "arguments expected in the form: <directory to create> "
                             "[UNDOOPERATION, \"\"]. # " };

        // Rmdir
        QTest::newRow("rmdir and recreate")
            << "Rmdir" << noEngine << QStringList { "d/" } << QStringList { "%T/d" } << all
            << QStringList { "backup ok # d/", "perform ok # ", "undo ok # d/" };
        // The failed perform leaves "removed" at false. Undo relies on that value, so it succeeds
        // without trying to recreate a directory that never went away.
        QTest::newRow("rmdir of a directory with a file")
            << "Rmdir" << noEngine << QStringList { "d/f=1" } << QStringList { "%T/d" }
            << QStringList { "perform", "value:removed", "undo" }
            << QStringList { "perform fail 128 Cannot remove directory \"%T/d\": Directory not empty "
                             "# d/ d/f=1", "removed=false", "undo ok # d/ d/f=1" };
        // A missing directory is an error for Rmdir, whereas Delete accepts a missing file.
        QTest::newRow("rmdir of a missing directory")
            << "Rmdir" << noEngine << QStringList() << QStringList { "%T/d" } << QStringList { "perform" }
            << QStringList { "perform fail 128 Cannot remove directory \"%T/d\": "
                             "The directory does not exist. # " };
        // Undo recreates only the last directory, not its parents. With a/b gone it fails, and the
        // message names "c" instead of the full path.
        QTest::newRow("rmdir undo names the last component when the parent is gone")
            << "Rmdir" << noEngine << QStringList { "a/b/c/" } << QStringList { "%T/a/b/c" }
            << QStringList { "perform", "remove:a/b", "undo" }
            << QStringList { "perform ok # a/ a/b/",
                             "undo fail 128 Cannot recreate directory \"c\": No such file or directory "
                             "# a/" };

        // RegisterFileType
        QTest::newRow("registering a file type is refused")
            << "RegisterFileType" << noEngine << QStringList() << QStringList { "txt", "%T/x" }
            << QStringList { "undo", "perform", "undo" }
            << QStringList { "undo fail 0 Registering file types is only supported on Windows. # ",
                             "perform fail 128 Registering file types is only supported on Windows. # ",
                             "undo fail 128 Registering file types is only supported on Windows. # " };
    }

    void steps()
    {
        // QFETCH looks columns up by name and type, so these variables must match what
        // addStepColumns() declares.
        QFETCH(QString, name);
        QFETCH(int, engineStatus);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        OperationDriver driver(engineStatus);
        // If the tree or the operation cannot be set up, the row ends here with the operation's
        // name, before a misleading difference in the reports can appear.
        QVERIFY2(driver.prepare(tree, name, arguments), qPrintable(name));
        // The lists are compared as a whole, so a missing or extra report line fails the row as
        // well as a wrong one.
        QCOMPARE(driver.run(steps), expected);
    }

    // A relative path names the directory below the working directory, in perform
    // as in undo.
    void rmdirOfARelativePath()
    {
        OperationDriver driver(-1);
        QVERIFY(driver.createTree({ "a/b/" }));
        const QString previous = QDir::currentPath();
        // The working directory is shared by the whole process, and a failing QVERIFY returns at
        // once, so the guard has to put it back on every way out. It is declared after the driver
        // and therefore runs before the driver is destroyed.
        const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(driver.root()));
        // The argument has no %T on purpose: it is resolved against the root made current above.
        QVERIFY(driver.create("Rmdir", { "a/b" }));
        QCOMPARE(driver.run({ "perform", "undo" }),
                 QStringList({ "perform ok # a/", "undo ok # a/ a/b/" }));
    }

    // Undo has to follow the recorded createddir, not the argument. Both app/sub and other/sub
    // exist beforehand, so the tree left at the end tells which of the two paths was used.
    void mkdirUndoRelocatesTheCreatedDirectory()
    {
        OperationDriver driver(2);
        QVERIFY(driver.createTree({ "app/sub/", "other/sub/" }));
        // The placeholder is resolved against TargetDir, so "@RELOCATABLE_PATH@/sub" becomes
        // %T/app/sub.
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        QVERIFY(driver.create("Mkdir", { "%T/other/sub" }));
        // Neither backup nor perform runs here. Setting the value by hand gives undo the stored
        // form it would meet in an installation that has been moved.
        driver.operation()->setValue("createddir", "@RELOCATABLE_PATH@/sub");
        QCOMPARE(driver.run({ "undo" }), QStringList { "undo ok # app/ other/ other/sub/" });
    }
};

// These tests need an event loop at most, so a QCoreApplication without a display is enough. The
// moc include below is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_FileOperations)

#include "tst_fileoperations.moc"
