/*
 * Checks that a program can start itself again when it quits. The first test covers the static
 * flag, which holds a value only while a SelfRestarter object exists. The second runs a helper
 * that logs its working directory and arguments on each run, and expects two identical lines.
 */
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "selfrestarter.h"

// A log that does not exist yet gives an empty list, which lets the caller poll for it.
static QStringList logLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class tst_SelfRestarter : public QObject
{
    Q_OBJECT

private slots:
    void flagBelongsToCurrentRestarter()
    {
        QVERIFY(!SelfRestarter::restartOnQuit());
        SelfRestarter::setRestartOnQuit(true);
        QVERIFY2(!SelfRestarter::restartOnQuit(), "flag kept without a restarter");
        {
            char program[] = "tst_selfrestarter";
            char *argv[] = { program, nullptr };
            SelfRestarter restarter(1, argv);
            QVERIFY(!SelfRestarter::restartOnQuit());
            SelfRestarter::setRestartOnQuit(true);
            QVERIFY(SelfRestarter::restartOnQuit());
            SelfRestarter::setRestartOnQuit(false); // do not restart the test itself
        }
        QVERIFY(!SelfRestarter::restartOnQuit());
    }

    // The helper is started under a bare first argument that names nothing, so
    // only a restart by its real path can succeed.
    void restartsWithSameArgumentsAndDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString work = dir.filePath(QStringLiteral("work dir ü"));
        QVERIFY(QDir().mkpath(work));
        const QString log = dir.filePath(QLatin1String("runs.log"));

        QProcess first;
        first.setWorkingDirectory(work);
        // With bash -c, the first argument after the script becomes $0, here the helper, and the
        // rest become $@. exec -a then replaces the shell with the helper under the false name.
        first.start(QLatin1String("/bin/bash"), { QLatin1String("-c"),
            QLatin1String("exec -a orvo-no-such-program \"$0\" \"$@\""),
            QLatin1String(ORVO_PLATFORM_HELPER), QLatin1String("restart"), log,
            QLatin1String("two words"), QLatin1String("--flag=x"), QString() });
        QVERIFY(first.waitForFinished());
        QCOMPARE(first.exitCode(), 0);

        // The restarted run is not a child of this test, so it cannot be waited for and the log is
        // polled instead.
        QTRY_COMPARE_WITH_TIMEOUT(logLines(log).size(), 2, 10000);
        const QStringList lines = logLines(log);
        // The closing bar is followed by the empty last argument, which shows that it was not
        // lost.
        QCOMPARE(lines.at(0), work + QLatin1String("|") + log + QLatin1String("|two words|--flag=x|"));
        QCOMPARE(lines.at(1), lines.at(0));
    }
};

QTEST_GUILESS_MAIN(tst_SelfRestarter)
#include "tst_selfrestarter.moc"
