/*
 * Exercises elevation and alias creation, mostly by running a helper program in a separate process
 * and judging what it prints or leaves on disk. initTestCase has to succeed first, since it fills
 * s_helper and s_launcher, which the tests and one data table read. Elevation tests go through
 * runUnprivileged, where the helper itself calls execute with a fake launcher and prints one word
 * as its answer. A program that really started leaves a record file, and recorded turns that into
 * lines to compare. The mkalias tests run inside the test process on a temporary directory.
 */
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtTest/QtTest>

#include "adminauthorization.h"
#include "errors.h"

#include <csignal>
#include <unistd.h>

using namespace Tessel;

// The build tree may lie below a directory that an ordinary user cannot enter,
// so the programs that run unprivileged are copied to one that anybody can.
static QString s_helper;
// Set by initTestCase. elevationFails_data may use it in its rows because QtTest calls data
// functions only after initTestCase.
static QString s_launcher;

static bool copyForEveryone(const QString &source, const QString &directory, QString *copy)
{
    *copy = directory + QLatin1Char('/') + QFileInfo(source).fileName();
    // The hex digits stand for owner, user, group and others; on Unix the first two are merged, so
    // 0x7555 gives mode 0755. QFile::copy does not overwrite, so a second program with the same
    // file name would fail here.
    return QFile::copy(source, *copy)
        && QFile::setPermissions(*copy, QFileDevice::Permissions(0x7555));
}

// Runs the helper as an ordinary user: as root through setpriv, else as is.
static bool runUnprivileged(const QStringList &arguments, const QString &launcherMode, QString *answer)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String("ORVO_FAKE_LAUNCHER"), launcherMode);
    process.setProcessEnvironment(environment);
    if (::geteuid() == 0) {
        // setpriv changes user and group, drops the supplementary groups and then becomes the
        // helper, so the process waited for below is the helper itself.
        process.start(QLatin1String("setpriv"), QStringList { QLatin1String("--reuid=65534"),
            QLatin1String("--regid=65534"), QLatin1String("--clear-groups"), s_helper }
            + arguments);
    } else {
        process.start(s_helper, arguments);
    }
    // A helper that cannot be started, hangs for 30 seconds or crashes gives false and leaves the
    // answer untouched. The exit code is not looked at: a role the helper does not know shows up
    // as an empty answer.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return false;
    *answer = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

// Splits what the helper's record role wrote: process id first, working directory second, then one
// argument per line. Empty parts are kept, so an empty last argument still counts as an entry. A
// file that cannot be opened gives an empty list.
static QStringList recorded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

class tst_AdminAuthorization : public QObject
{
    Q_OBJECT

private:
    // A member, so that the copied programs exist until the test object is destroyed.
    QTemporaryDir m_programs;

    // A directory the unprivileged helper may write to.
    bool makeShared(QTemporaryDir &dir)
    {
        // QTemporaryDir creates its directory for the owner only. 0x7777 becomes mode 0777,
        // without which user 65534 could not create a record there.
        return dir.isValid() && QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    }

private slots:
    void initTestCase()
    {
        // A skip at this point skips every test of the class, not just this function.
        if (::geteuid() == 0 && QStandardPaths::findExecutable(QLatin1String("setpriv")).isEmpty())
            QSKIP("running as root and setpriv is missing: no way to run as an ordinary user");
        QVERIFY(m_programs.isValid());
        QVERIFY(QFile::setPermissions(m_programs.path(), QFileDevice::Permissions(0x7555)));
        QVERIFY(copyForEveryone(QLatin1String(ORVO_PLATFORM_HELPER), m_programs.path(), &s_helper));
        QVERIFY(copyForEveryone(QLatin1String(ORVO_FAKE_LAUNCHER), m_programs.path(), &s_launcher));
    }

    void hasAdminRights()
    {
        QCOMPARE(AdminAuthorization::hasAdminRights(), ::geteuid() == 0);
        QString answer;
        // Even when the tests run as root the helper does not, so the expected answer is the same
        // in both cases.
        QVERIFY(runUnprivileged({ QLatin1String("admin") }, QString(), &answer));
        QCOMPARE(answer, QLatin1String("user"));
    }

    void elevationFails_data()
    {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("mode");
        // No mode is needed here, as the launcher itself cannot be started. In the next two rows
        // it runs and exits with 126 and 127.
        QTest::newRow("launcher missing") << "/nonexistent/orvo/pkexec" << QString();
        QTest::newRow("user cancels") << s_launcher << "cancel";
        QTest::newRow("right refused") << s_launcher << "refuse";
    }

    void elevationFails()
    {
        QFETCH(QString, launcher);
        QFETCH(QString, mode);
        QTemporaryDir dir;
        // The directory must be writable for the helper; otherwise a missing record would prove
        // nothing about whether the program ran.
        QVERIFY(makeShared(dir));
        const QString record = dir.filePath(QLatin1String("record"));

        QString answer;
        QVERIFY(runUnprivileged({ QLatin1String("elevate"), launcher, s_helper,
            QLatin1String("record"), record }, mode, &answer));
        QCOMPARE(answer, QLatin1String("failed"));
        QVERIFY2(!QFile::exists(record), "the program ran although the rights were not given");
    }

    // The call returns once the program runs, without waiting for it to end.
    void elevationStartsProgram()
    {
        QTemporaryDir dir;
        QVERIFY(makeShared(dir));
        const QString record = dir.filePath(QLatin1String("record"));

        QString answer;
        // The mode "grant" matches neither failure mode, so the fake launcher executes the
        // program. The argument with a blank and the empty one show that arguments are passed on
        // one by one, not joined and split again.
        QVERIFY(runUnprivileged({ QLatin1String("elevate"), s_launcher,
            s_helper, QLatin1String("record-wait"), record, QLatin1String("two words"),
            QString() }, QLatin1String("grant"), &answer));
        QCOMPARE(answer, QLatin1String("started"));

        // The answer can arrive before the record does, hence the polling. The helper writes it
        // through QSaveFile, so once the name exists the content is complete.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        const QStringList lines = recorded(record);
        QCOMPARE(lines.mid(2), (QStringList { QLatin1String("two words"), QString() }));
        const pid_t pid = pid_t(lines.first().toInt());
        // Text that is no number becomes 0, and kill with 0 would signal the test's own process
        // group.
        QVERIFY(pid > 0);
        // Signal 0 only asks whether the process exists. The SIGKILL afterwards ends the helper,
        // which would otherwise sleep for 60 seconds.
        QVERIFY2(::kill(pid, 0) == 0, "the started program has ended already");
        ::kill(pid, SIGKILL);
    }

    void rootStartsDirectly()
    {
        if (::geteuid() != 0)
            QSKIP("only a process running as root starts the program directly");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString record = dir.filePath(QLatin1String("record"));

        // With a launcher that does not exist, a successful start shows that none was used.
        setAdminAuthorizationLauncher(QLatin1String("/nonexistent/orvo/pkexec"));
        const bool started = AdminAuthorization::execute(nullptr, s_helper,
            { QLatin1String("record"), record, QLatin1String("x") });
        // Restored before the first check, because a failing QVERIFY leaves the function at once
        // and the setting would carry over to later tests.
        setAdminAuthorizationLauncher(QLatin1String("/usr/bin/pkexec"));
        QVERIFY(started);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QCOMPARE(recorded(record).mid(2), QStringList { QLatin1String("x") });
    }

    void relativeProgramRefused()
    {
        QVERIFY(!AdminAuthorization::execute(nullptr, QLatin1String("orvo_platform_helper"), {}));
    }

    void mkalias_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");
        QTest::newRow("new alias") << "" << "";
        QTest::newRow("earlier alias replaced") << "old-link" << "";
        // QString::arg replaces the lowest-numbered marker only, so %1 becomes the directory while
        // the %20 of the encoded blank stays as it is.
        QTest::newRow("target missing") << "no-target"
                                        << "Could not get bookmark from URL \"file://%1/Tool%20X.app\": ";
        QTest::newRow("alias directory missing") << "no-directory"
                                                 << "Cannot create alias from \"%1/Tool X.app\" to \"%1/gone/Tool\": ";
        QTest::newRow("file kept") << "file"
                                   << "Cannot create alias from \"%1/Tool X.app\" to \"%1/Tool\": ";
    }

    void mkalias()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QLatin1String("Tool X.app"));
        QString alias = dir.filePath(QLatin1String("Tool"));

        if (setup != QLatin1String("no-target"))
            QVERIFY(QDir().mkpath(target + QLatin1String("/Contents/MacOS")));
        // The old link points to the directory itself, so a link that was not replaced gives the
        // wrong target below.
        if (setup == QLatin1String("old-link"))
            QVERIFY(QFile::link(dir.path(), alias));
        if (setup == QLatin1String("no-directory"))
            alias = dir.filePath(QLatin1String("gone/Tool"));
        if (setup == QLatin1String("file")) {
            QFile file(alias);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("user data");
        }

        try {
            Tessel::mkalias(target, alias);
            QVERIFY2(error.isEmpty(), "no error raised");
            QCOMPARE(QFileInfo(alias).symLinkTarget(), target);
            QVERIFY(QFileInfo::exists(alias + QLatin1String("/Contents/MacOS")));
        } catch (const Error &e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            // Only the beginning is compared; the system's own error text follows the last colon.
            QVERIFY2(e.message().startsWith(error.arg(dir.path())), qPrintable(e.message()));
            if (setup == QLatin1String("file")) {
                QFile file(alias);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), QByteArray("user data"));
            } else {
                // A failed call must not leave a link behind, not even one that points to the
                // missing target.
                QVERIFY(!QFileInfo(alias).isSymLink());
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_AdminAuthorization)
#include "tst_adminauthorization.moc"
