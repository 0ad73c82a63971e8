#ifndef PROGRAMRUN_H
#define PROGRAMRUN_H

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

// How a program a test ran ended: its exit code (-1 when it did not start, crashed or did
// not end in time) and both of its channels in one text.
struct Run
{
    int exitCode = -1;
    QString output;
};

// A run whose standard output and standard error are kept apart.
struct ApartRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// How runProgramWith and runProgramApart start a program and wait for it.
struct ProgramRun
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Empty: the test's own.
    QString workingDirectory;
    int timeoutMs = 300000;
    // Called every few milliseconds until the program ends, when given.
    std::function<void()> whileRunning;
};

namespace ProgramRunDetail {

// The exit code once the program ended, -1 when it did not start, crashed or was killed
// for its time. *notStarted gets the reason of a program that did not start.
inline int runToEnd(QProcess *process, const QString &program, const QStringList &arguments,
    const ProgramRun &how, QString *notStarted)
{
    process->setProcessEnvironment(how.environment);
    if (!how.workingDirectory.isEmpty())
        process->setWorkingDirectory(how.workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(program, arguments);
    // A watcher would otherwise see a program that never ran as one that ended with 0.
    if (!process->waitForStarted(how.timeoutMs)) {
        *notStarted = QLatin1String("(the program did not start: ") + process->errorString()
            + QLatin1String(")\n");
        return -1;
    }
    if (how.whileRunning) {
        QElapsedTimer running;
        running.start();
        while (!process->waitForFinished(5) && process->state() != QProcess::NotRunning
               && running.elapsed() < how.timeoutMs) {
            how.whileRunning();
        }
    }
    const bool ended = process->state() == QProcess::NotRunning || process->waitForFinished(how.timeoutMs);
    if (!ended || process->exitStatus() != QProcess::NormalExit) {
        process->kill();
        process->waitForFinished();
        return -1;
    }
    return process->exitCode();
}

} // namespace ProgramRunDetail

// This system's environment with the home, the cache and the temporary files in
// folder/home, folder/home/.cache and folder/tmp, which the test makes.
inline QProcessEnvironment environmentWithin(const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", folder + "/home");
    environment.insert("TMPDIR", folder + "/tmp");
    environment.insert("XDG_CACHE_HOME", folder + "/home/.cache");
    return environment;
}

// Makes folder/home and folder/tmp for environmentWithin(folder).
inline bool makeFoldersWithin(const QString &folder)
{
    return QDir().mkpath(folder + "/home") && QDir().mkpath(folder + "/tmp");
}

// The program to its end with both channels in one text; no answer waits on input. One
// that has not ended in time is killed, and what it wrote is kept for the message.
inline Run runProgramWith(const QString &program, const QStringList &arguments, const ProgramRun &how)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    Run run;
    QString notStarted;
    run.exitCode = ProgramRunDetail::runToEnd(&process, program, arguments, how, &notStarted);
    run.output = notStarted + QString::fromLocal8Bit(process.readAll());
    return run;
}

inline Run runProgram(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
    int timeoutMs = 300000)
{
    ProgramRun how;
    how.environment = environment;
    how.timeoutMs = timeoutMs;
    return runProgramWith(program, arguments, how);
}

// As runProgramWith, with standard output and standard error apart.
inline ApartRun runProgramApart(const QString &program, const QStringList &arguments, const ProgramRun &how)
{
    QProcess process;
    ApartRun run;
    QString notStarted;
    run.exitCode = ProgramRunDetail::runToEnd(&process, program, arguments, how, &notStarted);
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = notStarted + QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

#endif // PROGRAMRUN_H
