#include "maintenancefixture.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "repository.h"
#include "settings.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

#include <memory>

using namespace Tessel;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The maintenance settings with a real Secret Service: a session bus and a
// keyring (gnome-keyring-daemon, unlocked with a test password) of the test's
// own, over keyring files in its own home. This process is a console run.
class tst_KeyringSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QProcess m_bus;

    // A repository of each kind and both proxies, each with its own password.
    static void configure(PackageManagerCore &core, const QString &target)
    {
        core.setValue("TargetDir", target);
        Settings &settings = core.settings();
        Repository defaults(QUrl("https://d.example/repo"), true);
        defaults.setUsername("du");
        defaults.setPassword("default-pw");
        settings.setDefaultRepositories({ defaults });
        Repository user(QUrl("https://au:address-pw@u.example/repo"), false);
        user.setUsername("uu");
        user.setPassword("user-pw");
        settings.setUserRepositories({ user });
        settings.setProxyType(Settings::ManualProxy);
        settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "ftp.example", 21, "fu", "ftp-pw"));
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "http.example", 3128, "hu",
            "http-pw"));
    }

    static QByteArray files(const QString &target)
    {
        return readFile(target + "/maintenancetool.ini") + readFile(target + "/network.xml");
    }

    static const QByteArrayList &passwords()
    {
        static const QByteArrayList list { "default-pw", "user-pw", "address-pw", "ftp-pw", "http-pw" };
        return list;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()
            || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty()) {
            QSKIP("dbus-daemon and gnome-keyring-daemon are needed (scripts/install-deps.sh)");
        }
        QVERIFY(m_home.isValid());
        const QString runtime = m_home.filePath("runtime");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(".local/share")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        m_bus.start("dbus-daemon", { "--session", "--nofork", "--print-address=1" });
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 20000);
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
        QProcess keyring;
        keyring.start("gnome-keyring-daemon", { "--unlock", "--components=secrets" });
        keyring.write("keyring-test-password");
        keyring.closeWriteChannel();
        QVERIFY(keyring.waitForFinished(30000));
        QCOMPARE(keyring.exitCode(), 0);
    }

    void cleanupTestCase()
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(10000);
        }
    }

    void keptAndRestored()
    {
        QTemporaryDir target;
        {
            PackageManagerCore core;
            QVERIFY(configureCore(core));
            configure(core, target.path());
            PackageManagerCorePrivate::get(&core)->writeMaintenanceConfigFiles();
        }
        const QByteArray written = files(target.path());
        for (const QByteArray &password : passwords())
            QVERIFY2(!written.contains(password) && !written.contains(password.toBase64()), written.constData());

        PackageManagerCore core;
        QVERIFY(configureCore(core));
        PackageManagerCorePrivate::get(&core)->readMaintenanceConfigFiles(target.path());
        const Settings &settings = core.settings();
        QCOMPARE(settings.ftpProxy().password(), QString("ftp-pw"));
        QCOMPARE(settings.httpProxy().password(), QString("http-pw"));
        QCOMPARE(settings.defaultRepositories().size(), 1);
        QCOMPARE(settings.defaultRepositories().cbegin()->password(), QString("default-pw"));
        QCOMPARE(settings.userRepositories().size(), 1);
        const Repository user = *settings.userRepositories().cbegin();
        QCOMPARE(user.password(), QString("user-pw"));
        QCOMPARE(user.url().password(), QString("address-pw"));
    }

    // Each password is its entry's own: another proxy host or user gets none.
    void keyedByEntry()
    {
        QTemporaryDir target;
        {
            PackageManagerCore core;
            QVERIFY(configureCore(core));
            configure(core, target.path());
            PackageManagerCorePrivate::get(&core)->writeMaintenanceConfigFiles();
        }
        QByteArray network = readFile(target.path() + "/network.xml");
        network.replace("http.example", "other.example");
        network.replace("<Username>uu</Username>", "<Username>someone</Username>");
        QFile file(target.path() + "/network.xml");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(network);
        file.close();

        PackageManagerCore core;
        QVERIFY(configureCore(core));
        PackageManagerCorePrivate::get(&core)->readMaintenanceConfigFiles(target.path());
        QCOMPARE(core.settings().httpProxy().password(), QString());
        QCOMPARE(core.settings().ftpProxy().password(), QString("ftp-pw"));
        const Repository user = *core.settings().userRepositories().cbegin();
        QCOMPARE(user.password(), QString());
        QCOMPARE(user.url().password(), QString("address-pw"));
    }

    // A locked keyring would need a prompt, which a console run never waits for:
    // one warning, and still no password in a file.
    void lockedKeyring()
    {
        QProcess lock;
        lock.start("gdbus", { "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
            "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
            "[objectpath '/org/freedesktop/secrets/collection/login']" });
        QVERIFY(lock.waitForFinished(30000));
        QVERIFY2(lock.exitCode() == 0, lock.readAllStandardError().constData());
        QTemporaryDir target;
        PackageManagerCore core;
        QVERIFY(configureCore(core));
        configure(core, target.path());
        core.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "http.example", 3128, "hu",
            "locked-pw"));
        QTest::ignoreMessage(QtWarningMsg, "Cannot keep passwords: the default keyring is locked, and "
            "unlocking it needs a prompt, which a console run does not show. They are written to no file "
            "and are asked for again when needed.");
        PackageManagerCorePrivate::get(&core)->writeMaintenanceConfigFiles();
        const QByteArray written = files(target.path());
        QVERIFY2(!written.contains("locked-pw") && !written.contains("ftp-pw"), written.constData());
    }
};

QTEST_GUILESS_MAIN(tst_KeyringSettings)

#include "tst_keyringsettings.moc"
