#include "component.h"
#include "dynamicinstallerpage.h"
#include "labelwithpixmap.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"
#include "scriptengine.h"

#include "archivetestutils.h"
#include "componentgraph.h"
#include "logrecorder.h"
#include "screenshot.h"
#include "wizardfixture.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QLayout>

using namespace Tessel;

namespace {

QByteArray uiForm(const QByteArray &name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>" + name
        + "</class>\n <widget class=\"QWidget\" name=\"" + name + "\">\n"
          "  <property name=\"windowTitle\"><string>" + name + " title</string></property>\n"
          "  <layout class=\"QVBoxLayout\"><item><widget class=\"QLabel\" name=\"" + name + "Label\">\n"
          "   <property name=\"text\"><string>Form " + name + "</string></property>\n"
          "  </widget></item></layout>\n </widget>\n</ui>\n";
}

// A window with the standard page ids (no licence page) and a component
// "probe" whose forms FormA, FormB and FormC the component script reaches.
struct RequestFixture
{
    RequestFixture()
        : graph(ComponentGraph::Installer, { "A" })
        , component(graph.core->componentByName("A"))
        , gui(std::make_unique<TestGui>(graph.core.get()))
    {
        for (const QByteArray name : { "FormA", "FormB", "FormC" })
            ArchiveTest::writeFile(dir.filePath(QString::fromLatin1(name) + ".ui"), uiForm(name));
        ArchiveTest::writeFile(dir.filePath("script.qs"),
            "function Component() {}\n"
            "Component.prototype.validateForm = function() {"
            " return installer.value('FormValid') === 'yes'; }\n");
        component->setObjectName("probe");
        component->loadUserInterfaces(QDir(dir.path()), { "*.ui" });
        component->evaluateComponentScript(dir.filePath("script.qs"));
        graph.core->componentScriptEngine()->addToGlobalObject(component);
        gui->addPages({ { PackageManagerCore::Introduction, "IntroductionPage" },
            { PackageManagerCore::TargetDirectory, "TargetDirectoryPage" },
            { PackageManagerCore::ComponentSelection, "ComponentSelectionPage" },
            { PackageManagerCore::ReadyForInstallation, "ReadyForInstallationPage" },
            { PackageManagerCore::InstallationFinished, "FinishedPage" } });
    }

    ~RequestFixture()
    {
        // The window first: the component then finds nothing left to take back.
        gui.reset();
    }

    // Runs a component script line; the result as text.
    QString script(const QString &program)
    {
        const QJSValue value = graph.core->componentScriptEngine()->evaluate(program);
        return value.toString();
    }

    bool known(ScriptEngine *engine, const QString &name)
    {
        return engine->evaluate("typeof " + name).toString() != QLatin1String("undefined");
    }

    bool knownToBoth(const QString &name)
    {
        return known(graph.core->controlScriptEngine(), name)
            && known(graph.core->componentScriptEngine(), name);
    }

    bool knownToNone(const QString &name)
    {
        return !known(graph.core->controlScriptEngine(), name)
            && !known(graph.core->componentScriptEngine(), name);
    }

    QWidget *form(const char *name) const { return component->userInterface(QString::fromLatin1(name)); }

    // The names of the widgets a page lays out, in order.
    QStringList laidOut(int id) const
    {
        QStringList names;
        QLayout *layout = gui->page(id)->layout();
        for (int i = 0; layout && i < layout->count(); ++i) {
            if (QWidget *widget = layout->itemAt(i)->widget())
                names.append(widget->objectName());
        }
        return names;
    }

    QTemporaryDir dir;
    ComponentGraph graph;
    Component *component;
    std::unique_ptr<TestGui> gui;
};

QString hex(const QList<int> &ids)
{
    QStringList texts;
    for (int id : ids)
        texts.append(QString::number(id, 16));
    return texts.join(' ');
}

} // namespace

// What component scripts change in the window through the engine.
class tst_WizardPageRequests : public QObject
{
    Q_OBJECT

private slots:
    // Pages before the same page take the ids below it, the latest first; a
    // repeated request moves the page; a removed page leaves the window and
    // the scripts but stays with its component.
    void dynamicPages()
    {
        RequestFixture f;
        QCOMPARE(f.script("installer.addWizardPage(probe, 'FormA', 0x2000)"), QString("true"));
        QCOMPARE(f.script("installer.addWizardPage(probe, 'FormB', 0x2000)"), QString("true"));
        QCOMPARE(hex(f.gui->pageIds()), QString("1000 1ffe 1fff 2000 3000 6000 8000"));
        QCOMPARE(f.gui->page(0x1fff)->objectName(), QString("DynamicFormA"));
        QCOMPARE(f.gui->page(0x1ffe)->objectName(), QString("DynamicFormB"));
        QCOMPARE(f.gui->pageWidgetByObjectName("DynamicFormA"), f.form("FormA"));
        QVERIFY(f.knownToBoth("DynamicFormA"));

        f.gui->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.gui.get()));
        f.gui->next();
        QCOMPARE(f.gui->currentId(), 0x1ffe);
        QVERIFY(f.gui->currentPage()->title().contains("FormB title"));
        saveScreenshot(f.gui.get(), QStringLiteral("requested-page"));

        // Moved, not copied; before a page the window does not hold.
        f.script("installer.addWizardPage(probe, 'FormA', 0x4000)");
        QCOMPARE(hex(f.gui->pageIds()), QString("1000 1ffe 2000 3000 3fff 6000 8000"));
        QCOMPARE(f.form("FormA")->parentWidget(), f.gui->page(0x3fff));

        QPointer<QWizardPage> removed = f.gui->page(0x3fff);
        QCOMPARE(f.script("installer.removeWizardPage(probe, 'FormA')"), QString("true"));
        QCOMPARE(hex(f.gui->pageIds()), QString("1000 1ffe 2000 3000 6000 8000"));
        QVERIFY(removed);
        QVERIFY(f.form("FormA"));
        QVERIFY(f.knownToNone("DynamicFormA"));

        // Out of the wizard, yet not left behind when the window goes.
        f.gui.reset();
        QVERIFY(!removed);
    }

    // Widgets stand at the end of their page, ascending by position, the
    // latest first among equal positions.
    void widgetOrder_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("one widget") << QStringList { "FormA 100" } << QStringList { "FormA" };
        QTest::newRow("50 above 100") << QStringList { "FormA 100", "FormB 50" }
                                      << QStringList { "FormB", "FormA" };
        QTest::newRow("latest first at equal position") << QStringList { "FormA 100", "FormB 100" }
                                                        << QStringList { "FormB", "FormA" };
        QTest::newRow("three") << QStringList { "FormA 100", "FormB 7", "FormC 100" }
                               << QStringList { "FormB", "FormC", "FormA" };
        QTest::newRow("taken away and placed afresh")
            << QStringList { "FormA 100", "FormB 50", "-FormB", "FormB 200" }
            << QStringList { "FormA", "FormB" };
        QTest::newRow("taken away") << QStringList { "FormA 100", "FormB 50", "-FormA" }
                                    << QStringList { "FormB" };
    }

    void widgetOrder()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, order);
        RequestFixture f;
        const int id = PackageManagerCore::ComponentSelection;
        for (const QString &step : steps) {
            if (step.startsWith('-')) {
                QCOMPARE(f.script("installer.removeWizardPageItem(probe, '" + step.mid(1) + "')"),
                    QString("true"));
                QVERIFY(!f.form(qPrintable(step.mid(1)))->parent());
            } else {
                QCOMPARE(f.script("installer.addWizardPageItem(probe, '" + step.section(' ', 0, 0)
                    + "', 0x3000, " + step.section(' ', 1) + ")"), QString("true"));
            }
        }
        QCOMPARE(f.laidOut(id), order);
        auto *page = static_cast<PackageManagerPage *>(f.gui->page(id));
        QStringList mapped;
        for (QWidget *widget : std::as_const(page->m_customWidgets))
            mapped.append(widget->objectName());
        QCOMPARE(mapped, order);
        QVERIFY(f.knownToBoth("ComponentSelectionPage"));
    }

    // A widget for a page the window lacks stays where it was.
    void widgetWithoutPage()
    {
        RequestFixture f;
        f.script("installer.addWizardPageItem(probe, 'FormA', 0x5000)");
        QVERIFY(!f.form("FormA")->parent());
        QVERIFY(f.knownToNone("StartMenuDirectoryPage"));
    }

    // One label per id in the whole window; taken away it can come again.
    void warnings()
    {
        RequestFixture f;
        QCOMPARE(f.script("installer.addWizardPageWarning('Low disk space', 0x3000, 'disk', 10)"),
            QString("true"));
        f.script("installer.addWizardPageItem(probe, 'FormA', 0x3000, 20)");
        auto *label = f.gui->findChild<LabelWithPixmap *>("LabelWithPixmap_disk");
        QVERIFY(label);
        QCOMPARE(label->parentWidget(), f.gui->page(0x3000));
        QCOMPARE(f.laidOut(0x3000), QStringList({ "LabelWithPixmap_disk", "FormA" }));
        QVERIFY(f.knownToBoth("LabelWithPixmap_disk"));

        {
            LogRecorder log("orvo.developer.build");
            f.script("installer.addWizardPageWarning('Again', 0x2000, 'disk')");
            QCOMPARE(log.lines(), QStringList({ "Warning label with id  \"disk\" already added" }));
        }
        QCOMPARE(f.gui->findChildren<LabelWithPixmap *>().size(), 1);
        QVERIFY(f.laidOut(0x2000).isEmpty());
        f.script("installer.addWizardPageWarning('Nowhere', 0x5000, 'lost')");
        QVERIFY(!f.gui->findChild<LabelWithPixmap *>("LabelWithPixmap_lost"));

        QPointer<LabelWithPixmap> gone = label;
        QCOMPARE(f.script("installer.removeWizardPageWarning('disk')"), QString("true"));
        QVERIFY(!f.gui->findChild<LabelWithPixmap *>("LabelWithPixmap_disk"));
        QCOMPARE(f.laidOut(0x3000), QStringList({ "FormA" }));
        QVERIFY(f.knownToNone("LabelWithPixmap_disk"));
        QTRY_VERIFY(!gone);
        f.script("installer.removeWizardPageWarning('disk')");

        f.script("installer.addWizardPageWarning('Low disk space', 0x2000, 'disk')");
        QVERIFY(f.gui->page(0x2000)->findChild<LabelWithPixmap *>("LabelWithPixmap_disk"));
    }

    // A hidden page comes back as the same object at its own id; a page
    // never hidden is not made up.
    void hideAndShow()
    {
        RequestFixture f;
        QWizardPage *target = f.gui->page(0x2000);
        f.script("installer.setDefaultPageVisible(0x2000, false)");
        // Queued: the script call returns first.
        QCOMPARE(f.gui->page(0x2000), target);
        QTRY_VERIFY(!f.gui->page(0x2000));
        f.script("installer.setDefaultPageVisible(0x2000, true)");
        f.script("installer.setDefaultPageVisible(0x5000, true)");
        QTRY_COMPARE(f.gui->page(0x2000), target);
        QCOMPARE(hex(f.gui->pageIds()), QString("1000 2000 3000 6000 8000"));
    }

    // The component's callback decides whether its page lets the user on;
    // without such a page the callback name is still taken.
    void validator()
    {
        RequestFixture f;
        f.script("installer.addWizardPage(probe, 'FormA', 0x3000)");
        f.script("installer.setValidatorForCustomPage(probe, 'FormA', 'validateForm')");
        f.gui->setStartId(0x2fff);
        f.gui->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.gui.get()));
        QCOMPARE(f.gui->currentId(), 0x2fff);
        f.gui->next();
        QCOMPARE(f.gui->currentId(), 0x2fff);
        f.graph.core->setValue("FormValid", "yes");
        f.gui->next();
        QCOMPARE(f.gui->currentId(), 0x3000);

        RequestFixture other;
        other.script("installer.setValidatorForCustomPage(probe, 'FormB', 'validateForm')");
        QVERIFY(!other.component->validatePage());
        other.graph.core->setValue("FormValid", "yes");
        QVERIFY(other.component->validatePage());
        // A script that passes no component changes nothing.
        other.script("installer.setValidatorForCustomPage(null, 'FormB', 'validateForm')");
        QVERIFY(other.component->validatePage());
    }
};

QTEST_MAIN(tst_WizardPageRequests)

#include "tst_wizardpagerequests.moc"
