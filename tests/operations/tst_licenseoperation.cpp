/*
 * Checks that license texts held in an operation's "licenses" value become files below
 * TargetDir/Licenses, that undo takes them away again, and that the minimum progress operation
 * reports completion. Each license test builds a small tree through OperationDriver, runs perform
 * or undo, and compares the tree as one string in which directories end in a slash and files read
 * path=content.
 */
#include "operationdriver.h"

#include "licenseoperation.h"
#include "minimumprogressoperation.h"

#include <QtTest/QtTest>

using LumoUpdater::UpdateOperation;

class tst_LicenseOperation : public QObject
{
    Q_OBJECT

private:
    static QString read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<none>");
    }

private slots:
    void writesAndRemovesTheLicences()
    {
        OperationDriver driver(2);
        QVERIFY(driver.isValid());
        // b.txt exists beforehand, so perform has to overwrite it: "stale" must be gone from the
        // tree below.
        QVERIFY(driver.createTree({ "app/Licenses/b.txt=stale" }));
        driver.core()->setValue("TargetDir", driver.expand("%T/app"));
        Tessel::LicenseOperation op(driver.core());
        op.setValue("component", "tools");
        // The non-ASCII letters and the CRLF must reach the files unchanged.
        op.setValue("licenses", QVariantMap { { "b.txt", "Bé\r\n" }, { "a.txt", "ä" } });

        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        const QString dir = driver.expand("%T/app/Licenses");
        // Perform records the directory as its only argument; undo depends on it to know where to
        // delete.
        QCOMPARE(op.arguments(), QStringList(dir));
        QCOMPARE(driver.tree(), QString("app/ app/Licenses/ app/Licenses/a.txt=ä app/Licenses/b.txt=Bé\r\n"));
        // Qt keeps owner and current user in separate hex digits, so 0x7755 is Unix mode 755 seen
        // by the owner.
        QCOMPARE(QFileInfo(dir).permissions(), QFile::Permissions(0x7755));

        // A file the operation did not write must survive undo, and with it the directory.
        QVERIFY(driver.createTree({ "app/Licenses/other=1" }));
        QVERIFY(op.undoOperation());
        QCOMPARE(driver.tree(), QString("app/ app/Licenses/ app/Licenses/other=1"));
        // With the foreign file gone, a second round leaves the directory empty, and undo removes
        // it too.
        QVERIFY(QFile::remove(dir + "/other"));
        QVERIFY(op.performOperation());
        QVERIFY(op.undoOperation());
        QCOMPARE(driver.tree(), QString("app/"));
    }

    void failures_data()
    {
        QTest::addColumn<bool>("engine");
        QTest::addColumn<QVariantMap>("licenses");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("tree");

        QTest::newRow("no licences") << true << QVariantMap() << "No license files found to copy." << "";
        QTest::newRow("no engine") << false << QVariantMap { { "a", "x" } }
                                   << "Needed installer object in License operation is empty." << "";
        // The map iterates in key order, so "a" is written before "sub/b" fails, and perform does
        // not roll it back.
        QTest::newRow("missing subdirectory") << true << QVariantMap { { "a", "x" }, { "sub/b", "y" } }
                                              << "Can not write license file \"%T/Licenses/sub/b\"."
                                              << "Licenses/ Licenses/a=x";
        // The parent directory exists and could be written to, so the name itself has to be
        // refused; Licenses has been created by then.
        QTest::newRow("name leaving the directory") << true << QVariantMap { { "../evil", "x" } }
                                                    << "Can not write license file \"%T/Licenses/../evil\"."
                                                    << "Licenses/";
    }

    void failures()
    {
        QFETCH(bool, engine);
        QFETCH(QVariantMap, licenses);
        QFETCH(QString, error);
        QFETCH(QString, tree);

        // With -1 the driver has no core, hence the check before TargetDir is set.
        OperationDriver driver(engine ? 2 : -1);
        QVERIFY(driver.isValid());
        if (driver.core())
            driver.core()->setValue("TargetDir", driver.root());
        Tessel::LicenseOperation op(driver.core());
        op.setArguments({ "kept" });
        op.setValue("licenses", licenses);
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(UpdateOperation::UserDefinedError));
        QCOMPARE(op.errorString(), driver.expand(error));
        QCOMPARE(driver.tree(), tree);
    }

    void undoWithoutLicencesOrDirectory()
    {
        OperationDriver driver;
        QVERIFY(driver.createTree({ "Licenses/a=1" }));
        Tessel::LicenseOperation op;
        op.setArguments({ driver.expand("%T/Licenses") });
        // Must precede the call; QtTest also fails the test if this warning does not arrive.
        QTest::ignoreMessage(QtWarningMsg, "No license files found to delete.");
        QVERIFY(op.undoOperation());

        // Perform stopped before it recorded where it writes: nothing to remove.
        Tessel::LicenseOperation unperformed;
        unperformed.setValue("licenses", QVariantMap { { "a", "x" } });
        QVERIFY(unperformed.undoOperation());
        QCOMPARE(driver.tree(), QString("Licenses/ Licenses/a=1"));
    }

    void minimumProgress()
    {
        Tessel::MinimumProgressOperation op;
        // Three calls follow, but exactly two signals are expected, both carrying 1.0.
        QSignalSpy spy(&op, &Tessel::MinimumProgressOperation::progressChanged);
        op.backup();
        QVERIFY(op.performOperation());
        QVERIFY(op.undoOperation());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toDouble(), 1.0);
        QCOMPARE(spy.at(1).at(0).toDouble(), 1.0);
        QCOMPARE(op.error(), int(UpdateOperation::NoError));
    }
};

QTEST_GUILESS_MAIN(tst_LicenseOperation)

#include "tst_licenseoperation.moc"
