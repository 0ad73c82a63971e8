/*
 * Checks how alias definitions are read from XML and JSON files, how duplicates are settled, and
 * how an alias then finds the components and other aliases it names. The reading tests write files
 * into a temporary directory, hand them to an AliasFinder as sources and inspect aliases() after
 * run(). The resolving tests skip the files and set the values directly. Expected log lines are
 * announced before the call that writes them, and Qt Test fails a test whose announced line does
 * not arrive.
 */
#include "componentgraph.h"

#include "componentalias.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

using namespace Tessel;

class tst_ComponentAlias : public QObject
{
    Q_OBJECT

    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        // QVERIFY returns without a value and so cannot be used in a function that returns a
        // string; qFatal ends the run instead. A short write counts as a failure too.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // An alias without a name is filed under the empty string, and a later alias replaces an
    // earlier one of the same name.
    static QHash<QString, ComponentAlias *> byName(const AliasFinder &finder)
    {
        QHash<QString, ComponentAlias *> result;
        const QList<ComponentAlias *> aliases = finder.aliases();
        for (ComponentAlias *alias : aliases)
            result.insert(alias->name(), alias);
        return result;
    }

    // Replaced before each test and each data row; giving up the old object deletes its directory
    // with the files in it.
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void initTestCase()
    {
        // versionAndPriority() waits for debug lines, which are not written while this category is
        // off.
        QLoggingCategory::setFilterRules(QStringLiteral("orvo.developer.build.debug=true"));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void sources()
    {
        PackageManagerCore core;
        AliasFinder finder(&core);
        // Without sources there is nothing to read, and that counts as a failure.
        QVERIFY(!finder.run());

        const QString path = write("aliases.txt", "x");
        // The file exists, so the format alone is the reason for the refusal.
        finder.setAliasSources({ AliasSource(AliasSource::Unsupported, path, 1) });
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QString("Unknown alias source format for file: \"%1\"").arg(path)));
        QVERIFY(!finder.run());

        QCOMPARE(AliasSource(AliasSource::Xml, path, 1), AliasSource(AliasSource::Xml, path, 1));
        QVERIFY(!(AliasSource(AliasSource::Xml, path, 1) == AliasSource(AliasSource::Json, path, 1)));
        // The set drops the equal entry, which works only while the hash of a source agrees with
        // its equality.
        QCOMPARE(AliasSourceSet({ AliasSource(AliasSource::Xml, path, 1),
                     AliasSource(AliasSource::Xml, path, 1) }).size(), 1);
        QCOMPARE(AliasSource().priority, -1);
        QVERIFY(AliasSource().path.isEmpty());
    }

    void readXml()
    {
        PackageManagerCore core;
        core.setValue("TargetDir", "/opt/product");
        // Besides a complete alias the document holds a lower-case child element, an XML comment,
        // a lower-case alias element, an exact repeat of the first alias and an alias without a
        // name.
        const QString path = write("aliases.xml", R"(<?xml version="1.0"?>
<Aliases>
  <Alias>
    <Name>tools</Name>
    <DisplayName>Tools</DisplayName>
    <Description>In @TargetDir@/tools</Description>
    <Version>1.0</Version>
    <Virtual>TRUE</Virtual>
    <RequiredComponents>A, B, A</RequiredComponents>
    <name>ignored</name>
  </Alias>
  <!-- a comment -->
  <alias><Name>lower</Name></alias>
  <Alias><Name>tools</Name><DisplayName>Tools</DisplayName><Description>In @TargetDir@/tools</Description><Version>1.0</Version><Virtual>TRUE</Virtual><RequiredComponents>A, B, A</RequiredComponents></Alias>
  <Alias><DisplayName>No name</DisplayName></Alias>
</Aliases>
)");
        AliasFinder finder(&core);
        finder.setAliasSources({ AliasSource(AliasSource::Xml, path, -1) });
        // Element names are case sensitive. The warnings follow the document: the child "name",
        // the comment, which has no element name, and "alias". None of them makes run() fail.
        QTest::ignoreMessage(QtWarningMsg, "Unexpected element name: \"name\"");
        QTest::ignoreMessage(QtWarningMsg, "Unexpected element name: \"\"");
        QTest::ignoreMessage(QtWarningMsg, "Unexpected element name: \"alias\"");
        QVERIFY(finder.run());

        const QHash<QString, ComponentAlias *> aliases = byName(finder);
        // The repeated "tools" counts once and "lower" was skipped, which leaves "tools" and the
        // alias without a name.
        QCOMPARE(aliases.keys().size(), 2);
        ComponentAlias *tools = aliases.value("tools");
        QVERIFY(tools);
        QCOMPARE(tools->displayName(), "Tools");
        // The variable is replaced with the TargetDir value given to the core at the start.
        QCOMPARE(tools->description(), "In /opt/product/tools");
        QCOMPARE(tools->version(), "1.0");
        QVERIFY(tools->isVirtual());
        // The list is kept as written, repeats and blanks included; it is split later, when
        // components() is called.
        QCOMPARE(tools->value("RequiredComponents"), "A, B, A");
        QVERIFY(aliases.contains(QString()));
        QCOMPARE(aliases.value(QString())->displayName(), "No name");
    }

    void readJson()
    {
        PackageManagerCore core;
        // The elements cover a well-typed alias, values of the wrong type, an unknown key and an
        // array entry that is no object.
        const QString path = write("aliases.json", R"({ "alias-packages": [
  { "Name": "virtual", "Virtual": true, "RequiredComponents": ["A", "B", "A"] },
  { "Name": "text", "Virtual": "true", "OptionalComponents": ["A", 7, "B"], "Version": 2 },
  { "Name": "extra", "Colour": "red" },
  "not an object"
] })");
        AliasFinder finder(&core);
        finder.setAliasSources({ AliasSource(AliasSource::Json, path, 0) });
        QTest::ignoreMessage(QtWarningMsg, "Unexpected element name: \"Colour\"");
        QVERIFY(finder.run());
        const QHash<QString, ComponentAlias *> aliases = byName(finder);
        QCOMPARE(aliases.size(), 4); // the element that is no object gives an alias without name
        QVERIFY(aliases.value("virtual")->isVirtual());
        // An array is joined with bare commas, whereas XML text keeps its blanks.
        QCOMPARE(aliases.value("virtual")->value("RequiredComponents"), "A,B,A");
        // Only a JSON boolean makes the alias virtual here; the string "true" does not, although
        // the text works in XML.
        QVERIFY(!aliases.value("text")->isVirtual());
        // The number 7 is no string and leaves an empty entry, so the list has a gap instead of
        // getting shorter. The numeric version becomes empty in the same way.
        QCOMPARE(aliases.value("text")->value("OptionalComponents"), "A,,B");
        QCOMPARE(aliases.value("text")->version(), QString());

        // The finder is used again, so the earlier success must not hide that this file cannot be
        // parsed.
        const QString broken = write("broken.json", "{ \"alias-packages\": [");
        finder.setAliasSources({ AliasSource(AliasSource::Json, broken, 0) });
        QVERIFY(!finder.run());
    }

    void brokenXml()
    {
        PackageManagerCore core;
        AliasFinder finder(&core);
        finder.setAliasSources({ AliasSource(AliasSource::Xml, write("broken.xml", "<Aliases><Alias>"), 0),
            AliasSource(AliasSource::Xml, m_dir->filePath("missing.xml"), 0) });
        // Both warnings have to arrive, so a source that fails does not keep the next one from
        // being tried. Patterns are used because the parser's text and the path vary.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^Cannot read alias definition document: .* line: \\d+ column: \\d+$"));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^Cannot open alias definition for reading: "));
        QVERIFY(!finder.run());
    }

    // Both files define "tools", and the display name tells which definition survived. In the
    // debug line %1 stands for the path of the first file and %2 for the second.
    void versionAndPriority_data()
    {
        QTest::addColumn<QString>("firstVersion");
        QTest::addColumn<int>("firstPriority");
        QTest::addColumn<QString>("secondVersion");
        QTest::addColumn<int>("secondPriority");
        QTest::addColumn<QString>("winner"); // display name: "first" or "second"
        QTest::addColumn<QString>("debugLine");

        // Version is compared before priority: 2.0 beats 1.0 even though the priorities are -1 and
        // 5.
        QTest::newRow("higher version wins over priority") << "1.0" << 5 << "2.0" << -1 << "second"
            << "Remove Alias 'Name: \"tools\", Version: \"1.0\", Source: \"%1\"' found an alias "
               "with higher version 'Name: \"tools\", Version: \"2.0\", Source: \"%2\"'";
        // The alias already held stays, so no removal is logged and the line is empty.
        QTest::newRow("lower version later") << "2.0" << -1 << "1.0" << 5 << "first" << "";
        // Equal versions leave the decision to priority, and 5 is higher than -1. The log then
        // names priorities instead of versions.
        QTest::newRow("equal version, higher priority") << "1.0" << -1 << "1.0" << 5 << "second"
            << "Remove Alias 'Name: \"tools\", Priority: -1, Source: \"%1\"' found an alias "
               "with higher priority 'Name: \"tools\", Priority: 5, Source: \"%2\"'";
        QTest::newRow("equal version, lower priority") << "1.0" << 5 << "1.0" << -1 << "first" << "";
    }

    void versionAndPriority()
    {
        QFETCH(QString, firstVersion);
        QFETCH(int, firstPriority);
        QFETCH(QString, secondVersion);
        QFETCH(int, secondPriority);
        QFETCH(QString, winner);
        QFETCH(QString, debugLine);

        PackageManagerCore core;
        // Sources are read by path, so a.xml comes first.
        const QString first = write("a.xml", QString("<A><Alias><Name>tools</Name><Version>%1</Version>"
            "<DisplayName>first</DisplayName></Alias></A>").arg(firstVersion).toUtf8());
        // The second definition is JSON, so the rules are also shown to hold across formats.
        const QString second = write("b.json", QString(R"({"alias-packages": [{"Name": "tools",
            "Version": "%1", "DisplayName": "second"}]})").arg(secondVersion).toUtf8());
        AliasFinder finder(&core);
        finder.setAliasSources({ AliasSource(AliasSource::Xml, first, firstPriority),
            AliasSource(AliasSource::Json, second, secondPriority) });
        // arg() with two strings fills both places in one pass, so a percent sign in the first
        // path is not taken for a placeholder.
        if (!debugLine.isEmpty())
            QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine.arg(first, second)));
        QVERIFY(finder.run());
        QCOMPARE(finder.aliases().size(), 1);
        QCOMPARE(finder.aliases().first()->displayName(), winner);
    }

    void resolveComponents()
    {
        ComponentGraph g(ComponentGraph::Installer,
            { "A", "B", "U", "N Checkable=false" });
        // Makes U exist but unusable, so it can be told apart from a name that is not in the graph
        // at all.
        g["U"]->setValue("Unstable", "true");
        QSignalSpy unstable(g.core.get(), &PackageManagerCore::unstableComponentFound);

        ComponentAlias twice(g.core.get());
        twice.setValue("Name", "twice");
        twice.setValue("RequiredComponents", "A, B, A");
        twice.setValue("OptionalComponents", "U,missing");
        // A component named twice is listed twice, in the order of the text.
        QCOMPARE(ComponentGraph::names(twice.components()), "A,B,A");
        // Optional names that are unstable or unknown only set this flag; the alias stays stable
        // and can be selected.
        QVERIFY(twice.missingOptionalComponents());
        QVERIFY(!twice.isUnstable());
        twice.setSelected(true);
        QVERIFY(twice.isSelected());

        ComponentAlias broken(g.core.get());
        broken.setValue("Name", "broken");
        // Blanks before a name are dropped but the one after "gone" stays, as the expected message
        // "gone , that" shows.
        broken.setValue("RequiredComponents", "A,gone ,N");
        broken.setSelected(true);
        QCOMPARE(ComponentGraph::names(broken.components()), "A");
        QVERIFY(broken.isUnstable());
        QVERIFY(!broken.isSelected());
        // Resolving goes on after the first failure, so both reasons are collected, one per line,
        // and A is still returned.
        QCOMPARE(broken.componentErrorMessage(),
            "broken alias requires component gone , that is not found\n"
            "broken alias requires component N, that is uncheckable or unstable");
        // Each failure is announced once, although both setSelected() and components() were
        // called: a result that is not empty is kept.
        QCOMPARE(unstable.size(), 2);
        QCOMPARE(unstable.at(0), QVariantList({ "MissingComponent",
            "broken alias requires component gone , that is not found", "broken" }));
        QCOMPARE(unstable.at(1).at(0).toString(), "UnselectableComponent");
        // Asking again after the failure is known changes nothing; an unstable alias stays
        // unselected.
        broken.setSelected(true);
        QVERIFY(!broken.isSelected());

        // A resolution that found nothing is tried again.
        ComponentAlias empty(g.core.get());
        empty.setValue("Name", "empty");
        empty.setValue("RequiredComponents", "gone");
        QVERIFY(empty.components().isEmpty());
        QVERIFY(empty.components().isEmpty());
        // Two signals came from "broken", and each of the two calls above adds one, which makes 4.
        QCOMPARE(unstable.size(), 4);

        ComponentAlias virtualAlias(g.core.get());
        virtualAlias.setValue("Virtual", "true");
        // The user does not see a virtual alias, so selecting it has no effect.
        virtualAlias.setSelected(true);
        QVERIFY(!virtualAlias.isSelected());
    }

    void resolveAliases()
    {
        ComponentGraph g(ComponentGraph::Installer, { "A" });
        // Aliases refer to each other by name through this table of the core, so they have to be
        // entered there before aliases() is called.
        auto *d = PackageManagerCorePrivate::get(g.core.get());
        auto add = [&](const QString &name, const QString &required, const QString &optional) {
            auto *alias = new ComponentAlias(g.core.get());
            alias->setValue("Name", name);
            alias->setValue("RequiredAliases", required);
            alias->setValue("OptionalAliases", optional);
            d->componentAliasTable().insert(name, alias);
            return alias;
        };
        ComponentAlias *bad = add("bad", "", "");
        // Marked before any alias that names it is resolved, since the state is looked at during
        // resolving.
        bad->setUnstable(ComponentAlias::MissingComponent, "x");
        ComponentAlias *good = add("good", "", "");
        ComponentAlias *user = add("user", "good", "bad,nowhere");
        ComponentAlias *strict = add("strict", "good,bad", "");
        ComponentAlias *lost = add("lost", "nowhere", "");

        // "bad" is unstable and "nowhere" unknown, but both are optional: they are left out and no
        // warning is announced.
        QCOMPARE(user->aliases(), QList<ComponentAlias *>({ good }));
        QVERIFY(!user->isUnstable());
        QTest::ignoreMessage(QtWarningMsg, "\"strict alias requires alias bad, that is marked unstable\"");
        // The usable alias is still returned when another required one fails; the failure shows in
        // isUnstable() and the log.
        QCOMPARE(strict->aliases(), QList<ComponentAlias *>({ good }));
        QVERIFY(strict->isUnstable());
        QTest::ignoreMessage(QtWarningMsg, "\"lost alias requires alias nowhere, that is not found\"");
        QVERIFY(lost->aliases().isEmpty());
        QVERIFY(lost->isUnstable());
        // A missing alias is reported in the log alone, unlike a missing component, whose message
        // is also kept in the alias.
        QVERIFY(lost->componentErrorMessage().isEmpty());
    }
};

// Nothing here needs fonts or windows, so a core application is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(tst_ComponentAlias)

#include "tst_componentalias.moc"
