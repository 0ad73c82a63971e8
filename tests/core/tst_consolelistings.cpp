/*
 * Compares byte for byte what the console listing printers write with the expected text. The tests
 * build components, updates, local packages or aliases from table rows, run a printer inside
 * capture(), which sends both standard streams to temporary files, and check that nothing went to
 * the error stream. How much is printed depends on the verbosity of the LoggingHandler singleton,
 * which is shared by the whole process, so each test sets it before printing and cleanup() puts it
 * back. A further test parses the XML listings again to check their escaping.
 */
#include <QtCore/QTemporaryFile>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

#include "component.h"
#include "componentalias.h"
#include "consolelistings.h"
#include "localpackagehub.h"
#include "loggingutils.h"
#include "packagemanagercore.h"
#include "update.h"

using namespace Tessel;
using LumoUpdater::LocalPackage;
using LumoUpdater::Update;

using Values = QList<std::pair<QString, QVariant>>;
// Test columns and QVariant need these types registered. The alias is needed as well: the comma
// inside the pair type would split the macro's argument.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(QList<LocalPackage>)

static void setLevel(LoggingHandler::VerbosityLevel level)
{
    // The level is moved in steps: two calls with false bring it down from wherever the last test
    // left it, then one call with true follows for each step up. This relies on the numeric value
    // of the enum being its distance from the lowest level.
    LoggingHandler &handler = LoggingHandler::instance();
    handler.setVerbose(false);
    handler.setVerbose(false);
    for (int i = 0; i < level; ++i)
        handler.setVerbose(true);
}

// What a printer writes to the two standard streams, read back from files that
// stand in for them while it runs.
struct Printed
{
    QByteArray out;
    QByteArray err;
};

// Redirects the descriptors and not the stream objects, so whatever reaches descriptors 1 and 2 is
// caught, however it was written. The change holds for the whole process while print runs, and
// print has to return normally, since the streams are put back only after it.
static Printed capture(const std::function<void()> &print)
{
    QTemporaryFile outFile;
    QTemporaryFile errFile;
    if (!outFile.open() || !errFile.open())
        qFatal("cannot create the capture files");

    // Text still buffered from before belongs to the real streams; unflushed, it would end up in
    // the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    // dup2() closes the descriptor it replaces, so these copies are what keeps the real streams
    // open.
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(outFile.handle(), STDOUT_FILENO);
    ::dup2(errFile.handle(), STDERR_FILENO);
    print();
    // Must come before the streams are put back, or buffered output of the printer would go to the
    // real ones and be missing from the files.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);

    // The duplicated descriptor shares its offset with the file, which therefore stands behind the
    // text just written.
    outFile.seek(0);
    errFile.seek(0);
    return { outFile.readAll(), errFile.readAll() };
}

// The values stay QVariants, so a row can hold a bool, a pair or a map beside plain text.
static std::unique_ptr<Update> makeUpdate(const Values &values)
{
    LumoUpdater::UpdateInfo info;
    for (const auto &[key, value] : values)
        info.data.insert(key, value);
    return std::make_unique<Update>(PackageSource(), info);
}

// A package with a distinct value in nearly every field. lastUpdateDate stays unset, so the
// listing has to show an empty date, and the size of 5000000000 lies above 4294967295, so a cut to
// 32 bits would show.
static LocalPackage fullPackage()
{
    LocalPackage package;
    package.name = QStringLiteral("org.app.core");
    package.title = QStringLiteral("Core");
    package.version = QStringLiteral("1.2.0");
    package.description = QStringLiteral("The core");
    package.sortingPriority = -5;
    package.treeName = { QStringLiteral("org.app.main"), true };
    package.dependencies = QStringList { QStringLiteral("a"), QStringLiteral("b") };
    package.autoDependencies = QStringList { QStringLiteral("c") };
    package.virtualComponent = true;
    package.forcedInstallation = false;
    package.checkable = true;
    package.uncompressedSize = Q_UINT64_C(5000000000);
    package.installDate = QDate(2026, 12, 21);
    return package;
}

// Starts each XML listing. The rows leave it out and the tests put it in front; the alias listing
// is plain text and has none.
static const char Declaration[] = "<?xml version=\"1.0\"?>\n";

class tst_ConsoleListings : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Runs after each row, also after a failed one, so no level leaks into the next test.
        setLevel(LoggingHandler::Quiet);
    }

    void updateInformation_data()
    {
        QTest::addColumn<QList<Values>>("components");
        QTest::addColumn<QByteArray>("expected");

        // An empty list still gives a well-formed document with a single self-closed root.
        QTest::newRow("none") << QList<Values>() << QByteArray("<updates/>\n");
        // The second component has nothing but a Name, so its other attributes appear with empty
        // values and are not left out. In the first, the ampersand and the quotes must come out as
        // entities.
        QTest::newRow("two, display name in name, identifier in id")
            << QList<Values> {
                   { { QStringLiteral("Name"), QStringLiteral("org.app.core") },
                       { QStringLiteral("DisplayName"), QStringLiteral("Core & \"more\"") },
                       { QStringLiteral("Version"), QStringLiteral("2.0") },
                       { QStringLiteral("UncompressedSize"), QStringLiteral("1024") } },
                   { { QStringLiteral("Name"), QStringLiteral("org.app.docs") } } }
            << QByteArray("<updates>\n"
                          "    <update name=\"Core &amp; &quot;more&quot;\" version=\"2.0\""
                          " size=\"1024\" id=\"org.app.core\"/>\n"
                          "    <update name=\"\" version=\"\" size=\"\" id=\"org.app.docs\"/>\n"
                          "</updates>\n");
    }

    void updateInformation()
    {
        QFETCH(QList<Values>, components);
        QFETCH(QByteArray, expected);

        // Declared before the components, which are made with its address and so are destroyed
        // before it.
        PackageManagerCore core;
        QList<Component *> list;
        std::vector<std::unique_ptr<Component>> owned;
        for (const Values &values : components) {
            owned.push_back(std::make_unique<Component>(&core));
            for (const auto &[key, value] : values)
                owned.back()->setValue(key, value.toString());
            list.append(owned.back().get());
        }

        // Even at the highest level used here, this listing keeps to its four attributes.
        setLevel(LoggingHandler::VeryVerbose);
        const Printed printed = capture([&] {
            printUpdateInformation(list);
        });
        QCOMPARE(printed.out, Declaration + expected);
        QCOMPARE(printed.err, QByteArray());
    }

    void localPackageInformation_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QList<LocalPackage>>("packages");
        QTest::addColumn<QByteArray>("expected");

        // The counterpart of fullPackage(): the install date is missing and the update date set,
        // and the dependencies and the tree name are empty, so that each of these shows up once
        // filled and once empty.
        LocalPackage noDate = fullPackage();
        noDate.installDate = QDate();
        noDate.lastUpdateDate = QDate(2027, 1, 2);
        noDate.dependencies.clear();
        noDate.treeName = { QString(), false };

        QTest::newRow("none") << int(LoggingHandler::VeryVerbose) << QList<LocalPackage>()
                              << QByteArray("<localpackages/>\n");
        // The package is the same as in the next row, so the shorter output comes from the level
        // alone.
        QTest::newRow("verbose lists three attributes")
            << int(LoggingHandler::Verbose) << QList<LocalPackage> { fullPackage() }
            << QByteArray("<localpackages>\n"
                          "    <package name=\"org.app.core\" displayname=\"Core\""
                          " version=\"1.2.0\"/>\n"
                          "</localpackages>\n");
        // Lists are joined with commas, as in "a,b", and flags are spelled true or false. Dates
        // take Qt's text form without a padded day, as in "Sat Jan 2 2027", and an invalid date
        // becomes an empty attribute.
        QTest::newRow("very verbose lists all, empty dates stay")
            << int(LoggingHandler::VeryVerbose) << QList<LocalPackage> { fullPackage(), noDate }
            << QByteArray("<localpackages>\n"
                          "    <package name=\"org.app.core\" displayname=\"Core\""
                          " version=\"1.2.0\" description=\"The core\" sortingPriority=\"-5\""
                          " treeName=\"org.app.main\" moveChildren=\"true\" dependencies=\"a,b\""
                          " autoDependencies=\"c\" virtual=\"true\" forcedInstallation=\"false\""
                          " checkable=\"true\" uncompressedSize=\"5000000000\""
                          " installDate=\"Mon Dec 21 2026\" lastUpdateDate=\"\"/>\n"
                          "    <package name=\"org.app.core\" displayname=\"Core\""
                          " version=\"1.2.0\" description=\"The core\" sortingPriority=\"-5\""
                          " treeName=\"\" moveChildren=\"false\" dependencies=\"\""
                          " autoDependencies=\"c\" virtual=\"true\" forcedInstallation=\"false\""
                          " checkable=\"true\" uncompressedSize=\"5000000000\""
                          " installDate=\"\" lastUpdateDate=\"Sat Jan 2 2027\"/>\n"
                          "</localpackages>\n");
    }

    void localPackageInformation()
    {
        QFETCH(int, level);
        QFETCH(QList<LocalPackage>, packages);
        QFETCH(QByteArray, expected);

        // The level travels through the table as an int, which needs no metatype of its own, and
        // is cast back here.
        setLevel(LoggingHandler::VerbosityLevel(level));
        const Printed printed = capture([&] {
            printLocalPackageInformation(packages);
        });
        QCOMPARE(printed.out, Declaration + expected);
        QCOMPARE(printed.err, QByteArray());
    }

    void packageInformation_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<Values>("data");
        QTest::addColumn<QByteArray>("expected");

        const Values basic {
            { QStringLiteral("Name"), QStringLiteral("org.app.core") },
            { QStringLiteral("DisplayName"), QStringLiteral("Core") },
            { QStringLiteral("Version"), QStringLiteral("2.0") }
        };
        // The name is a key of the installed map, so installedVersion shows the 1.2.0 of
        // fullPackage() beside the 2.0 on offer.
        QTest::newRow("installed under that name")
            << int(LoggingHandler::Verbose) << basic
            << QByteArray("    <package name=\"org.app.core\" displayname=\"Core\""
                          " version=\"2.0\" installedVersion=\"1.2.0\"/>\n");

        // The lookup is case-sensitive: "org.app.Core" does not match "org.app.core", and
        // installedVersion is then left out, not written empty.
        Values otherCase = basic;
        otherCase[0].second = QStringLiteral("org.app.Core");
        QTest::newRow("installed name differs in case")
            << int(LoggingHandler::Verbose) << otherCase
            << QByteArray("    <package name=\"org.app.Core\" displayname=\"Core\""
                          " version=\"2.0\"/>\n");

        // Renamed so that it is not installed. The entries added below mix value types on purpose:
        // TreeName is a pair that feeds two attributes, Default a real bool and Licenses a map.
        Values detailed = basic;
        detailed[0].second = QStringLiteral("org.app.docs");
        detailed << std::pair<QString, QVariant>(QStringLiteral("TreeName"),
            QVariant::fromValue(std::pair<QString, bool>(QStringLiteral("docs"), true)))
                 << std::pair<QString, QVariant>(QStringLiteral("Dependencies"),
                        QStringLiteral("org.app.core"))
                 << std::pair<QString, QVariant>(QStringLiteral("Default"), true)
                 << std::pair<QString, QVariant>(QStringLiteral("CompressedSize"),
                        QStringLiteral("10"))
                 << std::pair<QString, QVariant>(QStringLiteral("UncompressedSize"),
                        QStringLiteral("20"))
                 << std::pair<QString, QVariant>(QStringLiteral("Licenses"),
                        QVariantMap { { QStringLiteral("GPL"), QVariantMap() } })
                 << std::pair<QString, QVariant>(QStringLiteral("SortingPriority"),
                        QStringLiteral("3"));
        // Keys without a value are listed as empty attributes, and so is Licenses, because a map
        // has no text form. The bool in Default prints as true.
        QTest::newRow("very verbose, absent keys and tables empty")
            << int(LoggingHandler::VeryVerbose) << detailed
            << QByteArray("    <package name=\"org.app.docs\" displayname=\"Core\""
                          " version=\"2.0\" description=\"\" treeName=\"docs\""
                          " moveChildren=\"true\" dependencies=\"org.app.core\""
                          " autoDependencies=\"\" virtual=\"\" forcedInstallation=\"\""
                          " checkable=\"\" default=\"true\" essential=\"\" forcedUpdate=\"\""
                          " compressedsize=\"10\" uncompressedsize=\"20\" releaseDate=\"\""
                          " downloadableArchives=\"\" licenses=\"\" script=\"\""
                          " sortingPriority=\"3\" replaces=\"\" requiresAdminRights=\"\"/>\n");

        // Without a TreeName, moveChildren still reads "false", unlike the other absent flags,
        // which stay empty.
        QTest::newRow("very verbose without tree name")
            << int(LoggingHandler::VeryVerbose) << basic
            << QByteArray("    <package name=\"org.app.core\" displayname=\"Core\""
                          " version=\"2.0\" installedVersion=\"1.2.0\" description=\"\""
                          " treeName=\"\" moveChildren=\"false\" dependencies=\"\""
                          " autoDependencies=\"\" virtual=\"\" forcedInstallation=\"\""
                          " checkable=\"\" default=\"\" essential=\"\" forcedUpdate=\"\""
                          " compressedsize=\"\" uncompressedsize=\"\" releaseDate=\"\""
                          " downloadableArchives=\"\" licenses=\"\" script=\"\""
                          " sortingPriority=\"\" replaces=\"\" requiresAdminRights=\"\"/>\n");
    }

    void packageInformation()
    {
        QFETCH(int, level);
        QFETCH(Values, data);
        QFETCH(QByteArray, expected);

        const std::unique_ptr<Update> update = makeUpdate(data);
        // Keyed by package name, the same text the update carries under Name.
        const QMap<QString, LocalPackage> installed { { QStringLiteral("org.app.core"),
            fullPackage() } };

        setLevel(LoggingHandler::VerbosityLevel(level));
        const Printed printed = capture([&] {
            printPackageInformation({ update.get() }, installed);
        });
        // The rows hold only the package element, so the root around it is added here.
        QCOMPARE(printed.out, Declaration + QByteArray("<availablepackages>\n") + expected
            + QByteArray("</availablepackages>\n"));
        QCOMPARE(printed.err, QByteArray());

        // Repeated for each row, so the empty listing is checked at both levels; installed
        // packages alone must not produce an entry.
        const Printed none = capture([&] {
            printPackageInformation({}, installed);
        });
        QCOMPARE(none.out, Declaration + QByteArray("<availablepackages/>\n"));
    }

    // Whatever the component data holds, each XML listing parses and carries the
    // text back, less the characters XML cannot carry at all.
    void xmlListingsParse()
    {
        // Holds the markup characters, both kinds of quote, and the tab, line feed and carriage
        // return, which XML allows but a parser turns into spaces when they stand unescaped in an
        // attribute.
        QString raw = QStringLiteral("a&b<c>\"d'\te\nf\rg");
        // From here on come characters that XML 1.0 forbids: two control characters, a
        // noncharacter and, further down, two unpaired surrogates.
        raw += QChar(0x01);
        raw += QChar(0x1b);
        raw += QChar(0xfffe);
        raw += QChar(0xd800);
        // The emoji is a valid surrogate pair right between two broken halves, so a filter that
        // drops all surrogates would fail. The h keeps the lone high half before it from pairing
        // up.
        raw += QStringLiteral("h\U0001F600i");
        raw += QChar(0xdc00);
        // Tab, line feed and carriage return are expected back unchanged, which works only if the
        // printers write them as character references.
        const QString carried = QStringLiteral("a&b<c>\"d'\te\nf\rgh\U0001F600i");

        // The treeName and replaces attributes checked below are printed only at this level.
        setLevel(LoggingHandler::VeryVerbose);

        PackageManagerCore core;
        Component component(&core);
        component.setValue(QStringLiteral("DisplayName"), raw);
        LocalPackage package = fullPackage();
        package.title = raw;
        package.treeName.first = raw;
        const std::unique_ptr<Update> update = makeUpdate({
            { QStringLiteral("DisplayName"), raw },
            { QStringLiteral("Replaces"), raw } });

        // Each entry pairs the output of one printer with the attributes that must carry the text;
        // the captures run while the list is being built.
        const QList<std::pair<QByteArray, QStringList>> listings {
            { capture([&] { printUpdateInformation({ &component }); }).out,
                { QStringLiteral("name") } },
            { capture([&] { printLocalPackageInformation({ package }); }).out,
                { QStringLiteral("displayname"), QStringLiteral("treeName") } },
            { capture([&] { printPackageInformation({ update.get() }, {}); }).out,
                { QStringLiteral("displayname"), QStringLiteral("replaces") } }
        };
        for (const auto &[text, attributes] : listings) {
            QXmlStreamReader reader(text);
            int entries = 0;
            // atEnd() also turns true on a parse error, so broken XML ends the loop and is
            // reported after it.
            while (!reader.atEnd()) {
                // Passes over the root, whose name is the plural form, along with whitespace and
                // end tags.
                if (reader.readNext() != QXmlStreamReader::StartElement
                    || (reader.name() != QLatin1String("package")
                        && reader.name() != QLatin1String("update"))) {
                    continue;
                }
                ++entries;
                for (const QString &attribute : attributes)
                    QCOMPARE(reader.attributes().value(attribute).toString(), carried);
            }
            QVERIFY2(!reader.hasError(), qPrintable(reader.errorString() + QLatin1Char('\n')
                + QString::fromUtf8(text)));
            // Without this, a listing with no entry at all would pass, as the comparisons in the
            // loop would never run.
            QCOMPARE(entries, 1);
        }
    }

    void aliasInformation_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArray>("expected");

        // Builds the expected block from the alias name alone, matching the values
        // aliasInformation() sets: "a" gives "Show a", "1.a" and "org.a". Only the Virtual line
        // depends on the level; the two alias lines stay although they are empty.
        const auto block = [](const char *name, bool detailed) {
            return QByteArray("Name: ") + name + "\nDisplay name: Show " + name
                + "\nDescription: About " + name + "\nVersion: 1." + name + "\n"
                + (detailed ? "Virtual: true\n" : "") + "Components: org." + name
                + "\nRequired aliases: \nOptional components: opt." + name
                + "\nOptional aliases: \n";
        };
        // Stands between two blocks, never after the last one.
        const QByteArray separator("========================================\n");

        // An empty list still prints the leading newline.
        QTest::newRow("none") << int(LoggingHandler::Verbose) << QStringList() << QByteArray("\n");
        QTest::newRow("two")
            << int(LoggingHandler::Verbose)
            << QStringList { QStringLiteral("b"), QStringLiteral("a") }
            << "\n" + block("a", false) + separator + block("b", false);
        // Capital B is 0x42 and small a is 0x61, so B comes first; an order that ignores case
        // would put a in front.
        QTest::newRow("very verbose, sorted by code unit")
            << int(LoggingHandler::VeryVerbose)
            << QStringList { QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a") }
            << "\n" + block("B", true) + separator + block("a", true) + separator
                + block("b", true);
    }

    void aliasInformation()
    {
        QFETCH(int, level);
        QFETCH(QStringList, names);
        QFETCH(QByteArray, expected);

        std::vector<std::unique_ptr<ComponentAlias>> owned;
        QList<ComponentAlias *> aliases;
        for (const QString &name : std::as_const(names)) {
            // The values derive from the name so that block() can predict them. Required and
            // optional aliases are left unset, which gives the two empty lines.
            auto alias = std::make_unique<ComponentAlias>(nullptr);
            alias->setValue(QStringLiteral("Name"), name);
            alias->setValue(QStringLiteral("DisplayName"), QStringLiteral("Show ") + name);
            alias->setValue(QStringLiteral("Description"), QStringLiteral("About ") + name);
            alias->setValue(QStringLiteral("Version"), QStringLiteral("1.") + name);
            alias->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
            alias->setValue(QStringLiteral("RequiredComponents"), QStringLiteral("org.") + name);
            alias->setValue(QStringLiteral("OptionalComponents"), QStringLiteral("opt.") + name);
            // The raw pointer has to be taken before the move below, which leaves alias null.
            aliases.append(alias.get());
            owned.push_back(std::move(alias));
        }

        setLevel(LoggingHandler::VerbosityLevel(level));
        const Printed printed = capture([&] {
            printAliasInformation(aliases);
        });
        QCOMPARE(printed.out, expected);
        QCOMPARE(printed.err, QByteArray());
        // The printer sorts its output, but the caller's list must keep the order of the row.
        QCOMPARE(aliases.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(aliases.at(i)->name(), names.at(i));
    }
};

QTEST_GUILESS_MAIN(tst_ConsoleListings)
#include "tst_consolelistings.moc"
