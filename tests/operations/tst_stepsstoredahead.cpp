/*
 * Checks that a step can be undone, and performed again, by an operation that knows only its
 * stored XML. The driver's operation makes that XML with toXml(), and read() turns it into a
 * second, independent operation. The first two tests take the XML after backup() but before the
 * step runs; the third takes it after perform, and once more after undo. Success is measured by
 * the directory tree as text: undo must lead back to the tree from before, and a repeated perform
 * to the tree of the first.
 */
#include "operationdriver.h"

#include <QtTest/QtTest>

// A run stores each step before performing it. Killed right after the step, the
// next run has only that form: its undo must still take out what the step made,
// and the target check must know those entries for the step's, never the user's.
class tst_StepsStoredAhead : public QObject
{
    Q_OBJECT

    // The operation as a later run reads it, the target where the driver's run had it.
    static std::unique_ptr<LumoUpdater::UpdateOperation> read(const OperationDriver &driver,
        const QString &name, const QString &xml)
    {
        std::unique_ptr<LumoUpdater::UpdateOperation> operation(
            LumoUpdater::UpdateOperationFactory::instance().create(name, driver.core()));
        // The base is set before the form is read and equals the TargetDir that the tests give the
        // driver's core.
        operation->setRelocationBase(driver.expand("%T/app"));
        // A form that can't be read gives a null pointer, which callers must check before they use
        // the result.
        if (!operation->fromXml(xml))
            return nullptr;
        return operation;
    }

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    void undoneFromTheFormStoredBeforeIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("performed");
        QTest::addColumn<QStringList>("created");

        // With a slash at its end, the source stands for its content and not for the folder. The
        // folder var and the file mine were there before, so neither may be among the created
        // paths: undo would take them for the step's own.
        QTest::newRow("CopyDirectory of a folder's content")
            << "CopyDirectory" << QStringList { "app/share/tmpl/a=1", "app/share/tmpl/d/b=2",
                                                "app/var/mine=m" }
            << QStringList { "%T/app/share/tmpl/", "%T/app/var/" }
            << "app/ app/share/ app/share/tmpl/ app/share/tmpl/a=1 app/share/tmpl/d/ "
               "app/share/tmpl/d/b=2 app/var/ app/var/a=1 app/var/d/ app/var/d/b=2 app/var/mine=m"
            << QStringList { "%T/app/var/a", "%T/app/var/d", "%T/app/var/d/b" };
        // Without a slash at the end the folder itself is copied, so s arrives as t/s, and both
        // the new folder and its file count as created.
        QTest::newRow("CopyDirectory into new folders")
            << "CopyDirectory" << QStringList { "s/x=1", "t/" } << QStringList { "%T/s", "%T/t/" }
            << "s/ s/x=1 t/ t/s/ t/s/x=1" << QStringList { "%T/t/s", "%T/t/s/x" };
        QTest::newRow("CreateLink") << "CreateLink" << QStringList { "app/share/" }
            << QStringList { "%T/app/current", "%T/app/share" }
            << "app/ app/current->%T/app/share app/share/" << QStringList { "%T/app/current" };
        // The older link stays as it is: the performed tree still points elsewhere, and nothing
        // counts as created. If the link were claimed here, undo would delete something that the
        // step didn't make.
        QTest::newRow("CreateLink over an older link") << "CreateLink"
            << QStringList { "app/current->%T/elsewhere" }
            << QStringList { "%T/app/current", "%T/app/share" }
            << "app/ app/current->%T/elsewhere" << QStringList();
        // The created paths name only the text file, not the new folder app/Licenses. Undo still
        // has to remove that folder, as the tree must end up as it began.
        QTest::newRow("License") << "License" << QStringList { "app/" } << QStringList()
            << "app/ app/Licenses/ app/Licenses/license.txt=terms"
            << QStringList { "%T/app/Licenses/license.txt" };
        QTest::newRow("CreateDesktopEntry") << "CreateDesktopEntry" << QStringList { "app/" }
            << QStringList { "%T/app/k.desktop", "Type=Application\nName=k" }
            << "app/ app/k.desktop=[Desktop Entry]\nType=Application\nName=k\n"
            << QStringList { "%T/app/k.desktop" };
        QTest::newRow("AppendFile creating its file") << "AppendFile" << QStringList { "app/" }
            << QStringList { "%T/app/many.log", "line\n" } << "app/ app/many.log=line\n"
            << QStringList { "%T/app/many.log" };
    }

    void undoneFromTheFormStoredBeforeIt()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, arguments);
        QFETCH(QString, performed);
        QFETCH(QStringList, created);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        QVERIFY(driver.prepare(tree, name, arguments));
        // The license texts come from this value, file name to text, and not from the arguments.
        // It is set before toXml() so that the stored form can carry it.
        if (name == QLatin1String("License"))
            driver.operation()->setValue("licenses", QVariantMap { { "license.txt", "terms" } });
        const QString before = driver.tree();
        // The order matters: backup() first, then the XML, then the step. XML taken after
        // performOperation() could hold what the step learned while running, and the undo below
        // would no longer show that the earlier form is enough.
        driver.operation()->backup();
        const QString stored = driver.operation()->toXml().toString(1);
        QVERIFY2(driver.operation()->performOperation(), qPrintable(driver.operation()->errorString()));
        QCOMPARE(driver.tree(), performed);

        // What the next run reads: the form stored before the step ran.
        const std::unique_ptr<LumoUpdater::UpdateOperation> next = read(driver, name, stored);
        QVERIFY(next);
        QStringList paths = next->createdPaths();
        // The order of the paths is not part of the check; the rows list them sorted.
        paths.sort();
        QCOMPARE(paths, driver.expand(created));
        // Undo runs on the operation that was read back. The one that performed the step isn't
        // used for it, so nothing held only in its memory can help.
        QVERIFY2(next->undoOperation(), qPrintable(next->errorString()));
        QCOMPARE(driver.tree(), before);
    }

    // Killed while it writes the file anew, a text edit leaves its new content
    // under a name it recorded beside the file: the undo takes that away too.
    void killedWriteIsTakenAway_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("AppendFile") << "AppendFile";
        QTest::newRow("PrependFile") << "PrependFile";
    }

    void killedWriteIsTakenAway()
    {
        QFETCH(QString, name);
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        QVERIFY(driver.prepare({ "app/many.log=log\n" }, name, { "%T/app/many.log", "line\n" }));
        const QString before = driver.tree();
        driver.operation()->backup();
        const QString stored = driver.operation()->toXml().toString(1);
        // backup() has already chosen the name for the new content, so it is in the stored form
        // before any writing starts.
        const QString writing = driver.operation()->value("temporaryFile").toString();
        QVERIFY2(QFileInfo(writing).path() == driver.expand("%T/app"), qPrintable(writing));
        // The kill is imitated: performOperation() isn't called, and a file cut off in the middle
        // of "line" is put under the recorded name. The log itself still holds its old text.
        QVERIFY(FileTree::create(driver.root(), { "app/" + QFileInfo(writing).fileName() + "=log\nli" }));

        const std::unique_ptr<LumoUpdater::UpdateOperation> next = read(driver, name, stored);
        QVERIFY(next);
        QVERIFY(next->createdPaths().contains(writing));
        // Undo meets a log in which the text was never put. It has to succeed, leave the log alone
        // and remove only the cut-off file.
        QVERIFY2(next->undoOperation(), qPrintable(next->errorString()));
        QCOMPARE(driver.tree(), before);
    }

    // Undone and performed again from its stored form (a canceled update puts
    // back the earlier steps so), a step does what it did the first time.
    void performedAgainFromItsForm_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("performed");

        QTest::newRow("a folder's content") << QStringList { "%T/app/share/tmpl/", "%T/app/var/" }
            << "app/ app/share/ app/share/tmpl/ app/share/tmpl/a=1 app/var/ app/var/a=1";
        // The target folder contains the source. Undo may take out app/a alone; share lies in the
        // same folder and has to stay, or the second perform would have nothing to copy.
        QTest::newRow("into the target itself") << QStringList { "%T/app/share/tmpl/", "%T/app/" }
            << "app/ app/a=1 app/share/ app/share/tmpl/ app/share/tmpl/a=1 app/var/";
        // The source names the same folder by a detour, so the resulting tree is that of the first
        // row.
        QTest::newRow("through a dot-dot") << QStringList { "%T/app/share/tmpl/../tmpl/", "%T/app/var/" }
            << "app/ app/share/ app/share/tmpl/ app/share/tmpl/a=1 app/var/ app/var/a=1";
    }

    void performedAgainFromItsForm()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, performed);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        QVERIFY(driver.prepare({ "app/share/tmpl/a=1", "app/var/" }, "CopyDirectory", arguments));
        const QString before = driver.tree();
        // last() is the line of the perform step, and it includes the tree.
        QCOMPARE(driver.run({ "backup", "perform" }).last(), "perform ok # " + performed);
        const std::unique_ptr<LumoUpdater::UpdateOperation> next
            = read(driver, "CopyDirectory", driver.operation()->toXml().toString(1));
        QVERIFY(next);
        QVERIFY(next->undoOperation());
        QCOMPARE(driver.tree(), before);
        // The third operation in the chain: the XML now comes from the one that has just undone
        // the step. Undo must therefore not spoil the arguments or values that a new perform
        // needs.
        const std::unique_ptr<LumoUpdater::UpdateOperation> again
            = read(driver, "CopyDirectory", next->toXml().toString(1));
        QVERIFY(again);
        again->backup();
        QVERIFY2(again->performOperation(), qPrintable(again->errorString()));
        QCOMPARE(driver.tree(), performed);
    }
};

QTEST_GUILESS_MAIN(tst_StepsStoredAhead)
#include "tst_stepsstoredahead.moc"
