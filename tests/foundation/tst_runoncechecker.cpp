/*
 * Checks how a program finds out that another copy of itself is running, by a lock file, by the
 * process list or by both. Name matching and flag handling are tested inside this process. The two
 * remaining tests start real helper processes through Copy, read the one-line answer of each and
 * compare it with "alone" or "running". Those tests depend on order: a copy has to have answered
 * before the next one starts, and it stays alive until its Copy object goes out of scope.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "lockfile.h"
#include "runoncechecker.h"

#include <memory>

using Flag = RunOnceChecker::ConditionFlag;

// Keeps one helper process running for as long as the object lives, so a scope in a test decides
// how long that copy can be seen by others.
class Copy
{
public:
    Copy(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
    }
    ~Copy()
    {
        // Gives the child end of file on its standard input, which has to come before the wait, as
        // a helper blocked on reading would otherwise hold it up until the timeout.
        m_process.closeWriteChannel();
        m_process.waitForFinished();
    }
    QString answer()
    {
        // Output may arrive in pieces, so this waits on until a full line is there. A wait of 10
        // seconds without data, or the end of the process, leaves the loop, and a missing answer
        // then fails the caller's comparison as an empty string.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

class tst_RunOnceChecker : public QObject
{
    Q_OBJECT

private slots:
    void processnameEquals_data()
    {
        QTest::addColumn<QString>("processName");
        QTest::addColumn<QString>("sought");
        QTest::addColumn<bool>("matches");

        QTest::newRow("full path") << "/opt/app/bin/pivra" << "/opt/app/bin/pivra" << true;
        QTest::newRow("other path") << "/usr/local/bin/pivra" << "/opt/app/bin/pivra" << false;
        QTest::newRow("file name") << "/opt/app/bin/pivra" << "pivra" << true;
        // The base name ends at the first dot, so "Maintain.app.bin" answers to "Maintain".
        QTest::newRow("base name") << "/opt/Maintain.app.bin" << "Maintain" << true;
        QTest::newRow("case differs") << "/opt/app/bin/Pivra" << "pivra" << false;
        // Matching works in one direction only: a short name may be sought in a full path, but a
        // full path is not found in a short name.
        QTest::newRow("short name only") << "pivra" << "/opt/app/bin/pivra" << false;
        QTest::newRow("directory part") << "/opt/pivra/bin/tool" << "pivra" << false;
    }

    void processnameEquals()
    {
        QFETCH(QString, processName);
        QFETCH(QString, sought);
        QFETCH(bool, matches);
        QCOMPARE(ProcessnameEquals(sought)(LumoUpdater::ProcessInfo { 1, processName }), matches);
    }

    // While another object holds the lock, the answer follows the flags.
    void flags_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("running");
        QTest::newRow("lock file") << int(Flag::ByLockFile) << true;
        QTest::newRow("process list") << int(Flag::ByProcessList) << false;
        // The lock is held here too, yet the answer is false, so with both flags set the lock file
        // has no say.
        QTest::newRow("both: process list only") << int(Flag::ByLockFile | Flag::ByProcessList) << false;
        QTest::newRow("none") << 0 << false;
    }

    void flags()
    {
        QFETCH(int, flags);
        QFETCH(bool, running);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("app1234865.lock"));

        LumoUpdater::LockFile other(path);
        QVERIFY(other.lock());
        {
            RunOnceChecker checker(path);
            // The path sought is that of this test program, which is itself running, so the
            // process list rows also show that the caller does not count itself.
            QCOMPARE(checker.isRunning(RunOnceChecker::Conditions(flags),
                QCoreApplication::applicationFilePath()), running);
        }
        QVERIFY2(QFile::exists(path), "a checker that did not lock removed the holder's file");
        QVERIFY(other.unlock());
    }

    void byLockFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QLatin1String("app1234865.lock"));
        const QString helper = QLatin1String(ORVO_PLATFORM_HELPER);
        const QStringList arguments { QLatin1String("runonce"), path, QLatin1String("lockfile") };

        {
            // answer() blocks until the first copy has made its check, so the second one cannot
            // overtake it.
            Copy first(helper, arguments);
            QCOMPARE(first.answer(), QLatin1String("alone"));
            Copy second(helper, arguments);
            QCOMPARE(second.answer(), QLatin1String("running"));
        }
        QVERIFY2(!QFile::exists(path), "the checker left its lock file behind");
        Copy third(helper, arguments);
        QCOMPARE(third.answer(), QLatin1String("alone"));
    }

    void byProcessList()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A private copy, so that helpers of tests running in parallel do not count.
        const QString helper = dir.filePath(QLatin1String("orvo-runonce-copy"));
        // QFile::copy carries the permissions over, so the copy can be executed.
        QVERIFY(QFile::copy(QLatin1String(ORVO_PLATFORM_HELPER), helper));
        const QStringList arguments { QLatin1String("runonce"), dir.filePath(QLatin1String("unused.lock")),
            QLatin1String("processlist") };

        {
            Copy first(helper, arguments);
            QCOMPARE(first.answer(), QLatin1String("alone"));
            Copy second(helper, arguments);
            QCOMPARE(second.answer(), QLatin1String("running"));
        }
        // The same program at another path is another program.
        const QString other = dir.filePath(QLatin1String("orvo-runonce-other"));
        QVERIFY(QFile::copy(helper, other));
        // Both earlier copies ended with the scope above, so this one is alone again and then
        // stays alive while the program at the other path looks around.
        Copy first(helper, arguments);
        QCOMPARE(first.answer(), QLatin1String("alone"));
        Copy elsewhere(other, arguments);
        QCOMPARE(elsewhere.answer(), QLatin1String("alone"));
    }
};

QTEST_GUILESS_MAIN(tst_RunOnceChecker)
#include "tst_runoncechecker.moc"
