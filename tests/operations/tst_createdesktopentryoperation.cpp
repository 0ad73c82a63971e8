/*
 * Checks the CreateDesktopEntry operation on small temporary trees, comparing each step's result
 * and the tree it leaves with literal text. A test makes its own OperationDriver, points
 * XDG_DATA_HOME into that driver's tree when the entry's name is relative, then creates the
 * operation and runs its steps. The variable belongs to the whole process, so a value left behind
 * would steer the directory lookup of later tests. Slots ending in _data fill the rows that the
 * slot of the same name without the ending fetches.
 */
#include "createdesktopentryoperation.h"
#include "operationdriver.h"

#include <QtTest/QtTest>

class tst_CreateDesktopEntryOperation : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other tests and runs none of them if it fails. The
    // operations must be registered here, since the driver creates them by name through the
    // factory.
    void initTestCase()
    {
        OperationDriver::initLibrary();
        // Nothing of these tests may reach the real home directory.
        QVERIFY(OperationDriver::redirectHome(m_home));
    }

    void candidates()
    {
        // The empty part between the two colons is dropped: "/a::/b" gives "/a" and "/b", and the
        // directory under the home comes last.
        qputenv("XDG_DATA_HOME", "/a::/b");
        QCOMPARE(Tessel::dataDirectoryCandidates(nullptr),
                 QStringList({ "/a", "/b", m_home.path() + "/.local/share" }));
        // With the variable unset only the directory under the home remains, so the list is never
        // empty.
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(Tessel::dataDirectoryCandidates(nullptr),
                 QStringList(m_home.path() + "/.local/share"));
    }

    // The first candidate lies below a file and can hold no directory; the
    // second one holds an entry of the same name that the write test keeps.
    void firstWritableDirectory()
    {
        OperationDriver driver;
        QVERIFY(driver.createTree({ "file=x", "ok/applications/app.desktop=kept" }));
        // Three candidates in order of preference: "file/sub" cannot be made because "file" is a
        // regular file, "ok" can be used, and "other" must not be reached.
        qputenv("XDG_DATA_HOME", QFile::encodeName(driver.expand("%T/file/sub:%T/ok:%T/other")));
        // The guard is set up before the checks because a failing QVERIFY returns from the
        // function at once.
        const auto restore = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });

        QVERIFY(driver.create(QStringLiteral("CreateDesktopEntry"), { "app.desktop", "Name=A" }));
        // The cast is unchecked: it relies on the factory making exactly this type for the name
        // given above.
        auto *operation = static_cast<Tessel::CreateDesktopEntryOperation *>(driver.operation());
        QCOMPARE(operation->absoluteFileName(), driver.expand("%T/ok/applications/app.desktop"));
        QCOMPARE(operation->value(QStringLiteral("directory")).toString(),
                 driver.expand("%T/ok/applications"));
        // Only the lookup has run, no perform. The tree must be as it was made: the old entry
        // keeps its text, and neither a trial file nor "other" has appeared.
        QCOMPARE(driver.tree(), QStringLiteral("file=x ok/ ok/applications/ "
                                               "ok/applications/app.desktop=kept"));
    }

    void content_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two lines") << "Type=Application\nName=Foo"
                                   << "[Desktop Entry]\nType=Application\nName=Foo\n";
        // A line feed is added whatever the text ends in, so "Name=Foo\n" comes out with two.
        QTest::newRow("ending in a line feed") << "Name=Foo\n" << "[Desktop Entry]\nName=Foo\n\n";
        QTest::newRow("empty") << "" << "[Desktop Entry]\n\n";
    }

    // Uses an absolute file name, so XDG_DATA_HOME plays no part. The permission mask 0x7077
    // leaves out the 0x0700 digit, Qt's bits for the current user, which depend on who runs the
    // test.
    void content()
    {
        QFETCH(QString, lines);
        QFETCH(QString, expected);
        OperationDriver driver;
        QVERIFY(driver.create(QStringLiteral("CreateDesktopEntry"), { "%T/x.desktop", lines }));
        QCOMPARE(driver.run({ "backup", "perform" }),
                 QStringList({ "backup ok # ", "perform ok # x.desktop=" + expected }));
        // The directory is recorded only for a relative name that had to be looked up; compare
        // firstWritableDirectory().
        QVERIFY(!driver.operation()->hasValue(QStringLiteral("directory")));
        // Owner, group and others: rwxr-xr-x.
        QCOMPARE(QFileInfo(driver.expand("%T/x.desktop")).permissions() & 0x7077,
                 QFileDevice::Permissions(0x7055));
        QCOMPARE(driver.run({ "undo" }), QStringList("undo ok # "));
    }

    // Backup, perform and an undo in a later run whose environment points elsewhere.
    void replacedEntryIsRestored_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("backup first")
            << QStringList { "backup", "perform", "reload", "undo" }
            << QStringList {
                   "backup ok # d/ d/applications/ d/applications/a.desktop.BACKUP=old "
                   "d/applications/a.desktop=old",
                   "perform ok # d/ d/applications/ d/applications/a.desktop.BACKUP=old "
                   "d/applications/a.desktop=[Desktop Entry]\nN=1\n",
                   "reload ok # d/ d/applications/ d/applications/a.desktop.BACKUP=old "
                   "d/applications/a.desktop=[Desktop Entry]\nN=1\n",
                   "undo ok # d/ d/applications/ d/applications/a.desktop=old" };
        // Without a copy the old entry would be lost: perform makes one itself.
        QTest::newRow("perform without a backup")
            << QStringList { "perform", "undo" }
            << QStringList {
                   "perform ok # d/ d/applications/ d/applications/a.desktop.BACKUP=old "
                   "d/applications/a.desktop=[Desktop Entry]\nN=1\n",
                   "undo ok # d/ d/applications/ d/applications/a.desktop=old" };
        // The test's own loop handles the remove step and adds no line for it, so four steps give
        // three lines. Undo must put the copy back although there is no entry left to replace.
        QTest::newRow("entry already gone")
            << QStringList { "backup", "perform", "remove:d/applications/a.desktop", "undo" }
            << QStringList {
                   "backup ok # d/ d/applications/ d/applications/a.desktop.BACKUP=old "
                   "d/applications/a.desktop=old",
                   "perform ok # d/ d/applications/ d/applications/a.desktop.BACKUP=old "
                   "d/applications/a.desktop=[Desktop Entry]\nN=1\n",
                   "undo ok # d/ d/applications/ d/applications/a.desktop=old" };
    }

    void replacedEntryIsRestored()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        OperationDriver driver;
        QVERIFY(driver.createTree({ "d/applications/a.desktop=old" }));
        qputenv("XDG_DATA_HOME", QFile::encodeName(driver.expand("%T/d")));
        QVERIFY(driver.create(QStringLiteral("CreateDesktopEntry"), { "a.desktop", "N=1" }));
        QStringList lines;
        // Steps go to the driver one at a time, so that the environment and the tree can change
        // between them.
        for (const QString &step : steps) {
            // The search path moves before the operation is rebuilt, so undo has to find the entry
            // from what was stored; a new search would end up under "elsewhere".
            if (step == QLatin1String("reload"))
                qputenv("XDG_DATA_HOME", QFile::encodeName(driver.expand("%T/elsewhere")));
            if (step.startsWith(QLatin1String("remove:"))) {
                QVERIFY(QFile::remove(driver.expand("%T/") + step.mid(7)));
                continue;
            }
            lines += driver.run({ step });
        }
        qunsetenv("XDG_DATA_HOME");
        for (QString &line : lines)
            line = OperationDriver::hideBackupSuffix(line);
        QCOMPARE(lines, expected);
    }

    // Nothing was there before, so there is no copy to restore and undo deletes the entry, leaving
    // an empty tree after the "#".
    void undoWithoutBackupRemovesTheEntry()
    {
        OperationDriver driver;
        QVERIFY(driver.create(QStringLiteral("CreateDesktopEntry"), { "%T/a.desktop", "N=1" }));
        QCOMPARE(driver.run({ "backup", "perform", "undo" }),
                 QStringList({ "backup ok # ", "perform ok # a.desktop=[Desktop Entry]\nN=1\n",
                               "undo ok # " }));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // Parents of an absolute name are not created: the write fails, and the empty tree after
        // the "#" shows that "missing" was not made. The number after "fail" is the operation's
        // error().
        QTest::newRow("missing directory")
            << QStringList { "%T/missing/a.desktop", "N=1" }
            << "perform fail 128 Cannot write desktop entry to \"%T/missing/a.desktop\". # ";
        QTest::newRow("one argument")
            << QStringList { "%T/a.desktop" }
            << "perform fail 1 Invalid arguments in CreateDesktopEntry: 1 arguments given, "
               "exactly 2 arguments expected. # ";
    }

    // Backup and undo must cope with an empty argument list. The search path points into the tree,
    // so a directory made by mistake would show in the compared text.
    void withoutArguments()
    {
        OperationDriver driver;
        qputenv("XDG_DATA_HOME", QFile::encodeName(driver.expand("%T/d")));
        const auto restore = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
        QVERIFY(driver.create(QStringLiteral("CreateDesktopEntry"), {}));
        QCOMPARE(driver.run({ "backup", "undo" }), QStringList({ "backup ok # ", "undo ok # " }));
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        OperationDriver driver;
        QVERIFY(driver.create(QStringLiteral("CreateDesktopEntry"), arguments));
        // The expected text can keep its "%T", because run() puts that back in place of the root
        // in error messages.
        QCOMPARE(driver.run({ "perform" }), QStringList(expected));
    }

private:
    // A member, so that the redirected home lasts for all tests; QTemporaryDir deletes it with the
    // test object.
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(tst_CreateDesktopEntryOperation)

#include "tst_createdesktopentryoperation.moc"
