/*
 * Checks how a Component turns single values, installed package records and update metadata into
 * stored strings, check state, tooltip text and model data. Most tests are table driven: Qt Test
 * calls the slot ending in _data first, then runs its partner once per row, which fetches the
 * columns by name. Tests build their own core before the component that points to it. The switches
 * against forced and default installation are static, so they outlive a core and are reset after
 * each run.
 */
#include "component.h"
#include "errors.h"
#include "localpackagehub.h"
#include "packagemanagercore.h"
#include "update.h"

#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// Stands in the data tables for the three core setters used here, so that a row can name the mode
// its core is put into.
enum Mode { Installer, Updater, PackageManager };

void setMode(PackageManagerCore &core, Mode mode)
{
    switch (mode) {
    case Installer: core.setInstaller(); break;
    case Updater: core.setUpdater(); break;
    case PackageManager: core.setPackageManager(); break;
    }
}

// Wraps bare metadata as an update from a repository of priority 1. The default source is a
// directory that is not meant to exist, for tests that stay with the metadata; a test that needs
// files passes its own URL.
LumoUpdater::Update makeUpdate(const QHash<QString, QVariant> &data,
    const QUrl &source = QUrl::fromLocalFile(QStringLiteral("/nonexistent")))
{
    LumoUpdater::UpdateInfo info;
    info.data = data;
    return LumoUpdater::Update(PackageSource(source, 1), info);
}

} // namespace

// QTest::addColumn and QFETCH need Mode as a metatype. The macro has to stand outside any
// namespace, and the unnamed namespace above still lets it see the type.
Q_DECLARE_METATYPE(Mode)

class tst_Component : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, even a failed one, so a row
    // that turns a switch on cannot change the rows and tests after it.
    void cleanup()
    {
        PackageManagerCore::setNoForceInstallation(false);
        PackageManagerCore::setNoDefaultInstallation(false);
    }

    // A row gives the mode, the two switches and one key with its value, then what a single
    // setValue() must leave behind. The stored text may differ from the value given, and the last
    // two columns are the visible effect on the check box.
    void setValue_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<bool>("noDefault");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<Qt::CheckState>("checkState");

        // setValue() sets TargetDir to /opt/product on the core, so "in @TargetDir@/x" is stored
        // as "in /opt/product/x".
        QTest::newRow("variable replaced") << Installer << false << false << "Description"
            << "in @TargetDir@/x" << "in /opt/product/x" << true << Qt::Unchecked;
        // In an installer the exact text "true" both checks the component and takes away the
        // user's choice. The next three rows change one condition each and lose the lock: letter
        // case, mode, and the switch.
        QTest::newRow("forced exact true locks") << Installer << false << false
            << "ForcedInstallation" << "true" << "true" << false << Qt::Checked;
        QTest::newRow("forced TRUE stored as given") << Installer << false << false
            << "ForcedInstallation" << "TRUE" << "TRUE" << true << Qt::Unchecked;
        QTest::newRow("forced in updater") << Updater << false << false << "ForcedInstallation"
            << "true" << "true" << true << Qt::Unchecked;
        // The switch stops the lock but leaves the stored text alone. Loading from an update
        // differs: there the same switch stores "false".
        QTest::newRow("forced switched off") << Installer << true << false << "ForcedInstallation"
            << "true" << "true" << true << Qt::Unchecked;
        QTest::newRow("checkable TRUE") << Installer << false << false << "Checkable" << "TRUE"
            << "TRUE" << true << Qt::Unchecked;
        QTest::newRow("checkable false") << Installer << false << false << "Checkable" << "false"
            << "false" << false << Qt::Unchecked;
        // The same value that disables the check box in an installer has no such effect in an
        // updater.
        QTest::newRow("checkable false in updater") << Updater << false << false << "Checkable"
            << "false" << "false" << true << Qt::Unchecked;
        // Default by itself does not check the component; it is merely recorded.
        QTest::newRow("default without switch") << Installer << false << false << "Default"
            << "true" << "true" << true << Qt::Unchecked;
        // Here the switch rewrites the value itself: "true" goes in and "false" is stored.
        QTest::newRow("default switched off") << Installer << false << true << "Default"
            << "true" << "false" << true << Qt::Unchecked;
    }

    void setValue()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, noForce);
        QFETCH(bool, noDefault);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        QFETCH(bool, checkable);
        QFETCH(Qt::CheckState, checkState);

        PackageManagerCore::setNoForceInstallation(noForce);
        PackageManagerCore::setNoDefaultInstallation(noDefault);
        PackageManagerCore core;
        setMode(core, mode);
        // Must be set before the component receives its value, since the replacement of
        // @TargetDir@ reads it from the core.
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/product"));

        Component component(&core);
        QSignalSpy spy(&component, &Component::valueChanged);
        component.setValue(key, value);
        QCOMPARE(component.variables().value(key), stored);
        // One change gives one signal, and its second argument carries the stored text, not the
        // text passed in: for "default switched off" that is "false".
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(), stored);
        QCOMPARE(component.isCheckable(), checkable);
        QCOMPARE(component.checkState(), checkState);
    }

    void unchangedValueIsSilent()
    {
        PackageManagerCore core;
        Component component(&core);
        QSignalSpy spy(&component, &Component::valueChanged);
        // A null string for an unknown key changes nothing, so no entry appears and value() still
        // hands back the fallback.
        component.setValue(QStringLiteral("Absent"), QString());
        QVERIFY(!component.variables().contains(QStringLiteral("Absent")));
        QCOMPARE(component.value(QStringLiteral("Absent"), QStringLiteral("fallback")),
            QStringLiteral("fallback"));

        component.setValue(QStringLiteral("Key"), QStringLiteral("v"));
        // Repeating the same value is silent. The count of 1 also proves that the "Absent" call
        // above emitted nothing.
        component.setValue(QStringLiteral("Key"), QStringLiteral("v"));
        QCOMPARE(spy.count(), 1);

        component.setValue(QStringLiteral("Empty"), QStringLiteral("x"));
        // Emptying an existing key keeps the entry, unlike the "Absent" case. A key that is
        // present with an empty value hides the fallback, so value() returns an empty string.
        component.setValue(QStringLiteral("Empty"), QString());
        QCOMPARE(component.value(QStringLiteral("Empty"), QStringLiteral("fallback")), QString());
        // The result tells whether there was an entry to remove, hence true the first time and
        // false the second.
        QVERIFY(component.removeValue(QStringLiteral("Empty")));
        QVERIFY(!component.removeValue(QStringLiteral("Empty")));
    }

    void isDefault_data()
    {
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("virtualValue");
        QTest::addColumn<bool>("expected");

        QTest::newRow("true") << "true" << "false" << true;
        QTest::newRow("TRUE") << "TRUE" << "false" << true;
        QTest::newRow("false") << "false" << "false" << false;
        // The null string leaves Default unset, and an unset Default counts as false.
        QTest::newRow("absent") << QString() << "false" << false;
        // Virtual overrules Default, and both are compared without regard to letter case.
        QTest::newRow("virtual is never default") << "true" << "TRUE" << false;
        // "Script" leaves the decision to a component script; with none loaded the answer is
        // false.
        QTest::newRow("script without script") << "Script" << "false" << false;
    }

    void isDefault()
    {
        QFETCH(QString, defaultValue);
        QFETCH(QString, virtualValue);
        QFETCH(bool, expected);

        PackageManagerCore core;
        Component component(&core);
        component.setValue(QStringLiteral("Default"), defaultValue);
        component.setValue(QStringLiteral("Virtual"), virtualValue);
        QCOMPARE(component.isDefault(), expected);
        // Reading Default gives the computed answer instead of the stored text: "TRUE" reads as
        // "true", "Script" as "false". Even the absent row yields "false" and not the fallback.
        QCOMPARE(component.value(QStringLiteral("Default"), QStringLiteral("ignored")),
            expected ? QStringLiteral("true") : QStringLiteral("false"));
    }

    // Fills a record as the local package database would deliver it and follows each field to the
    // string key or accessor that exposes it. Numbers, flags and lists all become text on the way.
    void loadFromInstalledPackage()
    {
        PackageManagerCore core;
        core.setPackageManager();
        LumoUpdater::LocalPackage package;
        package.name = QStringLiteral("org.product.tools");
        package.title = QStringLiteral("Tools");
        package.description = QStringLiteral("Tool set");
        package.version = QStringLiteral("2.1");
        package.inheritVersionFrom = QStringLiteral("org.product");
        package.dependencies = QStringList { QStringLiteral("a"), QStringLiteral("b:>=1.0") };
        package.autoDependencies = QStringList { QStringLiteral("c") };
        package.lastUpdateDate = QDate(2024, 3, 4);
        package.sortingPriority = -5;
        package.forcedInstallation = true;
        package.uncompressedSize = 1234;
        package.checkable = false;
        package.expandedByDefault = true;
        package.contentSha1 = QStringLiteral("abc");
        package.treeName = { QStringLiteral("org.product.moved"), true };

        Component component(&core);
        component.loadDataFromPackage(package);

        const QHash<QString, QString> values = component.variables();
        QCOMPARE(component.name(), package.name);
        QCOMPARE(component.displayName(), QStringLiteral("Tools"));
        QCOMPARE(values.value(QStringLiteral("InstalledVersion")), QStringLiteral("2.1"));
        // The expected text is built with the same Qt format instead of a literal, so the check
        // does not depend on how Qt spells the date.
        QCOMPARE(values.value(QStringLiteral("LastUpdateDate")),
            QDate(2024, 3, 4).toString(Qt::TextDate));
        // The record above gets no install date, which must show as an empty string and not as
        // some default date.
        QCOMPARE(values.value(QStringLiteral("InstallDate")), QString());
        QCOMPARE(values.value(QStringLiteral("UncompressedSize")), QStringLiteral("1234"));
        // Lists are joined with a comma and a blank, and a version condition such as "b:>=1.0"
        // stays attached to its name. The same text is expected under LocalDependencies.
        QCOMPARE(values.value(QStringLiteral("Dependencies")), QStringLiteral("a, b:>=1.0"));
        QCOMPARE(values.value(QStringLiteral("LocalDependencies")), QStringLiteral("a, b:>=1.0"));
        QCOMPARE(values.value(QStringLiteral("AutoDependOn")), QStringLiteral("c"));
        QCOMPARE(values.value(QStringLiteral("SortingPriority")), QStringLiteral("-5"));
        QCOMPARE(values.value(QStringLiteral("ForcedInstallation")), QStringLiteral("true"));
        QCOMPARE(values.value(QStringLiteral("Checkable")), QStringLiteral("false"));
        // The record leaves this flag unset, yet the key holds the text "false".
        QCOMPARE(values.value(QStringLiteral("Virtual")), QStringLiteral("false"));
        QCOMPARE(values.value(QStringLiteral("ContentSha1")), QStringLiteral("abc"));
        // The tree name is a pair: the first part is the new position, the second tells whether
        // the children move along.
        QCOMPARE(component.treeName(), QStringLiteral("org.product.moved"));
        QVERIFY(component.treeNameMoveChildren());
        QVERIFY(component.isInstalled());
        QVERIFY(component.isInstalled(QStringLiteral("2.1")));
        // Versions are matched as text here: "2.1.0" is not "2.1", although a numeric comparison
        // might treat them alike.
        QVERIFY(!component.isInstalled(QStringLiteral("2.1.0")));
        QVERIFY(component.isExpandedByDefault());
        // The record is installed, forced and not checkable all at once, and the result is a
        // checked box the user cannot change.
        QCOMPARE(component.checkState(), Qt::Checked);
        QVERIFY(!component.isCheckable());
    }

    void loadFromUpdate_data()
    {
        QTest::addColumn<QVariant>("forced");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("locked");

        // An invalid QVariant means that the key is left out of the metadata altogether, see the
        // test for isValid() below.
        QTest::newRow("absent") << QVariant() << false << "false" << false;
        // Loading accepts any letter case and stores "true", and the lock follows. A direct
        // setValue() with "TRUE" keeps the text and does not lock.
        QTest::newRow("TRUE") << QVariant(QStringLiteral("TRUE")) << false << "true" << true;
        QTest::newRow("switched off") << QVariant(QStringLiteral("true")) << true << "false" << false;
    }

    void loadFromUpdate()
    {
        QFETCH(QVariant, forced);
        QFETCH(bool, noForce);
        QFETCH(QString, stored);
        QFETCH(bool, locked);

        PackageManagerCore::setNoForceInstallation(noForce);
        PackageManagerCore core;
        core.setInstaller();
        // As a viewer the component is filled from the metadata alone, which matters because the
        // default source of makeUpdate() has no files to offer.
        core.setPackageViewer();

        QHash<QString, QVariant> data {
            { QStringLiteral("Name"), QStringLiteral("A") },
            { QStringLiteral("DisplayName"), QStringLiteral("Component A") },
            { QStringLiteral("Version"), QStringLiteral("1.0") },
            { QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-02") },
            { QStringLiteral("Dependencies"), QStringLiteral("B, C") },
            { QStringLiteral("DownloadableArchives"), QStringLiteral("data.7z") },
            { QStringLiteral("RequiresAdminRights"), QStringLiteral("true") },
            { QStringLiteral("TreeName"), QVariant::fromValue(qMakePair(QStringLiteral("X.A"), true)) },
        };
        if (forced.isValid())
            data.insert(QStringLiteral("ForcedInstallation"), forced);

        Component component(&core);
        component.loadDataFromPackage(makeUpdate(data));
        const QHash<QString, QString> values = component.variables();
        QCOMPARE(values.value(QStringLiteral("ForcedInstallation")), stored);
        // One column covers two facts: a locked component is checked and not checkable, an
        // unlocked one is the reverse of both.
        QCOMPARE(component.checkState() == Qt::Checked, locked);
        QCOMPARE(component.isCheckable(), !locked);
        QCOMPARE(values.value(QStringLiteral("DownloadableArchives")), QStringLiteral("data.7z"));
        QCOMPARE(values.value(QStringLiteral("RequiresAdminRights")), QStringLiteral("true"));
        // The list text is split at the commas and the blanks go: "B, C" gives B and C.
        QCOMPARE(component.dependencies(), QStringList({ QStringLiteral("B"), QStringLiteral("C") }));
        QCOMPARE(component.data(ComponentModelHelper::ReleaseDateRole).toString(),
            QStringLiteral("2024-01-02"));
        // The display role shows DisplayName, not the Name "A".
        QCOMPARE(component.data(Qt::DisplayRole).toString(), QStringLiteral("Component A"));
        QCOMPARE(component.treeName(), QStringLiteral("X.A"));
        QVERIFY(component.treeNameMoveChildren());
        QVERIFY(!component.isInstalled());
        // A package viewer stops before the metadata files.
        QVERIFY(component.localTempPath().isEmpty());
    }

    // Rows hold metadata whose names lead out of the component's own directory. With the source
    // repo/A/sub, component A lives in repo/A/sub/A, so "../../secret.txt" would end at
    // repo/A/secret.txt.
    void remoteLoaderRefusesEscapingNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("entry");

        QVariantMap license { { QStringLiteral("file"), QStringLiteral("../../secret.txt") } };
        QTest::newRow("licence file") << "A" << "Licenses"
            << QVariant(QVariantHash { { QStringLiteral("L"), license } });
        // The first row already holds its own copy of the map, so the change reaches just the
        // second. There the file name is plain and the component name ".." does the climbing, from
        // repo/A/sub to repo/A/license.txt.
        license.insert(QStringLiteral("file"), QStringLiteral("license.txt"));
        QTest::newRow("component name") << ".." << "Licenses"
            << QVariant(QVariantHash { { QStringLiteral("L"), license } });
    }

    void remoteLoaderRefusesEscapingNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QVariant, entry);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both files exist where the escaping names would lead.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("repo/A/sub/A")));
        // Since both targets can be opened, the error expected below cannot come from a missing
        // file.
        QFile secret(dir.filePath(QStringLiteral("repo/A/secret.txt")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("secret");
        secret.close();
        QFile license(dir.filePath(QStringLiteral("repo/A/license.txt")));
        QVERIFY(license.open(QIODevice::WriteOnly));
        license.close();

        // No package viewer is set this time, so loading goes on to the licence files.
        PackageManagerCore core;
        core.setInstaller();
        Component component(&core);
        const QHash<QString, QVariant> data { { QStringLiteral("Name"), name },
            { QStringLiteral("Version"), QStringLiteral("1.0") }, { key, entry } };
        // Only Tessel::Error sets the flag. Another exception type leaves the function and fails
        // the test in Qt Test itself.
        bool thrown = false;
        try {
            component.loadDataFromPackage(makeUpdate(data,
                QUrl::fromLocalFile(dir.filePath(QStringLiteral("repo/A/sub")))));
        } catch (const Tessel::Error &) {
            thrown = true;
        }
        QVERIFY(thrown);
        // The refusal must come before any licence text is kept.
        QVERIFY(component.licenses().isEmpty());
    }

    void tooltip_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("updateText");
        QTest::addColumn<QString>("expected");

        QTest::newRow("framed") << Installer << "Plain" << QString()
            << "<html><body>Plain</body></html>";
        // An empty update text counts as none, so the updater shows the same framed text as the
        // installer.
        QTest::newRow("updater with empty update text") << Updater << "Plain" << QString()
            << "<html><body>Plain</body></html>";
        // With update text in an updater the two parts are joined by line breaks and come without
        // the html frame. The next row shows that other modes ignore the text.
        QTest::newRow("updater with update text") << Updater << "Plain" << "Fixes"
            << "Plain<br><br>Update Info: Fixes";
        QTest::newRow("update text outside updater") << PackageManager << "Plain" << "Fixes"
            << "<html><body>Plain</body></html>";
        // Markup in a description is shown as text, so the characters are escaped before the frame
        // is put around them.
        QTest::newRow("markup escaped") << Installer << "<b>x</b> & <script>" << QString()
            << "<html><body>&lt;b&gt;x&lt;/b&gt; &amp; &lt;script&gt;</body></html>";
        // The ampersand is escaped in both the attribute and the visible text, so "b=1&c=2"
        // appears twice as "b=1&amp;c=2".
        QTest::newRow("https link") << Installer
            << "See {external-link}='https://example.org/a?b=1&c=2' now" << QString()
            << "<html><body>See <a href=\"https://example.org/a?b=1&amp;c=2\">"
               "https://example.org/a?b=1&amp;c=2</a> now</body></html>";
        // Each address ends at its own closing quote, so two links do not run together. The scheme
        // is matched in any letter case but written out as given.
        QTest::newRow("two links") << Installer
            << "{external-link}='http://a.example' {external-link}='HTTPS://b.example'" << QString()
            << "<html><body><a href=\"http://a.example\">http://a.example</a> "
               "<a href=\"HTTPS://b.example\">HTTPS://b.example</a></body></html>";
        // The marker and its quotes are dropped, while the address remains as plain text because
        // only http and https become links here.
        QTest::newRow("other scheme stays text") << Installer
            << "{external-link}='javascript:alert(1)'" << QString()
            << "<html><body>javascript:alert(1)</body></html>";
        // The address runs up to the closing single quote, double quotes included. These become
        // &quot;, which keeps the whole text inside href.
        QTest::newRow("quote cannot leave the attribute") << Installer
            << "{external-link}='https://x.example/\" onmouseover=\"f()'" << QString()
            << "<html><body><a href=\"https://x.example/&quot; onmouseover=&quot;f()\">"
               "https://x.example/&quot; onmouseover=&quot;f()</a></body></html>";
    }

    void tooltip()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, description);
        QFETCH(QString, updateText);
        QFETCH(QString, expected);

        PackageManagerCore core;
        setMode(core, mode);
        Component component(&core);
        component.setValue(QStringLiteral("Description"), description);
        // A null update text creates no entry, as unchangedValueIsSilent() shows for other keys.
        component.setValue(QStringLiteral("UpdateText"), updateText);
        QCOMPARE(component.data(Qt::ToolTipRole).toString(), expected);
    }

    void modelRoles()
    {
        PackageManagerCore core;
        QFont font;
        font.setItalic(true);
        PackageManagerCore::setVirtualComponentsFont(font);
        Component component(&core);
        component.setValue(QStringLiteral("DisplayVersion"), QStringLiteral("1.0"));
        component.setValue(QStringLiteral("RemoteDisplayVersion"), QStringLiteral("2.0"));
        component.setValue(QStringLiteral("ExpandedByDefault"), QStringLiteral("TRUE"));
        QCOMPARE(component.data(ComponentModelHelper::InstalledVersionRole).toString(),
            QStringLiteral("1.0"));
        QCOMPARE(component.data(ComponentModelHelper::NewVersionRole).toString(),
            QStringLiteral("2.0"));
        QVERIFY(component.isExpandedByDefault());
        // The stored text is "TRUE", but the role must deliver a real bool for the model.
        QCOMPARE(component.data(ComponentModelHelper::ExpandedByDefaultRole), QVariant(true));

        // Created after the other values are set, so it counts changes of Virtual alone.
        QSignalSpy virtualSpy(&component, &Component::virtualStateChanged);
        component.setValue(QStringLiteral("Virtual"), QStringLiteral("True"));
        QVERIFY(component.isVirtual());
        QCOMPARE(virtualSpy.count(), 1);
        // Italic serves as the mark of the font set above; it must appear while the component is
        // virtual and go once it is not.
        QVERIFY(component.data(Qt::FontRole).value<QFont>().italic());
        component.setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        QVERIFY(!component.data(Qt::FontRole).value<QFont>().italic());
    }
};

// QFont needs a GUI application, so the main function is not the guiless one. The moc include is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_Component)

#include "tst_component.moc"
