/*
 * Builds small component graphs from text lines and checks which installed components an uninstall
 * run removes, in what order, and with which reason or error. Each row of solve_data() is fed to
 * solve(), which runs the install calculation on the core before the uninstall calculation and
 * then compares the results. The other two tests cover a reason recorded before solving and a
 * dependency chain of 10000 links.
 */
#include "componentgraph.h"

#include "uninstallercalculator.h"

#include <QtTest/QtTest>

using namespace Tessel;

// These texts are compared word for word with what uninstallReason() returns, with %1 filled by a
// component name. The error rows below spell the same wording out again, so a change of text has
// to reach both places.
static const QString scDeselected = QStringLiteral("Deselected Components:");
static const QString scDependency = QStringLiteral("Components dependency \"%1\" removed:");
static const QString scAutomatic = QStringLiteral("Components autodependency \"%1\" removed:");
static const QString scVirtual =
    QStringLiteral("Removing virtual components without existing dependencies:");

// Installed components that are not checked are the ones the user deselected.
class tst_UninstallerCalculator : public QObject
{
    Q_OBJECT

private slots:
    void solve_data()
    {
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("error");

        QTest::newRow("nothing deselected")
            << QStringList{ "A installed=1.0 checked" } << true << "" << QStringList() << "";
        // A is unchecked but was never installed, so it does not count as deselected and B stays
        // although it names A.
        QTest::newRow("not installed, not walked")
            << QStringList{ "A", "B installed=1.0 local=A checked" } << true << "" << QStringList()
            << "";
        QTest::newRow("installed dependant goes first")
            << QStringList{ "A installed=1.0", "B installed=1.0 local=A checked" } << true << "B,A"
            << QStringList{ "B=" + scDependency.arg("A"), "A=" + scDeselected } << "";
        QTest::newRow("dependants of dependants")
            << QStringList{ "A installed=1.0", "B installed=1.0 local=A checked",
                   "C installed=1.0 local=B checked" }
            << true << "C,B,A" << QStringList{ "C=" + scDependency.arg("B") } << "";
        // Both notations, A:>=1.0 and A-1.0, have to be recognised as naming A, or B and C would
        // stay installed without it.
        QTest::newRow("versioned local entry")
            << QStringList{ "A installed=1.0", "B installed=1.0 local=A:>=1.0 checked",
                   "C installed=1.0 local=A-1.0 checked" }
            << true << "C,B,A" << QStringList() << "";
        // N asks for B 2.0, which puts B into the install run, so only A is removed even though
        // B's local entry names A.
        QTest::newRow("dependant that is being installed stays")
            << QStringList{ "N deps=B:2.0 checked", "B version=2.0 installed=1.0 local=A checked",
                   "A installed=1.0" }
            << true << "A" << QStringList() << "";
        QTest::newRow("essential dependant")
            << QStringList{ "A installed=1.0", "B installed=1.0 local=A essential checked" } << false
            << "" << QStringList()
            << "Impossible dependency resolution detected. Forced install component \"B\" would be "
               "uninstalled because its dependency \"A\" is marked for uninstallation with reason: "
               "\"Deselected Components:\".";
        QTest::newRow("forced dependant")
            << QStringList{ "A installed=1.0", "B installed=1.0 local=A forced" } << false << ""
            << QStringList()
            << "Impossible dependency resolution detected. Forced install component \"B\" would be "
               "uninstalled because its dependency \"A\" is marked for uninstallation with reason: "
               "\"Deselected Components:\".";
        // The automatic dependant follows A instead of preceding it, and its own dependant F still
        // goes before E.
        QTest::newRow("automatic dependant")
            << QStringList{ "A installed=1.0", "E installed=1.0 auto=A checked",
                   "F installed=1.0 local=E checked" }
            << true << "A,F,E" << QStringList{ "E=" + scAutomatic.arg("A"), "F=" + scDependency.arg("E") }
            << "";
        // The message quotes the reason of E, the direct dependency of F, so a reason with quotes
        // of its own ends up nested inside quotes.
        QTest::newRow("automatic dependant that cannot go")
            << QStringList{ "A installed=1.0", "E installed=1.0 auto=A checked",
                   "F installed=1.0 local=E essential checked" }
            << false << "" << QStringList()
            << "Impossible dependency resolution detected. Forced install component \"F\" would be "
               "uninstalled because its dependency \"E\" is marked for uninstallation with reason: "
               "\"Components autodependency \"A\" removed:\".";
        QTest::newRow("virtual leftover last")
            << QStringList{ "A installed=1.0 local=V", "B installed=1.0",
                   "V installed=1.0 virtual checked" }
            << true << "A,B,V" << QStringList{ "V=" + scVirtual } << "";
        QTest::newRow("virtual still needed by an installed one")
            << QStringList{ "A installed=1.0 local=V", "K installed=1.0 local=V checked",
                   "V installed=1.0 virtual checked" }
            << true << "A" << QStringList() << "";
        // N is not installed yet, but its deps entry is enough to keep V once A is gone.
        QTest::newRow("virtual needed by one being installed")
            << QStringList{ "A installed=1.0 local=V", "N deps=V checked",
                   "V installed=1.0 virtual checked" }
            << true << "A" << QStringList() << "";
        // A and B name each other; the walk has to end and list each of them once.
        QTest::newRow("cycle of installed dependants")
            << QStringList{ "A installed=1.0 local=B", "B installed=1.0 local=A checked" } << true
            << "B,A" << QStringList{ "B=" + scDependency.arg("A") } << "";
    }

    void solve()
    {
        QFETCH(QStringList, graph);
        QFETCH(bool, success);
        QFETCH(QString, order);
        QFETCH(QStringList, reasons);
        QFETCH(QString, error);

        ComponentGraph g(ComponentGraph::PackageManager, graph);
        // Has to come before the uninstall calculation, because the rows with N expect components
        // chosen for installation to hold others back.
        QVERIFY2(g.core->calculateComponentsToInstall(), qPrintable(g.core->componentsToInstallError()));
        QCOMPARE(g.core->calculateComponentsToUninstall(), success);
        if (success)
            QCOMPARE(ComponentGraph::names(g.core->componentsToUninstall()), order);
        QCOMPARE(g.core->componentsToUninstallError(), error);
        for (const QString &reason : std::as_const(reasons)) {
            // Splits at the first equals sign only: "A=Deselected Components:" gives the name A
            // and the text after it, and a later equals sign would stay in the text.
            const QString name = reason.section(QLatin1Char('='), 0, 0);
            QCOMPARE(g.core->uninstallReason(g[name]), reason.section(QLatin1Char('='), 1));
        }
    }

    void replacedReason()
    {
        ComponentGraph g(ComponentGraph::PackageManager, { "Old installed=1.0 checked" });
        UninstallerCalculator calculator(g.core.get(), {}, {}, {});
        // Recorded before solve(), which must keep this reason rather than file Old under
        // deselected components.
        calculator.insertResolution(g["Old"], CalculatorBase::Replaced, QStringLiteral("New"));
        QVERIFY(calculator.solve({ g["Old"] }));
        QCOMPARE(calculator.resolutionText(g["Old"]), "Components replaced by \"New\":");
    }

    void longChain()
    {
        const int count = 10000;
        QStringList lines{ QStringLiteral("c0 installed=1.0") };
        // Each component names the one before it and only c0 is unchecked, so removing c0 pulls
        // out all 10000, from c9999 down to c0. A walk that nests one call per link would go 10000
        // calls deep.
        for (int i = 1; i < count; ++i)
            lines.append(QStringLiteral("c%1 installed=1.0 local=c%2 checked").arg(i).arg(i - 1));
        ComponentGraph g(ComponentGraph::PackageManager, lines);
        QVERIFY(g.core->calculateComponentsToInstall());
        QVERIFY(g.core->calculateComponentsToUninstall());
        const QList<Component *> order = g.core->componentsToUninstall();
        QCOMPARE(order.size(), count);
        QCOMPARE(order.first()->name(), "c9999");
        QCOMPARE(order.last()->name(), "c0");
    }
};

QTEST_GUILESS_MAIN(tst_UninstallerCalculator)

#include "tst_uninstallercalculator.moc"
