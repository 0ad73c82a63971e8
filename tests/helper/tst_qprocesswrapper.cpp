/*
 * Runs real shell programs through QProcessWrapper and checks what a caller gets back: signals,
 * exit code and status, output, working directory and environment. The programs are either inline
 * /bin/sh commands or scripts that writeScript() puts into a QTemporaryDir of the test. Each test
 * makes its own wrapper, and the waits for a program have a time limit, so a program that hangs
 * fails the test instead of blocking it.
 */
#include "qprocesswrapper.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

using namespace Tessel;

class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

private:
    // Puts the shebang line in front, so body holds shell commands only. Returns an empty string
    // when the file cannot be opened.
    static QString writeScript(const QString &path, const QByteArray &body)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write("#!/bin/sh\n" + body);
        // Closing comes before the start: it writes out the buffered bytes, and a system may
        // refuse to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private slots:
    void runsLocallyWithSignals()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessWrapper process;
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        QSignalSpy started(&process, &QProcessWrapper::started);
        process.setWorkingDirectory(dir.path());
        process.setEnvironment({ QLatin1String("ORVO_TEST_VALUE=seen") });
        process.setProcessChannelMode(QProcessWrapper::MergedChannels);
        QCOMPARE(process.processChannelMode(), QProcessWrapper::MergedChannels);
        // The shell has an absolute path and runs only built-in commands, so it needs no PATH in
        // the one-entry environment. The third line goes to stderr and must follow the other two
        // in the merged output.
        process.start(QLatin1String("/bin/sh"),
            { QLatin1String("-c"), QLatin1String("pwd; echo $ORVO_TEST_VALUE; echo err >&2; exit 4") });
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 4);
        QCOMPARE(process.exitCode(), 4);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.state(), QProcess::NotRunning);
        const QByteArray output = process.readAll();
        // The canonical path is compared because pwd may print the resolved directory when the
        // temporary path leads through a link.
        QCOMPARE(output, QDir(dir.path()).canonicalPath().toUtf8() + "\nseen\nerr\n");
    }

    // The space in "my tool" is the point: a wrapper that split the string would look for a
    // program "my" with the argument "tool".
    void programStringIsOnePath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = writeScript(dir.filePath(QLatin1String("my tool")), "echo ran\n");
        QVERIFY(!program.isEmpty());
        QProcessWrapper process;
        process.start(program, QIODevice::ReadOnly);
        QVERIFY2(process.waitForFinished(10000), qPrintable(process.errorString()));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("ran\n"));
    }

    void cancel_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QProcess::ExitStatus>("status");
        QTest::addColumn<bool>("killed");

        // With exec the sleep takes the shell's place, so the terminate signal reaches it directly
        // and ends it, which counts as CrashExit.
        QTest::newRow("ends on terminate") << QByteArray("exec sleep 30\n") << QProcess::CrashExit << false;
        // Short sleeps in a loop mean that a child surviving the killed shell is gone after about
        // 0.1 s.
        QTest::newRow("ignores terminate, killed")
            << QByteArray("trap '' TERM\nwhile true; do sleep 0.1; done\n") << QProcess::CrashExit << true;
        QTest::newRow("not running") << QByteArray() << QProcess::NormalExit << false;
    }

    void cancel()
    {
        QFETCH(QByteArray, script);
        QFETCH(QProcess::ExitStatus, status);
        QFETCH(bool, killed);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessWrapper process;
        process.setCancelTimeout(500);
        if (!script.isEmpty()) {
            const QString program = writeScript(dir.filePath(QLatin1String("p")), script);
            process.start(program, QStringList());
            QVERIFY(process.waitForStarted(10000));
            // A terminate that came before the trap would end the shell at once, and the row would
            // never reach the kill.
            QTest::qWait(200); // let the shell install its trap
        }
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        QElapsedTimer timer;
        timer.start();
        process.cancel();
        QVERIFY2(timer.elapsed() < 5000, "cancel must end the program promptly");
        // After the kill cancel() returns at once; the end comes through the event loop.
        if (killed) {
            QCOMPARE(finished.count(), 0);
            QVERIFY(finished.wait(5000));
        }
        QCOMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus(), status);
    }

    void startDetached()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString marker = dir.filePath(QLatin1String("marker"));
        qint64 pid = 0;
        // The first argument after the command text becomes $0, so the marker path needs no
        // quoting inside the script.
        QVERIFY(QProcessWrapper::startDetached(QLatin1String("/bin/sh"),
            { QLatin1String("-c"), QLatin1String("pwd > \"$0\""), marker }, dir.path(), &pid));
        QVERIFY(pid > 0);
        // The redirection creates the file empty before pwd writes to it, so the size is polled
        // and not mere existence.
        QTRY_VERIFY(QFileInfo(marker).size() > 0);
        QFile file(marker);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().trimmed(), QDir(dir.path()).canonicalPath().toUtf8());

        QVERIFY(!QProcessWrapper::startDetached(dir.filePath(QLatin1String("missing"))));
    }
};

QTEST_GUILESS_MAIN(tst_QProcessWrapper)

#include "tst_qprocesswrapper.moc"
