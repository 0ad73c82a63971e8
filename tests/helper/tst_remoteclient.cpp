/*
 * Takes the RemoteClient singleton through socket naming, switching on and off in debug and
 * production mode, refused starts and reset. The program has two roles, chosen in main(): started
 * with --start-server it becomes the real helper through execv() or fails, otherwise it runs the
 * tests. The tests share one client instance, so cleanup() destroys its state after each of them.
 * Environment variables set the helper's timing and force refusals; scope guards unset them even
 * when a check returns early. Tests that start a helper or change file owners need root and are
 * skipped without it.
 */
#include "archivetestutils.h"
#include "helperplatform.h"
#include "helpertestutils.h"
#include "remoteclient.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>
#include <QtTest/QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tessel;
using namespace HelperTest;

// The client starts its own program as the helper: this test program hands such
// a start on to the real one (or fails it, when the test wants a refusal).
static bool startFails()
{
    // Only the presence of the variable counts, not its value. The test sets it in its own
    // environment, from which a process it starts inherits it.
    return qEnvironmentVariableIsSet("ORVO_TEST_FAIL_START");
}

class tst_RemoteClient : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every data row, also after a failed one, so no helper, directory or key of one
    // test reaches the next.
    void cleanup()
    {
        RemoteClient::instance().destroy();
    }

    void socketNaming_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");

        QTest::newRow("absolute") << QStringLiteral("/x") << QStringLiteral("/x");
        QTest::newRow("absolute nested") << QStringLiteral("/run/orvo/sock")
                                         << QStringLiteral("/run/orvo/sock");
        // A name without a leading slash is placed in the temporary directory; with /tmp,
        // "sub/sock" becomes "/tmp/sub/sock". The braces of a UUID stay in the file name.
        QTest::newRow("plain name") << QString::fromLatin1(Protocol::DefaultSocket)
                                    << QDir::tempPath() + QLatin1Char('/')
                + QString::fromLatin1(Protocol::DefaultSocket);
        QTest::newRow("braced uuid") << QStringLiteral("{0c4f2a6e-1b7d-4e0e-9a51-3f5a0e7d2c11}")
                                     << QDir::tempPath()
                + QStringLiteral("/{0c4f2a6e-1b7d-4e0e-9a51-3f5a0e7d2c11}");
        QTest::newRow("relative path") << QStringLiteral("sub/sock")
                                       << QDir::tempPath() + QStringLiteral("/sub/sock");
    }

    void socketNaming()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);

        RemoteClient &client = RemoteClient::instance();
        QCOMPARE(client.socketPathName(name), path);
        // In debug mode the full path is known right after init(). In production a plain name has
        // no path until a helper is started, as helperDirectoryOnStart() checks.
        client.init(name, QStringLiteral("key"), Protocol::Debug, Protocol::User);
        QCOMPARE(client.socketName(), path);
        QCOMPARE(client.authorizationKey(), QStringLiteral("key"));
    }

    // A debug helper is started by hand: nothing is started or checked, nothing sent.
    void debugModeSwitchesWithoutHelper()
    {
        RemoteClient &client = RemoteClient::instance();
        QVERIFY(!client.isActive());
        // The directory of this socket does not exist, so any attempt to reach a helper would
        // fail. That isActive() still turns true shows that no attempt is made.
        client.init(QStringLiteral("/nonexistent/orvo/s"), QStringLiteral("key"), Protocol::Debug,
            Protocol::SuperUser);
        client.setActive(true);
        QVERIFY(client.isActive());
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.shutdown();
        QVERIFY(!client.isActive());
    }

    void productionStartsKeepsAndStopsHelper()
    {
        if (::geteuid() != 0)
            QSKIP("the helper is started directly only by root");
        // The helper would end after 1000 ms without contact, and the client makes contact every
        // 200 ms. The 2500 ms wait further down spans two idle periods, so the helper survives it
        // only if the keep-alive works.
        qputenv("ORVO_HELPER_IDLE_MS", "1000");
        qputenv("ORVO_HELPER_KEEPALIVE_MS", "200");
        const auto restore = qScopeGuard([] {
            qunsetenv("ORVO_HELPER_IDLE_MS");
            qunsetenv("ORVO_HELPER_KEEPALIVE_MS");
        });
        // Random values make the search through the running processes unambiguous: a hit on this
        // key or socket can only come from this run.
        const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
        const QString name = QUuid::createUuid().toString(QUuid::WithBraces);
        RemoteClient &client = RemoteClient::instance();
        client.init(name, key, Protocol::Production, Protocol::SuperUser);

        client.setActive(true);
        QVERIFY(client.isActive());
        // The socket lies in a fresh directory that only this user may enter.
        const QString socket = client.socketName();
        QVERIFY(socket.startsWith(HelperPlatform::privateDirectoryBase() + QLatin1String("/orvo-helper-")));
        QVERIFY(socket.endsWith(QLatin1Char('/') + name));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(socket).path()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);
        // The socket path is among the helper's arguments, so searching for it finds the helper,
        // while the key must not be found that way.
        const QList<qint64> helpers = processesWith(socket.toUtf8());
        QCOMPARE(helpers.size(), 1);
        QVERIFY2(processesWith(key.toUtf8()).isEmpty(), "the key is on a command line");

        // Switching off only stops the use of the helper. The process goes on, and switching on
        // again must take up the same one.
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());
        // Well past the helper's idle end: the keep-alive holds it.
        QTest::qWait(2500);
        // An equal list of process ids shows both that no second helper was started and that the
        // first was not replaced during the wait.
        QCOMPARE(processesWith(socket.toUtf8()), helpers);
        QVERIFY(!processEnded(helpers.first()));

        client.shutdown();
        // The process ends on its own time after shutdown(), so its end is polled. The client's
        // own state must be back at the defaults without waiting.
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(helpers.first()), 10000);
        QVERIFY(!client.isActive());
        QCOMPARE(client.authorizationKey(), Protocol::defaultKey());
        QVERIFY(client.socketName().isEmpty());
        QVERIFY2(!QFileInfo::exists(QFileInfo(socket).path()), "the socket's directory outlived the run");
    }

    // The private directory is made when a helper is started, not before; that start
    // removes the directories of this user's runs that are gone, and nothing else.
    void helperDirectoryOnStart()
    {
        if (::geteuid() != 0)
            QSKIP("the directories of another user are made by root");
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        // The base directory follows this variable. A base of its own keeps the test away from the
        // directories of real runs and lets it compare complete listings.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        // The start may fail here, because the directories are made and cleared before the
        // helper's answer matters.
        qputenv("ORVO_TEST_FAIL_START", "1");
        const auto restore = qScopeGuard([] {
            qunsetenv("XDG_RUNTIME_DIR");
            qunsetenv("ORVO_TEST_FAIL_START");
        });
        QCOMPARE(HelperPlatform::privateDirectoryBase(), runtime.path());
        // mkpath() applies the umask, so chmod() sets the exact mode afterwards; the mode is one
        // of the things the clearing looks at.
        const auto directory = [&runtime](const QString &name, int mode) {
            const QString path = runtime.filePath(name);
            return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
        };
        // Gone runs: one left its key file and its helper's socket, one only its lock.
        QVERIFY(directory(QLatin1String("orvo-helper-gone01"), 0700));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("orvo-helper-gone01/lock")), QByteArray()));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("orvo-helper-gone01/key")), "k"));
        // mknod() makes a socket file with no process behind it, which is what a helper leaves
        // when it dies without removing its socket.
        QCOMPARE(::mknod(QFile::encodeName(runtime.filePath(QLatin1String("orvo-helper-gone01/{s}"))).constData(),
                     S_IFSOCK | 0777, 0), 0);
        QVERIFY(directory(QLatin1String("orvo-helper-gone02"), 0700));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("orvo-helper-gone02/lock")), QByteArray()));
        // A running run holds its lock; one without a lock is being made, or older.
        QVERIFY(directory(QLatin1String("orvo-helper-live01"), 0700));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("orvo-helper-live01/lock")), QByteArray()));
        // A flock() lock belongs to this opening of the file. The client opens the file anew and
        // is refused even though it runs in the same process. O_CLOEXEC keeps a started program
        // from inheriting the descriptor and with it the lock.
        const int held = ::open(QFile::encodeName(runtime.filePath(QLatin1String("orvo-helper-live01/lock"))).constData(),
            O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QVERIFY(directory(QLatin1String("orvo-helper-nolock"), 0700));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("orvo-helper-nolock/key")), "k"));
        const auto release = qScopeGuard([held] { ::close(held); });
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        // Another user's, one open to others, a link, and a name of no run.
        QVERIFY(directory(QLatin1String("orvo-helper-other1"), 0700));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("orvo-helper-other1/lock")), QByteArray()));
        // Lock file and directory both change owner, so ownership is the only difference from a
        // gone run: the mode is 0700 and nobody holds the lock.
        QVERIFY(chownTree(runtime.filePath(QLatin1String("orvo-helper-other1/lock")), Nobody));
        QVERIFY(chownTree(runtime.filePath(QLatin1String("orvo-helper-other1")), Nobody));
        // Differs from a gone run only in its mode, 0755 instead of 0700.
        QVERIFY(directory(QLatin1String("orvo-helper-open01"), 0755));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("orvo-helper-open01/lock")), QByteArray()));
        QVERIFY(directory(QLatin1String("target"), 0700));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("target/lock")), QByteArray()));
        QVERIFY(ArchiveTest::writeFile(runtime.filePath(QLatin1String("target/key")), "k"));
        // The target looks like a gone run, with a free lock and a key. Following the link would
        // empty it, which the check for target/key below would show.
        QVERIFY(QFile::link(runtime.filePath(QLatin1String("target")), runtime.filePath(QLatin1String("orvo-helper-link01"))));
        QVERIFY(directory(QLatin1String("unrelated"), 0700));
        // Written in name order, because entries() returns its list sorted and the two are
        // compared as they stand.
        const QStringList kept { QLatin1String("orvo-helper-link01"), QLatin1String("orvo-helper-live01"),
            QLatin1String("orvo-helper-nolock"), QLatin1String("orvo-helper-open01"),
            QLatin1String("orvo-helper-other1"), QLatin1String("target"), QLatin1String("unrelated") };
        const auto entries = [&runtime] {
            // QDir::System adds sockets and broken links to the listing, so leftovers of these
            // kinds would be noticed as well.
            return QDir(runtime.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        };
        const QStringList before = entries();

        RemoteClient &client = RemoteClient::instance();
        client.init(QUuid::createUuid().toString(QUuid::WithBraces), QStringLiteral("key"), Protocol::Production,
            Protocol::SuperUser);
        client.setAuthorizationFallbackDisabled(true);
        // init() alone neither makes nor removes a directory, and the socket has no path yet.
        QCOMPARE(entries(), before);
        QVERIFY(client.socketName().isEmpty());

        client.setActive(true);
        // The start is refused, yet the two gone runs must have been removed and the new directory
        // made by now.
        QVERIFY(!client.isActive());
        const QString made = QFileInfo(client.socketName()).path();
        QVERIFY2(made.startsWith(runtime.filePath(QLatin1String("orvo-helper-"))), qPrintable(made));
        QStringList expected = kept + QStringList { QFileInfo(made).fileName() };
        // The random part of the new name decides its place among the kept ones, so the list is
        // sorted before it is compared.
        expected.sort();
        QCOMPARE(entries(), expected);
        QVERIFY(QFileInfo::exists(runtime.filePath(QLatin1String("target/key"))));
        QVERIFY(QFileInfo::exists(runtime.filePath(QLatin1String("orvo-helper-nolock/key"))));
        QVERIFY(QFileInfo::exists(runtime.filePath(QLatin1String("orvo-helper-live01/lock"))));

        // Takes away the directory of this run too, which leaves exactly the kept entries.
        client.destroy();
        QCOMPARE(entries(), kept);
    }

    void refusedElevation_data()
    {
        QTest::addColumn<bool>("fallbackDisabled");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("questions");

        QTest::newRow("abort") << true << int(RemoteClient::Abort) << 1;
        // The handler answers Retry each time, so only the client's own limit ends the loop; the
        // number of questions must equal that limit.
        QTest::newRow("unattended retry is bounded") << true << int(RemoteClient::Retry)
                                                     << RemoteClient::MaxAuthorizationRetries;
        QTest::newRow("fallback aborted") << false << int(RemoteClient::Abort) << 1;
    }

    void refusedElevation()
    {
        QFETCH(bool, fallbackDisabled);
        QFETCH(int, answer);
        QFETCH(int, questions);
        if (::geteuid() != 0)
            QSKIP("the helper is started directly only by root");
        qputenv("ORVO_TEST_FAIL_START", "1");
        const auto restore = qScopeGuard([] { qunsetenv("ORVO_TEST_FAIL_START"); });

        const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
        RemoteClient &client = RemoteClient::instance();
        client.init(QUuid::createUuid().toString(QUuid::WithBraces), key, Protocol::Production,
            Protocol::SuperUser);
        client.setAuthorizationFallbackDisabled(fallbackDisabled);
        QStringList texts;
        // Records every text and gives the row's answer only to the expected question, and only if
        // that button is offered. Another question gets Ok, so the client does not wait for a
        // user.
        client.setQuestionHandler([&](const QString &identifier, const QString &title,
                                      const QString &text, int buttons, int) {
            texts.append(text);
            return identifier == QLatin1String("AuthorizationError")
                    && title == QLatin1String("Cannot get authorization.") && (buttons & answer)
                ? answer : int(RemoteClient::Ok);
        });

        client.setActive(true);
        QVERIFY(!client.isActive());
        QCOMPARE(texts.size(), questions);
        for (const QString &text : qAsConst(texts))
            QVERIFY2(!text.contains(key), "the key is shown in a message box");
        // With the fallback enabled the message shows the command for starting the helper by hand.
        // Its last part is "@" and the path of a key file, so the key itself stays out of the text
        // and the process list.
        if (!fallbackDisabled) {
            const QString keyFile = QFileInfo(client.socketName()).path() + QLatin1String("/key");
            QVERIFY2(texts.first().contains(QLatin1String(" --start-server PRODUCTION,")
                + client.socketName() + QLatin1String(",@") + keyFile), qPrintable(texts.first()));
            QVERIFY2(!QFile::exists(keyFile), "the key file stays after an abort");
        }
    }

    void reset_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("shutdown") << false;
        QTest::newRow("destroy") << true;
    }

    void reset()
    {
        QFETCH(bool, destroy);

        RemoteClient &client = RemoteClient::instance();
        // An absolute name is taken as it is even in production, so socketName() is set here
        // without a start.
        client.init(QStringLiteral("/x"), QStringLiteral("secret"), Protocol::Production,
            Protocol::SuperUser);
        client.setAuthorizationFallbackDisabled(true);
        QCOMPARE(client.socketName(), QStringLiteral("/x"));

        if (destroy)
            client.destroy();
        else
            client.shutdown();

        // The instance is fetched again, so the checks hold whether destroy() resets the object or
        // replaces it.
        RemoteClient &fresh = RemoteClient::instance();
        QVERIFY(fresh.socketName().isEmpty());
        QCOMPARE(fresh.authorizationKey(), Protocol::defaultKey());
        QVERIFY(!fresh.isActive());
    }
};

int main(int argc, char *argv[])
{
    // Decided before a QCoreApplication exists, so the helper role sets up nothing of Qt in this
    // process. Other arguments go on to QTest.
    if (argc > 1 && qstrcmp(argv[1], "--start-server") == 0) {
        if (startFails())
            return 1;
        // The new program sees its own path as its name and the remaining arguments unchanged.
        // execv() keeps the process id, so the process the client started is the helper itself; it
        // returns only on failure, and 127 is the shell's code for a command that cannot be run.
        argv[0] = const_cast<char *>(PIVRA_EXECUTABLE);
        ::execv(PIVRA_EXECUTABLE, argv);
        return 127;
    }
    QCoreApplication app(argc, argv);
    tst_RemoteClient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remoteclient.moc"
