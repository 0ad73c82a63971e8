/*
 * Tests a lock file that contains its holder's process id, has mode 0600 and disappears on unlock.
 * Some tests put two LockFile objects on one path; others start a helper program that prints
 * "locked" or "busy" with the error text and keeps the lock until its input is closed or it is
 * killed. Tests that need other users run the helper through setpriv and are skipped unless run as
 * root. In the stress tests, marker files in the temporary directory coordinate the processes.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "lockfile.h"

#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace LumoUpdater;

// An unreadable file gives a marker text instead of an empty array, so it cannot be mistaken for
// an empty file and the failed comparison shows the cause.
static QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The lock file has to match this exactly: decimal digits, with no newline or other text.
static QByteArray ownPid()
{
    return QByteArray::number(QCoreApplication::applicationPid());
}

// Returns without waiting, so several helpers can start at the same time; firstLine() does the
// waiting. The caller owns the process, and destroying a QProcess kills a child that still runs,
// so a failed test leaves no holder behind.
static std::unique_ptr<QProcess> startHelper(const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->start(QLatin1String(ORVO_PLATFORM_HELPER), arguments);
    return process;
}

// A copy of the lock helper that another user may run, in dir made searchable.
static bool copyHelperInto(const QTemporaryDir &dir, QString *helper)
{
    *helper = dir.filePath(QLatin1String("helper"));
    // A QTemporaryDir starts out closed to other users. Qt's permission flags use one hex digit
    // each for owner, current user, group and others, so 0x7755 is mode 0755.
    return dir.isValid() && QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755))
        && QFile::copy(QLatin1String(ORVO_PLATFORM_HELPER), *helper);
}

// setpriv's arguments that make the helper hold the lock on path as nobody.
static QStringList holdAsNobody(const QString &helper, const QString &path)
{
    // Without --clear-groups the helper would keep root's supplementary groups, and their rights
    // could hide a refusal that an ordinary user would meet.
    return { QLatin1String("--reuid=65534"), QLatin1String("--regid=65534"),
        QLatin1String("--clear-groups"), helper, QLatin1String("hold"), path };
}

// Why this process cannot run programs as other users; null when it can.
static const char *cannotRunAsOthers()
{
    if (::geteuid() != 0)
        return "needs root to own files of others and to run as another user";
    if (QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty())
        return "setpriv is needed to run as another user";
    return nullptr;
}

// The directory "target" in dir, owned by uid, that every user may enter.
static bool makeTarget(const QTemporaryDir &dir, uint uid, QString *target)
{
    *target = dir.filePath(QLatin1String("target"));
    // The mode is set separately because mkdir is subject to the umask. chown to another user
    // needs root, so callers check cannotRunAsOthers() first.
    return QDir().mkdir(*target) && QFile::setPermissions(*target, QFileDevice::Permissions(0x7755))
        && ::chown(QFile::encodeName(*target).constData(), uid, uid) == 0;
}

static QString firstLine(QProcess &process)
{
    // A line may be buffered already, so that is asked before waiting. The loop also ends when the
    // process exits or sends nothing for 10 seconds; the result is then empty or cut short, and
    // the callers' comparisons fail.
    while (!process.canReadLine() && process.waitForReadyRead(10000)) {
    }
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

class tst_LockFile : public QObject
{
    Q_OBJECT

private slots:
    void secondHolderRefused()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("app1234865.lock"));

        LockFile first(path);
        QVERIFY2(first.lock(), qPrintable(first.errorString()));
        QVERIFY(first.lock()); // held already
        QCOMPARE(contents(path), ownPid());
        // Qt reports the current user's rights beside the owner's. Here both are the same user, so
        // mode 0600 shows as two pairs of flags, and a bit for group or others would break the
        // equality.
        QCOMPARE(QFile::permissions(path) & 0x7777,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

        // Refusal has to work between two objects of one process as well. Per-process fcntl locks
        // alone would let the second one in.
        LockFile second(path);
        QVERIFY(!second.lock());
        QVERIFY2(second.errorString().startsWith(QStringLiteral("Cannot obtain the lock for \"%1\": ").arg(path)),
            qPrintable(second.errorString()));
        QVERIFY(second.errorString().contains(QLatin1String("another instance of the installer")));
        QVERIFY(second.unlock()); // never held: touches nothing
        QVERIFY(QFile::exists(path));
        // The refused attempt must not have truncated the file or written into it.
        QCOMPARE(contents(path), ownPid());

        QVERIFY(first.unlock());
        QVERIFY(first.errorString().isEmpty());
        QVERIFY2(!QFile::exists(path), "unlock leaves the lock file behind");

        // An object that was refused can try again later, and success clears its old error text.
        QVERIFY2(second.lock(), qPrintable(second.errorString()));
        QVERIFY(second.errorString().isEmpty());
        QVERIFY(second.unlock());
    }

    // A file left behind with a longer id and loose permissions is taken over cleanly.
    void staleFileRewritten()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("stale.lock"));
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // Longer than a real process id, to catch a write without truncation: id 1234 put over
        // these digits would leave 12345432109876.
        stale.write("98765432109876");
        stale.close();
        QVERIFY(stale.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

        LockFile lock(path);
        QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
        QCOMPARE(contents(path), ownPid());
        // The mode given to open() counts only when the file is created. This one existed and was
        // readable to others, so lock() has to narrow the mode itself.
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QVERIFY(lock.unlock());
    }

    void unsafeFilesRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("directory") << "directory";
        // A hard link could make any file of the holder's the lock file.
        QTest::newRow("hard link") << "hardlink";
        QTest::newRow("other user's file") << "foreign";
    }

    void unsafeFilesRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("x.lock"));
        const QString victim = dir.filePath(QLatin1String("victim"));
        const QByteArray encoded = QFile::encodeName(path);

        if (kind == QLatin1String("link") || kind == QLatin1String("dangling")
            || kind == QLatin1String("hardlink")) {
            if (kind != QLatin1String("dangling")) {
                // Closed at the end of this block, which gets "keep" into the file before the link
                // to it is made.
                QFile file(victim);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("keep");
            }
            if (kind == QLatin1String("hardlink"))
                QCOMPARE(::link(QFile::encodeName(victim).constData(), encoded.constData()), 0);
            else
                QVERIFY(QFile::link(victim, path));
        } else if (kind == QLatin1String("fifo")) {
            // Opening a pipe for writing blocks while it has no reader, so a lock() that did just
            // that would hang here.
            QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(path));
        } else {
            if (::geteuid() != 0)
                QSKIP("needs root to give a file to another user");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            // Permission bits do not stop root, so the refusal has to come from a look at the
            // file's owner.
            QCOMPARE(::chown(encoded.constData(), 65534, 65534), 0);
        }

        LockFile lock(path);
        QVERIFY(!lock.lock());
        // This text stands for a file that was turned down. A file that is fine but locked by
        // someone else gives "Cannot obtain the lock" instead.
        QVERIFY2(lock.errorString().startsWith(QStringLiteral("Cannot create lock file \"%1\": ").arg(path)),
            qPrintable(lock.errorString()));
        QVERIFY(lock.unlock());
        // exists() follows links and is false for a dangling one, so the link itself is asked for
        // too.
        QVERIFY2(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), "refused file removed");
        if (kind == QLatin1String("link") || kind == QLatin1String("hardlink"))
            QCOMPARE(contents(victim), QByteArray("keep"));
        if (kind == QLatin1String("dangling"))
            QVERIFY2(!QFile::exists(victim), "link target created");
    }

    // An administrator's run killed in a user's directory leaves its lock file
    // there: the user's next run must be able to take the lock, and must still
    // be refused while the administrator's run holds it.
    void administratorsFileInUsersDirectory()
    {
        if (const char *reason = cannotRunAsOthers())
            QSKIP(reason);
        const QString setpriv = QStringLiteral("setpriv");
        QTemporaryDir dir;
        QString helper;
        QVERIFY(copyHelperInto(dir, &helper));
        QString target;
        QVERIFY(makeTarget(dir, 65534, &target));
        const QString path = target + QLatin1String("/components.xml.lock");
        const QStringList asUser = holdAsNobody(helper, path);

        QProcess administrator;
        // Started without setpriv, so this holder runs as root in a directory that belongs to user
        // 65534.
        administrator.start(helper, { QLatin1String("hold"), path });
        QCOMPARE(firstLine(administrator), QLatin1String("locked"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // Root's run hands the file to the directory's owner. If root kept it, mode 0600 would
        // shut the user out once the run was killed.
        QCOMPARE(info.st_uid, uid_t(65534));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));

        QProcess user;
        user.start(setpriv, asUser);
        const QString refused = firstLine(user);
        // "busy" with this text shows that the user's process could open the file and was stopped
        // by the lock alone.
        QVERIFY2(refused.startsWith(QLatin1String("busy Cannot obtain the lock")),
            qPrintable(refused));
        QVERIFY(user.waitForFinished());

        // A killed process cannot call unlock(), so the file stays while the system drops the
        // lock. Waiting for the end matters, because kill() only sends the signal.
        administrator.kill();
        QVERIFY(administrator.waitForFinished());
        QVERIFY(QFile::exists(path));
        user.start(setpriv, asUser);
        const QString taken = firstLine(user);
        QVERIFY2(taken == QLatin1String("locked"), qPrintable(taken + user.readAllStandardError()));
        // End of input makes the helper release the lock and exit with 0, after which the file
        // must be gone.
        user.closeWriteChannel();
        QVERIFY(user.waitForFinished());
        QCOMPARE(user.exitCode(), 0);
        QVERIFY(!QFile::exists(path));
    }

    // In a directory only root may write, an ordinary user's process can neither
    // make the lock file nor take root's, not even one that an older run left
    // readable to all: only root's runs (and the privileged helper for a user's
    // run) hold that lock.
    void usersLockOnRootsFile()
    {
        if (const char *reason = cannotRunAsOthers())
            QSKIP(reason);
        const QString setpriv = QStringLiteral("setpriv");
        QTemporaryDir dir;
        QString helper;
        QVERIFY(copyHelperInto(dir, &helper));
        const QString path = dir.filePath(QLatin1String("components.xml.lock"));
        const QStringList asUser = holdAsNobody(helper, path);
        // True only if the answer has both phrases, so a helper that did not start, stayed silent
        // or said "busy" does not pass as refused. Closing the input lets a helper that did get
        // the lock exit as well.
        const auto refusedToUser = [&]() {
            QProcess user;
            user.start(setpriv, asUser);
            const QString answer = firstLine(user);
            user.closeWriteChannel();
            user.waitForFinished();
            return answer.contains(QLatin1String("Cannot create lock file"))
                && answer.contains(QLatin1String("Permission denied"));
        };

        // Nothing to lock and no right to make it.
        QVERIFY(refusedToUser());
        QVERIFY(!QFile::exists(path));

        LockFile administrator(path);
        QVERIFY2(administrator.lock(), qPrintable(administrator.errorString()));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(0));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // The user's process fails at opening root's 0600 file and never reaches the lock. The
        // second object below runs as root, gets past the opening and fails at the lock, hence the
        // other text.
        QVERIFY(refusedToUser());
        LockFile second(path);
        QVERIFY(!second.lock());
        QVERIFY2(second.errorString().startsWith(QLatin1String("Cannot obtain the lock")),
            qPrintable(second.errorString()));
        QVERIFY(administrator.unlock());
        QVERIFY(!QFile::exists(path));

        // Builds what an older run could have left: a root-owned file holding an id, with 0x6644,
        // which is mode 0644. Being able to read it must not be enough to lock it.
        QFile made(path);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.write("1");
        made.close();
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x6644)));
        QVERIFY2(refusedToUser(), "a user took the lock on root's file");
        // Root takes the leftover file over and brings its mode back to 0600, which the fresh
        // stat() confirms.
        QVERIFY2(administrator.lock(), qPrintable(administrator.errorString()));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QVERIFY(administrator.unlock());
    }

    void othersNeverOpenTheFile_data()
    {
        QTest::addColumn<uint>("owner");
        QTest::addColumn<uint>("stranger");
        // The owner has the directory and runs the holders; the stranger runs the process that
        // tries to open the file.
        QTest::newRow("root's directory") << 0u << 65534u;
        QTest::newRow("user's directory") << 65534u << 65533u;
    }

    // Owner-only from the moment it is made: another user who tries to open the
    // file all the time while its owner's runs take and release the lock never
    // gets a descriptor (which would let them take the lock later).
    void othersNeverOpenTheFile()
    {
        QFETCH(uint, owner);
        QFETCH(uint, stranger);
        if (const char *reason = cannotRunAsOthers())
            QSKIP(reason);
        const QString setpriv = QStringLiteral("setpriv");
        QTemporaryDir dir;
        QString helper;
        QVERIFY(copyHelperInto(dir, &helper));
        QString target;
        QVERIFY(makeTarget(dir, owner, &target));
        const QString path = target + QLatin1String("/components.xml.lock");
        const QString marker = target + QLatin1String("/holder");
        const QString stop = target + QLatin1String("/stop");
        // Builds setpriv's arguments for one uid, used as gid too, followed by the helper and its
        // own arguments.
        const auto as = [&](uint uid, const QStringList &arguments) {
            return QStringList { QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                QLatin1String("--clear-groups"), helper } + arguments;
        };

        QProcess peeker;
        // Started before the holders, so that it is there when the first lock file is made.
        peeker.start(setpriv, as(stranger, { QLatin1String("peek"), path, stop }));
        QVERIFY(peeker.waitForStarted());
        std::vector<std::unique_ptr<QProcess>> holders;
        for (int i = 0; i < 4; ++i) {
            holders.push_back(std::make_unique<QProcess>());
            holders.back()->start(setpriv, as(owner, { QLatin1String("stress"), path, marker,
                QLatin1String("2000") }));
            QVERIFY(holders.back()->waitForStarted());
        }
        // Made only when the peeker and all four holders are running.
        QFile go(marker + QLatin1String(".go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        for (auto &holder : holders) {
            QVERIFY(holder->waitForFinished(60000));
            QVERIFY2(holder->exitCode() == 0, holder->readAll().constData());
        }
        // The stop file appears after the last holder has exited, so the peeker's attempts go on
        // through all of their locking.
        QFile stopped(stop);
        QVERIFY(stopped.open(QIODevice::WriteOnly));
        stopped.close();
        QVERIFY(peeker.waitForFinished(20000));
        // The peeker's count of successful opens; a single one would mean that the file was open
        // to others for a moment.
        QCOMPARE(peeker.readAllStandardOutput().trimmed(), QByteArray("opened 0"));
        QVERIFY(!QFile::exists(path));
    }

    // A release that the system refuses is reported, and the object still holds.
    void refusedReleaseReported()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("refused.lock"));
        LockFile lock(path);
        QVERIFY2(lock.lock(), qPrintable(lock.errorString()));

        // A descriptor that cannot carry a lock takes the place of the lock's own.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        int held = -1;
        // LockFile does not hand out its descriptor, so it is searched for: /proc/self/fd/N is a
        // link to the file that N has open. Those targets are resolved paths, which is why the
        // canonical form is compared.
        for (int fd = 0; fd < 1024 && held < 0; ++fd) {
            if (QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget() == canonical)
                held = fd;
        }
        QVERIFY(held >= 0);
        // An O_PATH descriptor only names the file; lock and unlock calls on it fail with EBADF.
        const int pathOnly = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
        QVERIFY(pathOnly >= 0);
        // dup2() closes the lock's descriptor and puts the new one under the same number. The
        // object goes on using that number, and its next call to release the lock fails.
        QCOMPARE(::dup2(pathOnly, held), held);
        ::close(pathOnly);

        QVERIFY(!lock.unlock());
        QVERIFY2(lock.errorString().startsWith(
                     QStringLiteral("Cannot release the lock for file \"%1\": ").arg(path)),
            qPrintable(lock.errorString()));
        // The object still counts as holding, so lock() succeeds at once and leaves the error text
        // of the failed release in place.
        QVERIFY(lock.lock());
        QVERIFY(lock.errorString().startsWith(QLatin1String("Cannot release the lock")));
    }

    void killedHolderTakenOver()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("held.lock"));

        auto holder = startHelper({ QLatin1String("hold"), path });
        QCOMPARE(firstLine(*holder), QLatin1String("locked"));
        QCOMPARE(contents(path), QByteArray::number(holder->processId()));

        // The same object is refused while the helper lives and succeeds after its death, although
        // the file with the old id is still there.
        LockFile lock(path);
        QVERIFY(!lock.lock());
        holder->kill();
        // The system frees the lock when the process ends, not when the signal is sent, so trying
        // before this wait could still be refused.
        QVERIFY(holder->waitForFinished());

        QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
        QCOMPARE(contents(path), ownPid());
        QVERIFY(lock.unlock());
    }

    void twentyStartsOneWinner()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("race.lock"));

        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < 20; ++i)
            starts.push_back(startHelper({ QLatin1String("hold"), path }));

        QProcess *winner = nullptr;
        int wins = 0;
        // The winner holds on until its input is closed further down. A helper that starts late
        // therefore still finds the lock taken, and one win is expected whatever the timing.
        for (auto &start : starts) {
            const QString answer = firstLine(*start);
            if (answer == QLatin1String("locked")) {
                ++wins;
                winner = start.get();
            } else {
                QVERIFY2(answer.startsWith(QLatin1String("busy Cannot obtain the lock")), qPrintable(answer));
            }
        }
        QCOMPARE(wins, 1);
        QCOMPARE(contents(path), QByteArray::number(winner->processId()));

        // Closed only after all twenty have answered; earlier, a slow starter could have found the
        // lock free and become a second winner.
        winner->closeWriteChannel();
        for (auto &start : starts)
            QVERIFY(start->waitForFinished());
        QCOMPARE(winner->exitCode(), 0);
        QVERIFY(!QFile::exists(path));
    }

    // Processes that lock and unlock in a tight loop, each checking while it
    // holds the lock that nobody else does.
    void holdersNeverOverlap()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("busy.lock"));
        const QString marker = dir.filePath(QLatin1String("holder"));

        std::vector<std::unique_ptr<QProcess>> workers;
        for (int i = 0; i < 8; ++i)
            workers.push_back(startHelper({ QLatin1String("stress"), path, marker, QLatin1String("3000") }));
        for (auto &worker : workers)
            QVERIFY(worker->waitForStarted());
        // Made once all eight workers have started.
        QFile go(marker + QLatin1String(".go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        int wins = 0;
        for (auto &worker : workers) {
            QVERIFY(worker->waitForFinished(60000));
            const QString answer = QString::fromLocal8Bit(worker->readAllStandardOutput()).trimmed();
            QVERIFY2(worker->exitCode() == 0, qPrintable(answer));
            // Takes the text after the first space as a number, so a reply like "word 42" adds 42;
            // text that is no number adds 0.
            wins += answer.section(QLatin1Char(' '), 1).toInt();
        }
        // If no worker had ever got the lock, the absence of overlaps would prove nothing.
        QVERIFY(wins > 0);
    }
};

QTEST_GUILESS_MAIN(tst_LockFile)
#include "tst_lockfile.moc"
