/*
 * Wraps a plain widget in a wizard page and checks that page, form and scripts agree on its state.
 * FormWizard places the form's page between an introduction and a finished page. The tests then
 * change the complete, final and commit states from the page, the form or a script engine, and
 * read them back from the other sides. A last case gives the form a name that is itself script
 * code and checks that it is not run.
 */
#include "dynamicinstallerpage.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "scriptengine.h"

#include "componentgraph.h"
#include "screenshot.h"
#include "wizardfixture.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Tessel;

namespace {

// A component's form as a form loader makes it: a named widget with a title.
QWidget *makeForm(const QString &name, const QString &title)
{
    // The form is made without a parent, so the caller has to pass it on. DynamicInstallerPage
    // becomes its parent, as newPage() checks.
    auto *form = new QWidget;
    form->setObjectName(name);
    form->setWindowTitle(title);
    auto *layout = new QVBoxLayout(form);
    auto *label = new QLabel(QStringLiteral("Licence key:"), form);
    label->setObjectName(QStringLiteral("KeyLabel"));
    layout->addWidget(label);
    auto *edit = new QLineEdit(form);
    edit->setObjectName(QStringLiteral("KeyLineEdit"));
    layout->addWidget(edit);
    layout->addStretch();
    return form;
}

// Introduction, the form's page, finished.
struct FormWizard
{
    // The form is made first because the page takes its name and title from it.
    FormWizard()
        : graph(ComponentGraph::Installer, {})
        , gui(graph.core.get())
    {
        gui.addPages({ { PackageManagerCore::Introduction, "IntroductionPage" },
            { PackageManagerCore::InstallationFinished, "FinishedPage" } });
        form = makeForm(QStringLiteral("KeyForm"), QStringLiteral("Product Key"));
        page = new DynamicInstallerPage(form, graph.core.get());
        // A wizard visits its pages in ascending id order, so one less than the finished page's id
        // puts the form directly before it and gives it a Next button.
        gui.setPage(PackageManagerCore::InstallationFinished - 1, page);
    }

    // Declared before gui, which uses its core, so the window is destroyed while the core still
    // exists. The two pointers below own nothing: the form belongs to the page and the page to the
    // wizard.
    ComponentGraph graph;
    TestGui gui;
    QWidget *form;
    DynamicInstallerPage *page;
};

} // namespace

class tst_DynamicInstallerPage : public QObject
{
    Q_OBJECT

private slots:
    // Complete, neither final nor commit, titled by the form, which fills the page.
    void newPage()
    {
        FormWizard wizard;
        DynamicInstallerPage *page = wizard.page;
        QCOMPARE(page->objectName(), QString("DynamicKeyForm"));
        QCOMPARE(page->widget(), wizard.form);
        QVERIFY(page->isComplete());
        QVERIFY(!page->isFinal());
        QVERIFY(!page->isCommit());
        // The form carries the page's states as properties. Comparing with a QVariant also proves
        // they were set: a property that was never set gives an invalid QVariant, which is not
        // equal to false.
        QCOMPARE(wizard.form->property("complete"), QVariant(true));
        QCOMPARE(wizard.form->property("final"), QVariant(false));
        QCOMPARE(wizard.form->property("commit"), QVariant(false));
        // The title is wrapped in markup, and the brackets on both sides make sure the whole text
        // is matched. "Product Key Required" would not pass for "Product Key" here.
        QVERIFY2(page->title().contains(">Product Key<"), qPrintable(page->title()));
        QVERIFY(page->pixmap(QWizard::WatermarkPixmap).isNull());
        QCOMPARE(wizard.form->parentWidget(), page);
        QCOMPARE(page->layout()->contentsMargins(), QMargins());
        QCOMPARE(page->layout()->count(), 1);

        // A title changed after the page was made must still reach it, so it cannot just be copied
        // once.
        wizard.form->setWindowTitle("Product Key Required");
        QVERIFY2(page->title().contains(">Product Key Required<"), qPrintable(page->title()));

        // Both engines know the page and the form by name.
        for (ScriptEngine *engine : { wizard.graph.core->controlScriptEngine(),
                 wizard.graph.core->componentScriptEngine() }) {
            QCOMPARE(engine->evaluate("DynamicKeyForm.objectName").toString(), QString("DynamicKeyForm"));
            QCOMPARE(engine->evaluate("KeyForm.objectName").toString(), QString("KeyForm"));
        }

        wizard.gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard.gui));
        wizard.gui.next();
        QCOMPARE(wizard.gui.currentPage(), page);
        saveScreenshot(&wizard.gui, QStringLiteral("dynamic-page"));
    }

    // The three states, set on the page, on the form's script object or on the
    // form itself, take effect at once.
    // Set on the form's script object, on the page or on the form itself,
    // the completeness takes effect at once.
    void complete_data()
    {
        QTest::addColumn<bool>("controlEngine");
        QTest::addColumn<QString>("target");
        QTest::newRow("form's object, control script") << true << "KeyForm";
        QTest::newRow("form's object, component script") << false << "KeyForm";
        QTest::newRow("page, component script") << false << "DynamicKeyForm";
        // An empty target stands for the widget itself: the property is then set from C++ without
        // any script.
        QTest::newRow("the form itself") << false << QString();
    }

    void complete()
    {
        QFETCH(bool, controlEngine);
        QFETCH(QString, target);
        FormWizard wizard;
        ScriptEngine *engine = controlEngine ? wizard.graph.core->controlScriptEngine()
                                             : wizard.graph.core->componentScriptEngine();
        // Sets the state by the way the row asks for, for example by evaluating "KeyForm.complete
        // = false". A failed check inside the lambda is recorded but leaves only the lambda, not
        // the test.
        const auto setComplete = [&](bool value) {
            if (target.isEmpty()) {
                wizard.form->setProperty("complete", value);
                return;
            }
            const QJSValue result = engine->evaluate(
                target + ".complete = " + (value ? "true" : "false"));
            QVERIFY2(!result.isError(), qPrintable(result.toString()));
        };
        wizard.gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard.gui));
        wizard.gui.next();
        QAbstractButton *next = wizard.gui.button(QWizard::NextButton);
        QVERIFY(next->isEnabled());
        // Attached after the page has been entered, so the counts below include only changes made
        // by this test.
        QSignalSpy changed(wizard.page, &QWizardPage::completeChanged);

        setComplete(false);
        QCOMPARE(wizard.form->property("complete"), QVariant(false));
        QVERIFY(!wizard.page->isComplete());
        QVERIFY(!next->isEnabled());
        // One signal for one change: passing the value between form and page must not announce it
        // a second time.
        QCOMPARE(changed.count(), 1);
        // Without a target there is no script name to read the value back from.
        if (!target.isEmpty()) {
            QCOMPARE(engine->evaluate(target + ".complete").toBool(), false);
            // The same value again changes nothing and says nothing.
            setComplete(false);
            QCOMPARE(changed.count(), 1);
        }

        setComplete(true);
        QVERIFY(wizard.page->isComplete());
        QVERIFY(next->isEnabled());
    }

    void finalAndCommit_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("final");
        QTest::addColumn<bool>("commit");
        QTest::newRow("final on the page") << "DynamicKeyForm.final = true" << true << false;
        QTest::newRow("final on the form's object") << "KeyForm.final = true" << true << false;
        QTest::newRow("commit on the page") << "DynamicKeyForm.commit = true" << false << true;
        QTest::newRow("commit on the form's object") << "KeyForm.commit = true" << false << true;
        // The statements run in order and switch between the form and the page, which shows that
        // both reach the same state and that clearing final leaves commit alone.
        QTest::newRow("both, then final off")
            << "KeyForm.final = true; KeyForm.commit = true; DynamicKeyForm.final = false" << false << true;
    }

    void finalAndCommit()
    {
        QFETCH(QString, program);
        // "final" is special to C++ only in certain declarations, so it can name a variable here.
        QFETCH(bool, final);
        QFETCH(bool, commit);
        FormWizard wizard;
        const QJSValue result = wizard.graph.core->componentScriptEngine()->evaluate(program);
        // Catches a script error at once, before it could show up as a puzzling mismatch in the
        // states below.
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(wizard.page->isFinalPage(), final);
        QCOMPARE(wizard.page->isCommitPage(), commit);
        QCOMPARE(wizard.form->property("final").toBool(), final);
        QCOMPARE(wizard.form->property("commit").toBool(), commit);

        // The form's own property, bypassing the page, has the same effect.
        wizard.form->setProperty("commit", !commit);
        QCOMPARE(wizard.page->isCommitPage(), !commit);
    }

    // The form's name goes into script text only when it is a plain name.
    void formNameIsNoScript()
    {
        ComponentGraph graph(ComponentGraph::Installer, {});
        ScriptEngine *engine = graph.core->componentScriptEngine();
        // Run as script, this name would create a global variable called planted. It is a complete
        // expression, so it would take effect wherever the name was evaluated unchecked.
        QWidget *form = makeForm("(planted = 1)", "Odd");
        DynamicInstallerPage page(form, graph.core.get());
        // typeof gives "undefined" for an unknown name instead of raising an error, so it can
        // safely ask whether the variable exists.
        QCOMPARE(engine->evaluate("typeof planted").toString(), QString("undefined"));
        QCOMPARE(graph.core->controlScriptEngine()->evaluate("typeof planted").toString(),
            QString("undefined"));
        // The page's own properties still work.
        page.setProperty("complete", false);
        QVERIFY(!page.isComplete());
    }
};

QTEST_MAIN(tst_DynamicInstallerPage)

#include "tst_dynamicinstallerpage.moc"
