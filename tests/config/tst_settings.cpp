/*
 * Writes XML fixtures to a temporary directory and checks how the settings reader parses them,
 * which errors it throws in strict and tolerant mode, and what the accessors return. init() gives
 * each run a fresh directory, writeConfig() puts the fixture there, and read() parses it with that
 * directory as prefix; tests that expect an Error call fromFileAndPrefix() themselves to catch it.
 * Error rows fix line and column numbers, so they depend on the exact layout that installer() and
 * minimal produce. Later tests use settings built in code and lengths that depend on the
 * application font.
 */
#include "errors.h"
#include "settings.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtTest/QtTest>

using namespace Tessel;

Q_DECLARE_METATYPE(Settings::ParseMode)

namespace {

// Name and Version are the two elements the reader insists on. The text has no line break, because
// the error rows count lines from it.
const QByteArray minimal = "<Name>Orvo Test Product</Name><Version>1.0</Version>";

QByteArray installer(const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<Installer>\n" + body + "\n</Installer>\n";
}

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private:
    // Overwrites the same config.xml on each call within a run. QVERIFY returns without a value
    // and cannot be used here, so a failed write ends the program through qFatal().
    QString writeConfig(const QByteArray &content)
    {
        const QString path = m_dir->filePath(QStringLiteral("config.xml"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

    // An Error from the reader is passed on to the test, so this suits input that is expected to
    // parse. Relative image paths in the fixture are completed with the temporary directory.
    Settings read(const QByteArray &content, Settings::ParseMode mode = Settings::Strict)
    {
        const QString path = writeConfig(content);
        return Settings::fromFileAndPrefix(path, m_dir->path(), mode);
    }

    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    // Qt Test calls this before each test function and each data row; replacing the pointer
    // deletes the previous directory with its files.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Settings::ParseMode>("mode");
        // %P is the file path; the rest is compared byte for byte.
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("warns");

        // Adds each case once per mode, because these errors end reading in both. Only the
        // tolerant row can ask for a warning before the error.
        const auto both = [](const char *tag, const QByteArray &content, const QString &message,
                             bool tolerantWarns = false) {
            QTest::newRow(QByteArray(tag).append(" strict").constData())
                << content << Settings::Strict << message << false;
            QTest::newRow(QByteArray(tag).append(" tolerant").constData())
                << content << Settings::Tolerant << message << tolerantWarns;
        };

        both("empty file", QByteArray(),
             QStringLiteral("Error in %P, line 1, column 0: Premature end of document."));
        // The column counts up to the end of the offending start tag; the Config tag with its
        // brackets is 8 characters long.
        both("wrong root", "<Config><Name>x</Name></Config>",
             QStringLiteral("Error in %P, line 1, column 8: Unexpected element \"Config\" as root element."));
        both("duplicate element", installer(minimal + "<Title>a</Title>\n<Title>b</Title>"),
             QStringLiteral("Error in %P, line 4, column 7: Element \"Title\" has been defined before."));
        // The reader keeps its own value under Prefix, so the name counts as taken at the first
        // occurrence. Tolerant mode warns and then still fails on the duplicate.
        both("element named Prefix", installer(minimal + "\n<Prefix>x</Prefix>"),
             QStringLiteral("Error in %P, line 4, column 8: Element \"Prefix\" has been defined before."), true);
        both("second non-empty category list",
             installer(minimal + "<RepositoryCategories><RemoteRepositories><DisplayName>A</DisplayName>"
                       "</RemoteRepositories></RepositoryCategories>\n<RepositoryCategories/>"),
             QStringLiteral("Error in %P, line 4, column 23: Element \"RepositoryCategories\" has been defined before."));
        // An empty Name is treated like a missing one. This message and the next carry no
        // position, since an absent element has none.
        both("missing name", installer("<Name></Name><Version>1</Version>"),
             QStringLiteral("Missing or empty <Name> tag in %P."));
        both("missing version", installer("<Name>x</Name>"),
             QStringLiteral("Missing or empty <Version> tag in %P."));
        both("malformed markup", installer(minimal + "\n<Title>unclosed"),
             QStringLiteral("Error in %P, line 5, column 12: Opening and ending tag mismatch."));
        both("element inside repository url",
             installer(minimal + "<RemoteRepositories><Repository>\n<Url><b>x</b></Url>"
                       "</Repository></RemoteRepositories>"),
             QStringLiteral("Error in %P, line 4, column 8: Expected character data."));
        both("element inside list entry", installer(minimal + "<Translations>\n<Translation><b/></Translation></Translations>"),
             QStringLiteral("Error in %P, line 4, column 17: Expected character data."));

        // From here on the rows are strict only; tolerantReading() shows tolerant mode warning
        // about unknown elements and attributes and reading on.
        QTest::newRow("unknown element strict") << installer(minimal + "\n<UninstallerName>old</UninstallerName>")
            << Settings::Strict
            << QStringLiteral("Error in %P, line 4, column 17: Unexpected element \"UninstallerName\".") << false;
        QTest::newRow("attribute strict") << installer(minimal + "\n<Title lang=\"de\">x</Title>")
            << Settings::Strict
            << QStringLiteral("Error in %P, line 4, column 17: Unexpected attribute for element \"Title\".") << false;
        QTest::newRow("list child attribute strict")
            << installer(minimal + "<RunProgramArguments>\n<Argument a=\"1\">-v</Argument></RunProgramArguments>")
            << Settings::Strict
            << QStringLiteral("Error in %P, line 4, column 16: Unexpected attribute for element \"Argument\".") << false;
        QTest::newRow("list attribute strict")
            << installer(minimal + "\n<Translations a=\"1\"><Translation>de</Translation></Translations>")
            << Settings::Strict
            << QStringLiteral("Error in %P, line 4, column 20: Unexpected attribute for element \"Translations\".") << false;
        QTest::newRow("unknown list child strict")
            << installer(minimal + "<Translations>\n<Argument>de</Argument></Translations>")
            << Settings::Strict
            << QStringLiteral("Error in %P, line 4, column 10: Unexpected element \"Argument\".") << false;
        // DisplayName is accepted in a RemoteRepositories block inside a category, as
        // readRepositoriesAndCategories() shows, but not in a top-level one.
        QTest::newRow("category property outside a category")
            << installer(minimal + "<RemoteRepositories>\n<DisplayName>x</DisplayName></RemoteRepositories>")
            << Settings::Strict
            << QStringLiteral("Error in %P, line 4, column 13: Unexpected element \"DisplayName\".") << false;
        QTest::newRow("unknown repository child strict")
            << installer(minimal + "<RemoteRepositories><Repository>\n<Uri>x</Uri></Repository></RemoteRepositories>")
            << Settings::Strict
            << QStringLiteral("Error in %P, line 4, column 5: Unexpected element \"Uri\".") << false;
    }

    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(Settings::ParseMode, mode);
        QFETCH(QString, message);
        QFETCH(bool, warns);

        const QString path = writeConfig(content);
        message.replace(QLatin1String("%P"), path);
        // Has to be registered before reading. Qt Test fails the row if the announced warning does
        // not appear.
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring following")));
        try {
            Settings::fromFileAndPrefix(path, m_dir->path(), mode);
            QFAIL("reading must fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void readHostileInput_data()
    {
        QTest::addColumn<QByteArray>("content");

        // Each entity from l1 to l11 stands for ten of the one below it, so the single reference
        // in Title would grow to 10 to the power of 11 copies of lol. The reader has to report an
        // error instead of building that text.
        QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE Installer [\n<!ENTITY l0 \"lol\">\n";
        for (int i = 1; i < 12; ++i)
            laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">\n")
                          .arg(i).arg(i - 1).toLatin1();
        laughs += "]>\n<Installer>" + minimal + "<Title>&l11;</Title></Installer>";
        QTest::newRow("entity expansion bomb") << laughs;

        // One hundred thousand elements are opened inside Title and none is closed, so a reader
        // that recurses per level would need as many nested calls.
        QByteArray deep = "<Installer>" + minimal + "<Title>";
        deep += QByteArray("<a>").repeated(100000);
        QTest::newRow("deep unclosed nesting") << deep;

        // The length is given because the data starts with a zero byte, at which a length taken
        // from the C string would stop.
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe<Installer>\x01\x02", 17);
    }

    void readHostileInput()
    {
        QFETCH(QByteArray, content);
        const QString path = writeConfig(content);
        // Tolerant mode must refuse these inputs as well, with an error that names the path and a
        // line.
        for (Settings::ParseMode mode : { Settings::Strict, Settings::Tolerant }) {
            try {
                Settings::fromFileAndPrefix(path, m_dir->path(), mode);
                QFAIL("reading must fail");
            } catch (const Error &error) {
                QVERIFY2(error.message().startsWith(QStringLiteral("Error in %1, line ").arg(path)),
                         qPrintable(error.message()));
                QVERIFY(!error.message().contains(QLatin1String("root:")));
            }
        }
    }

    void externalEntityNotLoaded()
    {
        // The entity points at a file whose content is known, so text taken from it would show up
        // in the title. Reading itself has to succeed; what stands in place of the reference is
        // left open.
        const QString secret = m_dir->filePath(QStringLiteral("secret.txt"));
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("leaked") == 6);
        file.close();
        const Settings s = read("<?xml version=\"1.0\"?>\n<!DOCTYPE Installer [<!ENTITY x SYSTEM \""
            + QUrl::fromLocalFile(secret).toEncoded() + "\">]>\n<Installer>" + minimal
            + "<Title>a&x;b</Title></Installer>");
        QVERIFY2(!s.title().contains(QLatin1String("leaked")), qPrintable(s.title()));
    }

    void cannotOpen()
    {
        const QString path = m_dir->filePath(QStringLiteral("missing.xml"));
        try {
            Settings::fromFileAndPrefix(path, m_dir->path(), Settings::Tolerant);
            QFAIL("reading must fail");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot open settings file %1 for reading: "
                                                     "No such file or directory").arg(path));
        }
    }

    void readValues()
    {
        const Settings s = read(installer(minimal
            + "<Title>  Spaced &amp; entity  </Title>"
            "<Publisher>Pub<ignored>child</ignored>lisher</Publisher>"
            "<AllowSpaceInPath>FALSE</AllowSpaceInPath>"
            "<AllowNonAsciiCharacters>no</AllowNonAsciiCharacters>"
            "<DisableCommandLineInterface>\nfalse\n</DisableCommandLineInterface>"
            "<SupportsModify>0</SupportsModify>"
            "<MaintenanceToolName></MaintenanceToolName>"
            "<InstallerWindowIcon></InstallerWindowIcon>"
            "<TargetConfigurationFile></TargetConfigurationFile>"
            "<ControlScript>scripts/control.qs</ControlScript>"
            "<Logo>images/logo.png</Logo>"
            "<Watermark>/abs/watermark.png</Watermark>"
            "<Banner>:/res/banner.png</Banner>"
            "<WizardDefaultHeight> 640px </WizardDefaultHeight>"
            "<Translations>de_DE\n  fr <Translation>it_IT</Translation></Translations>"
            "<RunProgramArguments><Argument>--a b</Argument><Argument/></RunProgramArguments>"
            "<ProductImages><ProductImage><Image>a.png</Image><Url>http://a</Url></ProductImage>"
            "<ProductImage><Image>a.png</Image><Url>http://b</Url></ProductImage>"
            "<ProductImage><Url>http://c</Url></ProductImage></ProductImages>"
            "<UrlQueryString>x=1</UrlQueryString>"));

        QCOMPARE(s.applicationName(), QStringLiteral("Orvo Test Product"));
        QCOMPARE(s.title(), QStringLiteral("  Spaced & entity  "));
        // The text of the nested element is dropped and the parts around it are joined, without an
        // error even in strict mode.
        QCOMPARE(s.publisher(), QStringLiteral("Publisher"));
        // FALSE in capitals and 0 are read as false. The word no is read as true, and so is false
        // between line breaks, since the text is not trimmed first.
        QVERIFY(!s.allowSpaceInPath());
        QVERIFY(s.allowNonAsciiCharacters());
        QVERIFY(s.disableCommandLineInterface());
        QVERIFY(!s.supportsModify());
        // An empty element falls back to the default name, and the ini file name follows from the
        // result.
        QCOMPARE(s.maintenanceToolName(), QStringLiteral("maintenancetool"));
        QCOMPARE(s.maintenanceToolIniFile(), QStringLiteral("maintenancetool.ini"));
        // Here an empty element stays empty, unlike the configuration file name below, which falls
        // back to its default.
        QCOMPARE(s.installerWindowIcon(), QString());
        QCOMPARE(s.configurationFileName(), QStringLiteral("components.xml"));
        QCOMPARE(s.controlScript(), QStringLiteral("scripts/control.qs"));
        // Relative image paths are completed with the prefix, while absolute and resource paths
        // are kept. The control script above is returned as written.
        QCOMPARE(s.logo(), m_dir->path() + QStringLiteral("/images/logo.png"));
        QCOMPARE(s.watermark(), QStringLiteral("/abs/watermark.png"));
        QCOMPARE(s.banner(), QStringLiteral(":/res/banner.png"));
        QCOMPARE(s.background(), QString());
        QCOMPARE(s.installerApplicationIcon(), QStringLiteral(":/installer.icns"));
        QCOMPARE(s.wizardDefaultHeight(), 640);
        // Plain text is split at white space and joined with the child elements in document order.
        QCOMPARE(s.translations(), QStringList({ "de_DE", "fr", "it_IT" }));
        // An argument element is one entry, so its space does not split it, and an empty element
        // is kept as an empty argument.
        QCOMPARE(s.runProgramArguments(), QStringList({ "--a b", "" }));
        // The image name is the key: the second a.png entry replaces the Url of the first, and the
        // entry without an image is stored under an empty key.
        QVariantMap images { { "a.png", "http://b" }, { "", "http://c" } };
        QCOMPARE(s.productImages(), images);
        QCOMPARE(s.value(QStringLiteral("UrlQueryString")).toString(), QStringLiteral("x=1"));
        QCOMPARE(s.value(QStringLiteral("Prefix")).toString(), m_dir->path());

        // Flags the reader stores when they are absent.
        QVERIFY(!s.allowUnstableComponents());
        QVERIFY(!s.createLocalRepository());
        QVERIFY(!s.installActionColumnVisible());
        QVERIFY(!s.dependsOnLocalInstallerBinary());
        QVERIFY(s.repositorySettingsPageVisible());
        QVERIFY(s.saveDefaultRepositories());
        QCOMPARE(s.removeTargetDir(), QStringLiteral("true"));
    }

    void readRepositoriesAndCategories()
    {
        const Settings s = read(installer(minimal
            + "<RemoteRepositories>"
            "<Repository><Url>http://example.com/a</Url><Enabled>true</Enabled></Repository>"
            "<Repository><Url>http://example.com/b</Url><Enabled>1</Enabled>"
            "<Username>user</Username><Password>secret</Password><DisplayName>B</DisplayName></Repository>"
            "</RemoteRepositories>"
            "<RemoteRepositories><Repository><Url>http://example.com/c path</Url></Repository></RemoteRepositories>"
            "<RepositoryCategories>"
            "<RepositoryCategoryDisplayname>Groups</RepositoryCategoryDisplayname>"
            "<RemoteRepositories><Repository><Url>http://example.com/early</Url></Repository>"
            "<DisplayName>Extras</DisplayName><Tooltip>tip</Tooltip><Preselected>True</Preselected>"
            "<Repository><Url>http://example.com/late</Url></Repository></RemoteRepositories>"
            "<RemoteRepositories><DisplayName>Tools</DisplayName><Preselected>true</Preselected></RemoteRepositories>"
            "<RemoteRepositories><DisplayName>Extras</DisplayName><Tooltip>second</Tooltip></RemoteRepositories>"
            "</RepositoryCategories>"));

        QHash<QString, Repository> byPath;
        const QSet<Repository> defaults = s.defaultRepositories();
        for (const Repository &repository : defaults)
            byPath.insert(repository.url().path(), repository);
        QCOMPARE(byPath.size(), 3);
        // The word true leaves /a disabled, 1 enables /b, and /c path, which has no Enabled
        // element, is enabled.
        QVERIFY(!byPath.value("/a").isEnabled());
        QVERIFY(byPath.value("/b").isEnabled());
        QVERIFY(byPath.value("/c path").isEnabled());
        QVERIFY(byPath.value("/a").isDefault());
        QVERIFY(!byPath.value("/a").isCompressed());
        QCOMPARE(byPath.value("/b").username(), QStringLiteral("user"));
        QCOMPARE(byPath.value("/b").password(), QStringLiteral("secret"));
        QCOMPARE(byPath.value("/b").displayname(), QStringLiteral("B"));

        QCOMPARE(s.repositoryCategoryDisplayName(), QStringLiteral("Groups"));
        const QMap<QString, RepositoryCategory> categories = s.organizedRepositoryCategories();
        // The two categories called Extras yield one entry, and the tooltip below shows that the
        // first one is kept. QMap returns its keys sorted.
        QCOMPARE(categories.keys(), QStringList({ "Extras", "Tools" }));
        const RepositoryCategory extras = categories.value("Extras");
        QCOMPARE(extras.tooltip(), QStringLiteral("tip"));
        QVERIFY2(!extras.isEnabled(), "Preselected is case-sensitive");
        QVERIFY(categories.value("Tools").isEnabled());
        const QSet<Repository> members = extras.repositories();
        QCOMPARE(members.size(), 2);
        for (const Repository &member : members) {
            // A repository takes the category name known when it is read. The early one precedes
            // DisplayName and so has an empty name, while the late one follows it.
            QCOMPARE(member.categoryname(),
                     member.url().path() == "/late" ? QStringLiteral("Extras") : QString());
        }
    }

    void tolerantReading()
    {
        // The warnings have to be announced before read(), and each of the four must appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
            "^Ignoring following settings reader error in .*config\\.xml, line 4, column 17: "
            "Unexpected element \"UninstallerName\"\\.$"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
            "Unexpected attribute for element \"Title\"\\.$"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
            "Unexpected element \"Bogus\"\\.$"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
            "Unexpected element \"Uri\"\\.$"));
        const Settings s = read(installer(minimal
            + "\n<UninstallerName>oldtool</UninstallerName>"
            "<Title lang=\"de\">T</Title>"
            "<Translations><Translation>de</Translation><Bogus><Translation>x</Translation></Bogus>"
            "<Translation>fr</Translation></Translations>"
            "<RemoteRepositories><Repository><Uri>x</Uri><Url>http://example.com/r</Url></Repository>"
            "</RemoteRepositories>"
            "<StartMenuDir>after</StartMenuDir>"), Settings::Tolerant);
        // The element is reported as unexpected, yet its value still feeds the maintenance tool
        // name and stays readable under its own key.
        QCOMPARE(s.maintenanceToolName(), QStringLiteral("oldtool"));
        QCOMPARE(s.maintenanceToolIniFile(), QStringLiteral("oldtool.ini"));
        QCOMPARE(s.value(QStringLiteral("UninstallerName")).toString(), QStringLiteral("oldtool"));
        QCOMPARE(s.title(), QStringLiteral("T"));
        // An unexpected child ends the list, so fr behind Bogus is lost, while reading goes on
        // with the elements after the list.
        QCOMPARE(s.translations(), QStringList({ "de" }));
        // Inside a repository an unknown child is skipped instead, and the Url after it is still
        // used.
        QCOMPARE(s.defaultRepositories().size(), 1);
        QCOMPARE(s.defaultRepositories().begin()->url(), QUrl("http://example.com/r"));
        QCOMPARE(s.startMenuDir(), QStringLiteral("after"));
    }

    void defaults()
    {
        const Settings s;
        QCOMPARE(s.applicationName(), QString());
        QCOMPARE(s.wizardDefaultWidth(), 800);
        QCOMPARE(s.wizardDefaultHeight(), 0);
        // True without a file, but readValues() expects false after reading one that lacks the
        // flag, because the reader stores its own value for it.
        QVERIFY(s.allowUnstableComponents());
        QVERIFY(s.wizardShowPageList());
        QVERIFY(s.persistentLocalCache());
        QCOMPARE(s.proxyType(), Settings::NoProxy);
        QCOMPARE(s.ftpProxy(), QNetworkProxy());
        QCOMPARE(s.repositoryCategoryDisplayName(), QStringLiteral("Categories"));
        QCOMPARE(s.logo(), QString());
        QVERIFY(s.translations().isEmpty());
        QVERIFY(!s.hasReplacementRepos());
        // cacheLocation() expects another folder name for a named product, so the name depends on
        // the settings. A change in how it is made would move the cache and fail here.
        QCOMPARE(s.localCacheDir(), QStringLiteral("orvokit/4ae71336-e44b-39bf-b9d2-752e234818a5"));

        Settings hidden;
        hidden.setRepositoryCategoryDisplayName(QString());
        QCOMPARE(hidden.repositoryCategoryDisplayName(), QStringLiteral("Categories"));
        hidden.setRepositoryCategoryDisplayName(QStringLiteral("Mine"));
        QCOMPARE(hidden.repositoryCategoryDisplayName(), QStringLiteral("Mine"));
    }

    void cacheLocation()
    {
        Settings s = read(installer(minimal));
        const QString dir = QStringLiteral("orvokit/bd06417c-4b0e-3896-92a0-b646084252f4");
        QCOMPARE(s.localCacheDir(), dir);
        QCOMPARE(s.localCachePath(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + '/' + dir);

        // The copy may share its data with s, so the setter has to give s data of its own before
        // writing, or the new path would appear in both.
        const Settings original = s;
        s.setLocalCachePath(QStringLiteral("/tmp/elsewhere"));
        QCOMPARE(s.localCachePath(), QStringLiteral("/tmp/elsewhere"));
        QVERIFY2(original.localCachePath() != s.localCachePath(), "a setter must detach");

        const Settings custom = read(installer(minimal + "<LocalCacheDir>mycache</LocalCacheDir>"));
        QCOMPARE(custom.localCacheDir(), QStringLiteral("mycache"));
    }

    void storeOrder()
    {
        // Setting a value again adds it in front of the older ones instead of replacing them. The
        // single getter returns the newest, c, while values() lists c, b, a.
        Settings s;
        s.setProductImages({ { "1", "a" } });
        s.setProductImages({ { "2", "b" } });
        s.setProductImages({ { "3", "c" } });
        QVERIFY(s.containsValue(QStringLiteral("ProductImages")));
        QCOMPARE(s.productImages(), QVariantMap({ { "3", "c" } }));
        const QVariantList all = s.values(QStringLiteral("ProductImages"));
        QCOMPARE(all.size(), 3);
        QCOMPARE(all.first().toMap(), QVariantMap({ { "3", "c" } }));
        QCOMPARE(all.last().toMap(), QVariantMap({ { "1", "a" } }));
        QCOMPARE(s.values(QStringLiteral("Nothing"), { 7 }), QVariantList({ 7 }));

        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.com"), 3128);
        s.setHttpProxy(proxy);
        s.setProxyType(Settings::ManualProxy);
        QCOMPARE(s.httpProxy(), proxy);
        QCOMPARE(s.proxyType(), Settings::ManualProxy);
    }

    void lengths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("em");
        QTest::addColumn<double>("ex");
        // Minus one tells lengths() to work out the expected pixels from the font, which can
        // differ between machines.
        QTest::addColumn<int>("pixels");

        QTest::newRow("2em") << "2em" << 2.0 << 0.0 << -1;
        QTest::newRow("1.5em") << "1.5em" << 1.5 << 0.0 << -1;
        QTest::newRow("3ex") << " 3ex " << 0.0 << 3.0 << -1;
        QTest::newRow("640px") << "640px" << 0.0 << 0.0 << 640;
        QTest::newRow("640") << "640" << 0.0 << 0.0 << 640;
        // A fraction works with em, as in the 1.5em row, but a pixel count has to be a whole
        // number, so this gives 0.
        QTest::newRow("12.5px") << "12.5px" << 0.0 << 0.0 << 0;
        QTest::newRow("2EM") << "2EM" << 0.0 << 0.0 << 0;
        QTest::newRow("wide") << "wide" << 0.0 << 0.0 << 0;
        // 99999999999 is above 2147483647, the largest 32-bit int, so no pixel count can be stored
        // and the result is 0.
        QTest::newRow("overflow") << "99999999999px" << 0.0 << 0.0 << 0;
        QTest::newRow("em without number") << "em" << 0.0 << 0.0 << 0;
    }

    void lengths()
    {
        QFETCH(QString, text);
        QFETCH(double, em);
        QFETCH(double, ex);
        QFETCH(int, pixels);

        // A font of odd height shows the rounding of half pixels.
        QFont font = QGuiApplication::font();
        // Tries pixel sizes 9 to 39 and stops at the first with an odd height; the check after the
        // loop fails the row if there is none.
        for (int size = 9; size < 40; ++size) {
            font.setPixelSize(size);
            if (QFontMetrics(font).height() % 2 == 1)
                break;
        }
        // Lengths in em and ex depend on the application font, so it has to be set before the
        // settings are read and queried.
        QGuiApplication::setFont(font);
        const QFontMetrics metrics(font);
        QVERIFY(metrics.height() % 2 == 1);
        // For 1.5em and a height of 15 this gives 22.5, rounded to 23, where cutting off the
        // fraction would give 22.
        if (pixels < 0)
            pixels = int(std::round(em * metrics.height() + ex * metrics.xHeight()));

        const Settings s = read(installer(minimal + "<WizardMinimumWidth>" + text.toUtf8()
                                          + "</WizardMinimumWidth>"));
        QCOMPARE(s.wizardMinimumWidth(), pixels);
    }
};

// Font metrics need a GUI application object, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
