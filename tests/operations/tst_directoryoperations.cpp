/*
 * Checks copying a directory and moving a file, with undo, by comparing text lines that give a
 * step's result and the tree it left. Each row in steps_data() holds a starting tree, the
 * arguments, the steps and the expected lines. steps() prepares a fresh driver from a row, runs
 * the steps one at a time and compares the collected lines at the end. A separate test attaches to
 * the copy's signal before it performs, then undoes the copy after a reload.
 */
#include "operationdriver.h"

#include "copydirectoryoperation.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

// CopyDirectory and SimpleMoveFile over small trees (see OperationDriver).
class tst_DirectoryOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    // Qt Test runs this before steps() and then calls steps() once for each row. Cells are
    // streamed in column order: name, tree, arguments, steps, expected, files. In a tree a
    // trailing slash marks a directory, = gives content and -> a link target; %T stands for the
    // driver's root.
    void steps_data()
    {
        OperationDriver::addStepColumns(OperationDriver::NameColumn);
        // Added last, so it is the final cell of a row. An empty list makes steps() skip the
        // comparison.
        QTest::addColumn<QStringList>("files"); // the recorded "files" after perform

        const QStringList performUndo = { "perform", "undo" };
        QTest::newRow("a source without a trailing separator is copied as a whole")
            << "CopyDirectory" << QStringList { "s/app/bin/x=1", "t/" }
            << QStringList { "%T/s/app", "%T/t/" } << performUndo
            << QStringList { "perform ok # s/ s/app/ s/app/bin/ s/app/bin/x=1 t/ t/app/ t/app/bin/ "
                             "t/app/bin/x=1",
                             "undo ok # s/ s/app/ s/app/bin/ s/app/bin/x=1 t/" }
            << QStringList { "%T/t/app/bin/x" };
        // Compared with the row above, app itself is missing from t/: its content lands there
        // directly.
        QTest::newRow("a trailing separator copies the content; files at the top too")
            << "CopyDirectory" << QStringList { "s/app/bin/x=1", "s/app/y=2", "t/" }
            << QStringList { "%T/s/app/", "%T/t/" } << QStringList { "perform" }
            << QStringList { "perform ok # s/ s/app/ s/app/bin/ s/app/bin/x=1 s/app/y=2 t/ t/bin/ "
                             "t/bin/x=1 t/y=2" }
            << QStringList { "%T/t/bin/x", "%T/t/y" };
        // The copy lands in t/app, beside dest and not in it: without the final slash, the last
        // part of the target path is left out.
        QTest::newRow("a target without a trailing separator gets nothing itself")
            << "CopyDirectory" << QStringList { "s/app/x=1", "t/dest/" }
            << QStringList { "%T/s/app", "%T/t/dest" } << QStringList { "perform" }
            << QStringList { "perform ok # s/ s/app/ s/app/x=1 t/ t/app/ t/app/x=1 t/dest/" }
            << QStringList { "%T/t/app/x" };
        // A link target under %T/s/ has that prefix exchanged for %T/t/, even when it lies outside
        // app: s/other/f becomes t/other/f, which does not exist. sx/f merely starts with the same
        // letter and stays as it is, so the match has to end at a separator.
        QTest::newRow("links into the source tree point into the copy")
            << "CopyDirectory"
            << QStringList { "s/app/lib/real=r", "s/app/lib/l->%T/s/app/lib/real",
                             "s/app/far->/usr/lib/z", "s/other/f=f", "s/app/o->%T/s/other/f",
                             "sx/f=g", "s/app/p->%T/sx/f", "t/" }
            << QStringList { "%T/s/app", "%T/t/" } << QStringList { "perform" }
            << QStringList { "perform ok # s/ s/app/ s/app/far->/usr/lib/z s/app/lib/ "
                             "s/app/lib/l->%T/s/app/lib/real s/app/lib/real=r s/app/o->%T/s/other/f "
                             "s/app/p->%T/sx/f s/other/ s/other/f=f sx/ sx/f=g t/ t/app/ "
                             "t/app/far->/usr/lib/z t/app/lib/ t/app/lib/l->%T/t/app/lib/real "
                             "t/app/lib/real=r t/app/o->%T/t/other/f t/app/p->%T/sx/f" }
            << QStringList();
        // The refused copy leaves 2=old in place, and the undo that follows must not take that
        // file for one of its own.
        QTest::newRow("an existing file stops the copy; undo leaves it alone")
            << "CopyDirectory" << QStringList { "s/app/b/2=new", "t/app/b/2=old" }
            << QStringList { "%T/s/app", "%T/t/" } << performUndo
            << QStringList { "perform fail 128 Cannot copy file \"%T/s/app/b/2\" to \"%T/t/app/b/2\": "
                             "Destination file exists # s/ s/app/ s/app/b/ s/app/b/2=new t/ t/app/ "
                             "t/app/b/ t/app/b/2=old",
                             "undo ok # s/ s/app/ s/app/b/ s/app/b/2=new t/ t/app/ t/app/b/ "
                             "t/app/b/2=old" }
            << QStringList();
        // The old file waits under a temporary name in the same directory until the undo gives it
        // its name back; keep has no counterpart in the source and is not touched.
        QTest::newRow("forceOverwrite replaces existing files; undo puts them back")
            << "CopyDirectory" << QStringList { "s/app/b/2=new", "t/app/b/2=old", "t/app/keep=k" }
            << QStringList { "%T/s/app", "%T/t/", "forceOverwrite" } << performUndo
            << QStringList { "perform ok # s/ s/app/ s/app/b/ s/app/b/2=new t/ t/app/ t/app/b/ "
                             "t/app/b/2.tmp.*=old t/app/b/2=new t/app/keep=k",
                             "undo ok # s/ s/app/ s/app/b/ s/app/b/2=new t/ t/app/ t/app/b/ "
                             "t/app/b/2=old t/app/keep=k" }
            << QStringList { "%T/t/app/b/2" };
        // t/app was there before the copy. t/app/e was made by it but holds mine by the time of
        // the undo, so it stays; x is already gone and does not make the undo fail.
        QTest::newRow("undo keeps directories it did not make and files removed since")
            << "CopyDirectory" << QStringList { "s/app/e/", "s/app/x=1", "s/app/y=2", "t/app/" }
            << QStringList { "%T/s/app", "%T/t/" }
            << QStringList { "perform", "remove:t/app/x", "create:t/app/e/mine=m", "undo" }
            << QStringList { "perform ok # s/ s/app/ s/app/e/ s/app/x=1 s/app/y=2 t/ t/app/ t/app/e/ "
                             "t/app/x=1 t/app/y=2",
                             "undo ok # s/ s/app/ s/app/e/ s/app/x=1 s/app/y=2 t/ t/app/ t/app/e/ "
                             "t/app/e/mine=m" }
            << QStringList();
        // The copy appears inside the tree being read. Expected is one level, s/app/app/x, with no
        // s/app/app/app.
        QTest::newRow("a target inside the source is copied once")
            << "CopyDirectory" << QStringList { "s/app/x=1" }
            << QStringList { "%T/s/app", "%T/s/app/" } << QStringList { "perform" }
            << QStringList { "perform ok # s/ s/app/ s/app/app/ s/app/app/x=1 s/app/x=1" }
            << QStringList { "%T/s/app/app/x" };
        QTest::newRow("the third argument is exactly forceOverwrite")
            << "CopyDirectory" << QStringList { "s/", "t/" }
            << QStringList { "%T/s", "%T/t", "forceoverwrite" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid argument in CopyDirectory: Third argument needs "
                             "to be forceOverwrite, if specified. # s/ t/" }
            << QStringList();
        QTest::newRow("a missing source")
            << "CopyDirectory" << QStringList { "t/" }
            << QStringList { "%T/s/none", "%T/t" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid argument in CopyDirectory: Directory \"%T/s\" "
                             "is invalid. # t/" }
            << QStringList();

        // The old content of b is not brought back by the undo: afterwards just a=new exists.
        QTest::newRow("move replaces the target; undo moves back without the replaced file")
            << "SimpleMoveFile" << QStringList { "a=new", "b=old" }
            << QStringList { "%T/a", "%T/b" } << performUndo
            << QStringList { "perform ok # b=new", "undo ok # a=new" } << QStringList();
        QTest::newRow("move with an empty argument")
            << "SimpleMoveFile" << QStringList { "a=x" } << QStringList { "%T/a", "" }
            << QStringList { "perform" }
            << QStringList { "perform fail 128 None of the arguments can be empty: source \"%T/a\", "
                             "target \"\". # a=x" } << QStringList();
        QTest::newRow("move onto a directory")
            << "SimpleMoveFile" << QStringList { "a=x", "d/f=y" } << QStringList { "%T/a", "%T/d" }
            << QStringList { "perform" }
            << QStringList { "perform fail 128 Cannot move file from \"%T/a\" to \"%T/d\", because the "
                             "target path exists and is not removable. # a=x d/ d/f=y" }
            << QStringList();
        // With nothing left to move back the undo still reports ok. The tree is empty then, so the
        // line ends right after the separator.
        QTest::newRow("move undo after the file went")
            << "SimpleMoveFile" << QStringList { "a=x" } << QStringList { "%T/a", "%T/b" }
            << QStringList { "perform", "remove:b", "undo" }
            << QStringList { "perform ok # b=x", "undo ok # " } << QStringList();
    }

    // Steps run one by one, not as a single list, so that the recorded files can be checked right
    // after perform.
    void steps()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, files);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(driver.prepare(tree, name, arguments));
        QStringList lines;
        for (const QString &step : steps) {
            // Seven is the length of "remove:" and leaves the path, as in t/app/x. A regular file
            // is deleted here and adds no line to the result; other steps go to the driver.
            if (step.startsWith("remove:") && QFileInfo(driver.root() + '/' + step.mid(7)).isFile()) {
                QVERIFY(QFile::remove(driver.root() + '/' + step.mid(7)));
                continue;
            }
            // A backup beside a file has a free name of its own.
            for (QString line : driver.run({ step }))
                lines += line.replace(QRegularExpression("\\.tmp\\.[^ .=]+\\.[0-9]+="), ".tmp.*=");
            // The order of recording does not matter, hence the sort. Just the recorded side is
            // sorted, so a row has to list its files in sorted order.
            if (step == "perform" && !files.isEmpty()) {
                QStringList recorded = driver.operation()->value("files").toStringList();
                recorded.sort();
                QCOMPARE(recorded, driver.expand(files));
            }
        }
        QCOMPARE(lines, expected);
    }

    void copyReportsProgressAndSurvivesReload()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(driver.createTree({ "s/app/x=1", "t/" }));
        QVERIFY(driver.create("CopyDirectory", { "%T/s/app", "%T/t/" }));
        auto *operation = dynamic_cast<Tessel::CopyDirectoryOperation *>(driver.operation());
        QVERIFY(operation);
        // The spy has to be connected before performOperation(), which is therefore called
        // directly and not through run().
        QSignalSpy progress(operation, &Tessel::CopyDirectoryOperation::outputTextChanged);
        QVERIFY(operation->performOperation());
        // One file gives one signal, carrying the path of the copy; the directory t/app adds none.
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toString(), driver.expand("%T/t/app/x"));
        // The undo after the reload must still know what to remove: t/app goes, t/ stays.
        QCOMPARE(driver.run({ "reload", "undo" }),
            QStringList({ "reload ok # s/ s/app/ s/app/x=1 t/ t/app/ t/app/x=1",
                          "undo ok # s/ s/app/ s/app/x=1 t/" }));
    }
};

QTEST_GUILESS_MAIN(tst_DirectoryOperations)

#include "tst_directoryoperations.moc"
