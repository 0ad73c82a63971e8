/*
 * Checks how a component's state follows from its stored values, its installed and checked flags
 * and the mode of the core it belongs to. Qt Test runs each slot on its own, and a slot whose name
 * ends in _data supplies the rows for the slot it is named after. The tests build a fresh core,
 * set the mode, then fill in components and compare. Components on the stack are declared after
 * their core, so they are destroyed before it. Where components have to be found through the core,
 * makeRoot() hands it heap objects instead. The last test covers the bookkeeping of CalculatorBase
 * through a subclass that resolves nothing by itself.
 */
#include "calculatorbase.h"
#include "component.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// The name is set before the component joins the core, so it is never registered nameless. The
// pointer is returned for setting further values; the tests here do not delete it.
Component *makeRoot(PackageManagerCore *core, const QString &name)
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    core->appendRootComponent(component);
    return component;
}

// Smallest concrete calculator: it takes the given components in the given order and walks no
// dependencies, so the results show the base class's bookkeeping alone.
class ListCalculator : public CalculatorBase
{
public:
    using CalculatorBase::CalculatorBase;
    bool solve(const QList<Component *> &components) override
    {
        // The result of solveComponent() can be dropped because it is always true here. There is
        // no check for duplicates: a component passed twice would be listed twice, while its name
        // stays once in the set.
        for (Component *component : components)
            solveComponent(component, QString());
        return true;
    }
    QString resolutionText(Component *) const override { return QString(); }

protected:
    bool solveComponent(Component *component, const QString &) override
    {
        // Both containers have to be filled together. The list keeps the order of resolution, the
        // set answers questions by name.
        m_resolvedComponents.append(component);
        m_resolvedComponentNames.insert(component->name());
        return true;
    }
};

} // namespace

class tst_ComponentStates : public QObject
{
    Q_OBJECT

private slots:
    // Covers how comma-separated values are split when read and joined when entries are added.
    void dependencyLists()
    {
        PackageManagerCore core;
        Component component(&core);
        // A blank after a comma belongs to the separator and empty entries are dropped, so "a,
        // b,c,,d" gives four names, not five.
        component.setValue(QStringLiteral("Dependencies"), QStringLiteral("a, b,c,,d"));
        QCOMPARE(component.dependencies(), QStringList({ "a", "b", "c", "d" }));
        // A blank before the comma is kept. The entry is then "a ", which does not equal the name
        // "a".
        component.setValue(QStringLiteral("Dependencies"), QStringLiteral("a ,b"));
        QCOMPARE(component.dependencies(), QStringList({ "a ", "b" }));

        Component other(&core);
        // The first entry is written without a separator, later ones are joined with ", ". A
        // version condition such as ":>=1.0" stays part of its entry.
        other.addDependency(QStringLiteral("x"));
        QCOMPARE(other.value(QStringLiteral("Dependencies")), QStringLiteral("x"));
        other.addDependency(QStringLiteral("y:>=1.0"));
        QCOMPARE(other.value(QStringLiteral("Dependencies")), QStringLiteral("x, y:>=1.0"));
        other.addAutoDependOn(QStringLiteral("p"));
        other.addAutoDependOn(QStringLiteral("q"));
        QCOMPARE(other.autoDependencies(), QStringList({ "p", "q" }));
        // A missing value gives an empty list, not a list with one empty string.
        QVERIFY(Component(&core).autoDependencies().isEmpty());
    }

    // A component has two dependency lists, one for the offered version and one for the installed
    // version. Which one counts depends on whether it is installed and what is requested for it.
    void currentDependencies()
    {
        PackageManagerCore core;
        core.setPackageManager();
        Component component(&core);
        component.setValue(QStringLiteral("Dependencies"), QStringLiteral("new"));
        component.setValue(QStringLiteral("LocalDependencies"), QStringLiteral("old"));
        QCOMPARE(component.currentDependencies(), QStringList({ "new" }));
        // Installed, checked and with an update on offer means that the new version will be put in
        // place, so its list counts.
        component.setInstalled();
        component.setUpdateAvailable(true);
        component.setCheckState(Qt::Checked);
        QCOMPARE(component.currentDependencies(), QStringList({ "new" }));
        // Unchecking withdraws the update, and what remains relevant is the version on disk with
        // its "LocalDependencies".
        component.setCheckState(Qt::Unchecked);
        QCOMPARE(component.currentDependencies(), QStringList({ "old" }));
    }

    // The expected letters must stand in the order in which predicates() appends them, I U P C A
    // S, because the strings are compared as a whole.
    void predicates_data()
    {
        QTest::addColumn<int>("mode"); // 0 installer, 1 updater, 2 package manager
        QTest::addColumn<bool>("installed");
        QTest::addColumn<Qt::CheckState>("check");
        QTest::addColumn<bool>("updateAvailable");
        QTest::addColumn<bool>("unstable");
        QTest::addColumn<QString>("expected");
        // Letters, each set when true: I installationRequested, U uninstallationRequested,
        // P updateRequested, C componentChangeRequested, A isUpdateAvailable,
        // S isSelectedForInstallation.

        QTest::newRow("installer, new, checked") << 0 << false << Qt::Checked << false << false << "ICS";
        QTest::newRow("installer, new, unchecked") << 0 << false << Qt::Unchecked << false << false << "I";
        // A partial check counts like a full one: the letters equal those of the checked row.
        QTest::newRow("installer, partial") << 0 << false << Qt::PartiallyChecked << false << false << "ICS";
        // In the package manager, clearing the check of an installed component asks for its
        // removal, which also counts as a change.
        QTest::newRow("manager, installed, unchecked") << 2 << true << Qt::Unchecked << false << false << "IUC";
        QTest::newRow("manager, installed, checked") << 2 << true << Qt::Checked << false << false << "I";
        // In the updater the same cleared check just declines the update: A stays, but neither U
        // nor C appears.
        QTest::newRow("updater, installed, unchecked") << 1 << true << Qt::Unchecked << true << false << "IA";
        QTest::newRow("updater, update checked") << 1 << true << Qt::Checked << true << false << "IPCA";
        // The unstable flag hides the update. A disappears, and P and C go with it, although the
        // component is still checked.
        QTest::newRow("updater, update unstable") << 1 << true << Qt::Checked << true << true << "I";
        QTest::newRow("manager, update checked") << 2 << true << Qt::Checked << true << false << "IPCA";
    }

    // Collects the six predicates in one string, so a failing row shows the whole combination at
    // once.
    void predicates()
    {
        QFETCH(int, mode);
        QFETCH(bool, installed);
        QFETCH(Qt::CheckState, check);
        QFETCH(bool, updateAvailable);
        QFETCH(bool, unstable);
        QFETCH(QString, expected);

        PackageManagerCore core;
        // The mode is set first, so the component is created and changed under it.
        if (mode == 0)
            core.setInstaller();
        else if (mode == 1)
            core.setUpdater();
        else
            core.setPackageManager();
        Component component(&core);
        if (installed)
            component.setInstalled();
        component.setCheckState(check);
        component.setUpdateAvailable(updateAvailable);
        // The value is written directly because markComponentUnstable() would also clear the check
        // in updater mode, and the row needs it checked.
        if (unstable)
            component.setValue(QStringLiteral("Unstable"), QStringLiteral("true"));

        QString got;
        if (component.installationRequested())
            got += QLatin1Char('I');
        if (component.uninstallationRequested())
            got += QLatin1Char('U');
        if (component.updateRequested())
            got += QLatin1Char('P');
        if (component.componentChangeRequested())
            got += QLatin1Char('C');
        if (component.isUpdateAvailable())
            got += QLatin1Char('A');
        if (component.isSelectedForInstallation())
            got += QLatin1Char('S');
        QCOMPARE(got, expected);
        // isUninstalled() follows the installed flag alone, whatever the check state or update
        // flag of the row.
        QCOMPARE(component.isUninstalled(), !installed);

        component.setInstallAction(ComponentModelHelper::KeepUninstalled);
        QVERIFY(!component.installationRequested());
    }

    // The flags are read by different rules. "ForcedInstallation" and "Essential" accept "true" in
    // other letter cases, "Unstable" needs exactly "true", and "ForcedUpdate" needs an installed
    // component besides.
    void flags_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("expected");

        QTest::newRow("forced TRUE") << "ForcedInstallation" << "TRUE" << false << true;
        // Other words for yes are not understood; the text has to be "true" apart from its case.
        QTest::newRow("forced yes") << "ForcedInstallation" << "yes" << false << false;
        QTest::newRow("essential True") << "Essential" << "True" << false << true;
        QTest::newRow("unstable TRUE") << "Unstable" << "TRUE" << false << false;
        QTest::newRow("unstable true") << "Unstable" << "true" << false << true;
        QTest::newRow("forced update, not installed") << "ForcedUpdate" << "true" << false << false;
        QTest::newRow("forced update, installed") << "ForcedUpdate" << "TRUE" << true << true;
    }

    void flags()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, installed);
        QFETCH(bool, expected);

        PackageManagerCore core;
        core.setUpdater(); // no locking through ForcedInstallation
        Component component(&core);
        if (installed)
            component.setInstalled();
        component.setValue(key, value);
        // The last branch takes whatever key is left, so a row with a new key needs a branch of
        // its own or it will be tested against isForcedUpdate().
        bool got = false;
        if (key == QLatin1String("ForcedInstallation"))
            got = component.forcedInstallation();
        else if (key == QLatin1String("Essential"))
            got = component.isEssential();
        else if (key == QLatin1String("Unstable"))
            got = component.isUnstable();
        else
            got = component.isForcedUpdate();
        QCOMPARE(got, expected);
    }

    // The rows rest on the setup in isAutoDependOn(): "a" is recorded as installed, "e" is
    // essential and "f" is an installed forced update. There is no component "c".
    void isAutoDependOn_data()
    {
        QTest::addColumn<bool>("essentialMode");
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<bool>("expected");

        QTest::newRow("none") << false << QString() << QStringList { "a" } << false;
        // Outside essential mode an entry is met by being installed or by being in the list. Here
        // "a" is met the first way and "b" the second.
        QTest::newRow("installed and requested") << false << "a, b" << QStringList { "b" } << true;
        QTest::newRow("one missing") << false << "a, c" << QStringList { "b" } << false;
        // Entries are compared as plain names, so "b:1.0" does not match "b" in the list.
        QTest::newRow("version never matches") << false << "b:1.0" << QStringList { "b" } << false;
        // In essential mode being installed is not enough: "a" is missing from the list, so the
        // result is false.
        QTest::newRow("essential needs all requested") << true << "a, b" << QStringList { "b" } << false;
        // Even with both entries in the list, at least one of them must be essential or a forced
        // update.
        QTest::newRow("essential, none essential") << true << "a, b" << QStringList { "a", "b" } << false;
        QTest::newRow("essential, one essential") << true << "a, e" << QStringList { "a", "e" } << true;
        QTest::newRow("essential, forced update") << true << "f, a" << QStringList { "a", "f" } << true;
    }

    void isAutoDependOn()
    {
        QFETCH(bool, essentialMode);
        QFETCH(QString, autoDependOn);
        QFETCH(QStringList, toInstall);
        QFETCH(bool, expected);

        // The directory is declared before the core, so it outlives the core and the package hub
        // that keeps its file there.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PackageManagerCore core;
        core.setPackageManager();
        LumoUpdater::LocalPackageHub &hub
            = PackageManagerCorePrivate::get(&core)->localPackageHub();
        hub.setFileName(dir.filePath(QStringLiteral("components.xml")));
        // This hub entry is what makes "a" installed. The component "a" created below is not
        // marked so, which shows that the hub is consulted.
        hub.addPackage(QStringLiteral("a"),
            QStringLiteral("1.0"), QString(), { QString(), false }, QString(), 0, {}, {}, false,
            false, 0, QString(), true, false, QString());
        core.setFoundEssentialUpdate(essentialMode);
        for (const char *name : { "a", "b" })
            makeRoot(&core, QLatin1String(name));
        makeRoot(&core, QStringLiteral("e"))->setValue(QStringLiteral("Essential"),
            QStringLiteral("TRUE"));
        Component *forced = makeRoot(&core, QStringLiteral("f"));
        // Without the installed flag "ForcedUpdate" would have no effect.
        forced->setInstalled();
        forced->setValue(QStringLiteral("ForcedUpdate"), QStringLiteral("true"));

        Component *component = makeRoot(&core, QStringLiteral("auto"));
        component->setValue(QStringLiteral("AutoDependOn"), autoDependOn);
        QCOMPARE(component->isAutoDependOn(QSet<QString>(toInstall.cbegin(), toInstall.cend())),
            expected);
    }

    // setValue() also maintains two reverse lookups in the core's private object, from a
    // dependency's name to the names of the components that declare it. The component is not
    // appended to the core, so setting values is enough.
    void autoDependencyIndex()
    {
        PackageManagerCore core;
        Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
        component.setValue(QStringLiteral("AutoDependOn"), QStringLiteral("a, b"));
        // Replacing "a, b" by "b,x" must take "c" out from under "a", add it under "x" and keep it
        // once, not twice, under "b".
        component.setValue(QStringLiteral("AutoDependOn"), QStringLiteral("b,x"));
        component.setValue(QStringLiteral("LocalDependencies"), QStringLiteral("l1, l2"));
        const PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QVERIFY(!d->autoDependencyComponentHash().contains(QStringLiteral("a")));
        QCOMPARE(d->autoDependencyComponentHash().value(QStringLiteral("b")), QStringList { "c" });
        QCOMPARE(d->autoDependencyComponentHash().value(QStringLiteral("x")), QStringList { "c" });
        QCOMPARE(d->localDependencyComponentHash().value(QStringLiteral("l2")),
            QStringList { "c" });
    }

    // A page without a validator passes. A callback name that no script provides makes validation
    // fail instead of being ignored.
    void validatePageWithoutCallback()
    {
        PackageManagerCore core;
        Component component(&core);
        QVERIFY(component.validatePage());
        component.setValidatorCallbackName(QStringLiteral("missing"));
        QVERIFY(!component.validatePage());
    }

    void debugPrint()
    {
        PackageManagerCore core;
        core.setPackageManager();
        Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
        component.setInstalled();
        QString text;
        // The temporary stream ends with this statement, so the text is complete before it is
        // checked. Tabs and blanks in the expected pieces are part of the format.
        QDebug(&text) << &component;
        QVERIFY2(text.startsWith(QStringLiteral("component:  \"c\" \n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\tisInstalled: \t true \n")), qPrintable(text));
        // True because the component is installed and unchecked in package manager mode, as in the
        // matching row of predicates_data().
        QVERIFY2(text.contains(QStringLiteral("\tuninstallationRequested: \t true \n")),
            qPrintable(text));
    }

    void calculatorResolutions()
    {
        PackageManagerCore core;
        Component a(&core);
        a.setValue(QStringLiteral("Name"), QStringLiteral("a"));
        // A second object with the same name shows that resolutions are kept by name, not by
        // pointer.
        Component sameName(&core);
        sameName.setValue(QStringLiteral("Name"), QStringLiteral("a"));
        Component b(&core);
        b.setValue(QStringLiteral("Name"), QStringLiteral("b"));

        ListCalculator calculator(&core);
        // For a component without a recorded resolution the answer is Selected with an empty
        // reference, so Selected alone does not prove that it was recorded.
        QCOMPARE(calculator.resolutionType(&a), CalculatorBase::Selected);
        QCOMPARE(calculator.referencedComponent(&a), QString());
        calculator.insertResolution(&a, CalculatorBase::Dependent, QStringLiteral("x"));
        // The first entry for a name wins. This call changes nothing, and both objects go on
        // reporting Dependent and "x".
        calculator.insertResolution(&sameName, CalculatorBase::Automatic, QStringLiteral("y"));
        QCOMPARE(calculator.resolutionType(&a), CalculatorBase::Dependent);
        QCOMPARE(calculator.referencedComponent(&sameName), QStringLiteral("x"));
        // Recording a resolution does not resolve the component; the two result containers are
        // filled by solving.
        QVERIFY(calculator.resolvedComponents().isEmpty());
        QVERIFY(calculator.resolvedComponentNames().isEmpty());

        QVERIFY(calculator.solve({ &b, &a }));
        QCOMPARE(calculator.resolvedComponents(), QList<Component *>({ &b, &a }));
        QCOMPARE(calculator.resolvedComponentNames(), QSet<QString>({ "a", "b" }));
        QVERIFY(calculator.error().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated .moc file has to be
// included after it.
QTEST_MAIN(tst_ComponentStates)

#include "tst_componentstates.moc"
