/*
 * Checks CreateLink mostly by table: a row gives the starting tree, the arguments, the steps and
 * the lines that OperationDriver::run() must return for them. steps() builds the tree, enters its
 * root, creates the operation and compares all lines at once. The last test calls the operation
 * directly, because it changes the link between perform and undo.
 */
#include "operationdriver.h"

#include <QtTest/QtTest>

// CreateLink: each row one run over a small tree (see OperationDriver); the
// working directory is the tree's root, so relative targets resolve inside it.
class tst_CreateLinkOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    void steps_data()
    {
        OperationDriver::addStepColumns();

        const QStringList all = { "backup", "perform", "undo" };

        // "lib/tool" becomes "%T/lib/tool" in the link. Perform also makes the missing "bin",
        // which stays after undo.
        QTest::newRow("relative target is made absolute against the working directory")
            << QStringList { "lib/tool=x" } << QStringList { "%T/bin/tool", "lib/tool" } << all
            << QStringList {
                   "backup ok # lib/ lib/tool=x",
                   "perform ok # bin/ bin/tool->%T/lib/tool lib/ lib/tool=x",
                   "undo ok # bin/ lib/ lib/tool=x" };
        // The target need not exist, and the missing parents "a" and "a/b" are made on the way.
        QTest::newRow("link to a missing target")
            << QStringList {} << QStringList { "%T/a/b/l", "%T/nowhere" } << QStringList { "perform" }
            << QStringList { "perform ok # a/ a/b/ a/b/l->%T/nowhere" };
        // Undo after the failed perform reports success, yet must not delete the file, which is
        // not the operation's link.
        QTest::newRow("a regular file in the place fails and stays on undo")
            << QStringList { "l=mine" } << QStringList { "%T/l", "%T/t" } << all
            << QStringList {
                   "backup ok # l=mine",
                   "perform fail 128 Cannot create link from \"%T/l\" to \"%T/t\". # l=mine",
                   "undo ok # l=mine" };
        // The link keeps pointing to "%T/old" although "%T/new" was asked for: perform does not
        // redirect it.
        QTest::newRow("an older link counts as success and is not removed by undo")
            << QStringList { "old=x", "l->%T/old" } << QStringList { "%T/l", "%T/new" } << all
            << QStringList {
                   "backup ok # l->%T/old old=x",
                   "perform ok # l->%T/old old=x",
                   "undo ok # l->%T/old old=x" };
        // The marker and the text after it do not count towards the two arguments expected, so
        // four are accepted here.
        QTest::newRow("the undo marker does not keep the link")
            << QStringList {} << QStringList { "%T/l", "%T/t", "UNDOOPERATION", "" }
            << QStringList { "perform", "undo" }
            << QStringList { "perform ok # l->%T/t", "undo ok # " };
        // reload destroys the first object, so undo knows only what toXml() stored.
        QTest::newRow("a later run rebuilt from the stored form removes the link")
            << QStringList {} << QStringList { "%T/l", "%T/t" }
            << QStringList { "perform", "reload", "undo" }
            << QStringList { "perform ok # l->%T/t", "reload ok # l->%T/t", "undo ok # " };
        QTest::newRow("one argument")
            << QStringList {} << QStringList { "%T/l" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in CreateLink: 1 arguments given, "
                             "exactly 2 arguments expected. # " };
    }

    void steps()
    {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        OperationDriver driver;
        QVERIFY(driver.isValid());
        QVERIFY(driver.createTree(driver.expand(tree)));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(driver.root()));
        // The working directory belongs to the whole process. Declared after the driver, the guard
        // runs first and leaves the tree before the driver deletes it.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
        QVERIFY(driver.create(QStringLiteral("CreateLink"), arguments));
        QCOMPARE(driver.run(steps), expected);
    }

    // Someone else removed the link, or put a file of their own in its place.
    void undoAfterTheLinkWasReplaced()
    {
        OperationDriver driver;
        QVERIFY(driver.create(QStringLiteral("CreateLink"), { "%T/l", "%T/t" }));
        const QString link = driver.root() + QLatin1String("/l");

        QVERIFY(driver.operation()->performOperation());
        QVERIFY(QFile::remove(link));
        // A link that is already gone counts as undone, not as an error.
        QVERIFY2(driver.operation()->undoOperation(), qPrintable(driver.operation()->errorString()));

        // The same object performs again, now for the case where a file takes the link's place.
        QVERIFY(driver.operation()->performOperation());
        QVERIFY(QFile::remove(link));
        QVERIFY(driver.createTree({ "l=user" }));
        // Undo succeeds but leaves the file, whose text is checked next.
        QVERIFY(driver.operation()->undoOperation());
        QCOMPARE(driver.tree(), QStringLiteral("l=user"));
    }
};

QTEST_GUILESS_MAIN(tst_CreateLinkOperation)

#include "tst_createlinkoperation.moc"
