/*
 * Feeds small component trees to ComponentChecker::checkComponent() and compares the returned
 * warnings, wording and order included, with an expected list. Each data row describes a tree as
 * lines of text for ComponentGraph, names the component to check and gives the expected warnings
 * as numbers. checkComponent() turns those numbers into full texts through the texts() table
 * before comparing. initTestCase() has to run first, since it registers the archive that the row
 * about a component with data depends on.
 */
#include "componentgraph.h"

#include "binaryformat.h"
#include "binaryformatenginehandler.h"
#include "componentchecker.h"

#include <QtTest/QtTest>

using namespace Tessel;

// QTest::addColumn and QFETCH carry the mode through Qt's meta-type system, which needs the type
// declared.
Q_DECLARE_METATYPE(ComponentGraph::Mode)

static const QStringList &texts()
{
    // The position in this list is the number used by the data rows, so a text inserted in the
    // middle shifts every later number. The last text is the one that also has a %2.
    static const QStringList all = {
        "Component %1 contains data to be installed while having child components. This may not "
        "work properly.",
        "Component %1 specifies \"ForcedInstallation\" property together with \"AutoDependOn\" "
        "list. This combination of states may not work properly.",
        "Component %1 specifies script value for \"Default\" property together with "
        "\"AutoDependOn\" list. This combination of states may not work properly.",
        "Component %1 specifies \"Default\" property together with \"AutoDependOn\" list. This "
        "combination of states may not work properly.",
        "Other components depend on auto dependent component %1. This may not work properly.",
        "Component %1 specifies script value for \"Default\" property while not being a leaf "
        "node. The \"Default\" property will get a \"false\" value.",
        "Component %1 specifies \"Default\" property while not being a leaf node. The "
        "\"Default\" property will get a \"false\" value.",
        "Component %1 specifies script value for \"Default\" property while being not checkable. "
        "The \"Default\" property will get a \"false\" value.",
        "Component %1 specifies \"Default\" property while being not checkable. The \"Default\" "
        "property will get a \"false\" value.",
        "Component %1 auto depends on other components while having child components. This will "
        "not work properly.",
        "Component %1 depends on other components while having child components. This will not "
        "work properly.",
        "Other components depend on component %1 which has child components. This will not work "
        "properly.",
        "Component %1 auto depends on component %2 which has children components. This will not "
        "work properly.",
    };
    return all;
}

class tst_ComponentChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One archive for the component "data", as a payload would register it.
        QVERIFY(m_dir.isValid());
        const QString archive = m_dir.filePath("1.0data.7z");
        QFile file(archive);
        // One byte is enough: the check depends on the archive being registered, not on what it
        // holds.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        file.close();
        ResourceCollection collection("data");
        collection.appendResource(QSharedPointer<Resource>::create(archive, QByteArray("1.0data.7z")));
        // The handler is a singleton, so the registration lasts for all rows. The other rows avoid
        // the name "data" and so do not get warning 1.
        BinaryFormatEngineHandler::instance()->registerResources({ collection });
    }

    void checkComponent_data()
    {
        QTest::addColumn<ComponentGraph::Mode>("mode");
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QString>("component");
        // text numbers as in the list above, 1-based; "13:B" fills %2 with B
        QTest::addColumn<QStringList>("expected");

        const auto installer = ComponentGraph::Installer;
        const auto manager = ComponentGraph::PackageManager;

        QTest::newRow("plain leaf") << installer << QStringList{ "A" } << "A" << QStringList();
        QTest::newRow("data with children")
            << installer << QStringList{ "data", "data.c parent=data" } << "data" << QStringList{ "1" };
        // Three independent checks add up here. Number 9 is expected although the line has no
        // Checkable=false.
        QTest::newRow("automatic, default and forced")
            << installer << QStringList{ "A auto=B Default=true forced", "B" } << "A"
            << QStringList{ "2", "4", "9" };
        // The script form replaces 4 with 3 instead of adding to it. The capital S also shows that
        // case does not matter.
        QTest::newRow("automatic with script default")
            << installer << QStringList{ "A auto=B Default=Script", "B" } << "A"
            << QStringList{ "3" };
        // The dependency is written on C, but the warning belongs to A, the component that others
        // depend on.
        QTest::newRow("automatic with a dependant")
            << installer << QStringList{ "A auto=B", "B", "C deps=A" } << "A" << QStringList{ "5" };
        QTest::newRow("node with defaults")
            << installer << QStringList{ "P Default=TRUE", "P.c parent=P" } << "P"
            << QStringList{ "7" };
        QTest::newRow("node with script default")
            << installer << QStringList{ "P Default=script", "P.c parent=P" } << "P"
            << QStringList{ "6" };
        QTest::newRow("uncheckable with script default")
            << installer << QStringList{ "A Default=script Checkable=false" } << "A"
            << QStringList{ "8" };
        // X is both an automatic and a plain dependency, and D points back at P, so each direction
        // brings its own warning.
        QTest::newRow("node with dependencies both ways")
            << installer << QStringList{ "P auto=X deps=X", "P.c parent=P", "X", "D deps=P" } << "P"
            << QStringList{ "5", "10", "11", "12" };
        // Warnings follow the order of the auto list, Q before P, not the order in which the tree
        // declares them.
        QTest::newRow("automatic on two nodes, in order")
            << installer << QStringList{ "A auto=Q,P", "P", "P.c parent=P", "Q", "Q.c parent=Q" }
            << "A" << QStringList{ "13:Q", "13:P" };
        // The same kind of tree gives warning 7 in installer mode.
        QTest::newRow("maintenance tool skips the tree checks")
            << manager << QStringList{ "P Default=true", "P.c parent=P" } << "P" << QStringList();
        // A value other than true or script, here "yes", does not count as a default.
        QTest::newRow("other default values")
            << installer << QStringList{ "P Default=yes", "P.c parent=P" } << "P" << QStringList();
    }

    void checkComponent()
    {
        QFETCH(ComponentGraph::Mode, mode);
        QFETCH(QStringList, graph);
        QFETCH(QString, component);
        QFETCH(QStringList, expected);

        ComponentGraph g(mode, graph);
        QStringList wanted;
        for (const QString &number : std::as_const(expected)) {
            // "13:Q" yields 13 before the colon and so index 12. A number outside 1 to 13 would
            // trip the bounds check of at().
            const QString text = texts().at(number.section(QLatin1Char(':'), 0, 0).toInt() - 1);
            // The two-argument arg() fills %1 and %2 in one pass, so a component name containing a
            // percent sign cannot disturb the second place.
            wanted.append(number.contains(QLatin1Char(':'))
                    ? text.arg(component, number.section(QLatin1Char(':'), 1))
                    : text.arg(component));
        }
        // Comparing whole lists makes a missing, extra or reordered warning fail the row.
        QCOMPARE(ComponentChecker::checkComponent(g[component]), wanted);
    }

    void withoutComponent()
    {
        QVERIFY(ComponentChecker::checkComponent(nullptr).isEmpty());
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_ComponentChecker)

#include "tst_componentchecker.moc"
