#ifndef PROGRAMRUN_H
#define PROGRAMRUN_H

#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

// How a program a test ran ended: its exit code (-1 when it crashed or did not end in
// time) and both of its channels in one text.
struct Run
{
    int exitCode = -1;
    QString output;
};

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

// The program to its end with both channels in one text; no answer waits on input. One
// that has not ended in time is killed, and what it wrote is kept for the message.
inline Run runProgram(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
    int timeoutMs = 300000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.output = QString::fromLocal8Bit(process.readAll());
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

#endif // PROGRAMRUN_H
