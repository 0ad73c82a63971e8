#include "adminauthorization.h"
#include "maintenancefixture.h"
#include "errors.h"
#include "exposurewatch.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "repository.h"
#include "settings.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

using namespace Tessel;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr QFileDevice::Permissions scOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadUser | QFileDevice::WriteUser;
constexpr QFileDevice::Permissions scRegularFile = scOwnerOnly | QFileDevice::ReadGroup
    | QFileDevice::ReadOther;

} // namespace

class tst_MaintenanceSettings : public QObject
{
    Q_OBJECT

private slots:
    void writeAndReadBack()
    {
        QTemporaryDir first;
        QTemporaryDir moved;
        {
            PackageManagerCore core;
            QVERIFY(configureCore(core));
            PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
            core.setValue("TargetDir", first.path());
            core.setValue("Bin", first.path() + "/bin");
            core.setValue("Sibling", first.path() + "2/bin");
            core.setValue("StartMenuDir", "Stored Menu");
            core.setValue("RunProgram", "@TargetDir@/app");
            core.addFilesForDelayedDeletion({ first.path() + "/stale" });
            Settings &settings = core.settings();
            settings.setProxyType(Settings::ManualProxy);
            QNetworkProxy http(QNetworkProxy::HttpProxy, "proxy.example", 3128, "alice", "secret");
            settings.setHttpProxy(http);
            Repository repo = Repository::fromUserInput("https://b.example/repo");
            repo.setUsername("bob");
            repo.setPassword("hunter2");
            settings.addUserRepositories({ repo, Repository::fromUserInput("https://a.example") });
            settings.setLocalCachePath("/cache");

            try {
                d->writeMaintenanceConfigFiles();
            } catch (const Error &error) {
                QFAIL(qPrintable(error.message()));
            }
        }

        const QString ini = first.path() + "/maintenancetool.ini";
        const QString xml = first.path() + "/network.xml";
        QCOMPARE(QFile::permissions(ini), scRegularFile);
        QCOMPARE(QFile::permissions(xml), scRegularFile);
        const QVariantHash stored = QSettings(ini, QSettings::IniFormat)
            .value("Variables").toHash();
        QCOMPARE(stored.value("Bin").toString(), QString("@RELOCATABLE_PATH@/bin"));
        QCOMPARE(stored.value("Sibling").toString(), first.path() + "2/bin");
        QVERIFY(!stored.contains("RunProgram"));
        const QByteArray iniText = readFile(ini);
        QVERIFY(!iniText.contains("secret") && !iniText.contains("hunter2"));

        // Element order, indentation, no passwords; repositories in a stable order.
        const QByteArray expected =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Network>\n"
            "    <ProxyType>2</ProxyType>\n"
            "    <Ftp>\n"
            "        <Host></Host>\n"
            "        <Port>0</Port>\n"
            "        <Username></Username>\n"
            "    </Ftp>\n"
            "    <Http>\n"
            "        <Host>proxy.example</Host>\n"
            "        <Port>3128</Port>\n"
            "        <Username>alice</Username>\n"
            "    </Http>\n"
            "    <Repositories>\n"
            "        <Repository>\n"
            "            <Host>https://a.example</Host>\n"
            "            <Username></Username>\n"
            "            <Enabled>1</Enabled>\n"
            "        </Repository>\n"
            "        <Repository>\n"
            "            <Host>https://b.example/repo</Host>\n"
            "            <Username>bob</Username>\n"
            "            <Enabled>1</Enabled>\n"
            "        </Repository>\n"
            "    </Repositories>\n"
            "    <LocalCachePath>/cache</LocalCachePath>\n"
            "</Network>\n";
        QCOMPARE(readFile(xml), expected);

        // The installation moved: paths follow the directory given to the reader;
        // a value given on the command line wins, except StartMenuDir.
        QVERIFY(QFile::copy(ini, moved.path() + "/maintenancetool.ini"));
        QVERIFY(QFile::copy(xml, moved.path() + "/network.xml"));
        // Reading at the next start changes no mode, also not one that its owner narrowed.
        QVERIFY(QFile::setPermissions(moved.path() + "/maintenancetool.ini", scOwnerOnly));
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        core.setValue("StartMenuDir", "Given Menu");
        d->readMaintenanceConfigFiles(moved.path());
        QCOMPARE(core.value("Bin"), moved.path() + "/bin");
        QCOMPARE(core.value("StartMenuDir"), QString("Stored Menu"));
        QCOMPARE(d->maintenanceSettingsFile().filesForDelayedDeletion(),
            QStringList({ first.path() + "/stale" }));
        const Settings &settings = core.settings();
        QCOMPARE(settings.proxyType(), Settings::ManualProxy);
        QCOMPARE(settings.httpProxy().hostName(), QString("proxy.example"));
        QCOMPARE(settings.httpProxy().port(), quint16(3128));
        QCOMPARE(settings.userRepositories().size(), 2);
        QCOMPARE(settings.localCachePath(), QString("/cache"));
        QCOMPARE(QFile::permissions(moved.path() + "/maintenancetool.ini"), scOwnerOnly);
        QCOMPARE(QFile::permissions(moved.path() + "/network.xml"), scRegularFile);
    }

    void defaultRepositories()
    {
        QTemporaryDir target;
        const QString configured = "https://configured.example";
        for (bool save : { true, false }) {
            {
                PackageManagerCore core;
                QVERIFY(configureCore(core));
                core.setValue("TargetDir", target.path());
                core.settings().setSaveDefaultRepositories(save);
                Repository repo = Repository::fromUserInput("https://stored.example");
                repo.setPassword("secret");
                core.settings().setDefaultRepositories({ repo });
                PackageManagerCorePrivate::get(&core)->writeMaintenanceConfigFiles();
            }
            QVERIFY(!readFile(target.path() + "/maintenancetool.ini").contains("secret"));
            PackageManagerCore core;
            QVERIFY(configureCore(core));
            core.settings().setDefaultRepositories({ Repository::fromUserInput(configured) });
            PackageManagerCorePrivate::get(&core)->readMaintenanceConfigFiles(target.path());
            const QSet<Repository> repos = core.settings().defaultRepositories();
            QCOMPARE(repos.size(), 1);
            QCOMPARE(repos.cbegin()->url().toString(),
                save ? QString("https://stored.example") : configured);
        }
    }

    void passwordsLeaveTheFiles_data()
    {
        QTest::addColumn<QString>("defaultUrl");
        QTest::addColumn<QString>("defaultPassword");
        QTest::addColumn<QString>("userUrl");
        QTest::addColumn<QString>("userPassword");
        QTest::addColumn<QString>("proxyPassword");
        const QString plain = "https://host.example/repo";
        const QString secret = "https://u:p4ss@host.example/repo";
        QTest::newRow("default repository address") << secret << QString() << plain << QString()
            << QString();
        QTest::newRow("default repository field") << plain << "p4ss" << plain << QString()
            << QString();
        QTest::newRow("user repository address") << plain << QString() << secret << QString()
            << QString();
        QTest::newRow("user repository field") << plain << QString() << plain << "p4ss"
            << QString();
        QTest::newRow("HTTP proxy") << plain << QString() << plain << QString() << "p4ss";
    }

    // Passwords go to the credential store (here none answers): neither file
    // holds one, whatever their earlier mode, and both keep the everyday mode.
    void passwordsLeaveTheFiles()
    {
        QFETCH(QString, defaultUrl);
        QFETCH(QString, defaultPassword);
        QFETCH(QString, userUrl);
        QFETCH(QString, userPassword);
        QFETCH(QString, proxyPassword);
        QTemporaryDir target;
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        core.setValue("TargetDir", target.path());
        Settings &settings = core.settings();
        Repository defaults(QUrl(defaultUrl), true);
        defaults.setUsername("u");
        defaults.setPassword(defaultPassword);
        settings.setDefaultRepositories({ defaults });
        Repository user(QUrl(userUrl), false);
        user.setUsername("u");
        user.setPassword(userPassword);
        settings.setUserRepositories({ user });
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example", 3128, "u",
            proxyPassword));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        const QByteArrayList forms { "p4ss", QByteArray("p4ss").toBase64(),
            QByteArray("https://u:p4ss@host.example/repo").toBase64(), "u:p4ss@" };
        for (bool rewrite : { true, false }) {
            if (rewrite) {
                d->writeMaintenanceConfigFiles();
            } else {
                QVERIFY(QFile::remove(target.path() + "/maintenancetool.ini"));
                QVERIFY(QFile::remove(target.path() + "/network.xml"));
            }
            ExposureWatch watch(target.path(), forms);
            QVERIFY(watch.isValid());
            d->writeMaintenanceConfigFiles();
            const QStringList exposed = watch.stop();
            QVERIFY2(exposed.isEmpty(), qPrintable(exposed.join(' ')));
            for (const QString name : { "/maintenancetool.ini", "/network.xml" }) {
                const QByteArray content = readFile(target.path() + name);
                for (const QByteArray &form : forms)
                    QVERIFY2(!content.contains(form), qPrintable(name + ": " + content));
                QCOMPARE(QFile::permissions(target.path() + name), scRegularFile);
            }
        }
    }

    // An older installation whose files still hold passwords keeps working; the
    // next write takes them out.
    void passwordsOfOlderFiles()
    {
        QTemporaryDir target;
        {
            QSettings ini(target.path() + "/maintenancetool.ini", QSettings::IniFormat);
            Repository stored(QUrl("https://stored.example/repo"), true);
            stored.setUsername("u");
            stored.setPassword("old-default");
            ini.setValue("DefaultRepositories", QVariantList { QVariant::fromValue(stored) });
        }
        writeFile(target.path() + "/network.xml", "<?xml version=\"1.0\"?><Network>"
            "<ProxyType>2</ProxyType><Ftp><Host>f</Host><Port>21</Port><Username>u</Username>"
            "<Password>old-ftp</Password></Ftp><Repositories><Repository>"
            "<Host>https://u:old-address@user.example/repo</Host><Username>u</Username>"
            "<Password>old-user</Password><Enabled>1</Enabled></Repository></Repositories>"
            "</Network>");
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        core.setValue("TargetDir", target.path());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        d->readMaintenanceConfigFiles(target.path());
        const Settings &settings = core.settings();
        QCOMPARE(settings.ftpProxy().password(), QString("old-ftp"));
        QCOMPARE(settings.defaultRepositories().size(), 1);
        QCOMPARE(settings.defaultRepositories().cbegin()->password(), QString("old-default"));
        QCOMPARE(settings.userRepositories().size(), 1);
        const Repository user = *settings.userRepositories().cbegin();
        QCOMPARE(user.password(), QString("old-user"));
        QCOMPARE(user.url().password(), QString("old-address"));

        d->writeMaintenanceConfigFiles();
        const QByteArray files = readFile(target.path() + "/maintenancetool.ini")
            + readFile(target.path() + "/network.xml");
        for (const QByteArray password : { "old-ftp", "old-default", "old-user", "old-address" }) {
            QVERIFY2(!files.contains(password) && !files.contains(password.toBase64()),
                files.constData());
        }
        QVERIFY2(files.contains("https://u@user.example/repo"), files.constData());
    }

    void writeFailure()
    {
        QTemporaryDir target;
        // A directory in the place of the settings file cannot be written by anyone.
        QVERIFY(QDir(target.path()).mkdir("maintenancetool.ini"));
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        core.setValue("TargetDir", target.path());
        try {
            PackageManagerCorePrivate::get(&core)->writeMaintenanceConfigFiles();
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QString("Cannot write installer configuration to %1: "
                "Access error").arg(target.path() + "/maintenancetool.ini"));
        }
        QVERIFY(!QFile::exists(target.path() + "/network.xml"));
    }

    void readNetwork_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<int>("httpPort");
        QTest::addColumn<QString>("warning");

        const QByteArray repo = "<Repositories><Repository><Host>https://r.example</Host>"
                                "<DisplayName>Named</DisplayName><Enabled>%1</Enabled>"
                                "</Repository><Other/></Repositories>";
        QTest::newRow("enabled") << QByteArray(repo).replace("%1", "1") << true << "Named" << 8
            << QString();
        QTest::newRow("hand-edited true is disabled") << QByteArray(repo).replace("%1", "true")
            << false << "Named" << 8 << QString();
        QTest::newRow("port out of range") << QByteArray("<Http><Port>70000</Port></Http>")
            << false << QString() << 8 << "Invalid proxy port \"70000\".";
        QTest::newRow("port not a number") << QByteArray("<Http><Port>x</Port></Http>")
            << false << QString() << 8 << "Invalid proxy port \"x\".";
        QTest::newRow("valid port") << QByteArray("<Http><Host>h</Host><Port>65535</Port></Http>")
            << false << QString() << 65535 << QString();
        QTest::newRow("broken document keeps what was read")
            << QByteArray("<LocalCachePath>/read</LocalCachePath><Broken>") << false << QString()
            << 8 << "Premature end of document.";
    }

    void readNetwork()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, enabled);
        QFETCH(QString, displayName);
        QFETCH(int, httpPort);
        QFETCH(QString, warning);

        QTemporaryDir target;
        writeFile(target.path() + "/network.xml", "<?xml version=\"1.0\"?><Network>" + body
            + (warning.startsWith("Premature") ? "" : "</Network>"));
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        core.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "old", 8));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        PackageManagerCorePrivate::get(&core)->readMaintenanceConfigFiles(target.path());

        QCOMPARE(int(core.settings().httpProxy().port()), httpPort);
        const QSet<Repository> repos = core.settings().userRepositories();
        if (!displayName.isEmpty()) {
            QCOMPARE(repos.size(), 1);
            QCOMPARE(repos.cbegin()->isEnabled(), enabled);
            QCOMPARE(repos.cbegin()->displayname(), displayName);
        }
        if (body.contains("/read"))
            QCOMPARE(core.settings().localCachePath(), QString("/read"));
    }

    void delayedDeletion()
    {
        QTemporaryDir root;
        const QString target = root.path() + "/target";
        const QString outside = root.path() + "/outside";
        QVERIFY(QDir().mkpath(target + "/sub") && QDir().mkpath(outside));
        writeFile(target + "/sub/gone", "x");
        writeFile(outside + "/kept", "x");
        writeFile(root.path() + "/target2", "x");
        QVERIFY(QFile::link(outside, target + "/link"));
        QVERIFY(QFile::link(outside + "/kept", target + "/filelink"));

        PackageManagerCore core;
        QVERIFY(configureCore(core));
        core.setValue("TargetDir", target);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        d->maintenanceSettingsFile().setFilesForDelayedDeletion({ target + "/sub/gone",
            outside + "/kept", target + "/link/kept", target + "/../outside/kept",
            root.path() + "/target2", target + "/filelink", target + "/missing" });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not deleting .*"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not deleting .*"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not deleting .*"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Not deleting .*"));
        d->processFilesForDelayedDeletion();

        QVERIFY(!QFile::exists(target + "/sub/gone"));
        QVERIFY(QFile::exists(outside + "/kept"));
        QVERIFY(QFile::exists(root.path() + "/target2"));
        // The link itself goes, never what it points to.
        QVERIFY(!QFileInfo(target + "/filelink").isSymLink());
        QVERIFY(d->maintenanceSettingsFile().filesForDelayedDeletion().isEmpty());
    }

    void delayedDeletionFromWritableSettings()
    {
        if (!AdminAuthorization::hasAdminRights())
            QSKIP("Needs a run with administrator rights.");
        QTemporaryDir target;
        writeFile(target.path() + "/victim", "x");
        {
            PackageManagerCore core;
            QVERIFY(configureCore(core));
            core.setValue("TargetDir", target.path());
            core.addFilesForDelayedDeletion({ target.path() + "/victim" });
            PackageManagerCorePrivate::get(&core)->writeMaintenanceConfigFiles();
        }
        const QString ini = target.path() + "/maintenancetool.ini";
        for (bool othersMayWrite : { true, false }) {
            QVERIFY(QFile::setPermissions(ini, othersMayWrite
                ? QFileDevice::Permissions(0x6666) : scOwnerOnly));
            PackageManagerCore core;
            QVERIFY(configureCore(core));
            core.setValue("TargetDir", target.path());
            PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
            if (othersMayWrite)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring the files .*"));
            d->readMaintenanceConfigFiles(target.path());
            d->processFilesForDelayedDeletion();
            QCOMPARE(QFile::exists(target.path() + "/victim"), othersMayWrite);
        }
    }
};

QTEST_GUILESS_MAIN(tst_MaintenanceSettings)

#include "tst_maintenancesettings.moc"
