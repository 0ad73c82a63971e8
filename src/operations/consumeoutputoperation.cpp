/*
 * Runs a program and stores what it prints on standard output under a key in the package manager
 * core. The arguments and the core are checked before a process starts. perform tries up to three
 * times, but only silence is tried again: a failed start, a timeout or a crash ends the step at
 * once with an error and nothing stored.
 */
#include "consumeoutputoperation.h"

#include "globals.h"
#include "packagemanagercore.h"
#include "utils.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>

namespace Tessel {

// Shared by all objects of the class. It limits one attempt, so with 10000 a silent program may be
// waited for three times, up to 10 seconds each.
static int s_attemptTimeout = 10000;

ConsumeOutputOperation::ConsumeOutputOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("ConsumeOutput"));
}

void ConsumeOutputOperation::setAttemptTimeout(int msecs)
{
    s_attemptTimeout = msecs;
}

void ConsumeOutputOperation::backup()
{
}

bool ConsumeOutputOperation::performOperation()
{
    if (!checkArgumentCount(2, INT_MAX,
            tr("<to be saved installer key name> <executable> [argument1] [argument2] [...]"))) {
        return false;
    }

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Needed installer object in %1 operation is empty.")
            .arg(name()));
        return false;
    }

    const QStringList args = arguments();
    const QString key = args.at(0);
    const QString program = args.at(1);
    const QStringList programArguments = args.mid(2);
    if (key.isEmpty()) {
        setError(UserDefinedError, tr("Cannot save the output of \"%1\" to an empty installer "
            "key value.").arg(QDir::toNativeSeparators(program)));
        return false;
    }

    QByteArray output;
    // Output is tested untrimmed: a lone newline ends the attempts and is later stored as an empty
    // value.
    for (int attempt = 0; attempt < 3 && output.isEmpty(); ++attempt) {
        QProcess process;
        process.start(program, programArguments, QIODevice::ReadOnly);
        const bool finished = process.waitForFinished(s_attemptTimeout);
        // Read before the kill below, which would put its own error in place of the timeout.
        const QString failure = process.errorString();
        if (!finished) {
            // A program that cannot start, or does not answer in time, gives
            // no answer; an empty value would pass for one.
            if (process.state() != QProcess::NotRunning) {
                qCWarning(lcInstallerInstallLog) << program
                    << "process is still running, need to kill it.";
                process.kill();
                process.waitForFinished();
            }
            setError(UserDefinedError, tr("Failed to run command: \"%1\": %2")
                .arg(QDir::toNativeSeparators(program), failure));
            return false;
        }
        // A program that exits normally with a code other than 0 is no failure here; its output is
        // kept.
        if (process.exitStatus() == QProcess::CrashExit) {
            qCWarning(lcInstallerInstallLog) << program << programArguments
                << "crashed with exit code" << process.exitCode()
                << "standard output: " << process.readAllStandardOutput()
                << "error output: " << process.readAllStandardError();
            setError(UserDefinedError, tr("Failed to run command: \"%1\": %2")
                .arg(QDir::toNativeSeparators(program), failure));
            return false;
        }
        output.append(process.readAllStandardOutput());
        if (output.isEmpty())
            uiDetachedWait(500);
    }

    // Three silent attempts are no error: the warning is logged, the key gets an empty value and
    // perform returns true.
    if (output.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Cannot get any query output from executable"
            << program;
    }
    // Stored as the program printed it: an at sign in it is no variable reference.
    core->setRawValue(key, QString::fromLocal8Bit(output.trimmed()));
    return true;
}

bool ConsumeOutputOperation::undoOperation()
{
    return true;
}

bool ConsumeOutputOperation::testOperation()
{
    return true;
}

// The program it starts, when named by path.
auto ConsumeOutputOperation::touchedEntries() -> QList<TouchedEntry>
{
    // A missing argument gives empty text and so no entry. The bare name query gives none either,
    // while /opt/query gives one Started entry.
    const QString program = arguments().value(1);
    if (!program.contains(QLatin1Char('/')))
        return {};
    return { { TouchedEntry::Started, program } };
}

} // namespace Tessel
