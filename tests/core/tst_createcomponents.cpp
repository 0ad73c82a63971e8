/*
 * Checks which components PackageManagerCore builds when repository records meet installed
 * packages. A test writes record lines into a temporary workspace, reads them with a Finder and
 * passes the updates, together with the installed packages, to fetchAllPackages() for the full
 * tree or to fetchUpdaterPackages() for the list of updates. The mode, and any setting, is chosen
 * on a fresh core before the fetch. Results are then read from the core's component lists, from
 * its reset signals and from the log.
 */
#include "component.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"

#include "logrecorder.h"
#include "tst_fetchtreefixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

// The full tree and the updater's list from repository records on disk, read by
// the update finder, merged with installed packages.
using namespace Tessel;
using namespace FetchFixture;

class tst_CreateComponents : public QObject
{
    Q_OBJECT

    std::unique_ptr<Workspace> m_ws;

    // Uses the workspace, so it may be called only between init() and cleanup(). The directory
    // name is fixed; a test calls this once.
    QString repository(const QStringList &lines)
    {
        return m_ws->repositoryDirectory(QStringLiteral("repo"), lines);
    }

private slots:
    void initTestCase()
    {
        // Gives message boxes a default answer, so that no test waits for a user.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void init()
    {
        // A new workspace for each row, so records of an earlier row cannot mix in under the fixed
        // directory name.
        m_ws = std::make_unique<Workspace>();
        QVERIFY(m_ws->temp.isValid());
    }

    void cleanup() { m_ws.reset(); }

    void fullTree_data()
    {
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("allowUnstable");
        // Each entry reads place=name@version. A plus sign stands on components that are installed
        // and an exclamation mark on the one let in as unstable. A record without a Version comes
        // out as 1.0.
        QTest::addColumn<QString>("tree");

        QTest::newRow("repository only")
            << QStringList { "R Version=2.0" } << QStringList() << false << "R=R@2.0";
        QTest::newRow("installed, no longer offered")
            << QStringList { "R" } << QStringList { "D" } << false << "D=D+@1.0 R=R@1.0";
        // The two sources are merged: the place t.A comes from the installed package, the version
        // 2.0 from the repository.
        QTest::newRow("installed under a tree name, offered plainly")
            << QStringList { "A Version=2.0" } << QStringList { "A tree=t.A" } << false
            << "t.A=A+@2.0";
        QTest::newRow("same component, no tree names")
            << QStringList { "A Version=2.0" } << QStringList { "A" } << false << "A=A+@2.0";
        // X asks for the place that the installed A already holds, so X is dropped.
        QTest::newRow("installed plainly, place taken by a tree name")
            << QStringList { "X TreeName=A" } << QStringList { "A" } << false << "A=A+@1.0";
        // The conflict is the same, but X is now kept under its own name and marked unstable.
        QTest::newRow("same, unstable allowed")
            << QStringList { "X TreeName=A" } << QStringList { "A" } << true
            << "A=A+@1.0 X=X!@1.0";
        QTest::newRow("same tree name")
            << QStringList { "A Version=2.0 TreeName=t.A" } << QStringList { "A tree=t.A" }
            << false << "t.A=A+@2.0";
        // Where both sides give a tree name, the installed one wins.
        QTest::newRow("tree name moved in the repository")
            << QStringList { "A Version=2.0 TreeName=new.A" } << QStringList { "A tree=old.A" }
            << false << "old.A=A+@2.0";
        // The installed component takes over the repository one's replacement.
        QTest::newRow("installed under a tree name, repository one replaces another")
            << QStringList { "A Version=2.0 Replaces=R", "R" } << QStringList { "A tree=t.A" }
            << false << "t.A=A+@2.0";
        // B comes first in the list and still loses the place to A, so the order of the records
        // does not decide.
        QTest::newRow("tree-named record never takes a plain place")
            << QStringList { "B TreeName=A", "A" } << QStringList() << false << "A=A@1.0";
    }

    void fullTree()
    {
        QFETCH(QStringList, remote);
        QFETCH(QStringList, installed);
        QFETCH(bool, allowUnstable);
        QFETCH(QString, tree);

        PackageManagerCore core;
        core.setPackageManager();
        core.settings().setAllowUnstableComponents(allowUnstable);
        Finder finder({ repository(remote) });
        // Makes sure the records were read at all, so that a broken repository is not mistaken for
        // a wrong tree.
        QVERIFY2(!finder.updates().isEmpty(), qPrintable(finder.finder.errorString()));

        QSignalSpy started(&core, &PackageManagerCore::startAllComponentsReset);
        QSignalSpy finished(&core, &PackageManagerCore::finishAllComponentsReset);
        QVERIFY2(core.fetchAllPackages(finder.updates(), installedPackages(installed)),
            qPrintable(core.error()));
        // Replaced components are left out by this query, which is why R is missing from the tree
        // in the row where A replaces it.
        QCOMPARE(treeOf(core.components(PackageManagerCore::AllButReplacements)), tree);
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        // The finish signal has to carry the same root components that the core itself reports.
        QCOMPARE(finished.first().first().value<QList<Component *>>(),
            core.components(PackageManagerCore::RootComponents));
    }

    void conflictIsLogged()
    {
        PackageManagerCore core;
        core.setPackageManager();
        // The same data as the row in which a tree name takes the place of an installed package;
        // here the warning matters, not the tree.
        Finder finder({ repository({ "X TreeName=A" }) });
        // Must exist before the fetch, since the message is logged while the tree is being built.
        LogRecorder log;
        QVERIFY(core.fetchAllPackages(finder.updates(), installedPackages({ "A" })));
        QVERIFY2(log.lines().contains(QStringLiteral("Cannot register component \"X\" with name "
                     "\"A\" ! Component with identifier \"A\" already exists.")),
            qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A build that stops keeps no finish signal and no half tree.
    void canceledBuild()
    {
        PackageManagerCore core;
        core.setPackageManager();
        Finder finder({ repository({ "A", "B" }) });
        // A complete first build gives the canceled one a tree that it must not leave behind.
        QVERIFY(core.fetchAllPackages(finder.updates(), {}));
        // Connected after the first build, so the expected count of 0 covers the second alone.
        QSignalSpy finished(&core, &PackageManagerCore::finishAllComponentsReset);
        core.setCanceled();
        QVERIFY(!core.fetchAllPackages(finder.updates(), {}));
        QCOMPARE(finished.count(), 0);
        QVERIFY(core.components(PackageManagerCore::AllComponents).isEmpty());
        QCOMPARE(core.status(), PackageManagerCore::Canceled);
    }

    void updaterList_data()
    {
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("installed");
        // The names in the order in which they are listed, joined by commas; empty when no update
        // is offered.
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("essentialFound");

        QTest::newRow("nothing newer")
            << QStringList { "A" } << QStringList { "A" } << QString() << false;
        QTest::newRow("newer version")
            << QStringList { "A Version=2.0" } << QStringList { "A" } << "A" << false;
        // The updater leaves out new packages unless they are essential or replace something
        // installed.
        QTest::newRow("not installed, not essential")
            << QStringList { "N Version=2.0" } << QStringList { "A" } << QString() << false;
        QTest::newRow("not installed, essential")
            << QStringList { "N Version=2.0 Essential=true" } << QStringList { "A" } << "N" << true;
        // The two checks differ: "maybe" is enough to list the package, but does not report an
        // essential update.
        QTest::newRow("not installed, essential anything but false")
            << QStringList { "N Version=2.0 Essential=maybe" } << QStringList { "A" } << "N" << false;
        QTest::newRow("replaces an installed package")
            << QStringList { "N Version=2.0 Replaces=A" } << QStringList { "A" } << "N" << false;
        // A release on the very day of the last update still counts as new.
        QTest::newRow("release date equals the last update")
            << QStringList { "A Version=2.0 ReleaseDate=2024-05-01" }
            << QStringList { "A date=2024-05-01" } << "A" << false;
        // Here the package was last updated a month after the release, so 2.0 is not offered
        // although 1.0 is installed.
        QTest::newRow("installed after the release")
            << QStringList { "A Version=2.0 ReleaseDate=2024-05-01" }
            << QStringList { "A date=2024-06-01" } << QString() << false;
        // B leads with its priority of 5; A and C have none and follow by name.
        QTest::newRow("sorted by priority, then name")
            << QStringList { "C Version=2.0", "B Version=2.0 SortingPriority=5", "A Version=2.0" }
            << QStringList { "A", "B", "C" } << "B,A,C" << false;
    }

    void updaterList()
    {
        QFETCH(QStringList, remote);
        QFETCH(QStringList, installed);
        QFETCH(QString, listed);
        QFETCH(bool, essentialFound);

        PackageManagerCore core;
        core.setUpdater();
        Finder finder({ repository(remote) });
        QSignalSpy finished(&core, &PackageManagerCore::finishUpdaterComponentsReset);
        QVERIFY2(core.fetchUpdaterPackages(finder.updates(), installedPackages(installed)),
            qPrintable(core.error()));
        QCOMPARE(finished.count(), 1);
        QStringList names;
        // Taken from the signal as they come and not sorted, so that the order is checked too.
        for (Component *component : finished.first().first().value<QList<Component *>>())
            names.append(component->name());
        QCOMPARE(names.join(QLatin1Char(',')), listed);
        QCOMPARE(core.foundEssentialUpdate(), essentialFound);
    }

    // One important update among several: the user can only take the important ones.
    void importantUpdateLocksTheList()
    {
        PackageManagerCore core;
        core.setUpdater();
        Finder finder({ repository({ "A Version=2.0", "B Version=2.0 ForcedUpdate=true",
            "C Version=2.0" }) });
        QVERIFY(core.fetchUpdaterPackages(finder.updates(), installedPackages({ "A", "B", "C" })));
        QVERIFY(core.foundEssentialUpdate());
        QStringList states;
        // Writes each component's state as one string, so that a failed comparison shows all three
        // flags at once.
        for (Component *component : core.components(PackageManagerCore::RootComponents)) {
            states.append(QStringLiteral("%1:%2%3%4").arg(component->name(),
                component->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                component->checkState() == Qt::Checked ? QStringLiteral(",checked")
                                                       : QStringLiteral(",unchecked"),
                component->isCheckable() ? QStringLiteral(",checkable") : QString()));
        }
        // Sorted because only the states matter here, not the order of the list.
        states.sort();
        // B is checked but not checkable, so the user cannot deselect it; A and C are disabled and
        // unchecked although newer versions exist.
        QCOMPARE(states, QStringList({ "A:disabled,unchecked", "B:enabled,checked",
            "C:disabled,unchecked" }));
    }

    // The replaced installed package takes part in the replacement; the
    // replacing update is listed.
    void replacementInUpdater()
    {
        PackageManagerCore core;
        core.setUpdater();
        // A also has a newer version of its own, yet its replacement by N takes precedence, so
        // only N is listed.
        Finder finder({ repository({ "N Version=2.0 Replaces=A", "A Version=2.0" }) });
        QVERIFY(core.fetchUpdaterPackages(finder.updates(), installedPackages({ "A" })));
        QStringList names;
        for (Component *component : core.components(PackageManagerCore::RootComponents))
            names.append(component->name());
        QCOMPARE(names, QStringList({ "N" }));
        const QList<Component *> replaced
            = core.components(PackageManagerCore::ReplacementComponents);
        // Has to come before first(), which needs a list that is not empty; a failed comparison
        // leaves the test here.
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(replaced.first()->name(), QStringLiteral("A"));
        QVERIFY(replaced.first()->isInstalled());
    }
};

QTEST_MAIN(tst_CreateComponents)

#include "tst_createcomponents.moc"
