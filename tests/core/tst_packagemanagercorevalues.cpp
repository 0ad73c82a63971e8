/*
 * Checks how the installer engine stores and reads plain values, and which settings belong to the
 * process instead of one engine. Most cases build a PackageManagerCore of their own, change it
 * through setters and read the result back through getters, a signal spy or the private object.
 * The font and the switches are static: the font returns to its default when an engine ends,
 * whereas the switches stay set.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "secretvariables.h"

#include <QtGui/QFont>
#include <QtTest/QtTest>

#include <memory>

using namespace Tessel;

class tst_PackageManagerCoreValues : public QObject
{
    Q_OBJECT

private slots:
    void setValueReplacesVariables()
    {
        PackageManagerCore core;
        core.setValue("TargetDir", "/opt/app");
        QSignalSpy changed(&core, &PackageManagerCore::valueChanged);

        // The stored value is the expanded one: @TargetDir@ becomes /opt/app. Setting the expanded
        // text again below finds it already stored and emits nothing, so the count stays at 1.
        core.setOfflineBinaryName("@TargetDir@/offline");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), QVariantList({ "OfflineBinaryName", "/opt/app/offline" }));
        core.setValue("OfflineBinaryName", "/opt/app/offline");
        QCOMPARE(changed.count(), 1);

        // An unknown key gives an empty string, while the list form hands back the caller's
        // default.
        QCOMPARE(core.value("Unknown"), QString());
        QCOMPARE(core.values("Unknown", { "a", "b" }), QStringList({ "a", "b" }));
    }

    // The engine's raw setter stores what a program printed: an at sign in it is
    // no variable reference.
    void rawValue()
    {
        PackageManagerCore core;
        core.setValue("TargetDir", "/opt/app");
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QSignalSpy changed(&core, &PackageManagerCore::valueChanged);

        // The result tells whether anything changed: the second call finds the same text and
        // returns false. Had the text been expanded, it would read user/opt/apphost.
        QVERIFY(d->setRawValue("Output", "user@TargetDir@host"));
        QVERIFY(!d->setRawValue("Output", "user@TargetDir@host"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), QVariantList({ "Output", "user@TargetDir@host" }));
        QCOMPARE(core.value("Output"), QStringLiteral("user@TargetDir@host"));
    }

    void virtualComponentsFont()
    {
        QCOMPARE(PackageManagerCore::virtualComponentsFont(), QFont());
        QFont italic;
        italic.setItalic(true);
        PackageManagerCore::setVirtualComponentsFont(italic);
        {
            // Destroying this engine is what brings the default font back. Building it must not,
            // since the font was set before.
            PackageManagerCore core;
            QCOMPARE(PackageManagerCore::virtualComponentsFont(), italic);
        }
        QCOMPARE(PackageManagerCore::virtualComponentsFont(), QFont());
    }

    // The command line sets the switches once; every engine of the process reads them.
    void switchesAreProcessWide()
    {
        PackageManagerCore::setVirtualComponentsVisible(true);
        PackageManagerCore::setNoForceInstallation(true);
        PackageManagerCore::setCreateLocalRepositoryFromBinary(true);
        PackageManagerCore::setMaxConcurrentOperations(3);
        {
            // Built and destroyed before the checks, so switches reset by a constructor or
            // destructor would show.
            auto first = std::make_unique<PackageManagerCore>();
        }
        PackageManagerCore core;
        QVERIFY(PackageManagerCore::virtualComponentsVisible());
        QVERIFY(PackageManagerCore::noForceInstallation());
        QVERIFY(!PackageManagerCore::noDefaultInstallation());
        QVERIFY(PackageManagerCore::createLocalRepositoryFromBinary());
        QCOMPARE(PackageManagerCore::maxConcurrentOperations(), 3);

        bool visible = false;
        // A call by name needs the getter to be known to the meta-object. The variable starts as
        // false, so a call that wrote nothing would fail the check.
        QVERIFY(QMetaObject::invokeMethod(&core, "virtualComponentsVisible",
            Q_RETURN_ARG(bool, visible)));
        QVERIFY(visible);
    }

    void secretVariables_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("logged");

        // The match looks for a word inside the name and ignores case. The mask has four
        // characters whatever the length of the value, so x and hunter2 look alike in a log.
        QTest::newRow("password") << "Password" << "hunter2" << "****";
        QTest::newRow("inner password") << "repoPASSWORDText" << "x" << "****";
        QTest::newRow("key") << "ApiKey" << "abc" << "****";
        QTest::newRow("token") << "github_token" << "t0k" << "****";
        QTest::newRow("secret") << "ClientSecret" << "s" << "****";
        // An empty value stays empty, so the log still tells that nothing was set.
        QTest::newRow("empty secret") << "Password" << "" << "";
        QTest::newRow("plain") << "TargetDir" << "/opt/app" << "/opt/app";
    }

    void secretVariables()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, logged);
        QCOMPARE(loggableVariableValue(name, value), logged);
    }

    void lists()
    {
        PackageManagerCore core;
        const PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        QVERIFY(core.localInstallerBinaryUsed());
        // Equal alias sources collapse into one entry, whereas the resource files below are kept
        // as given, repeats included.
        core.addAliasSource(AliasSource(AliasSource::Xml, "/a.xml", 1));
        core.addAliasSource(AliasSource(AliasSource::Xml, "/a.xml", 1));
        core.addResourcesForOfflineGeneration("/r.rcc");
        core.addResourcesForOfflineGeneration("/r.rcc");
        QCOMPARE(d->aliasSources().size(), 1);
        QCOMPARE(d->offlineGeneratorResourceCollections(), QStringList({ "/r.rcc", "/r.rcc" }));
    }
};

// QFont needs a GUI application object, so the guiless main would not do here.
QTEST_MAIN(tst_PackageManagerCoreValues)

#include "tst_packagemanagercorevalues.moc"
