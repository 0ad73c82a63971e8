/*
 * Checks how icons are moved from a source directory into an icon directory, renamed with a vendor
 * prefix, and put back on undo. steps() plays the rows of steps_data() with the target fixed to
 * data/icons, and matches every report line as a regular expression, since some details differ
 * from run to run. firstWritableIconsDirectory() leaves the target open instead and checks which
 * one the operation picks.
 */
#include "operationdriver.h"

#include <QtTest/QtTest>

// InstallIcons over a tree whose "data" directory is the only data directory;
// a backup's random part shows as ".BACKUP".
class tst_InstallIconsOperation : public QObject
{
    Q_OBJECT

private slots:
    // The home is redirected before any operation looks for a data directory. If this fails,
    // QtTest runs none of the tests.
    void initTestCase()
    {
        OperationDriver::initLibrary();
        QVERIFY(OperationDriver::redirectHome(m_home));
    }

    void steps_data()
    {
        // There is no name column, because steps() always creates InstallIcons; each row starts
        // with the engine status.
        OperationDriver::addStepColumns(OperationDriver::EngineStatusColumn);

        const int noEngine = -1;
        const int running = 2;

        // data/icons/48 exists beforehand and apps does not, so undo removes only apps. The
        // emptied source s disappears on perform and is rebuilt in full on undo.
        QTest::newRow("tree is moved; directories that existed stay on undo")
            << noEngine << QStringList { "s/48/apps/a.png=A", "s/48/b.svg=B", "data/icons/48/" }
            << QStringList { "%T/s" } << QStringList { "perform", "undo" }
            << QStringList {
                   "perform ok # data/ data/icons/ data/icons/48/ data/icons/48/apps/ "
                   "data/icons/48/apps/a.png=A data/icons/48/b.svg=B",
                   "undo ok # data/ data/icons/ data/icons/48/ s/ s/48/ s/48/apps/ s/48/apps/a.png=A "
                   "s/48/b.svg=B" };
        // The part before the first "-" gives way to the vendor: my-app-icon.svg becomes
        // acme-app-icon.svg. A name without "-" loses its whole base, so app.png becomes acme.png.
        // The suffix is joined with a dot even when it is empty, which turns a-b into "acme-b.".
        QTest::newRow("vendor prefix renames and undo names the files back")
            << noEngine
            << QStringList { "s/hicolor-app.png=1", "s/my-app-icon.svg=2", "s/app.png=3", "s/a-b=4" }
            << QStringList { "%T/s", "acme" } << QStringList { "perform", "undo" }
            << QStringList {
                   "perform ok # data/ data/icons/ data/icons/acme-app-icon.svg=2 "
                   "data/icons/acme-app.png=1 data/icons/acme-b.=4 data/icons/acme.png=3",
                   "undo ok # data/ data/icons/ s/ s/a-b=4 s/app.png=3 s/hicolor-app.png=1 "
                   "s/my-app-icon.svg=2" };
        QTest::newRow("an empty vendor renames nothing")
            << noEngine << QStringList { "s/x-y.png=1" } << QStringList { "%T/s", "" }
            << QStringList { "perform" }
            << QStringList { "perform ok # data/ data/icons/ data/icons/x-y.png=1" };
        // The backup survives the reload, so an operation rebuilt from its stored form can still
        // restore the old icon.
        QTest::newRow("a replaced icon is backed up and restored once, also by a later run")
            << noEngine << QStringList { "s/a.png=new", "data/icons/a.png=old" }
            << QStringList { "%T/s" } << QStringList { "perform", "reload", "undo", "remove:s", "undo" }
            << QStringList {
                   "perform ok # data/ data/icons/ data/icons/a.png.BACKUP=old data/icons/a.png=new",
                   "reload ok # data/ data/icons/ data/icons/a.png.BACKUP=old data/icons/a.png=new",
                   "undo ok # data/ data/icons/ data/icons/a.png=old s/ s/a.png=new",
                   // A second undo must not take the restored icon away.
                   "undo ok # data/ data/icons/ data/icons/a.png=old" };
        // Both names turn into acme-app.png. The order in which the two files are found is not
        // fixed, hence "[ab]" between the escaped parts. The clash must be reported with both
        // sources still in place.
        QTest::newRow("two icons with the same new name fail and leave everything as it was")
            << noEngine << QStringList { "s/a-app.png=1", "s/b-app.png=2", "data/icons/" }
            << QStringList { "%T/s", "acme" } << QStringList { "perform" }
            << QStringList { QRegularExpression::escape("perform fail 128 Icons \"%T/s/") + "[ab]"
                             + QRegularExpression::escape("-app.png\" and \"%T/s/") + "[ab]"
                             + QRegularExpression::escape("-app.png\" would both be installed as "
                               "\"%T/data/icons/acme-app.png\". # data/ data/icons/ s/ "
                               "s/a-app.png=1 s/b-app.png=2") };
        // The file x has neither "-" nor a suffix, so the vendor "." plus the joining dot would
        // give "..", the parent directory. It is refused as an invalid argument, with code 1.
        QTest::newRow("a vendor that would make a name leaving the directory")
            << noEngine << QStringList { "s/x=1" } << QStringList { "%T/s", "." }
            << QStringList { "perform" }
            << QStringList { QRegularExpression::escape("perform fail 1 Invalid Argument: vendor prefix "
                             "\".\" does not give a file name for \"%T/s/x\". # data/ data/icons/ "
                             "s/ s/x=1") };
        // Status 3 is set before perform, which has to notice it, fail and leave a.png in the
        // source.
        QTest::newRow("a canceled installation fails and keeps the source")
            << running << QStringList { "s/a.png=1" } << QStringList { "%T/s" }
            << QStringList { "status=3", "perform" }
            << QStringList { QRegularExpression::escape("perform fail 128 Installation of icons from "
                             "\"%T/s\" was canceled. # data/ data/icons/ s/ s/a.png=1") };
        // Status 1 stops the work in the same way but has its own message, so a failure is not
        // reported as a cancellation.
        QTest::newRow("a failed installation fails and keeps the source")
            << running << QStringList { "s/a.png=1" } << QStringList { "%T/s" }
            << QStringList { "status=1", "perform" }
            << QStringList { QRegularExpression::escape("perform fail 128 Installation of icons from "
                             "\"%T/s\" stopped: the installation has failed. # data/ data/icons/ s/ "
                             "s/a.png=1") };
        // An empty path passes the count check but is refused by a check of its own.
        QTest::newRow("empty source")
            << noEngine << QStringList {} << QStringList { "" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid Argument: source directory must not be empty. # data/ data/icons/" };
        QTest::newRow("three arguments")
            << noEngine << QStringList {} << QStringList { "a", "b", "c" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in InstallIcons: 3 arguments given, "
                             "1 or 2 arguments expected in the form: <source path> [vendor prefix]. # data/ data/icons/" };
    }

    void steps()
    {
        QFETCH(int, engineStatus);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        OperationDriver driver(engineStatus);
        QVERIFY(driver.prepare(tree, QStringLiteral("InstallIcons"), arguments));
        // An engine run as root would look in /usr/local/share first.
        driver.operation()->setValue(QStringLiteral("directory"), driver.expand("%T/data/icons"));
        // Made before the steps run, which is why "data/ data/icons/" appears in every expected
        // tree, even after a failure or an undo.
        QDir().mkpath(driver.expand("%T/data/icons"));

        const QStringList lines = driver.run(steps);
        // The loop below indexes both lists with the same i, so their sizes must agree first.
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QString line = OperationDriver::hideBackupSuffix(lines.at(i));
            // Rows built with escape() contain backslashes and are taken as finished patterns.
            // Plain rows have none and are escaped here, so a plain row must never contain a
            // backslash.
            const QString pattern = expected.at(i).contains(QLatin1String("\\"))
                ? expected.at(i) : QRegularExpression::escape(expected.at(i));
            // The anchors force the whole line to match; without them extra files at the end of a
            // tree would go unnoticed.
            QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(line)
                         .hasMatch(), qPrintable(line));
        }
    }

    // The first entry lies below "file", a regular file, so no directory can be made there. The
    // operation has to go on to d, which does not exist yet and is created.
    void firstWritableIconsDirectory()
    {
        OperationDriver driver;
        QVERIFY(driver.createTree({ "file=x", "s/a.png=1" }));
        qputenv("XDG_DATA_HOME", QFile::encodeName(driver.expand("%T/file/sub:%T/d")));
        // Clears the variable even when a check below fails, so that it cannot steer a later test.
        const auto restore = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
        QVERIFY(driver.create(QStringLiteral("InstallIcons"), { "%T/s" }));
        QCOMPARE(driver.run({ "perform" }), QStringList("perform ok # d/ d/icons/ d/icons/a.png=1 file=x"));
        // The chosen directory is stored in the same value that steps() sets by hand.
        QCOMPARE(driver.run({ "value:directory" }), QStringList("directory=%T/d/icons"));
    }

private:
    // A member, because QTemporaryDir deletes its directory when destroyed and the redirected home
    // has to last for all tests.
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(tst_InstallIconsOperation)

#include "tst_installiconsoperation.moc"
