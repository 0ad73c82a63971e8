/*
 * Writes small update descriptions to disk, has UpdatesInfo parse them, and compares validity,
 * error text and package records with what is expected. Most tests go through parse(), or through
 * parsePackage() when one package is enough; both put the content into the temporary directory
 * that init() replaces before a test runs. Data-driven tests come in pairs: the _data method fills
 * a table, and the method of the same name runs once per row. unreadableFile() sets up UpdatesInfo
 * itself, since it needs a path that cannot be opened.
 */
#include <QtCore/QLocale>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "updatesinfo.h"

using namespace LumoUpdater;

using OperationList = QList<QPair<QString, QVariant>>;

// Leaves the root element open, so whoever uses it must append the closing Updates tag. It already
// holds the application name and version, which lets a row go wrong in its packages alone.
static const char header[] = "<Updates><ApplicationName>App</ApplicationName>"
                             "<ApplicationVersion>1.0</ApplicationVersion>";

// Builds a package with the three elements it may not lack: Name, Version and ReleaseDate. The
// extra bytes are pasted in after them unescaped, so they must be well-formed XML unless the row
// is meant to break, and an element repeated there comes second.
static QByteArray package(const QByteArray &name, const QByteArray &extra = QByteArray())
{
    return "<PackageUpdate><Name>" + name + "</Name><Version>1.0</Version>"
        "<ReleaseDate>2026-01-01</ReleaseDate>" + extra + "</PackageUpdate>";
}

// QTest runs the private slots as tests; the helpers above them are no slots and so are not taken
// for tests.
class tst_UpdatesInfo : public QObject
{
    Q_OBJECT

    QString write(const QByteArray &content)
    {
        // The name matters: the expected content errors begin with Updates.xml.
        const QString path = m_dir->filePath(QLatin1String("Updates.xml"));
        QFile file(path);
        // A short write is fatal, because the test would otherwise judge a different document from
        // the one it states.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write the fixture");
        // The destructor of file flushes and closes it here, before parse() lets UpdatesInfo open
        // the path.
        return path;
    }

    // Returns the object after parsing, valid or not, so callers can also look at errors and at
    // the records left by a failed parse. postLoadDefault decides the kind of a Script without a
    // postLoad attribute.
    UpdatesInfo parse(const QByteArray &content, bool postLoadDefault = false)
    {
        UpdatesInfo info(postLoadDefault);
        info.setFileName(write(content));
        info.parseFile();
        return info;
    }

    UpdateInfo parsePackage(const QByteArray &extra, bool postLoadDefault = false)
    {
        const UpdatesInfo info = parse(header + package("A", extra) + "</Updates>", postLoadDefault);
        // A failed parse is just logged. The caller then gets whatever record index 0 gives, and
        // its own comparisons fail with the parser's reason printed beside them.
        if (!info.isValid() || info.updateInfoCount() != 1)
            qWarning() << "fixture did not parse:" << info.errorString();
        return info.updateInfo(0);
    }

    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    // QTest calls this before each test function and each data row, so a file left by an earlier
    // row is not seen. If the check fails, the test function itself is not run.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    }

    void invalidContent_data()
    {
        // The error column is the start of the expected message; records is the number of packages
        // still available after the failure.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("records");

        const QByteArray two = package("A") + package("B");
        QTest::newRow("empty file") << QByteArray()
            << "Updates.xml contains invalid content: ApplicationName element is missing." << 0;
        QTest::newRow("lower-case root") << QByteArray("<updates/>")
            << "Updates.xml contains invalid content: Root element updates unexpected, "
               "should be \"Updates\"." << 0;
        // An empty ApplicationName counts as missing, unlike an empty Version in a package, which
        // structure() accepts.
        QTest::newRow("empty application name")
            << QByteArray("<Updates><ApplicationName/><ApplicationVersion>1</ApplicationVersion></Updates>")
            << "Updates.xml contains invalid content: ApplicationName element is missing." << 0;
        QTest::newRow("no application version")
            << QByteArray("<Updates><ApplicationName>App</ApplicationName></Updates>")
            << "Updates.xml contains invalid content: ApplicationVersion element is missing." << 0;
        // The two complete packages before the fault stay in the list, hence 2. In the next row
        // nothing precedes the faulty package, hence 0.
        QTest::newRow("package without Name")
            << QByteArray(header + two + "<PackageUpdate><Version>1</Version>"
                   "<ReleaseDate/></PackageUpdate></Updates>")
            << "Updates.xml contains invalid content: PackageUpdate element without Name" << 2;
        QTest::newRow("package without Version")
            << QByteArray(header + QByteArray("<PackageUpdate><Name>A</Name><ReleaseDate/>"
                   "</PackageUpdate></Updates>"))
            << "Updates.xml contains invalid content: PackageUpdate element without Version" << 0;
        QTest::newRow("package without ReleaseDate")
            << QByteArray(header + two + "<PackageUpdate><Name>C</Name><Version>1</Version>"
                   "</PackageUpdate></Updates>")
            << "Updates.xml contains invalid content: PackageUpdate element without ReleaseDate" << 2;
        // A cut or broken file is never a shorter list of packages.
        const QByteArray whole = header + two + package("C") + "</Updates>";
        // The cut falls right after the end tag of B. Both packages are complete, but Updates is
        // still open, so the end of the data is an error and not the end of the list.
        QTest::newRow("truncated between packages")
            << whole.left(whole.indexOf("<PackageUpdate><Name>C"))
            << "Updates.xml contains invalid content: Parse error at" << 2;
        // C has its name, version and date here and lacks just its end tag, yet the count stays at
        // 2: an unclosed package gives no record.
        QTest::newRow("truncated inside a package")
            << whole.left(whole.lastIndexOf("</PackageUpdate>"))
            << "Updates.xml contains invalid content: Parse error at" << 2;
        QTest::newRow("mismatched tag")
            << QByteArray(header + package("A") + "<PackageUpdate><Name>B</Nam></PackageUpdate></Updates>")
            << "Updates.xml contains invalid content: Parse error at" << 1;
        // Dependencies holds text, so a child element in it fails the parse. That happens inside
        // package A, which therefore leaves no record.
        QTest::newRow("element inside a text element")
            << QByteArray(header + package("A", "<Dependencies><B/></Dependencies>") + "</Updates>")
            << "Updates.xml contains invalid content: Parse error at" << 0;
    }

    void invalidContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(int, records);

        const UpdatesInfo info = parse(content);
        QVERIFY(!info.isValid());
        QCOMPARE(info.error(), int(UpdatesInfo::InvalidContentError));
        // Comparing the start leaves room for the position and reason that follow in parse errors.
        QVERIFY2(info.errorString().startsWith(error), qPrintable(info.errorString()));
        QCOMPARE(info.updateInfoCount(), records);
    }

    // A package whose name or version would leave its directory is not offered; the
    // packages around it are.
    void unsafeNamesDropped_data()
    {
        // Both fields need a check: the first three rows carry the separator or parent directory
        // in the name, the last one in the version. The backslash row has no platform condition,
        // so it is expected to be dropped everywhere.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("version");
        QTest::newRow("slash in the name") << QByteArray("x/y") << QByteArray("1.0");
        QTest::newRow("parent directory") << QByteArray("..") << QByteArray("1.0");
        QTest::newRow("backslash") << QByteArray("..\\x") << QByteArray("1.0");
        QTest::newRow("slash in the version") << QByteArray("C") << QByteArray("1/../../x");
    }

    void unsafeNamesDropped()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, version);
        // The package is spelled out because package() fixes the version at 1.0. It stands between
        // A and B to show that reading goes on after it.
        const UpdatesInfo info = parse(header + package("A") + "<PackageUpdate><Name>" + name
            + "</Name><Version>" + version + "</Version><ReleaseDate>2026-01-01</ReleaseDate>"
            "</PackageUpdate>" + package("B") + "</Updates>");
        // Dropping a package is no error: the document stays valid and B moves up to index 1.
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.updateInfoCount(), 2);
        QCOMPARE(info.updateInfo(0).data.value(QLatin1String("Name")).toString(), QLatin1String("A"));
        QCOMPARE(info.updateInfo(1).data.value(QLatin1String("Name")).toString(), QLatin1String("B"));
    }

    // Nesting is bounded wherever the reader descends; a description at the bound is read.
    void deepNesting_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("records");

        // Repeating start and end tags equally often keeps the result well-formed, so depth is the
        // one reason to refuse it.
        const auto nested = [](int levels, const QByteArray &inner = QByteArray()) {
            return QByteArray("<a>").repeated(levels) + inner + QByteArray("</a>").repeated(levels);
        };
        QTest::newRow("100000 levels below the root") << QByteArray(header + nested(100000) + "</Updates>")
                                                      << false << 0;
        // Updates, PackageUpdate and UpdateFile make three levels and the 40 inside bring it to
        // 43, beyond 32. Package A was complete by then, so one record remains.
        QTest::newRow("in a package's UpdateFile, after a package")
            << QByteArray(header + package("A") + package("B", "<UpdateFile>" + nested(40) + "</UpdateFile>")
                   + "</Updates>")
            << false << 1;
        QTest::newRow("in Licenses") << QByteArray(header + package("A", "<Licenses>" + nested(40) + "</Licenses>")
                                            + "</Updates>")
                                     << false << 0;
        QTest::newRow("in Operations") << QByteArray(header + package("A", "<Operations>" + nested(40)
                                              + "</Operations>") + "</Updates>")
                                       << false << 0;
        // The root is level 1 and the 31 nested elements end at level 32, which is still allowed.
        // They are unknown and passed over, and package A after them is read.
        QTest::newRow("32 levels in all") << QByteArray(header + nested(31) + package("A") + "</Updates>")
                                          << true << 1;
    }

    void deepNesting()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, valid);
        QFETCH(int, records);

        const UpdatesInfo info = parse(content);
        QCOMPARE(info.isValid(), valid);
        if (!valid) {
            QVERIFY2(info.errorString().endsWith(": Elements nested deeper than 32 levels."),
                     qPrintable(info.errorString()));
        }
        QCOMPARE(info.updateInfoCount(), records);
    }

    void unreadableFile()
    {
        UpdatesInfo info;
        // This has to be asked before parseFile(), which replaces the initial state with its own
        // result.
        QCOMPARE(info.error(), int(UpdatesInfo::NotYetReadError));
        // The directory named missing is not created, so opening fails whatever rights the test
        // runs with; a file with its read permission removed could still be opened by root.
        const QString path = m_dir->filePath(QLatin1String("missing/Updates.xml"));
        info.setFileName(path);
        info.parseFile();
        QCOMPARE(info.error(), int(UpdatesInfo::CouldNotReadPackageFileError));
        QCOMPARE(info.errorString(), QString::fromLatin1("Cannot read \"%1\"").arg(path));
    }

    void structure()
    {
        // The second ApplicationName replaces the first, and Checksum has no effect here. The
        // package called Hidden must not be counted, because it sits inside RepositoryUpdate and
        // not directly under the root.
        const QByteArray content = "<?xml version=\"1.0\"?><Updates>"
            "<ApplicationName>Old</ApplicationName><ApplicationName>App</ApplicationName>"
            "<ApplicationVersion>2.0</ApplicationVersion>"
            "<Checksum>true</Checksum><RepositoryUpdate><PackageUpdate><Name>Hidden</Name>"
            "<Version>1</Version><ReleaseDate/></PackageUpdate></RepositoryUpdate>"
            "<!-- comment -->"
            "<PackageUpdate><Name>A</Name><Version>1.0</Version><ReleaseDate/>"
            "<Custom> keep  spaces </Custom></PackageUpdate>"
            "<PackageUpdate><Name>B</Name><Version></Version><ReleaseDate>2026-01-01</ReleaseDate>"
            "</PackageUpdate></Updates>";
        UpdatesInfo info = parse(content);
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QCOMPARE(info.applicationName(), QLatin1String("App"));
        QCOMPARE(info.applicationVersion(), QLatin1String("2.0"));
        QCOMPARE(info.updateInfoCount(), 2);
        QCOMPARE(info.updateInfo(0).data.value(QLatin1String("Name")).toString(), QLatin1String("A"));
        // An element without special handling is kept under its tag name, with its leading, double
        // and trailing spaces as written.
        QCOMPARE(info.updateInfo(0).data.value(QLatin1String("Custom")).toString(),
            QLatin1String(" keep  spaces "));
        // B is accepted with an empty Version, as A is with an empty ReleaseDate: the element has
        // to be present, not filled.
        QCOMPARE(info.updateInfo(1).data.value(QLatin1String("Version")).toString(), QString());
        // An index below 0 or past the last record gives an empty record, so callers need no range
        // check to avoid a crash.
        QVERIFY(info.updateInfo(-1).data.isEmpty());
        QVERIFY(info.updateInfo(2).data.isEmpty());

        // Same name: records stay; another name: emptied, error untouched.
        info.setFileName(info.fileName());
        QCOMPARE(info.updateInfoCount(), 2);
        info.setFileName(m_dir->filePath(QLatin1String("other.xml")));
        QCOMPARE(info.updateInfoCount(), 0);
        QVERIFY(info.applicationName().isEmpty());
        // No file was parsed under the new name; validity still tells of the last parse, so it
        // does not mean that other.xml was read.
        QVERIFY(info.isValid());
    }

    void elements()
    {
        // This Version follows the 1.0 written by package() and replaces it. L is given twice on
        // purpose, and the second Licenses and second Operation are empty.
        const UpdateInfo record = parsePackage(
            "<Version inheritVersionFrom=\"base\">2.0</Version>"
            "<UpdateFile OS=\"Any\" CompressedSize=\"10\" UncompressedSize=\"20\"/>"
            "<TreeName moveChildren=\"True\">tree.node</TreeName>"
            "<Licenses><License name=\"L\" file=\"old.txt\"/><License name=\"L\" file=\"l.txt\" priority=\"3\"/>"
            "<License name=\"M\" file=\"m.txt\"/></Licenses><Licenses/>"
            "<Operations><Operation name=\"Copy\"><Argument>a</Argument><Argument>b</Argument>"
            "<Argument>c</Argument></Operation><Operation/></Operations>");
        const QHash<QString, QVariant> &data = record.data;

        QCOMPARE(data.value(QLatin1String("Version")).toString(), QLatin1String("2.0"));
        QCOMPARE(data.value(QLatin1String("inheritVersionFrom")).toString(), QLatin1String("base"));
        QCOMPARE(data.value(QLatin1String("CompressedSize")).toString(), QLatin1String("10"));
        QCOMPARE(data.value(QLatin1String("UncompressedSize")).toString(), QLatin1String("20"));
        // UpdateFile leaves no key of its own: its two sizes are stored directly in the record,
        // and OS is dropped.
        QVERIFY(!data.contains(QLatin1String("UpdateFile")));
        QVERIFY(!data.contains(QLatin1String("OS")));

        // TreeName is stored as a pair of the text and the moveChildren flag. The attribute was
        // written as True, so its case does not matter.
        const auto tree = data.value(QLatin1String("TreeName")).value<QPair<QString, bool>>();
        QCOMPARE(tree.first, QLatin1String("tree.node"));
        QVERIFY(tree.second);

        // The empty Licenses element does not wipe the earlier table.
        const QHash<QString, QVariant> licenses = data.value(QLatin1String("Licenses")).toHash();
        // Licenses are keyed by name, so the two L entries share one place and the later one,
        // l.txt with priority 3, replaces old.txt. M states no priority and gets the text 0.
        QCOMPARE(licenses.size(), 2);
        const QVariantMap l = licenses.value(QLatin1String("L")).toMap();
        QCOMPARE(l.value(QLatin1String("file")).toString(), QLatin1String("l.txt"));
        QCOMPARE(l.value(QLatin1String("priority")).toString(), QLatin1String("3"));
        QCOMPARE(licenses.value(QLatin1String("M")).toMap().value(QLatin1String("priority")).toString(),
            QLatin1String("0"));

        const OperationList operations = data.value(QLatin1String("Operations")).value<OperationList>();
        // The Operation without name or arguments still takes its place in the list, with an empty
        // name and no arguments.
        QCOMPARE(operations.size(), 2);
        QCOMPARE(operations.at(0).first, QLatin1String("Copy"));
        QCOMPARE(operations.at(0).second.toStringList(),
            QStringList({ QLatin1String("a"), QLatin1String("b"), QLatin1String("c") }));
        QCOMPARE(operations.at(1).first, QString());
        QVERIFY(operations.at(1).second.toStringList().isEmpty());
    }

    void defaultsOfOptionalParts()
    {
        const UpdateInfo record = parsePackage("<UpdateFile/><TreeName>t</TreeName>"
                                               "<Licenses/><Operations/>");
        const QHash<QString, QVariant> &data = record.data;
        // The check with contains() is needed because value() of a missing key also turns into an
        // empty string. The Version from package() has no such attribute, yet the key is there.
        QVERIFY(data.contains(QLatin1String("inheritVersionFrom")));
        QCOMPARE(data.value(QLatin1String("inheritVersionFrom")).toString(), QString());
        QCOMPARE(data.value(QLatin1String("CompressedSize")).toString(), QString());
        const auto tree = data.value(QLatin1String("TreeName")).value<QPair<QString, bool>>();
        QVERIFY(!tree.second);
        // An empty Licenses leaves no key, whereas an empty Operations leaves a key with an empty
        // list. Code that reads a record has to allow for both.
        QVERIFY(!data.contains(QLatin1String("Licenses")));
        QVERIFY(!data.contains(QLatin1String("Script")));
        QVERIFY(data.contains(QLatin1String("Operations")));
        QVERIFY(data.value(QLatin1String("Operations")).value<OperationList>().isEmpty());
    }

    void scripts_data()
    {
        // The install and postLoad columns hold the file expected for that kind; an empty string
        // means the kind has no entry.
        QTest::addColumn<QByteArray>("scripts");
        QTest::addColumn<bool>("postLoadDefault");
        QTest::addColumn<QString>("install");
        QTest::addColumn<QString>("postLoad");

        QTest::newRow("attribute TRUE") << QByteArray("<Script postLoad=\"TRUE\">p.qs</Script>")
                                        << false << QString() << "p.qs";
        QTest::newRow("attribute false beats default")
            << QByteArray("<Script postLoad=\"false\">i.qs</Script>") << true << "i.qs" << QString();
        QTest::newRow("no attribute, default off") << QByteArray("<Script>i.qs</Script>")
                                                   << false << "i.qs" << QString();
        QTest::newRow("no attribute, default on") << QByteArray("<Script>p.qs</Script>")
                                                  << true << QString() << "p.qs";
        // With the default off, old.qs is filed as the install script, p.qs goes to the other
        // kind, and i.qs then replaces old.qs.
        QTest::newRow("one of each, last per kind")
            << QByteArray("<Script>old.qs</Script><Script postLoad=\"true\">p.qs</Script>"
                          "<Script>i.qs</Script>")
            << false << "i.qs" << "p.qs";
    }

    void scripts()
    {
        QFETCH(QByteArray, scripts);
        QFETCH(bool, postLoadDefault);
        QFETCH(QString, install);
        QFETCH(QString, postLoad);

        const QHash<QString, QVariant> table =
            parsePackage(scripts, postLoadDefault).data.value(QLatin1String("Script")).toHash();
        // Counts the kinds expected: 1 for a single script, 2 for the last row. This also shows
        // that an unused kind has no key, which the empty string from value() could not tell.
        QCOMPARE(table.size(), int(!install.isEmpty()) + int(!postLoad.isEmpty()));
        QCOMPARE(table.value(QLatin1String("installScript")).toString(), install);
        QCOMPARE(table.value(QLatin1String("postLoadScript")).toString(), postLoad);
    }

    void language_data()
    {
        // The rows are written for the locale de_DE, which language() sets. An invalid QVariant as
        // the expected value means that no name was stored.
        QTest::addColumn<QByteArray>("names");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("translation after untranslated")
            << QByteArray("<DisplayName>A</DisplayName><DisplayName xml:lang=\"de\">B</DisplayName>")
            << QVariant(QLatin1String("B"));
        QTest::newRow("translation before untranslated")
            << QByteArray("<DisplayName xml:lang=\"de\">B</DisplayName><DisplayName>A</DisplayName>")
            << QVariant(QLatin1String("B"));
        QTest::newRow("other language only")
            << QByteArray("<DisplayName xml:lang=\"fr\">F</DisplayName>") << QVariant();
        // Among untranslated names the first one stays, while among matching translations the last
        // one wins, as the next row shows.
        QTest::newRow("first untranslated stays")
            << QByteArray("<DisplayName>A</DisplayName><DisplayName>C</DisplayName>")
            << QVariant(QLatin1String("A"));
        // The tag de_de matches de_DE whatever its case, but de-DE with a hyphen does not. D is
        // therefore passed over and C, the last match, stays.
        QTest::newRow("last matching translation wins")
            << QByteArray("<DisplayName xml:lang=\"DE\">B</DisplayName>"
                          "<DisplayName xml:lang=\"de_de\">C</DisplayName>"
                          "<DisplayName xml:lang=\"de-DE\">D</DisplayName>")
            << QVariant(QLatin1String("C"));
        // The tag is matched as a prefix of the locale name: de_DE begins with d, so even this
        // incomplete tag counts.
        QTest::newRow("plain prefix") << QByteArray("<DisplayName xml:lang=\"d\">B</DisplayName>")
                                      << QVariant(QLatin1String("B"));
    }

    void language()
    {
        QFETCH(QByteArray, names);
        QFETCH(QVariant, expected);

        // A default-constructed QLocale takes the current default, so this must come before
        // setDefault().
        const QLocale previous;
        QLocale::setDefault(QLocale(QLatin1String("de_DE")));
        // The default locale belongs to the whole process. The guard puts it back even when a
        // QCOMPARE below returns early, so later tests are not affected.
        const auto restore = qScopeGuard([&previous] { QLocale::setDefault(previous); });

        // The same names are tried as descriptions. Replacing the bytes is enough, since the tag
        // name does not occur in the texts.
        QByteArray descriptions = names;
        descriptions.replace("DisplayName", "Description");
        const UpdateInfo record = parsePackage(names + descriptions);
        QCOMPARE(record.data.value(QLatin1String("DisplayName")), expected);
        QCOMPARE(record.data.value(QLatin1String("Description")), expected);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc output is included below it because
// the Q_OBJECT class is declared in this .cpp file and must be complete first.
QTEST_GUILESS_MAIN(tst_UpdatesInfo)
#include "tst_updatesinfo.moc"
