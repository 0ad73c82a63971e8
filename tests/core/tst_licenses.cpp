#include "component.h"
#include "packagemanagercore.h"

#include "componentgraph.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using Tessel::PackageManagerCore;

namespace {

QVariantMap licence(const QString &content, const QString &priority = QString())
{
    QVariantMap values;
    if (!content.isNull())
        values.insert("content", content);
    if (!priority.isNull())
        values.insert("priority", priority);
    return values;
}

// Gives the component one licence "L-<name>" loaded from a file, as a
// repository package brings it.
void addLicence(Tessel::Component *component, const QString &folder)
{
    const QString name = component->name();
    QVERIFY(QDir().mkpath(folder + '/' + name));
    QFile file(folder + '/' + name + "/license.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("text");
    file.close();
    component->setLocalTempPath(folder);
    component->loadLicenses(folder + '/' + name + '/',
        QHash<QString, QVariant> { { "L-" + name,
            QVariantMap { { "file", "license.txt" }, { "priority", "0" } } } });
}

} // namespace

class tst_Licenses : public QObject
{
    Q_OBJECT

private slots:
    void grouping()
    {
        PackageManagerCore core;
        QVERIFY(core.sortedLicenses().isEmpty());

        core.addLicenseItem({ { "Shared", licence("first", "1") },
                              { "Beta", licence("beta", "2") },
                              { "Alpha", licence("alpha", "2") } });
        // A licence another component brought already keeps its first values.
        core.addLicenseItem({ { "Shared", licence("second", "2") },
                              { "NoPriority", licence("bare") },
                              { "NoContent", licence(QString(), "1") } });

        const QHash<QString, QMap<QString, QString>> sorted = core.sortedLicenses();
        QCOMPARE(sorted.keys().size(), 3);
        QCOMPARE(sorted.value("1"), (QMap<QString, QString> { { "NoContent", "" },
                                                             { "Shared", "first" } }));
        QCOMPARE(sorted.value("2").keys(), QStringList({ "Alpha", "Beta" }));
        QCOMPARE(sorted.value(""), (QMap<QString, QString> { { "NoPriority", "bare" } }));

        core.clearLicenses();
        QVERIFY(core.sortedLicenses().isEmpty());
    }

    void hasLicenses_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("expected");
        QTest::newRow("package manager skips the installed one")
            << int(ComponentGraph::PackageManager) << false;
        QTest::newRow("installer looks at every resolved one") << int(ComponentGraph::Installer)
                                                                << true;
    }

    void hasLicenses()
    {
        QFETCH(int, mode);
        QFETCH(bool, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ComponentGraph graph(ComponentGraph::Mode(mode), { "A", "B checked deps=A", "C" });
        addLicence(graph["A"], dir.path());
        addLicence(graph["C"], dir.path());
        QVERIFY(!graph["A"]->licenses().isEmpty());
        QVERIFY(graph.core->recalculateAllComponents());
        QVERIFY(graph.core->hasLicenses());
        // The only licensed component the run resolves turns out to be there already.
        graph["A"]->setInstalled();
        QCOMPARE(graph.core->hasLicenses(), expected);
    }
};

QTEST_GUILESS_MAIN(tst_Licenses)

#include "tst_licenses.moc"
