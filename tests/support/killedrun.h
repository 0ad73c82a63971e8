#ifndef KILLEDRUN_H
#define KILLEDRUN_H

#include "archivetestutils.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QTest>

#include <functional>

#include <signal.h>

// Starts the program and sends it the signal once reached(what it wrote so far) is
// true, waiting up to waitMs for output between looks; true when it ended by the
// signal (SIGKILL) or by itself after one that cancels. *log gets the end of its
// output (with a word on the moment when it never came), *exitCode its code.
inline bool stopProgramAt(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, const QString &moment,
    const std::function<bool(const QByteArray &output)> &reached, int waitMs, int signal,
    QString *log, int *exitCode)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted())
        return false;
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!reached(output)) {
        if (process.state() == QProcess::NotRunning || timer.hasExpired(120000)) {
            process.kill();
            process.waitForFinished();
            *log = QString::fromLocal8Bit(output + process.readAll()).right(4000)
                + "\n(the moment \"" + moment + "\" never came)";
            return false;
        }
        process.waitForReadyRead(waitMs);
        output += process.readAll();
    }
    // Only to the program: once it has ended its id reads 0, and kill(0) would signal
    // the test's own process group.
    const qint64 pid = process.processId();
    if (process.state() != QProcess::Running || pid <= 0) {
        process.waitForFinished();
        *log = QString::fromLocal8Bit(output + process.readAll()).right(4000)
            + "\n(it ended before the signal at \"" + moment + "\")";
        return false;
    }
    ::kill(pid_t(pid), signal);
    const bool ended = process.waitForFinished(120000);
    *log = QString::fromLocal8Bit(output + process.readAll()).right(4000);
    *exitCode = process.exitCode();
    return ended && (signal == SIGKILL) == (process.exitStatus() == QProcess::CrashExit);
}

// The version of each package in the maintenance tool's `list` output.
inline QMap<QString, QString> listedVersions(const QString &output)
{
    QMap<QString, QString> versions;
    QXmlStreamReader reader(output.mid(output.indexOf(QLatin1String("<localpackages"))));
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("package")) {
            versions.insert(reader.attributes().value(QLatin1String("name")).toString(),
                reader.attributes().value(QLatin1String("version")).toString());
            reader.skipCurrentElement();
        }
    }
    return versions;
}

// The same versions by their first number.
inline QMap<QString, int> majorVersions(const QMap<QString, QString> &versions)
{
    QMap<QString, int> majors;
    for (auto it = versions.cbegin(); it != versions.cend(); ++it)
        majors.insert(it.key(), it.value().section(QLatin1Char('.'), 0, 0).toInt());
    return majors;
}

// A purge (its exit code and output) left only the user's mine.txt in the target,
// as it was; filters: which entries of the target count.
inline void compareOnlyUsersFileLeft(const QString &target, int exitCode, const QString &output,
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
{
    QVERIFY2(exitCode == 0, qPrintable(output));
    const QStringList left = QDir(target).entryList(filters);
    QVERIFY2(left == QStringList { QStringLiteral("mine.txt") },
        qPrintable(left.join(QLatin1Char(' ')) + QLatin1Char('\n') + output));
    QCOMPARE(ArchiveTest::readFile(target + QLatin1String("/mine.txt")), QByteArray("user data"));
}

#endif // KILLEDRUN_H
