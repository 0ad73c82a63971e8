/*
 * Drives the packaged installer and the maintenance tool it leaves behind through install, update
 * and remove, and checks after each step where the repository password ended up. For every data
 * row, init() lays out a fresh directory, a repository, a random password and a server that the
 * helpers share as members. installer() builds the program against that server, run() starts it
 * with or without a session bus, and filesWithPassword() searches the results. The order matters:
 * publishUpdate() has to follow the installation, because it replaces the repository that was
 * installed from.
 */
#include "archivetestutils.h"
#include "onlinerepository.h"
#include "programrun.h"
#include "testservers.h"

#include <QtTest/QtTest>

#include <memory>

using ArchiveTest::readFile;
using ArchiveTest::writeFile;

// The real programs end to end with the desktop's Secret Service: a private
// session bus and a keyring (gnome-keyring-daemon, unlocked with a test
// password) per run, over keyring files in the test's own home. An installation
// from a repository behind Basic authentication keeps the password there, and
// the maintenance tool updates from it again without asking; no file of the
// target, the home or the cache holds the password.
class tst_CredentialStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<NginxTestServer> m_server;
    QString m_password;

    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // The bus address is removed even when withBus is set: dbus-run-session supplies a new one to
    // its children, and without it the programs must find no bus from the developer's own session.
    QProcessEnvironment environment(bool withBus) const
    {
        QProcessEnvironment environment = environmentWithin(m_dir->path());
        environment.insert("XDG_CONFIG_HOME", path("home/.config"));
        environment.insert("XDG_DATA_HOME", path("home/.local/share"));
        environment.insert("XDG_RUNTIME_DIR", path("runtime"));
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        if (withBus)
            environment.insert("KEYRING_PASSWORD", "keyring-test-password");
        return environment;
    }

    // The program to its end, on its own session bus with an unlocked keyring
    // when withBus, with input on its standard input.
    Run run(bool withBus, const QString &program, const QStringList &arguments,
        const QByteArray &input = QByteArray()) const
    {
        QProcess process;
        process.setProcessEnvironment(environment(withBus));
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The words after the script become $0 ("sh") and "$@" (the program and its arguments), so
        // no argument needs quoting. The daemon's input is the pipe from printf, which leaves the
        // bytes written below unread for the program, and exec lets the program's exit code become
        // that of the shell.
        if (withBus) {
            // The keyring reads its password on standard input, ahead of the program's own.
            process.start("dbus-run-session", QStringList { "--", "sh", "-c",
                "printf %s \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets"
                " >/dev/null && exec \"$@\"", "sh", program } + arguments);
        } else {
            process.start(program, arguments);
        }
        // Closing the channel after the input gives end of file to a prompt that wants more, so it
        // cannot wait for the whole five minutes.
        process.write(input);
        process.closeWriteChannel();
        Run result;
        // A timeout or a crash returns a default Run, without the output gathered so far.
        if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.output = QString::fromLocal8Bit(process.readAll());
        return result;
    }

    // Returns the path of the built installer, or an empty string when packforge fails. The
    // credentials go into the XML unescaped, which works because the password has only letters,
    // digits and a hyphen.
    QString installer(bool passwordInConfiguration)
    {
        const QByteArray credentials = passwordInConfiguration
            ? "<Username>alice</Username><Password>" + m_password.toUtf8() + "</Password>" : QByteArray();
        writeFile(path("config/config.xml"), "<?xml version=\"1.0\"?>\n<Installer><Name>Keep</Name>"
            "<Version>1.0</Version><RemoteRepositories><Repository><Url>" + m_server->url("/repo").toUtf8()
            + "</Url>" + credentials + "</Repository></RemoteRepositories></Installer>\n");
        if (!ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config/config.xml"),
                "-p", path("packages"), "--online-only", path("Keep") }, m_dir->path())) {
            return QString();
        }
        return path("Keep.app/Contents/MacOS/Keep");
    }

    // A newer "docs" in the repository, for the maintenance tool to update to.
    bool publishUpdate()
    {
        OnlineRepository::makePackage(path("packages"), "docs", "2.1.0");
        writeFile(path("packages/docs/data/readme.txt"), "read me again\n");
        // The old repository goes first, so repositorygen starts from nothing. The folder keeps
        // its path, so the URL stored by the installation stays valid.
        QDir(path("online/repo")).removeRecursively();
        return ArchiveTest::run(OnlineRepository::program(QStringLiteral("repositorygen")),
            { "-p", path("packages"), path("online/repo") }, m_dir->path());
    }

    // Every file below the folders that holds the password, but for except.
    QStringList filesWithPassword(const QString &except = QString()) const
    {
        QStringList found;
        // The config folder is left out, since config.xml holds the password by design in the
        // configured rows. QDir::Hidden also makes the iterator descend into dot folders such as
        // home/.config and home/.local.
        for (const QString &tree : { path("target"), path("home"), path("tmp"), path("runtime") }) {
            QDirIterator it(tree, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.fileName() != except && file.open(QIODevice::ReadOnly)
                    && file.readAll().contains(m_password.toUtf8())) {
                    found.append(file.fileName());
                }
            }
        }
        return found;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        for (const char *folder : { "home", "tmp", "runtime" })
            QVERIFY(QDir().mkpath(path(folder)));
        // The XDG specification requires the runtime directory to be accessible to its owner
        // alone.
        QVERIFY(QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        QVERIFY(OnlineRepository::make(m_dir->path()));
        // "pw-" and 32 hexadecimal digits: long and random enough that a match in a file or in
        // output is no coincidence.
        m_password = "pw-" + QUuid::createUuid().toString(QUuid::Id128);
        m_server = std::make_unique<NginxTestServer>();
        QVERIFY(m_server->start(path("nginx"), path("online"), "alice", m_password));
    }

    void cleanup()
    {
        // The server goes before the directory, because it was started on folders inside it.
        m_server.reset();
        m_dir.reset();
    }

    void keptBetweenRuns_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::addColumn<bool>("passwordInConfiguration");
        QTest::newRow("typed, kept in the keyring") << true << false;
        QTest::newRow("configured, kept in the keyring") << true << true;
        QTest::newRow("typed, no session bus") << false << false;
        QTest::newRow("configured, no session bus") << false << true;
    }

    void keptBetweenRuns()
    {
        QFETCH(bool, withBus);
        QFETCH(bool, passwordInConfiguration);
        // Only the keyring rows depend on these programs; the rows without a bus run regardless.
        if (withBus && (QStandardPaths::findExecutable("dbus-run-session").isEmpty()
                || QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())) {
            QSKIP("dbus-run-session and gnome-keyring-daemon are needed (scripts/install-deps.sh)");
        }
        const QString program = installer(passwordInConfiguration);
        QVERIFY(!program.isEmpty());
        // One line for each prompt, user name first.
        const QByteArray typed = "alice\n" + m_password.toUtf8() + "\n";
        const QString noStore = "Cannot keep passwords: there is no session bus "
                                "(DBUS_SESSION_BUS_ADDRESS is not set). They are written to no file and are "
                                "asked for again when needed.";

        const Run installed = run(withBus, program, { "--root", path("target"), "--accept-licenses",
            "--confirm-command", "install", "core", "docs" }, passwordInConfiguration ? QByteArray() : typed);
        // Exactly one notice without a bus: a repeated one fails as well as a missing one.
        QCOMPARE(installed.output.count(noStore), withBus ? 0 : 1);
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QCOMPARE(readFile(path("target/readme.txt")), QByteArray("read me\n"));
        QVERIFY2(!installed.output.contains(m_password), qPrintable(installed.output));

        // The data file carries the configuration whole: the password in it is its owner's alone.
        const QString dataFile = path("target/maintenancetool.dat");
        // In the typed rows nothing is excepted, so even the data file must not contain the
        // password.
        const QString except = passwordInConfiguration ? dataFile : QString();
        // For a file of the current user, QFile::permissions() reports the User flags beside the
        // Owner flags, so mode 0600 compares equal only with both pairs. Any group or other bit
        // makes the comparison fail.
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadUser | QFileDevice::WriteUser;
        if (passwordInConfiguration)
            QCOMPARE(QFile::permissions(dataFile), ownerOnly);
        QStringList found = filesWithPassword(except);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(' ')));
        if (withBus) {
            // Each run() has its own bus and daemon, so a hit here shows that the password reached
            // the keyring's files and did not just live in the first daemon's memory. The
            // attributes must match those the installer stored it under.
            const Run lookup = run(true, "secret-tool", { "lookup", "kind", "repository", "url",
                m_server->url("/repo"), "user", "alice" });
            QVERIFY2(lookup.exitCode == 0 && lookup.output.contains(m_password), qPrintable(lookup.output));
        }

        QVERIFY(publishUpdate());
        const QString tool = path("target/maintenancetool.app/Contents/MacOS/maintenancetool");
        // Nothing typed: a prompt for the password takes empty answers and fails.
        const Run updated = run(withBus, tool, { "--accept-licenses", "--confirm-command", "update" },
            withBus ? QByteArray() : typed);
        QVERIFY2(updated.exitCode == 0, qPrintable(updated.output));
        QCOMPARE(readFile(path("target/readme.txt")), QByteArray("read me again\n"));
        // Without a bus the prompt is expected in the configured row too, although its
        // installation was given no input.
        QCOMPARE(updated.output.contains("Username: "), !withBus);
        QCOMPARE(updated.output.count(noStore), withBus ? 0 : 1);

        // Searched again after each run of the tool, as an update or a removal can write files
        // anew.
        found = filesWithPassword(except);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(' ')));
        if (passwordInConfiguration)
            QCOMPARE(QFile::permissions(dataFile), ownerOnly);

        // A removal needs no repository, and rewrites the data file all the same.
        const Run removed = run(withBus, tool, { "--confirm-command", "remove", "docs" });
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        QVERIFY(!QFile::exists(path("target/readme.txt")));
        found = filesWithPassword(except);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(' ')));
        if (passwordInConfiguration)
            QCOMPARE(QFile::permissions(dataFile), ownerOnly);
    }
};

// The guiless main creates a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(tst_CredentialStore)

#include "tst_credentialstore.moc"
