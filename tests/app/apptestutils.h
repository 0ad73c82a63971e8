#ifndef APPTESTUTILS_H
#define APPTESTUTILS_H

// Fixture helpers shared by the program entry and start-up tests.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QString>

namespace AppTest {

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end; a crash or a hang leaves exit code -1.
inline Result runProgram(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Result result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// Writes the file with its folders and returns its path; a fixture that cannot be written
// ends the run, as every check after it would mislead.
inline QString writeFile(const QString &file, const QByteArray &data)
{
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        qFatal("cannot create the folder of %s", qPrintable(file));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
        qFatal("cannot write fixture %s", qPrintable(file));
    return file;
}

} // namespace AppTest

#endif // APPTESTUTILS_H
