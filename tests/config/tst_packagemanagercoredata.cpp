/*
 * Checks how the core data object answers lookups and expands @name@ references from user values,
 * built-in variables and the product's configuration. Tests that need a configuration first build
 * a ConfigResource, which compiles a config.xml into a binary resource and registers it, and then
 * construct the core data, which reads that file from the resource path. The resource has to be
 * registered at construction, and its destructor frees the path for the next test, down to the
 * last one, which expects the file to be absent.
 */
#include "errors.h"
#include "packagemanagercoredata.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLibraryInfo>
#include <QtCore/QProcess>
#include <QtCore/QResource>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// Serves a config.xml at the place where the payload's configuration lives,
// compiled by the toolkit's resource compiler and registered for one test.
class ConfigResource
{
public:
    // Each step returns early on failure and leaves m_registered false, so callers have to check
    // isValid() before relying on the resource.
    explicit ConfigResource(const QByteArray &body)
    {
        if (!m_dir.isValid())
            return;
        const QString config = QStringLiteral("metadata/installer-config/config.xml");
        if (!QDir(m_dir.path()).mkpath(QStringLiteral("metadata/installer-config")))
            return;
        if (!write(config, "<?xml version=\"1.0\"?>\n<Installer>" + body + "</Installer>\n"))
            return;
        // The file entry is relative to config.qrc in the temporary directory and the prefix is /,
        // so the content ends up at :/metadata/installer-config/config.xml.
        if (!write(QStringLiteral("config.qrc"), "<RCC><qresource prefix=\"/\"><file>"
                   + config.toUtf8() + "</file></qresource></RCC>"))
            return;
        m_rcc = m_dir.filePath(QStringLiteral("config.rcc"));
        QProcess rcc;
        rcc.start(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc"),
                  { QStringLiteral("--binary"), QStringLiteral("-o"), m_rcc, m_dir.filePath("config.qrc") });
        // A false return covers both a failed start and a run longer than 60 seconds; a crash and
        // a non-zero exit code are checked separately.
        if (!rcc.waitForFinished(60000) || rcc.exitStatus() != QProcess::NormalExit || rcc.exitCode() != 0) {
            m_error = QString::fromLocal8Bit(rcc.readAllStandardError()) + rcc.errorString();
            return;
        }
        m_registered = QResource::registerResource(m_rcc);
    }

    // Runs before m_dir is destroyed, so the file is still there when it is unregistered. Without
    // this the next test would find this configuration at the same path.
    ~ConfigResource()
    {
        if (m_registered)
            QResource::unregisterResource(m_rcc);
    }

    bool isValid() const { return m_registered; }
    QString error() const { return m_error; }

private:
    bool write(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        // A short write counts as a failure, so rcc is not run on a truncated file.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    QTemporaryDir m_dir;
    QString m_rcc;
    QString m_error = QStringLiteral("cannot write fixture");
    bool m_registered = false;
};

// Has no TargetDir, so a test can append its own without defining the element twice.
const QByteArray product =
    "<Name>Orvo Test Product</Name><Version>2.0</Version>"
    "<Title>@ProductName@ Setup</Title><Publisher>Pub</Publisher>"
    "<StartMenuDir>@TargetDir@/menu</StartMenuDir>"
    "<AllowSpaceInPath>false</AllowSpaceInPath><Logo>logo.png</Logo>";

} // namespace

class tst_PackageManagerCoreData : public QObject
{
    Q_OBJECT

private slots:
    void predefinedAndConfigured()
    {
        ConfigResource resource(product + "<TargetDir>@HomeDir@/@Publisher@</TargetDir>");
        QVERIFY2(resource.isValid(), qPrintable(resource.error()));

        const PackageManagerCoreData data({}, true);
        const QString home = QDir::homePath();
        QCOMPARE(data.settingsFilePath(), QStringLiteral(":/metadata/installer-config/config.xml"));
        QCOMPARE(data.value("rootDir").toString(), QDir::rootPath());
        QCOMPARE(data.value("HomeDir").toString(), home);
        QCOMPARE(data.value("ProductName").toString(), QStringLiteral("Orvo Test Product"));
        QCOMPARE(data.value("ProductVersion").toString(), QStringLiteral("2.0"));
        QCOMPARE(data.value("Title").toString(), QStringLiteral("Orvo Test Product Setup"));
        QCOMPARE(data.value("TargetDir").toString(), home + QStringLiteral("/Pub"));
        // Resolved in two steps: @TargetDir@/menu needs TargetDir, which itself expands from
        // @HomeDir@/@Publisher@ to the home directory plus /Pub.
        QCOMPARE(data.value("StartMenuDir").toString(), home + QStringLiteral("/Pub/menu"));
        QCOMPARE(data.value("Logo").toString(), QStringLiteral(":/metadata/installer-config/logo.png"));
        QCOMPARE(data.value("TargetConfigurationFile").toString(), QStringLiteral("components.xml"));
        QCOMPARE(data.value("RemoveTargetDir").toString(), QStringLiteral("true"));
        QCOMPARE(data.value("InstallerFilePath").toString(), QCoreApplication::applicationFilePath());
        // Expects the macOS value, so the test passes only on that platform.
        QCOMPARE(data.value("os").toString(), QStringLiteral("mac"));
        QCOMPARE(data.value("FrameworkVersion").toString(), data.value("ORVO_VERSION_STR").toString());
        QVERIFY(!data.value("FrameworkVersion").toString().isEmpty());
        QVERIFY(!data.keys().contains(QStringLiteral("RunProgramDescription")));

        // Configuration keys answer where no variable exists, but are no variables.
        QCOMPARE(data.value("AllowSpaceInPath").toString(), QStringLiteral("false"));
        QVERIFY(data.contains(QStringLiteral("AllowSpaceInPath")));
        QVERIFY(!data.keys().contains(QStringLiteral("AllowSpaceInPath")));
        QVERIFY(!data.contains(QStringLiteral("NoSuchKey")));
        // The fallback is returned when neither a variable nor a configuration key matches;
        // without a fallback the result is an invalid QVariant.
        QCOMPARE(data.value("NoSuchKey", 42).toInt(), 42);
        QVERIFY(!data.value("NoSuchKey").isValid());
    }

    void userValuesWin()
    {
        ConfigResource resource(product + "<TargetDir>/configured</TargetDir>"
                                "<RunProgramDescription>Run it</RunProgramDescription>");
        QVERIFY2(resource.isValid(), qPrintable(resource.error()));

        const QHash<QString, QString> user { { "TargetDir", "/opt/mine" }, { "ProductName", "" },
                                             { "os", "custom" }, { "rootdir", "lower" } };
        const PackageManagerCoreData installer(user, true);
        QCOMPARE(installer.value("TargetDir").toString(), QStringLiteral("/opt/mine"));
        // An empty user value still hides the configured name here; targetDirLookup() shows that
        // an empty TargetDir falls back instead.
        QCOMPARE(installer.value("ProductName").toString(), QString());
        QVERIFY(installer.keys().contains(QStringLiteral("ProductName")));
        QCOMPARE(installer.value("os").toString(), QStringLiteral("custom"));
        QCOMPARE(installer.value("rootDir").toString(), QDir::rootPath());
        QCOMPARE(installer.value("rootdir").toString(), QStringLiteral("lower"));
        QCOMPARE(installer.value("RunProgramDescription").toString(), QStringLiteral("Run it"));

        // The maintenance tool lives in <bundle>/Contents/MacOS below the target.
        const PackageManagerCoreData tool({}, false);
        // Three levels up lead from X/Tool.app/Contents/MacOS to X. With false as the second
        // argument the configured TargetDir is not used.
        QCOMPARE(tool.value("TargetDir").toString(),
                 QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../..")));
        QVERIFY(!tool.keys().contains(QStringLiteral("TargetConfigurationFile")));
        QVERIFY(!tool.keys().contains(QStringLiteral("StartMenuDir")));
        QCOMPARE(PackageManagerCoreData(user, false).value("TargetDir").toString(), QStringLiteral("/opt/mine"));
    }

    void targetDirLookup()
    {
        ConfigResource resource(product + "<TargetDir>@HomeDir@/configured</TargetDir>");
        QVERIFY2(resource.isValid(), qPrintable(resource.error()));
        PackageManagerCoreData data({}, true);
        const QString home = QDir::homePath();

        // A leading ~/ stands for the home directory, while the bare ~ and ~other/inst below are
        // returned unchanged.
        QVERIFY(data.setValue("TargetDir", "~/inst"));
        QCOMPARE(data.value("TargetDir").toString(), home + QStringLiteral("/inst"));
        data.setValue("TargetDir", "~");
        QCOMPARE(data.value("TargetDir").toString(), QStringLiteral("~"));
        data.setValue("TargetDir", "~other/inst");
        QCOMPARE(data.value("TargetDir").toString(), QStringLiteral("~other/inst"));
        // Emptying the variable brings the configured value back, with its references expanded.
        data.setValue("TargetDir", "");
        QCOMPARE(data.value("TargetDir").toString(), home + QStringLiteral("/configured"));
    }

    void selfReferencingTargetDir()
    {
        // The value refers to itself, so expansion has to stop instead of running on; the inner
        // @TargetDir@ stays in the results below.
        ConfigResource resource(product + "<TargetDir>@TargetDir@/sub</TargetDir>");
        QVERIFY2(resource.isValid(), qPrintable(resource.error()));

        PackageManagerCoreData data({}, true);
        QCOMPARE(data.value("TargetDir").toString(), QStringLiteral("@TargetDir@/sub"));
        QCOMPARE(data.replaceVariables(QStringLiteral("in @TargetDir@")), QStringLiteral("in @TargetDir@/sub"));
        QVERIFY(data.setValue("TargetDir", ""));
        QCOMPARE(data.value("TargetDir").toString(), QStringLiteral("@TargetDir@/sub"));
        QCOMPARE(data.replaceVariables(QByteArray("@TargetDir@")), QByteArray("@TargetDir@/sub"));
    }

    void replaceVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("reference in text") << "Welcome to @ProductName@!" << "Welcome to Orvo Test Product!";
        QTest::newRow("single at sign") << "user@example.com" << "user@example.com";
        // The text between the two at signs, "x.com or b", is taken as a name; nothing has that
        // name, so the text comes back unchanged.
        QTest::newRow("two mail addresses") << "a@x.com or b@y.com" << "a@x.com or b@y.com";
        // One unknown name leaves the whole text as it was, including a known reference before it
        // or, in the next row, after it.
        QTest::newRow("known then unknown") << "@ProductName@ and @Unknown@" << "@ProductName@ and @Unknown@";
        QTest::newRow("unknown then known") << "@Unknown@ and @ProductName@" << "@Unknown@ and @ProductName@";
        QTest::newRow("non-ASCII name") << "@Größe@ m" << "10 m";
        QTest::newRow("empty name") << "a@@b" << "a@@b";
        // The third at sign has no partner, so the pair before it is replaced and the rest is
        // copied.
        QTest::newRow("trailing at sign") << "@ProductName@ costs 5 @ shop" << "Orvo Test Product costs 5 @ shop";
        // Scanning has to resume behind the closing at sign; pairing that sign with the next one
        // would read an empty name between them.
        QTest::newRow("back to back") << "@ProductName@@ProductVersion@" << "Orvo Test Product2.0";
        // A variable with an empty value is treated like an unknown one, so the reference stays
        // visible.
        QTest::newRow("empty value") << "x @Empty@ y" << "x @Empty@ y";
        QTest::newRow("case counts") << "@productname@" << "@productname@";
        QTest::newRow("configuration key") << "@AllowSpaceInPath@" << "false";
        // The value of Nested is itself a reference and is inserted as it stands.
        QTest::newRow("value not rescanned") << "@Nested@" << "@ProductName@";
        QTest::newRow("non-ASCII around") << "Grüße @Publisher@ — ✓" << "Grüße Pub — ✓";
        QTest::newRow("no reference") << "plain" << "plain";
    }

    void replaceVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);

        ConfigResource resource(product);
        QVERIFY2(resource.isValid(), qPrintable(resource.error()));
        PackageManagerCoreData data({ { "Empty", "" }, { "Nested", "@ProductName@" },
            { QStringLiteral("Größe"), "10" } }, true);
        QCOMPARE(data.replaceVariables(text), expected);
        QCOMPARE(data.replaceVariables(text.toLocal8Bit()), expected.toLocal8Bit());
    }

    void setValueKeyAndClear()
    {
        ConfigResource resource(product);
        QVERIFY2(resource.isValid(), qPrintable(resource.error()));
        PackageManagerCoreData data({}, true);

        // The result tells whether the stored value changed, so writing the same text twice gives
        // false.
        QVERIFY(data.setValue("Fresh", "one"));
        QVERIFY(!data.setValue("Fresh", "one"));
        QVERIFY(data.setValue("Fresh", "two"));
        QCOMPARE(data.key("two"), QStringLiteral("Fresh"));
        QCOMPARE(data.key("no such value"), QString());
        // containsValue() takes a key, so this checks that a new variable is not written into the
        // settings.
        QVERIFY(!data.settings().containsValue(QStringLiteral("Fresh")));

        data.setUserDefinedVariables({ { "ProductName", "Renamed" } });
        QCOMPARE(data.value("ProductName").toString(), QStringLiteral("Renamed"));

        // Works only because settings() gives access to the stored settings and not to a copy.
        data.settings().setLocalCachePath(QStringLiteral("/tmp/cache"));
        QCOMPARE(data.settings().localCachePath(), QStringLiteral("/tmp/cache"));

        // Drops variables and configuration values alike, yet the path of the settings file is
        // still answered afterwards.
        data.clear();
        QVERIFY(data.keys().isEmpty());
        QVERIFY(!data.contains(QStringLiteral("AllowSpaceInPath")));
        QCOMPARE(data.settingsFilePath(), QStringLiteral(":/metadata/installer-config/config.xml"));
    }

    void missingConfiguration()
    {
        try {
            // No ConfigResource is alive here, so the constructor has to throw; returning normally
            // would reach QFAIL.
            PackageManagerCoreData data({}, true);
            QFAIL("construction must fail without a configuration");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral(
                "Cannot open settings file :/metadata/installer-config/config.xml for reading: ")),
                qPrintable(error.message()));
        }
    }
};

QTEST_GUILESS_MAIN(tst_PackageManagerCoreData)
#include "tst_packagemanagercoredata.moc"
