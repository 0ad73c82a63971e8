/*
 * Checks, as root, what an ordinary user's client program gets done through a helper process that
 * runs as root. Client starts the program under setpriv as that user and talks to it over its
 * standard streams: the program prints lines with fixed prefixes, line() reads them in order, and
 * the tests write words or newlines to let it go on. Meanwhile the tests look at processes and
 * files directly with root's rights. initTestCase() must have copied the programs before a client
 * can start; the tests that rely on sudo install a rule first, and cleanup() drops it after each
 * run.
 */
#include "archivetestutils.h"
#include "filetree.h"
#include "helpertestutils.h"
#include "libarchivearchive.h"
#include "lockfile.h"
#include "operationdriver.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace HelperTest;
using namespace Tessel;
using namespace ArchiveTest;

// The client as an ordinary user, answering every question as told.
class Client
{
public:
    // Puts together the arguments of the client's "elevate" mode, in the order answer, launcher,
    // sudo, and hands over to the general start() below. The tests that ask for another mode call
    // that one directly.
    void start(const QString &program, const QString &answer, const QString &launcher,
        const QString &sudo, const QString &launcherMode)
    {
        start(program, { QLatin1String("elevate"), answer, launcher, sudo }, launcherMode);
    }

    void start(const QString &program, const QStringList &arguments, const QString &launcherMode)
    {
        // The client inherits the environment of the test, which runs as root, with two changes.
        // The launcher mode goes in even when it is empty, and XDG_RUNTIME_DIR goes out, since an
        // inherited one would name a directory that belongs to another user than the client.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String("ORVO_FAKE_LAUNCHER"), launcherMode);
        env.remove(QLatin1String("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(env);
        // setpriv changes the ids and then executes the program in its own place, so this QProcess
        // is the client itself: kill() and the exit code concern the client, not a wrapper around
        // it.
        process.start(QLatin1String("setpriv"), asUser(Nobody, program, arguments));
    }

    // The value of the next line that starts with prefix.
    QString line(const QString &prefix)
    {
        // Lines that do not match are consumed on the way, so callers must ask in the order in
        // which the client prints: asking for "result " first would swallow the "progress " line.
        // An empty prefix takes the very next line, whatever it is. As text is trimmed before the
        // comparison, a prefix that ends in a space matches only a line with a value after it.
        for (;;) {
            // What is already buffered has to be used up before waiting, because
            // waitForReadyRead() reports only new data; a line that had come together with the one
            // before it would otherwise be waited for in vain.
            while (process.canReadLine()) {
                const QString text = QString::fromUtf8(process.readLine()).trimmed();
                // Skipped lines are kept here too, so that a failure message can show all that was
                // read up to then.
                output += text + QLatin1Char('\n');
                if (text.startsWith(prefix))
                    return text.mid(prefix.size()).trimmed();
            }
            // False after 30 seconds without new data, and also at once when the client has ended.
            // The text returned then names the missing prefix and differs from the values the
            // tests expect, so the comparison at the caller fails with a readable reason.
            if (!process.waitForReadyRead(30000))
                return QLatin1String("<no line ") + prefix + QLatin1String(">");
        }
    }

    // A failed QVERIFY or QCOMPARE returns from the test function at once, possibly while the
    // client still waits for input. Killing it here ends it with the test, and the wait reaps it,
    // for at most five seconds.
    ~Client()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Public because the tests also write to the client's input, read its error output, kill it
    // and check its exit code.
    QProcess process;
    // The lines consumed by line(), one per row, for failure messages; output not yet asked for is
    // not in it.
    QString output;
};

// Relative path -> kind, contents or link target, mode and modification time, read
// without following links; owners -> every owner met.
static QMap<QString, QString> treeOf(const QString &root, QSet<uint> *owners = nullptr)
{
    // Two trees compare equal when names, contents, modes and times agree. Owners are collected
    // apart from the values, so that a caller can require one single owner for the whole tree,
    // directories and links included.
    QMap<QString, QString> tree;
    const QMap<QString, QByteArray> contents = snapshot(root);
    for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
        // lstat, not stat: for a link the mode, time and owner must be its own, not those of the
        // file it points to. An entry that cannot be examined is left out, which shows up as a
        // missing key in a comparison.
        struct stat status {};
        if (::lstat(QFile::encodeName(root + QLatin1Char('/') + it.key()).constData(), &status) != 0)
            continue;
        if (owners)
            owners->insert(status.st_uid);
        // Directories made on the way carry the moment of the extraction, which two
        // extractions need not share; files and links carry the archive's time.
        const qint64 time = S_ISDIR(status.st_mode) ? 0 : qint64(status.st_mtim.tv_sec);
        // The mode is written in octal with the bits of the file type. A regular file with mode
        // 0755 and the time 1500000000 ends in " 100755 1500000000"; a directory ends in " 0" in
        // place of its time.
        tree.insert(it.key(), QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(it.value()))
            .arg(status.st_mode, 0, 8).arg(time));
    }
    return tree;
}

static bool hasSudo()
{
    // Both are needed: the program to run and the directory for rules. The tests that run their
    // jobs with archiveJobs() ask this before they prepare anything, and are skipped when it is
    // false.
    return QFileInfo(QLatin1String("/usr/bin/sudo")).isExecutable() && QFileInfo::exists(QLatin1String("/etc/sudoers.d"));
}

static uint userOf(qint64 pid)
{
    // The Uid line holds the real, effective, saved and file system ids in this order. From
    // "Uid:\t1000\t0\t0\t0" mid(4) and simplified() make "1000 0 0 0", and value(1) picks the
    // effective id, 0.
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    // A process that has ended has no such file. uint(-1), which is 4294967295, cannot be mistaken
    // for root's 0, so a comparison with 0 fails.
    if (!file.open(QIODevice::ReadOnly))
        return uint(-1);
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(1).toUInt();
    }
    return uint(-1);
}

// The programs in m_programs are shared by all tests, while a sudo rule is installed anew for each
// test or data row that needs it. The test process itself stays root, which lets it look into
// directories closed to the client and judge the result from outside.
class tst_HelperPrivileges : public QObject
{
    Q_OBJECT

private:
    // Holds the copies of the programs and removes them with the test object; the paths in the
    // next three members point into it.
    QTemporaryDir m_programs;
    QString m_client;
    // Also the mark by which a helper is recognised: its command line starts with this path,
    // whereas other processes may only mention the same socket name further on.
    QString m_pivra;
    // Takes the place of the word "fake" in the data rows, which cannot name a path in a temporary
    // directory in advance.
    QString m_launcher;

    // Installed through allowSudo() inside a test and dropped by cleanup(), so no test may count
    // on the rule of the one before.
    SudoRule m_sudo;

    // In sudo's rules a "#" before a number means a user id, so the rule needs no account name for
    // Nobody. m_client must be set already, hence initTestCase() comes first.
    bool allowSudo() { return m_sudo.allow(QStringLiteral("#%1").arg(Nobody), m_client); }

    // The progress and result lines of the archive jobs run by the client with remote mode on.
    QStringList archiveJobs(const QStringList &jobs)
    {
        // QVERIFY returns without a value and so cannot stand in a function that returns a list.
        // Failures come back as a list with a single text instead, which the caller meets when it
        // looks for its progress and result lines.
        if (!allowSudo())
            return { QLatin1String("<cannot install a sudo rule>") };
        Client client;
        // The launcher path does not exist, which leaves sudo as the way to the helper. The jobs
        // follow as separate arguments, each with its parts joined by "|", as in
        // "extract|<archive>|<target>".
        client.start(m_client, QStringList { QLatin1String("archive"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/usr/bin/sudo") } + jobs, QString());
        // The first line tells whether the helper is in use. If it is anything else, that line and
        // the client's error output are returned in place of results.
        if (client.line(QString()) != QLatin1String("active"))
            return { client.output + QString::fromUtf8(client.process.readAllStandardError()) };
        QStringList lines;
        // Job by job in the order given, since line() cannot go back. An "extract" job adds two
        // elements, progress and result; an "undo" job adds four, so its "undone" line is at index
        // 3.
        for (const QString &job : jobs) {
            QStringList prefixes { QLatin1String("progress "), QLatin1String("result ") };
            if (job.startsWith(QLatin1String("undo|")))
                prefixes << QLatin1String("reached ") << QLatin1String("undone ");
            for (const QString &prefix : qAsConst(prefixes))
                lines.append((prefix + client.line(prefix)).trimmed());
        }
        // The callers look at the target afterwards, so the client should have ended by then. One
        // that has not ended in 20 seconds is killed when client goes out of scope.
        client.process.waitForFinished(20000);
        return lines;
    }

    void dropSudo() { m_sudo.drop(); }

private slots:
    void initTestCase()
    {
        // Root is needed to start programs under other user ids, to make directories that those
        // users cannot write, and to look into them afterwards. A skip in initTestCase() skips
        // every test of the class.
        if (::geteuid() != 0)
            QSKIP("the privilege split needs root");
        if (QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty())
            QSKIP("setpriv is missing: no way to run as an ordinary user");
        QVERIFY(m_programs.isValid());
        // QFileDevice::Permissions has one hex digit each for owner, user, group and others, with
        // 4 to read, 2 to write and 1 to execute. On Unix the first two both set the owner's bits,
        // so 0x7555 gives 0755. QTemporaryDir makes its directory 0700, which the ordinary user
        // could not even enter.
        QVERIFY(QFile::setPermissions(m_programs.path(), QFileDevice::Permissions(0x7555)));
        // The copies lie where every user can reach them, whatever the rights on the build
        // directory are. The three macros must hold the paths of the built programs.
        QVERIFY(copyForEveryone(QLatin1String(ORVO_HELPER_CLIENT), m_programs.path(), &m_client));
        QVERIFY(copyForEveryone(QLatin1String(PIVRA_EXECUTABLE), m_programs.path(), &m_pivra));
        QVERIFY(copyForEveryone(QLatin1String(ORVO_FAKE_LAUNCHER), m_programs.path(), &m_launcher));
    }

    // Runs after each test function and each of its data rows, also after a failure or a skip, so
    // the rule does not outlive the run that asked for it.
    void cleanup()
    {
        m_sudo.drop();
    }

    // In both rows the launcher brings no helper: in the first it does not exist, in the second it
    // is told to refuse. The way through sudo is what remains, and must work without a question.
    void splitPrivileges_data()
    {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("launcherMode");
        QTest::newRow("no launcher") << "/nonexistent/orvo/pkexec" << QString();
        QTest::newRow("launcher without agent") << "fake" << "refuse";
    }

    // An ordinary user's installer gets a root helper through "sudo -n".
    void splitPrivileges()
    {
        QFETCH(QString, launcher);
        QFETCH(QString, launcherMode);
        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");

        Client client;
        // The answer "abort" is there for a question that must not come: the count checked below
        // is 0.
        client.start(m_client, QLatin1String("abort"), launcher == QLatin1String("fake") ? m_launcher : launcher,
            QLatin1String("/usr/bin/sudo"), launcherMode);
        // Key, socket, question count and state are read in the order in which this mode prints
        // them. The key is kept to search command lines and the log for it later.
        const QString key = client.line(QLatin1String("key "));
        const QString socket = client.line(QLatin1String("socket "));
        QCOMPARE(client.line(QLatin1String("questions")), QLatin1String("0"));
        QVERIFY2(client.line(QLatin1String("")) == QLatin1String("active"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));

        // The socket name can be on the command line of more than one process, for example that of
        // sudo as well. The helper is the one whose command line starts with the path of the
        // copied program; -1 stays when there is none.
        qint64 helper = -1;
        for (qint64 pid : processesWith(socket.toUtf8())) {
            QVERIFY2(!commandLineOf(pid).contains(key.toUtf8()), "the key is on a command line");
            if (commandLineOf(pid).startsWith(m_pivra.toUtf8()))
                helper = pid;
        }
        QVERIFY2(helper > 0, "no helper process found");
        // Goes over all processes, not just those that mention the socket.
        QVERIFY2(processesWith(key.toUtf8()).isEmpty(), "the key is on a command line");
        QCOMPARE(userOf(helper), 0u);

        // Another user is kept out.
        QProcess third;
        // This user is given the right socket name and the right key, so what keeps it out cannot
        // be a lack of knowledge. It either fails to reach the socket or finds the connection
        // closed.
        third.start(QLatin1String("setpriv"), asUser(ThirdUser, m_client,
            { QLatin1String("raw"), socket, key }));
        QVERIFY(third.waitForStarted());
        third.closeWriteChannel();
        QVERIFY(third.waitForFinished(20000));
        const QByteArray answer = third.readAllStandardOutput().trimmed();
        QVERIFY2(answer == "unreachable" || answer == "closed", answer.constData());

        client.process.write("stop\n");
        // The line holds nothing after its prefix, and an empty string equals QString(). If the
        // line does not come, the text from line() is not empty and the comparison fails.
        QCOMPARE(client.line(QLatin1String("stopped")), QString());
        QVERIFY(client.process.waitForFinished(20000));
        // The helper is not a child of this process and cannot be waited for, so its end is
        // polled, for up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(helper), 30000);
        // Read only after the client has ended, so that the search for the key covers its whole
        // error output.
        const QByteArray log = client.process.readAllStandardError();
        QVERIFY2(!log.contains(key.toUtf8()), "the key reached the log");
        QVERIFY(!client.output.contains(QLatin1String("key shown")));
    }

    // Programs run as root in the helper and as the user locally; signals come
    // by polling, cancel ends a long run, settings reach a root-only directory,
    // and a killed helper is an error.
    void remoteProcess()
    {
        QTemporaryDir rootOnly;
        QVERIFY(rootOnly.isValid());
        // Mode 0700 with root as owner: a file that turns up in it cannot have been written with
        // the client's own rights.
        QVERIFY(QFile::setPermissions(rootOnly.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        // The directory "sub" does not exist yet and nothing in the test makes it, so it has to
        // come into being through the helper too.
        const QString settingsFile = rootOnly.filePath(QLatin1String("sub/app.ini"));

        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");

        Client client;
        client.start(m_client, { QLatin1String("process"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/usr/bin/sudo"), settingsFile }, QString());
        // Printed before "active": the program run at that moment still has the ordinary user's
        // id. The "remote " line below is its counterpart, with root's id 0.
        QCOMPARE(client.line(QLatin1String("local ")), QString::number(Nobody));
        QVERIFY2(client.line(QLatin1String("")) == QLatin1String("active"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));
        const QString socket = client.line(QLatin1String("socket "));
        QCOMPARE(client.line(QLatin1String("remote ")), QLatin1String("0"));
        // The digits after "state" are those of QProcess::ProcessState: 1 is Starting, 2 is
        // Running and 0 is NotRunning. The order counts as much as the set, since the whole line
        // is compared.
        QCOMPARE(client.line(QLatin1String("signals ")),
            QLatin1String("state1 state2 started output:out state0 finished3/0"));
        QCOMPARE(client.line(QLatin1String("settings ")), QLatin1String("value group/key 0 7 1 0"));
        // Opened by the test as root, so this reads what is on the disk and not the client's view
        // of it.
        QFile written(settingsFile);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("key=value"));
        QCOMPARE(QFileInfo(settingsFile).ownerId(), 0u);
        // A file the helper created is readable by everyone.
        QVERIFY(QFileInfo(settingsFile).permissions() & QFileDevice::ReadOther);
        QCOMPARE(client.line(QLatin1String("detached ")), QLatin1String("0 -1"));
        QCOMPARE(client.line(QLatin1String("cancelled ")), QLatin1String("0 1"));

        QCOMPARE(client.line(QLatin1String("waiting")), QString());
        // The search waits for the "waiting" line, so that the kill below cannot fall into one of
        // the steps checked above.
        qint64 helper = -1;
        for (qint64 pid : processesWith(socket.toUtf8())) {
            if (commandLineOf(pid).startsWith(m_pivra.toUtf8()))
                helper = pid;
        }
        QVERIFY2(helper > 0, "no helper process found");
        // SIGKILL cannot be caught: the helper gets no chance to answer or to close anything in
        // order, and the client has to find out by itself.
        QCOMPARE(::kill(pid_t(helper), SIGKILL), 0);
        QVERIFY(client.line(QLatin1String("error ")).startsWith(
            QLatin1String("Cannot read all data after sending command: QProcess::waitForFinished.")));
        // No silent fall-back to the user's own process afterwards.
        QVERIFY(client.line(QLatin1String("still error ")).startsWith(QLatin1String("Cannot read all data")));
        QCOMPARE(client.line(QLatin1String("survived")), QString());
        QVERIFY(client.process.waitForFinished(20000));
        // The loss of the helper has to reach the client as an error it reports; a crash or a
        // failure code would mean that it did not get over it.
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
    }

    // An ordinary user's run in a directory only root may write: the helper holds
    // the run lock for it, on a file that is root's alone, so that no other user
    // can open or take it, also after the run dropped its rights; other runs are
    // refused until the run unlocks, which removes the file, and the lock of a
    // killed run goes with its connection.
    void runLockHeldByHelper()
    {
        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");
        QTemporaryDir opt;
        // 0x7755 becomes 0755: every user may enter the directory and see the lock file, but only
        // root may create or remove one there.
        QVERIFY(QFile::setPermissions(opt.path(), QFileDevice::Permissions(0x7755)));
        const QString path = opt.filePath(QLatin1String("components.xml.lock"));
        // Shared by the three clients below, which therefore compete for the same path, each
        // through its own connection.
        const QStringList arguments { QLatin1String("lock"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/usr/bin/sudo"), path };

        Client run;
        run.start(m_client, arguments, QString());
        QVERIFY2(run.line(QString()) == QLatin1String("active"),
            qPrintable(run.output + QString::fromUtf8(run.process.readAllStandardError())));
        QCOMPARE(run.line(QLatin1String("locked ")), QLatin1String("1"));
        // Examined while the lock is held. The mask 07777 drops the file type and leaves the
        // permission bits, which must be exactly 0600.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(0));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));

        QProcess stranger;
        // "locallock" tries the lock in the process itself, without launcher or sudo. The expected
        // text speaks of creating the file and of permission, so this user fails at opening it and
        // does not even get to the question whether the lock is free.
        stranger.start(QLatin1String("setpriv"), asUser(ThirdUser, m_client, { QLatin1String("locallock"), path }));
        QVERIFY(stranger.waitForFinished(20000));
        const QString refused = QString::fromUtf8(stranger.readAllStandardOutput()).trimmed();
        QVERIFY2(refused.startsWith(QLatin1String("locked 0 Cannot create lock file"))
                && refused.contains(QLatin1String("Permission denied")), qPrintable(refused));
        // The same user again with a run of its own. Here the file can be opened, so the refusal
        // has another text: the lock is held.
        Client second;
        second.start(m_client, arguments, QString());
        QCOMPARE(second.line(QString()), QLatin1String("active"));
        const QString busy = second.line(QLatin1String("locked "));
        QVERIFY2(busy.startsWith(QLatin1String("0 Cannot obtain the lock")), qPrintable(busy));
        // The client waits for one newline before it unlocks and for another before it ends. Both
        // are sent at once, as there is nothing to check in between.
        second.process.write("\n\n");
        QVERIFY(second.process.waitForFinished(20000));
        // Belongs to the test process, which as root may open the file in spite of its 0600. It
        // must fail while the first run holds the lock, and the same object must succeed at the
        // end, once the lock is gone.
        LumoUpdater::LockFile administrator(path);
        QVERIFY(!administrator.lock());

        run.process.write("\n");
        QCOMPARE(run.line(QLatin1String("unlocked ")), QLatin1String("1"));
        // The client has not yet got its second newline and is still running, so the file was
        // removed by the unlock and not by the end of the run.
        QVERIFY2(!QFileInfo::exists(path), "the lock file stays after the run");
        run.process.write("\n");
        QVERIFY(run.process.waitForFinished(20000));

        Client killed;
        killed.start(m_client, arguments, QString());
        QCOMPARE(killed.line(QString()), QLatin1String("active"));
        QCOMPARE(killed.line(QLatin1String("locked ")), QLatin1String("1"));
        // A killed client can neither unlock nor say goodbye; the end of its connection is all
        // that is left to release the lock.
        killed.process.kill();
        QVERIFY(killed.process.waitForFinished(20000));
        // Polled, because the client's end and the removal of the file happen in different
        // processes, and the second may come a little later.
        QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(path), "a killed run's lock file stays", 20000);
        QVERIFY2(administrator.lock(), qPrintable(administrator.errorString()));
        QVERIFY(administrator.unlock());
    }

    // "@" is replaced by the path of the archive in the test. It has to follow the option that
    // takes the file name directly, which is why the members are appended after it. With 7z,
    // "-snl" stores the link as a link instead of the file behind it.
    void remoteArchive_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        const QStringList members { QLatin1String("readme.txt"), QLatin1String("data"), QLatin1String("link"),
            QLatin1String("tool"), QLatin1String("private") };
        QTest::newRow("tar.gz") << "a.tar.gz" << "bsdtar" << (QStringList { QLatin1String("-czf"), QLatin1String("@") } + members);
        QTest::newRow("tar.xz") << "a.tar.xz" << "bsdtar" << (QStringList { QLatin1String("-cJf"), QLatin1String("@") } + members);
        QTest::newRow("zip") << "a.zip" << "bsdtar"
                             << (QStringList { QLatin1String("--format"), QLatin1String("zip"), QLatin1String("-cf"),
                                    QLatin1String("@") } + members);
        QTest::newRow("7z") << "a.7z" << "7z" << (QStringList { QLatin1String("a"), QLatin1String("-snl"), QLatin1String("@") } + members);
    }

    // An ordinary user's installer unpacks into a root-only directory through the
    // helper, exactly as a local extraction of the same archive unpacks.
    void remoteArchive()
    {
        if (!hasSudo())
            QSKIP("sudo is not installed");
        QFETCH(QString, name);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);

        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7555)));
        const QString source = shared.filePath(QLatin1String("source"));
        makeSourceTree(source);
        QVERIFY(writeFile(source + QLatin1String("/tool"), "#!/bin/sh\n"));
        QVERIFY(writeFile(source + QLatin1String("/private/key"), "secret\n"));
        // The modes are set explicitly, so they do not depend on the umask of the test, and three
        // different ones (0755, 0600, 0750) have to come through the archive.
        QVERIFY(::chmod(QFile::encodeName(source + QLatin1String("/tool")).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(source + QLatin1String("/private/key")).constData(), 0600) == 0);
        QVERIFY(::chmod(QFile::encodeName(source + QLatin1String("/private")).constData(), 0750) == 0);
        // A fixed moment long past: an extraction that leaves the time of writing on the file
        // differs in treeOf() from one that restores the archive's time.
        const QDateTime past = QDateTime::fromSecsSinceEpoch(1500000000);
        QFile tool(source + QLatin1String("/tool"));
        // setFileTime() needs an open file, and ReadWrite leaves the contents alone, whereas
        // WriteOnly would truncate the script.
        QVERIFY(tool.open(QIODevice::ReadWrite) && tool.setFileTime(past, QFileDevice::FileModificationTime));
        tool.close();
        const QString archivePath = shared.filePath(name);
        arguments.replaceInStrings(QLatin1String("@"), archivePath);
        QVERIFY(run(program, arguments, source));
        // 0x6444 becomes 0644: the client opens the archive as an ordinary user and must be able
        // to read it.
        QVERIFY(QFile::setPermissions(archivePath, QFileDevice::Permissions(0x6444)));

        // Keeps the 0700 that QTemporaryDir gives it, so the client cannot reach the target inside
        // by itself. The reference extraction runs in the test process and goes into the same
        // place.
        QTemporaryDir rootOnly;
        const QString local = rootOnly.filePath(QLatin1String("local"));
        LibArchiveArchive reference(archivePath);
        QVERIFY(reference.open(QIODevice::ReadOnly));
        QVERIFY2(reference.extract(local), qPrintable(reference.errorString()));

        // Neither "opt" nor "product" exists; both have to be made on the way.
        const QString target = rootOnly.filePath(QLatin1String("opt/product"));
        const QStringList output = archiveJobs({ QLatin1String("extract|") + archivePath + QLatin1Char('|') + target });
        // Both "%1" take the same number, that of the entries in the local extraction: with seven
        // entries the line is "progress 1 7/7", so the last progress has to reach the total.
        QCOMPARE(output, QStringList({ QStringLiteral("progress 1 %1/%1").arg(snapshot(local).size()),
            QLatin1String("result 1") }));
        QSet<uint> owners;
        const QMap<QString, QString> extracted = treeOf(target, &owners);
        QCOMPARE(extracted, treeOf(local));
        QVERIFY(extracted.value(QLatin1String("link")).startsWith(QLatin1String("l:readme.txt")));
        QVERIFY(extracted.value(QLatin1String("private/key")).contains(QLatin1String(" 100600 ")));
        QCOMPARE(owners, QSet<uint>({ 0u }));
    }

    // recorded lists the paths noted for the undo, relative to the target, with "." for the target
    // itself. "e" is there although the archive has no entry for it: it had to be made for "e/b".
    // undone lists what is left in the target afterwards.
    void extractOperation_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QStringList>("undone");
        // Nothing can be in the way: the archive is not listed first. The target stays,
        // empty: without an installation the operation's record is kept in it.
        QTest::newRow("missing target") << QStringList() << "progress recorded . d d/a e e/b l" << QStringList();
        // An empty name in present makes the target and puts nothing into it. As the target was
        // there before, "." is missing from the record.
        QTest::newRow("empty target") << QStringList { QString() } << "progress recorded d d/a e e/b l"
                                      << QStringList();
        // Listed first: what was there is moved aside; a file the extraction replaced
        // comes back with the undo of the same step.
        QTest::newRow("occupied target") << QStringList { QLatin1String("keep"), QLatin1String("d/a") }
                                         << "progress recorded d/a e e/b l"
                                         << QStringList { QLatin1String("d"), QLatin1String("d/a"),
                                                QLatin1String("keep") };
    }

    // The Extract operation through the helper: entries are reported once written, and
    // still every path it wrote, directories included, is recorded for the undo, which
    // removes all of them; the progress reaches its end.
    void extractOperation()
    {
        if (!hasSudo())
            QSKIP("sudo is not installed");
        QFETCH(QStringList, present);
        QFETCH(QString, recorded);
        QFETCH(QStringList, undone);
        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7555)));
        const QString archivePath = shared.filePath(QLatin1String("a.tar.gz"));
        // "d" has an entry of its own, "e" exists only as part of a path, and "l" is a link, so
        // the record has to cover each of these three ways in which something gets written.
        QVERIFY(writeArchive(archivePath, { dirEntry("d"), fileEntry("d/a", "a"), fileEntry("e/b", "b"),
            linkEntry("l", "d/a") }));
        QVERIFY(QFile::setPermissions(archivePath, QFileDevice::Permissions(0x6444)));
        // Root's, but open to every user for reading, as an installation directory is.
        QTemporaryDir opt;
        QVERIFY(QFile::setPermissions(opt.path(), QFileDevice::Permissions(0x7755)));
        const QString target = opt.filePath(QLatin1String("product"));
        for (const QString &path : present) {
            // Done for the empty name as well: that is how a row asks for a target that exists but
            // is empty. With no names at all the loop does not run and the target stays missing.
            QVERIFY(QDir().mkpath(target));
            if (!path.isEmpty())
                QVERIFY(writeFile(target + QLatin1Char('/') + path, "mine\n"));
        }

        const QStringList output = archiveJobs({ QLatin1String("undo|") + archivePath + QLatin1Char('|') + target });
        // The result is looked at before the progress, so that a failed extraction shows its own
        // error and not merely a record that differs.
        QCOMPARE(output.value(1), QLatin1String("result 1"));
        QCOMPARE(output.value(0), recorded);
        QCOMPARE(output.value(2), QLatin1String("reached 1"));
        QCOMPARE(output.value(3), QLatin1String("undone 1 left product"));
        // The keys of a QMap come sorted, so the expected names in the data rows have to be in
        // sorted order too.
        QCOMPARE(snapshot(target).keys(), undone);
        // The archive brings a "d/a" with other contents. Finding "mine" in it again shows that
        // the file moved aside came back, and not just some file of that name.
        for (const QString &path : present) {
            if (!path.isEmpty())
                QCOMPARE(readFile(target + QLatin1Char('/') + path), QByteArray("mine\n"));
        }
    }

    // The install operations that write files, run by an ordinary user into a directory
    // only root may change: through the helper all they make is root's, modes hold, and
    // their undo leaves the directory as it was. %T is the target, %S a directory of
    // sources the user may read; modes are "name=octal", set before where the entry
    // exists and checked after the perform; a backup shows as "<name>.BACKUP".
    void installOperations_data()
    {
        // In the trees "name=contents" is a file, "name/" a directory and "name->target" a link.
        // The operations are strings split by "|", performed in the order listed and undone in
        // reverse.
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("modes");
        QTest::addColumn<QString>("performed");
        QTest::addColumn<QString>("undone"); // empty: the tree as before

        // "copied" does not exist at the start, so its mode is only checked afterwards: 754 is
        // what the test gives to the payload.
        QTest::newRow("Copy keeps the mode, Move")
            << QStringList { "old=1" }
            << QStringList { "Copy|%S/payload|%T/copied", "Move|%T/old|%T/moved" }
            << QStringList { "copied=754" } << "copied=payload moved=1" << QString();
        QTest::newRow("Copy over a file restores it")
            << QStringList { "copied=old" } << QStringList { "Copy|%S/payload|%T/copied" }
            << QStringList() << "copied.BACKUP=old copied=payload" << QString();
        QTest::newRow("Mkdir")
            << QStringList() << QStringList { "Mkdir|%T/a/b" }
            << QStringList() << "a/ a/b/" << QString();
        QTest::newRow("CreateLink")
            << QStringList { "a=1" } << QStringList { "CreateLink|%T/l|%T/a" }
            << QStringList() << "a=1 l->%T/a" << QString();
        // Here the file exists, so 640 is set on it first and must still be there after the text
        // was appended.
        QTest::newRow("AppendFile keeps the mode")
            << QStringList { "f=one\n" } << QStringList { "AppendFile|%T/f|two\n" }
            << QStringList { "f=640" } << "f=one\ntwo\n" << QString();
        // The undone column is filled in because the tree is not as before: the replaced line is
        // expected to stay after the undo.
        QTest::newRow("LineReplace")
            << QStringList { "f=key=old\n" } << QStringList { "LineReplace|%T/f|key=|key=new" }
            << QStringList() << "f=key=new\n" << "f=key=new\n";
        // Without an installation the list of what was written lies in the target
        // itself, which keeps the target directory.
        QTest::newRow("Extract")
            << QStringList() << QStringList { "Extract|%S/a.tar.gz|%T/x" }
            << QStringList() << "x/ x/d/ x/d/a=a x/installerResources/ x/installerResources/<S>/ "
               "x/installerResources/<S>/a.tar.txt=<180-bytes> x/l->d/a" << "x/";
        // The link's own target, a file of the user's, is never written or removed.
        QTest::newRow("Copy onto a link replaces the link, not its target")
            << QStringList { "copied->%S/victim" } << QStringList { "Copy|%S/payload|%T/copied" }
            << QStringList() << "copied.BACKUP->%S/victim copied=payload" << QString();
    }

    void installOperations()
    {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, modes);
        QFETCH(QString, performed);
        QFETCH(QString, undone);
        if (!SudoRule::available())
            QSKIP("sudo is not installed");

        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7555)));
        const QString sources = shared.path();
        QVERIFY(FileTree::create(sources, { "payload=payload", "victim=mine" }));
        // The digits for owner and user both go into the owner's bits: 7 and 6 make 7, then come 5
        // and 4, which gives 0754. It is an unusual mode, so a copy that merely got a default one
        // is noticed, and others may still read the file.
        QVERIFY(QFile::setPermissions(sources + "/payload", QFileDevice::Permissions(0x7654)));
        QVERIFY(writeArchive(sources + "/a.tar.gz", { dirEntry("d"), fileEntry("d/a", "a"),
            linkEntry("l", "d/a") }));
        QVERIFY(QFile::setPermissions(sources + "/a.tar.gz", QFileDevice::Permissions(0x6444)));
        QTemporaryDir opt;
        QVERIFY(QFile::setPermissions(opt.path(), QFileDevice::Permissions(0x7755)));
        const QString target = opt.filePath("product");
        QVERIFY(QDir().mkdir(target));
        // Takes the text by value, because replace() changes the string it works on and the rows
        // are needed again unchanged.
        const auto expand = [&](QString text) {
            return text.replace("%T", target).replace("%S", sources);
        };
        // The full path must be replaced before the bare directory name. The other way round the
        // name inside the path would become "<S>" first, and the path would no longer be found to
        // turn into "%S".
        const auto describe = [&] {
            // Extract names its record after the archive's directory.
            return OperationDriver::hideBackupSuffix(FileTree::describe(target)).replace(sources, "%S")
                .replace(QFileInfo(sources).fileName(), "<S>");
        };
        // lstat gives the mode of the entry itself, without following a link. The structure starts
        // zeroed, so a missing file yields "0" and not a chance value.
        const auto modeOf = [&](const QString &name) {
            struct stat status {};
            ::lstat(QFile::encodeName(target + '/' + name).constData(), &status);
            return QString::number(status.st_mode & 07777, 8);
        };
        for (const QString &entry : tree)
            QVERIFY(FileTree::create(target, { expand(entry) }));
        // "f=640" is split at the "=" into the name and an octal number. Entries that the
        // operations have yet to make are passed over here and only checked after the perform.
        for (const QString &mode : modes) {
            const QString path = target + '/' + mode.section('=', 0, 0);
            if (QFileInfo::exists(path))
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode.section('=', 1).toUInt(nullptr, 8)), 0);
        }
        // Taken after the preparation and before the client starts: this is the state that the
        // undo has to bring back.
        const QString before = describe();
        QStringList jobs;
        for (const QString &operation : operations)
            jobs.append(expand(operation));

        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");
        Client client;
        client.start(m_client, QStringList { "operations", "/nonexistent/orvo/pkexec", "/usr/bin/sudo" }
            + jobs, QString());
        QCOMPARE(client.line(QString()), QLatin1String("active"));
        // The operation is appended to both sides only so that a failed comparison names it; what
        // is compared is the "1" the client prints for success.
        for (int i = 0; i < jobs.size(); ++i)
            QCOMPARE(client.line("performed ") + ' ' + jobs.at(i), "1 " + jobs.at(i));
        // The client now waits for "go", so the tree can be examined between the perform and the
        // undo.
        QCOMPARE(describe(), performed);
        QSet<uint> owners;
        treeOf(target, &owners);
        QCOMPARE(owners, QSet<uint>({ 0u }));
        for (const QString &mode : modes)
            QCOMPARE(mode.section('=', 0, 0) + '=' + modeOf(mode.section('=', 0, 0)), mode);
        QCOMPARE(readFile(sources + "/victim"), QByteArray("mine"));

        client.process.write("go\n");
        // Counted downwards, since the client undoes the last operation first: a file that was
        // copied and then changed has to lose the change before the copy goes.
        for (int i = jobs.size() - 1; i >= 0; --i)
            QCOMPARE(client.line("undone ") + ' ' + jobs.at(i), "1 " + jobs.at(i));
        QCOMPARE(client.line("done"), QString());
        QVERIFY(client.process.waitForFinished(20000));
        QCOMPARE(describe(), undone.isEmpty() ? before : undone);
        QCOMPARE(readFile(sources + "/victim"), QByteArray("mine"));
    }

    // extracts tells whether the extraction as a whole succeeds. link names an entry that must be
    // there as a symbolic link afterwards, also when the entry that tried to go through it was
    // refused.
    void hostileArchive_data()
    {
        QTest::addColumn<QList<Member>>("members");
        QTest::addColumn<bool>("extracts");
        QTest::addColumn<QString>("link");
        // @ stands for the directory beside the target.
        QTest::newRow("escaping name") << QList<Member> { fileEntry("ok", "1"), fileEntry("../escaped", "x") }
                                       << false << QString();
        // The absolute name is no error: it is taken as relative to the target, so the file ends
        // up below it and the extraction succeeds.
        QTest::newRow("absolute name lands inside") << QList<Member> { fileEntry("@/escaped", "x") } << true
                                                    << QString();
        QTest::newRow("link then file through it")
            << QList<Member> { linkEntry("up", ".."), fileEntry("up/escaped", "x") } << false << "up";
        QTest::newRow("absolute link then file through it")
            << QList<Member> { linkEntry("out", "@"), fileEntry("out/escaped", "x") } << false << "out";
        // A hard link shares the contents of the file it names. If the link to the secret were
        // made, writing "h" next would overwrite the secret without a single path that leads
        // outside.
        QTest::newRow("hard link out, then file through it")
            << QList<Member> { hardlinkEntry("h", "../outside/secret"), fileEntry("h", "overwritten") } << false
            << QString();
        QTest::newRow("absolute hard link, then file through it")
            << QList<Member> { hardlinkEntry("h", "@/secret"), fileEntry("h", "overwritten") } << false << QString();
    }

    // Root writes nothing outside the target, whatever the archive names; link
    // entries themselves still extract; the result is that of a local extraction.
    void hostileArchive()
    {
        if (!hasSudo())
            QSKIP("sudo is not installed");
        QFETCH(QList<Member>, members);
        QFETCH(bool, extracts);
        QFETCH(QString, link);

        QTemporaryDir rootOnly;
        // Both extractions get the same layout, with "outside/secret" beside "target", so
        // "../outside/secret" leads to a real file from either target.
        const QString base = rootOnly.filePath(QLatin1String("remote"));
        const QString outside = base + QLatin1String("/outside");
        QVERIFY(writeFile(outside + QLatin1String("/secret"), "secret\n"));
        // The same archive serves both extractions. Its absolute names therefore point beside the
        // remote target during the local one as well, and the check at the end goes over both
        // directories.
        for (Member &member : members) {
            member.path.replace('@', QFile::encodeName(outside));
            member.target.replace('@', QFile::encodeName(outside));
        }
        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7555)));
        const QString archivePath = shared.filePath(QLatin1String("hostile.tar"));
        QVERIFY(writeArchive(archivePath, members));
        QVERIFY(QFile::setPermissions(archivePath, QFileDevice::Permissions(0x6444)));

        const QString localBase = rootOnly.filePath(QLatin1String("local"));
        QVERIFY(writeFile(localBase + QLatin1String("/outside/secret"), "secret\n"));
        LibArchiveArchive reference(archivePath);
        QVERIFY(reference.open(QIODevice::ReadOnly));
        // Success or failure is checked on the local extraction first: it is the measure for the
        // remote one.
        QCOMPARE(reference.extract(localBase + QLatin1String("/target")), extracts);

        const QStringList output = archiveJobs({ QLatin1String("extract|") + archivePath + QLatin1Char('|')
            + base + QLatin1String("/target") });
        // Only the beginning is compared, as a failed job has its error text after "result 0".
        QCOMPARE(output.value(1).startsWith(QLatin1String("result 1")), extracts);
        for (const QString &root : { base, localBase }) {
            // Drops "target" and everything below it from the names: "target/ok" goes, but a stray
            // "target2" would stay. What remains must be exactly the two entries made above, so
            // one file too many anywhere beside the target is a failure.
            const QStringList outsideTarget = snapshot(root).keys().filter(
                QRegularExpression(QLatin1String("^(?!target(/|$))")));
            QCOMPARE(outsideTarget, QStringList({ QLatin1String("outside"), QLatin1String("outside/secret") }));
            // The names alone would not show a write through a hard link, which leaves the file in
            // its place and changes only its contents.
            QCOMPARE(readFile(root + QLatin1String("/outside/secret")), QByteArray("secret\n"));
        }
        // Holds for refused archives too: what was written before the refusal must be the same on
        // both sides.
        QCOMPARE(treeOf(base + QLatin1String("/target")), treeOf(localBase + QLatin1String("/target")));
        if (!link.isEmpty())
            QVERIFY(QFileInfo(base + QLatin1String("/target/") + link).isSymLink());
    }

    // how is the job's first word, "extract" or "cancel", and error the exact text after "result 0
    // ". mode is given to the archive as QFileDevice permissions: 0x6444 lets everyone read it,
    // 0x6000 only its owner, root.
    void remoteArchiveFailure_data()
    {
        QTest::addColumn<QList<Member>>("members");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("mode");
        QTest::newRow("no entries") << QList<Member>() << "extract" << "The file count for current archive is null!"
                                    << 0x6444;
        // Four files of 3 * 1024 * 1024 = 3145728 bytes, 12 MiB together. Random bytes hardly
        // shrink when packed, so there is much left to unpack when the cancel comes at the first
        // entry.
        QList<Member> large;
        for (int i = 0; i < 4; ++i)
            large.append(fileEntry("file" + QByteArray::number(i), randomBytes(3 * 1024 * 1024, quint32(i))));
        QTest::newRow("cancel at the first entry") << large << "cancel" << "Extract canceled." << 0x6444;
        // The open fails on this side, so the text is this side's, not the helper's.
        QTest::newRow("archive the user cannot read") << QList<Member> { fileEntry("a", "a") } << "extract"
                                                      << "Permission denied" << 0x6000;
    }

    void remoteArchiveFailure()
    {
        if (!hasSudo())
            QSKIP("sudo is not installed");
        QFETCH(QList<Member>, members);
        QFETCH(QString, how);
        QFETCH(QString, error);
        QFETCH(int, mode);

        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7555)));
        const QString archivePath = shared.filePath(QLatin1String("a.tar.gz"));
        QVERIFY(writeArchive(archivePath, members));
        // Set after the archive is written, as the mode decides whether the client can open it at
        // all.
        QVERIFY(QFile::setPermissions(archivePath, QFileDevice::Permissions(mode)));
        QTemporaryDir rootOnly;
        const QString target = rootOnly.filePath(QLatin1String("target"));
        const QStringList output = archiveJobs({ how + QLatin1Char('|') + archivePath + QLatin1Char('|') + target });
        QCOMPARE(output.value(1), QLatin1String("result 0 ") + error);
        // Canceled before the last file.
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/file3")));
    }

    // QFile, QFileInfo and QDir reach a root-only directory through the helper while
    // remote mode is on; a lost helper makes the calls fail, never fall back.
    void remoteFiles()
    {
        QTemporaryDir rootOnly;
        QVERIFY(rootOnly.isValid());
        // Only root may enter. The target inside is made by the test beforehand, so the client
        // finds an existing directory that it cannot reach with its own rights.
        QVERIFY(QFile::setPermissions(rootOnly.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner));
        const QString dir = rootOnly.filePath(QLatin1String("target"));
        QVERIFY(QDir().mkpath(dir));
        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");

        Client client;
        client.start(m_client, { QLatin1String("files"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/usr/bin/sudo"), dir }, QString());
        // Asked before the helper is there, when the 0700 directory is still closed to the client.
        QCOMPARE(client.line(QLatin1String("local ")), QLatin1String("0"));
        QVERIFY2(client.line(QLatin1String("")) == QLatin1String("active"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));
        const QString socket = client.line(QLatin1String("socket "));
        // installer://, http://, file://, ://, 7z://, a resource, the empty name and the
        // helper's own socket stay with the toolkit; an upper-case scheme, a relative
        // and an absolute name go to the helper.
        QCOMPARE(client.line(QLatin1String("names ")), QLatin1String("0 0 0 0 0 0 0 0 1 1 1"));
        // Name-only answers stay those of the name as given, though the helper gets it absolute.
        QCOMPARE(client.line(QLatin1String("relative ")), QLatin1String("1 1 relative"));
        // The client works through its steps in this order. line() drops what it passes over, so
        // asking for "read " ahead of "write " would lose the "write " line and end in a timeout.
        QCOMPARE(client.line(QLatin1String("mkpath ")), QLatin1String("1"));
        QCOMPARE(client.line(QLatin1String("write ")), QLatin1String("1 4 1"));
        QCOMPARE(client.line(QLatin1String("read ")), QLatin1String("1 4 abcdxxxxxx 0"));
        QCOMPARE(client.line(QLatin1String("big ")), QLatin1String("1 1"));
        QCOMPARE(client.line(QLatin1String("info ")), QLatin1String("1 4 0 1"));
        QCOMPARE(client.line(QLatin1String("list ")), QLatin1String("data.txt,deeper"));
        QCOMPARE(client.line(QLatin1String("tree ")), QLatin1String("big.bin,sub/data.txt"));
        QCOMPARE(client.line(QLatin1String("rename ")), QLatin1String("1 0"));
        QVERIFY(client.line(QLatin1String("missing ")).startsWith(QLatin1String("0 No such file or directory")));
        QCOMPARE(client.line(QLatin1String("remove ")), QLatin1String("1 1"));
        QCOMPARE(client.line(QLatin1String("alias ")), QLatin1String("1"));
        QCOMPARE(client.line(QLatin1String("secret ")), QLatin1String("1"));
        QCOMPARE(client.line(QLatin1String("dropped ")), QLatin1String("1 0"));
        // From here on the test looks at the disk itself, as root, to confirm what the client
        // reported. lstat is needed for "alias": stat would describe the file behind the link.
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(dir + QLatin1String("/alias")).constData(), &status), 0);
        QVERIFY(S_ISLNK(status.st_mode));
        QCOMPARE(status.st_uid, 0u);
        QCOMPARE(::lstat(QFile::encodeName(dir + QLatin1String("/secret.ini")).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, 0600u);
        QCOMPARE(status.st_uid, 0u);

        // For this file the mask 0x0777 below leaves out the digit for the owner and keeps those
        // for user, group and others; reading and writing for the user, 0x0600, must be all that
        // is set.
        const QString moved = dir + QLatin1String("/sub/moved.txt");
        QCOMPARE(QFileInfo(moved).ownerId(), 0u);
        QCOMPARE(QFileInfo(dir + QLatin1String("/sub")).ownerId(), 0u);
        // The permissions asked for hold in the helper.
        QCOMPARE(QFileInfo(moved).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QVERIFY(!QFileInfo::exists(dir + QLatin1String("/sub/deeper")));
        QVERIFY(!QFileInfo::exists(dir + QLatin1String("/sub/user.txt")));
        QFile held(dir + QLatin1String("/sub/held.txt"));
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(held.readAll(), QByteArray("held"));

        QCOMPARE(client.line(QLatin1String("open ")), QLatin1String("1"));
        QCOMPARE(client.line(QLatin1String("waiting")), QString());
        qint64 helper = -1;
        for (qint64 pid : processesWith(socket.toUtf8())) {
            if (commandLineOf(pid).startsWith(m_pivra.toUtf8()))
                helper = pid;
        }
        QVERIFY2(helper > 0, "no helper process found");
        QCOMPARE(::kill(pid_t(helper), SIGKILL), 0);
        // The client waits at "waiting" for this word, so its next calls are sure to meet a helper
        // that is already killed.
        client.process.write("go\n");
        // Both the file still open at the kill and the one opened afterwards must fail with this
        // same text, in front of which stand the results of the calls.
        const QString cannot = QLatin1String("Cannot read all data after sending command");
        const QString lost = client.line(QLatin1String("lost "));
        // The byte waits in the file's buffer; the flush is what reaches the lost helper.
        QVERIFY2(lost.startsWith(QLatin1String("1 0 ") + cannot), qPrintable(lost));
        const QString again = client.line(QLatin1String("again "));
        QVERIFY2(again.startsWith(QLatin1String("0 ") + cannot), qPrintable(again));
        QCOMPARE(client.line(QLatin1String("exists ")), QLatin1String("0"));
        QCOMPARE(client.line(QLatin1String("survived")), QString());
        QVERIFY(client.process.waitForFinished(20000));
        QCOMPARE(client.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.process.exitCode(), 0);
        // Checked as root, who would see the file if the attempt after the loss had made it after
        // all.
        QVERIFY(!QFileInfo::exists(dir + QLatin1String("/sub/again.txt")));
    }

    // The installation log reaches a root-only directory through the administrator
    // output, which raises the rights only for its write.
    void installationLogThroughHelper()
    {
        QTemporaryDir rootOnly;
        QVERIFY(rootOnly.isValid());
        // Amounts to 0705: others may enter the directory and read in it but not create files, so
        // a log file there needs the helper.
        QVERIFY(QFile::setPermissions(rootOnly.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
        if (!SudoRule::available())
            QSKIP("sudo is not installed");
        QVERIFY2(allowSudo(), "cannot install a sudo rule for the test");

        Client client;
        client.start(m_client, { QLatin1String("log"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/usr/bin/sudo"), rootOnly.path() }, QString());
        QVERIFY2(client.line(QLatin1String("flushed ")) == QLatin1String("0 1 0"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));
        QCOMPARE(client.line(QLatin1String("missing ")), QLatin1String("0 0"));
        QCOMPARE(client.line(QLatin1String("full ")), QLatin1String("0 0"));
        QCOMPARE(client.line(QLatin1String("held ")), QLatin1String("1 1"));
        QVERIFY(client.process.waitForFinished(20000));
        QCOMPARE(client.process.exitCode(), 0);

        const QString logFile = rootOnly.filePath(QLatin1String("InstallationLog.txt"));
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The text ends in a newline, so split() yields an empty last element: header, two lines
        // and "" make four.
        const QList<QByteArray> lines = log.readAll().split('\n');
        QCOMPARE(lines.size(), 4);
        // Just the fixed start of the header is compared, since the rest of the line is not the
        // same in each run.
        QVERIFY2(lines.at(0).startsWith("************************************* Invoked: "), lines.at(0));
        QCOMPARE(lines.mid(1), QList<QByteArray>({ "first line", "second line", "" }));
        QCOMPARE(QFileInfo(logFile).ownerId(), 0u);
        QCOMPARE(QFileInfo(rootOnly.filePath(QLatin1String("held.txt"))).ownerId(), 0u);
    }

    // Entries have the form "NAME=value" and are added to the environment of the administrator's
    // process, not to that of the client.
    void fallbackFromRootShell_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("root login") << QStringList();
        // "sudo -i" leaves the administrator's ids behind, not those of the user served.
        QTest::newRow("root shell of sudo -i") << QStringList { QStringLiteral("SUDO_UID=%1").arg(ThirdUser),
            QStringLiteral("SUDO_GID=%1").arg(ThirdUser), QLatin1String("SUDO_USER=admin") };
    }

    // Elevation fails; an administrator runs the command the installer shows from a
    // root shell, and the installer goes on with a root helper.
    void fallbackFromRootShell()
    {
        QFETCH(QStringList, environment);
        Client client;
        // Neither path exists, so both ways to elevate fail and the client falls back to showing a
        // command. For the same reason no sudo rule is installed here.
        client.start(m_client, { QLatin1String("fallback"), QLatin1String("/nonexistent/orvo/pkexec"),
            QLatin1String("/nonexistent/orvo/sudo") }, QString());
        // The command is split as a shell would do it and must have three parts: the program,
        // "--start-server" and one argument.
        const QStringList command = QProcess::splitCommand(client.line(QLatin1String("command ")));
        QVERIFY2(command.size() == 3 && command.at(1) == QLatin1String("--start-server"),
            qPrintable(command.join(QLatin1Char(' '))));

        // The test may itself have been started through sudo or pkexec, and the variables these
        // leave behind would blur the rows. They are removed first, then those of the row are put
        // in.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "SUDO_UID", "SUDO_GID", "SUDO_USER", "PKEXEC_UID" })
            env.remove(QLatin1String(name));
        for (const QString &entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QProcess admin;
        admin.setProcessEnvironment(env);
        admin.start(command.first(), command.mid(1));
        QVERIFY(admin.waitForStarted());
        admin.closeWriteChannel();
        QByteArray output;
        // READY may arrive in pieces or after other output, so everything is gathered before the
        // search. The loop ends when the word is there, after ten seconds without output, or when
        // the process ends.
        while (!output.contains("READY\n") && admin.waitForReadyRead(10000))
            output += admin.readAllStandardOutput();
        QVERIFY2(output.contains("READY\n"), admin.readAllStandardError().constData());

        // Sent only after READY has been seen, so the client does not go on before the server that
        // it is to use has started.
        client.process.write("ran it\n");
        QVERIFY2(client.line(QString()) == QLatin1String("active"),
            qPrintable(client.output + QString::fromUtf8(client.process.readAllStandardError())));
        QCOMPARE(client.line(QLatin1String("remote ")), QLatin1String("0"));
        QCOMPARE(client.line(QLatin1String("stopped")), QString());
        QVERIFY(client.process.waitForFinished(20000));
        // Nothing tells the administrator's process to end; it has to do so by itself, with exit
        // code 0, once the client has stopped.
        QVERIFY(admin.waitForFinished(10000));
        QCOMPARE(admin.exitCode(), 0);
    }

    // questions counts how often the client had to ask. A dismissed request that is answered with
    // "abort" gives one question, while "retry" leads to three before the client gives up; a
    // launcher that grants the request leaves nothing to ask.
    void refusedElevation_data()
    {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("launcherMode");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("questions");
        QTest::addColumn<QString>("state");

        QTest::newRow("dismissed, abort") << "fake" << "cancel" << "abort" << "1" << "inactive";
        QTest::newRow("dismissed, retried") << "fake" << "cancel" << "retry" << "3" << "inactive";
        QTest::newRow("no agent and no sudo right") << "fake" << "refuse" << "abort" << "1" << "inactive";
        QTest::newRow("nothing to ask with") << "/nonexistent/orvo/pkexec" << QString() << "abort" << "1"
                                             << "inactive";
        QTest::newRow("launcher starts the helper") << "fake" << "grant" << "abort" << "0" << "active";
    }

    void refusedElevation()
    {
        QFETCH(QString, launcher);
        QFETCH(QString, launcherMode);
        QFETCH(QString, answer);
        QFETCH(QString, questions);
        QFETCH(QString, state);

        Client client;
        // No sudo rule is installed in this test, so apart from the launcher's "grant" the
        // ordinary user has no right to a root helper.
        client.start(m_client, answer, launcher == QLatin1String("fake") ? m_launcher : launcher,
            QLatin1String("/usr/bin/sudo"), launcherMode);
        // Its value is not needed; reading up to it makes the state line below the next one after
        // "questions".
        client.line(QLatin1String("socket "));
        QCOMPARE(client.line(QLatin1String("questions")), questions);
        QCOMPARE(client.line(QLatin1String("")), state);
        // The end of its input is the sign for the client to finish, whether it became active or
        // not, so no word has to be sent.
        client.process.closeWriteChannel();
        QVERIFY(client.process.waitForFinished(20000));
        QCOMPARE(client.process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_HelperPrivileges)

#include "tst_helperprivileges.moc"
