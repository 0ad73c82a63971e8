/*
 * Checks the exact lines that the serial and the concurrent tracer write for an operation, and
 * that tracing leaves the operation unchanged. lines() builds a core with two known variables,
 * gives it an operation described by the data row, traces it and compares the recorded log. The
 * tracer lives in an inner scope, so anything its destructor writes is in the log before the
 * comparison.
 */
#include "concurrentoperationtracer.h"
#include "logrecorder.h"
#include "operationtracer.h"
#include "packagemanagercore.h"
#include "updateoperation.h"

#include <QtCore/QLoggingCategory>
#include <QtTest/QtTest>

namespace {

// Takes a real core, because the variables in its arguments get their values from there, and a
// free name, because the tracer treats some names differently.
class NamedOperation : public LumoUpdater::UpdateOperation
{
public:
    NamedOperation(Tessel::PackageManagerCore *core, const QString &name)
        : UpdateOperation(core)
    {
        setName(name);
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

} // namespace

class tst_OperationTracer : public QObject
{
    Q_OBJECT

private slots:
    void init() { QLoggingCategory::setFilterRules(QStringLiteral("orvo.installer.installlog.debug=true")); }

    void lines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("component"); // null: no value
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("unreplaced");
        QTest::addColumn<bool>("concurrent");
        QTest::addColumn<QStringList>("expected");

        const QStringList xy = { "x", "y" };
        QTest::newRow("serial") << "Extract" << "A" << xy << false << false
            << QStringList { "perform A operation: Extract", "\t- arguments: x, y", "Done" };
        // The concurrent form differs in its first line and closes with "Started" where the serial
        // one says "Done".
        QTest::newRow("concurrent") << "Extract" << "A" << xy << false << true
            << QStringList { "perform A concurrent operation: Extract", "\t- arguments: x, y",
                             "Started" };
        QTest::newRow("minimum progress is silent") << "MinimumProgress" << "A" << xy << false
            << false << QStringList();
        QTest::newRow("minimum progress is silent, concurrent") << "MinimumProgress" << "A" << xy
            << false << true << QStringList();
        // The name is compared with its letter case: this spelling is traced although
        // "MinimumProgress" is silent.
        QTest::newRow("other letter case is traced") << "minimumprogress" << "A" << QStringList()
            << false << false
            << QStringList { "perform A operation: minimumprogress", "\t- arguments: ", "Done" };
        // With no component the line keeps both blanks around the empty name, hence the two in a
        // row.
        QTest::newRow("no component") << "Copy" << QString() << xy << false << false
            << QStringList { "perform  operation: Copy", "\t- arguments: x, y", "Done" };
        // The operation keeps its arguments with the variables in them, but the log must show what
        // they stand for.
        QTest::newRow("unreplaced variables shown replaced") << "Execute" << "A"
            << QStringList { "@TargetDir@/bin", "-v" } << true << false
            << QStringList { "perform A operation: Execute", "\t- arguments: /opt/app/bin, -v",
                             "Done" };
        // The first argument contains the secret only after replacement, the second contains it
        // literally. Both must appear as ****, so masking has to cover the replaced text too,
        // while "user=admin" stays readable.
        QTest::newRow("secret values masked, replaced or not") << "Execute" << "A"
            << QStringList { "--password=@DbPassword@", "--again=s3cr3t!", "user=admin" } << true
            << false
            << QStringList { "perform A operation: Execute",
                             "\t- arguments: --password=****, --again=****, user=admin", "Done" };
    }

    void lines()
    {
        QFETCH(QString, name);
        QFETCH(QString, component);
        QFETCH(QStringList, arguments);
        QFETCH(bool, unreplaced);
        QFETCH(bool, concurrent);
        QFETCH(QStringList, expected);

        Tessel::PackageManagerCore core;
        core.setValue("TargetDir", "/opt/app");
        core.setValue("DbPassword", "s3cr3t!");
        NamedOperation operation(&core, name);
        // Tests for null rather than empty, so a row can leave the value unset.
        if (!component.isNull())
            operation.setValue("component", component);
        operation.setArguments(arguments);
        operation.setRequiresUnreplacedVariables(unreplaced);

        LogRecorder log("orvo.installer.installlog");
        if (concurrent) {
            Tessel::ConcurrentOperationTracer tracer(&operation);
            tracer.trace("perform");
        } else {
            Tessel::OperationTracer tracer(&operation);
            tracer.trace("perform");
        }
        QCOMPARE(log.lines(), expected);
        // Replacing and masking are for the log alone; the operation must still hold the arguments
        // it was given.
        QCOMPARE(operation.arguments(), arguments);
    }

    void disabledCategoryWritesNothing()
    {
        // Overrides the rule that init() has just set. It applies to the whole process, and the
        // next init() turns the category on again.
        QLoggingCategory::setFilterRules(QStringLiteral("orvo.installer.installlog.debug=false"));
        Tessel::PackageManagerCore core;
        NamedOperation operation(&core, "Extract");
        operation.setArguments({ "x" });
        LogRecorder log;
        {
            Tessel::OperationTracer tracer(&operation);
            tracer.trace("undo");
        }
        QCOMPARE(log.lines(), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_OperationTracer)

#include "tst_operationtracer.moc"
