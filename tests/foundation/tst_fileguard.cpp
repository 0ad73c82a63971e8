/*
 * Covers two guards. DirectoryGuard creates a directory with its missing parents and on
 * destruction takes the last one away again, unless it was released or has been filled. FileGuard
 * hands out paths to one holder at a time, and FileGuardLocker holds such a path for its own
 * lifetime, waiting while another has it. As the effects come from destructors, the tests put the
 * guards in inner scopes or destroy them explicitly, and look at the outcome afterwards.
 */
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include "errors.h"
#include "fileguard.h"

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using namespace Tessel;

class tst_FileGuard : public QObject
{
    Q_OBJECT

private slots:
    void directoryGuard_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("release");
        QTest::addColumn<QStringList>("created");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("error");

        QTest::newRow("existing directory") << QStringList { "a" } << "a" << false
            << QStringList() << QStringList { "a" } << "";
        // Without release only the leaf a/b/c is removed, although tryCreate() also made and
        // reported a and a/b. The parents stay in both cases.
        QTest::newRow("missing parents, not released") << QStringList() << "a/b/c" << false
            << QStringList { "a", "a/b", "a/b/c" } << QStringList { "a", "a/b" } << "";
        QTest::newRow("missing parents, released") << QStringList() << "a/b/c" << true
            << QStringList { "a", "a/b", "a/b/c" } << QStringList { "a", "a/b", "a/b/c" } << "";
        // Backslashes count as separators: with a already there, a/b and a/b/c are created and
        // reported with forward slashes.
        QTest::newRow("backslashes") << QStringList { "a" } << "a\\b\\c" << false
            << QStringList { "a/b", "a/b/c" } << QStringList { "a", "a/b" } << "";
        QTest::newRow("regular file") << QStringList { "a", "a/file" } << "a/file" << false
            << QStringList() << QStringList { "a" }
            << "Path \"@TMP@/a/file\" exists but is not a directory.";
    }

    void directoryGuard()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, path);
        QFETCH(bool, release);
        QFETCH(QStringList, created);
        QFETCH(QStringList, remaining);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        for (const QString &entry : qAsConst(existing)) {
            // Fixture entries whose name ends in "file" become regular files, the rest
            // directories.
            if (entry.endsWith(QLatin1String("file"))) {
                QFile file(root + QLatin1Char('/') + entry);
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else {
                QVERIFY(QDir(root).mkpath(entry));
            }
        }

        QStringList result;
        QString message;
        {
            // The guard's scope ends before the directory is listed, so the listing shows what its
            // destructor left.
            DirectoryGuard guard(root + QLatin1Char('/') + path);
            try {
                result = guard.tryCreate();
            } catch (const Error &e) {
                message = e.message();
            }
            if (release)
                guard.release();
        }

        QCOMPARE(message, QString(error).replace(QLatin1String("@TMP@"), root));
        for (QString &entry : created)
            entry.prepend(root + QLatin1Char('/'));
        QCOMPARE(result, created);

        QStringList found;
        // Only directories are collected, which is why the row with a regular file expects just
        // "a" to remain.
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next().mid(root.size() + 1);
        // QDirIterator promises no order.
        found.sort();
        QCOMPARE(found, remaining);
    }

    void directoryGuardKeepsFilledDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("target"));
        // Has to be announced before the guard goes out of scope. QtTest also fails the test if
        // the expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Cannot delete directory \"%1\"").arg(target)));
        {
            DirectoryGuard guard(target);
            QCOMPARE(guard.tryCreate(), QStringList { target });
            QFile file(target + QLatin1String("/extracted"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFileInfo::exists(target + QLatin1String("/extracted")));
    }

    void directoryGuardCannotCreate()
    {
        // Root may write into a directory whatever its permission bits say, so as root the attempt
        // has to be made by a helper process under another user id.
        const bool root = ::geteuid() == 0;
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (root && setpriv.isEmpty())
            QSKIP("running as root and setpriv is missing: no unprivileged user to test with");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        // QTemporaryDir creates its directory for the owner alone. The other user must be able to
        // pass through it to reach "locked", or the failure would have a different cause.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0555) == 0);
        const QString path = dir.filePath(QStringLiteral("locked/a/b"));

        QProcess process;
        if (root) {
            process.start(setpriv, { "--reuid=65534", "--regid=65534", "--clear-groups",
                QStringLiteral(FILEUTILS_HELPER), "guard", path });
        } else {
            process.start(QStringLiteral(FILEUTILS_HELPER), { "guard", path });
        }
        QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(),
            QStringLiteral("ERROR: Cannot create directory \"%1\".").arg(path));
        ::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0755);
    }

    void fileGuardLocks()
    {
        // Locks go by the exact text of the path: file and File are two different paths, and
        // neither has to exist. An empty path is refused, and releasing a path nobody holds does
        // nothing to the others.
        FileGuard guard;
        QVERIFY(!guard.tryLock(QString()));
        QVERIFY(guard.tryLock(QStringLiteral("/x/file")));
        QVERIFY(!guard.tryLock(QStringLiteral("/x/file")));
        QVERIFY(guard.tryLock(QStringLiteral("/x/File")));
        guard.release(QStringLiteral("/x/unknown"));
        guard.release(QStringLiteral("/x/file"));
        QVERIFY(guard.tryLock(QStringLiteral("/x/file")));

        QVERIFY(FileGuard::globalObject());
        QCOMPARE(FileGuard::globalObject(), FileGuard::globalObject());
    }

    void secondWriterWaits()
    {
        FileGuard guard;
        const QString path = QStringLiteral("/x/shared");
        std::atomic<bool> acquired { false };
        std::atomic<bool> released { false };
        std::atomic<bool> overlapped { false };

        // Taken before the thread starts, so the second locker is sure to find the path held. The
        // pointer lets the test choose the moment of release.
        auto first = std::make_unique<FileGuardLocker>(path, &guard);
        QScopedPointer<QThread> thread(QThread::create([&] {
            FileGuardLocker second(path, &guard);
            // Runs only once the second locker has the path. Finding the flag still false means
            // that both held it at the same time.
            if (!released)
                overlapped = true;
            acquired = true;
        }));
        thread->start();

        // Gives the other thread time to get the path wrongly; a locker that does not wait would
        // set the flag well within 350 ms.
        QTest::qWait(350);
        QVERIFY2(!acquired, "the second locker did not wait for the first");
        // Set before the release. The other way round, the second locker could get the path in
        // between, read false and report an overlap that never happened.
        released = true;
        first.reset();
        QTRY_VERIFY2(acquired, "the second locker never got the path");
        // The flag is set while the second locker still lives. Only when the thread has ended has
        // its destructor run, and the tryLock() below depends on that.
        QVERIFY(thread->wait(30000));
        QVERIFY(!overlapped);
        QVERIFY2(guard.tryLock(path), "the second locker kept the path");
    }
};

QTEST_GUILESS_MAIN(tst_FileGuard)
#include "tst_fileguard.moc"
