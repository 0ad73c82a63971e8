#include "installergui.h"
#include "maintenancegui.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "restartpage.h"
#include "scriptengine.h"
#include "tabcontroller.h"

#include "componentgraph.h"
#include "logrecorder.h"
#include "pagesfixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace Tessel;

// The two windows with their page sets, hosted by the controller of a graphical run.
class tst_TabController : public QObject
{
    Q_OBJECT

    static QList<int> ids(const PackageManagerGui &gui) { return gui.pageIds(); }

private slots:
    void initTestCase() { rejectUnansweredBoxes(); }

    void pageSets_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("pages");
        const QList<int> maintenance { 0x1000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000 };
        QTest::newRow("installer") << 0 << QList<int> { 0x1000, 0x2000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000 };
        QTest::newRow("package manager") << 1 << maintenance + QList<int> { 0x8001 };
        QTest::newRow("updater") << 2 << maintenance + QList<int> { 0x8001 };
        QTest::newRow("uninstaller") << 3 << maintenance;
    }

    // The uninstaller's restart page is hidden and not published; a change of
    // mode brings the same page back.
    void pageSets()
    {
        QFETCH(int, mode);
        QFETCH(QList<int>, pages);
        ComponentGraph graph(mode == 3 ? ComponentGraph::PackageManager : ComponentGraph::Mode(qMin(mode, 2)), {});
        PackageManagerCore *core = graph.core.get();
        if (mode == 3)
            core->setUninstaller();
        std::unique_ptr<PackageManagerGui> gui;
        if (mode == 0)
            gui = std::make_unique<InstallerGui>(core);
        else
            gui = std::make_unique<MaintenanceGui>(core);
        QCOMPARE(ids(*gui), pages);
        const bool published = !core->controlScriptEngine()->evaluate("typeof RestartPage").toString()
            .contains("undefined");
        QCOMPARE(published, pages.contains(0x8001));
        QVERIFY(!core->componentScriptEngine()->evaluate("typeof IntroductionPage").toString()
            .contains("undefined"));
        if (mode == 3) {
            core->setPackageManager();
            QTRY_VERIFY(qobject_cast<RestartPage *>(gui->page(0x8001)));
            core->setUninstaller();
            QTRY_COMPARE(gui->page(0x8001), nullptr);
        }
    }

    // init loads the script once and shows the window at its first page; the
    // restart page's restart starts the wizard again from the introduction.
    void initAndRestart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile script(dir.filePath("control.qs"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("function Controller() {}\n");
        script.close();

        ComponentGraph graph(ComponentGraph::PackageManager, {});
        PackageManagerCore *core = graph.core.get();
        TabController controller;
        controller.setManager(core);
        controller.setControlScript(script.fileName());
        auto *gui = new MaintenanceGui(core);
        controller.setGui(gui);
        {
            LogRecorder log;
            QCOMPARE(controller.init(), 0);
            QCOMPARE(log.lines().filter("Using control script:").size(), 1);
        }
        QVERIFY(gui->isVisible());
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));

        gui->setStartId(0x8001);
        gui->restart();
        QCOMPARE(gui->currentId(), 0x8001);
        gui->setStartId(PackageManagerCore::Introduction);
        LogRecorder log;
        emit qobject_cast<RestartPage *>(gui->page(0x8001))->restart();
        QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(log.lines().filter("Using control script:").isEmpty());
        QVERIFY(gui->isVisible());
    }

    void emptyScriptPathLoadsNothing()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        TabController controller;
        controller.setManager(graph.core.get());
        controller.setGui(new InstallerGui(graph.core.get()));
        graph.core->controlScriptEngine();
        LogRecorder log;
        QCOMPARE(controller.init(), 0);
        QVERIFY(log.lines().filter("control script").isEmpty());
    }
};

QTEST_MAIN(tst_TabController)

#include "tst_tabcontroller.moc"
