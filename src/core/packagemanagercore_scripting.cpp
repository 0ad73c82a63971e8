// The engine's utilities for component and control scripts: processes and
// programs, files, libraries and single operations.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "errors.h"
#include "globals.h"
#include "qprocesswrapper.h"
#include "scriptengine.h"
#include "sysinfo.h"
#include "updateoperationfactory.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QTextStream>
#include <QtCore/QThreadPool>
#include <QtCore5Compat/QTextCodec>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace Tessel {

namespace {

QTextCodec *codecForName(const QString &name)
{
    // An unknown name gives a null pointer, which callers have to test. Codecs belong to Qt, so
    // nobody deletes the result.
    return QTextCodec::codecForName(name.toLocal8Bit());
}

QString normalizedProcessPath(QString path)
{
    // Both sides of a comparison go through here, so spelling does not matter: "/opt//app/../tool"
    // and "/opt/tool" both become "/opt/tool". Links are not resolved and letter case is kept.
    return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The multiarch library directory of the architecture this program was built for.
QString multiarchTriplet()
{
#if defined(__x86_64__) && !defined(__ILP32__)
    return QStringLiteral("x86_64-linux-gnu");
#elif defined(__aarch64__)
    return QStringLiteral("aarch64-linux-gnu");
#elif defined(__i386__)
    return QStringLiteral("i386-linux-gnu");
#else
    // An empty result makes findLibrary() leave out the two multiarch directories.
    return QString();
#endif
}

// On success the list holds the decoded standard output and then the exit code. An empty list
// means that a codec was unknown, the program did not start or its input could not be written, so
// callers must test the size before they read an element. A program that ran and failed still
// gives two elements.
QList<QVariant> executeAndWait(const PackageManagerCore *core, const QString &program,
    const QStringList &arguments, const QString &stdIn, const QString &stdInCodec,
    const QString &stdOutCodec)
{
    // Both codecs are looked up before anything starts, so that a bad name never
    // leaves a program waiting for input that does not come.
    QTextCodec *inCodec = nullptr;
    // A null string means no input at all, and the program is then opened for reading only. An
    // empty string that is not null still opens the input channel, writes nothing and closes it.
    if (!stdIn.isNull()) {
        inCodec = codecForName(stdInCodec);
        if (!inCodec)
            return QList<QVariant>();
    }
    QTextCodec *const outCodec = codecForName(stdOutCodec);
    if (!outCodec)
        return QList<QVariant>();

    QProcessWrapper process;
    const QString adjustedProgram = core->replaceVariables(program);
    const QStringList adjustedArguments = core->replaceVariables(arguments);
    process.start(adjustedProgram, adjustedArguments,
        stdIn.isNull() ? QIODevice::ReadOnly : QIODevice::ReadWrite);

    // Whatever ends this early, the program does not outlive the call; a helper that
    // was lost on the way can be asked nothing more.
    auto endProcess = qScopeGuard([&process] {
        try {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(30000);
            }
        } catch (const Error &) {
        }
    });
    // This return, like the one after a short write, leaves through the guard above, which kills a
    // program that is still running and waits up to 30 seconds for its end.
    if (!process.waitForStarted(30000))
        return QList<QVariant>();

    if (inCodec) {
        const QByteArray input = inCodec->fromUnicode(core->replaceVariables(stdIn));
        if (process.write(input) != input.size())
            return QList<QVariant>();
        // Closing the channel gives the program its end of input. Without it, a program that reads
        // until the end would never finish, and the wait below has no time limit.
        process.closeWriteChannel();
    }

    process.waitForFinished(-1);
    // The program has ended, so the guard is switched off before the output and the exit code are
    // read.
    endProcess.dismiss();
    return { outCodec->toUnicode(process.readAllStandardOutput()), process.exitCode() };
}

} // namespace

QList<QVariant> PackageManagerCore::execute(const QString &program, const QStringList &arguments,
    const QString &stdIn, const QString &stdInCodec, const QString &stdOutCodec) const
{
    try {
        return executeAndWait(this, program, arguments, stdIn, stdInCodec, stdOutCodec);
    } catch (const Error &error) {
        // A program run through a helper that is lost: the exception cannot pass
        // through the script engine, which would end the process.
        for (ScriptEngine *engine : { d->m_componentScriptEngine, d->m_controlScriptEngine }) {
            // Without a script frame in either engine the caller is C++ code, and the exception
            // goes on to it unchanged.
            if (PackageManagerCorePrivate::scriptOnStack(engine)) {
                qCWarning(lcInstallerInstallLog).noquote() << error.message();
                engine->throwError(error.message());
                return QList<QVariant>();
            }
        }
        throw;
    }
}

// The result tells only whether the program was started. It runs on by itself, so neither its
// output nor its exit code comes back here.
bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory) const
{
    const QString adjustedProgram = replaceVariables(program);
    const QStringList adjustedArguments = replaceVariables(arguments);
    const QString adjustedWorkingDir = replaceVariables(workingDirectory);
    qCDebug(lcInstallerInstallLog) << "run application as detached process:" << adjustedProgram
        << adjustedArguments << adjustedWorkingDir;
    if (workingDirectory.isEmpty())
        return QProcess::startDetached(adjustedProgram, adjustedArguments);
    return QProcess::startDetached(adjustedProgram, adjustedArguments, adjustedWorkingDir);
}

QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    return QString::fromUtf8(qgetenv(name.toLatin1().constData()));
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    return PackageManagerCorePrivate::isProcessRunning(name, LumoUpdater::runningProcesses());
}

// Processes are matched by their full normalized path, with letter case counting. The first match
// other than this process decides the result, and when none is found the call returns true, since
// nothing has to be ended.
bool PackageManagerCore::killProcess(const QString &absoluteFilePath, int timeout) const
{
    const QString target = normalizedProcessPath(replaceVariables(absoluteFilePath));
    const QList<LumoUpdater::ProcessInfo> processes = LumoUpdater::runningProcesses();
    for (const LumoUpdater::ProcessInfo &process : processes) {
        if (normalizedProcessPath(process.name) != target)
            continue;
        // Ending ourselves would leave the installation half done.
        if (process.id == quint32(QCoreApplication::applicationPid()))
            continue;

        qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("try to kill process %1 (%2)")
            .arg(process.name, QString::number(process.id));
        // The kill may take up to the timeout, so it runs on a pool thread while a local event
        // loop keeps this thread handling events. The signal is connected before the future is
        // set, so that its end cannot be missed.
        QFutureWatcher<bool> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
            [process, timeout] { return LumoUpdater::killProcess(process, timeout); }));
        // A future that is already done needs no loop. If it ends between this test and exec(),
        // its event is queued for the watcher and the loop still quits.
        if (!watcher.isFinished())
            loop.exec();
        qCDebug(lcInstallerInstallLog) << process.name << "killed!";
        return watcher.result();
    }
    return true;
}

void PackageManagerCore::setAllowedRunningProcesses(const QStringList &processes)
{
    d->m_allowedRunningProcesses = processes;
}

QStringList PackageManagerCore::allowedRunningProcesses() const
{
    return d->m_allowedRunningProcesses;
}

void PackageManagerCore::runProgram()
{
    // Variables are replaced before the test, so a RunProgram value that resolves to nothing
    // starts nothing.
    const QString program = replaceVariables(value(QStringLiteral("RunProgram")));
    const QStringList arguments = replaceVariables(values(QStringLiteral("RunProgramArguments")));
    if (program.isEmpty())
        return;
    qCDebug(lcInstallerInstallLog) << "starting" << program << arguments;
    QProcess::startDetached(program, arguments);
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return QFileInfo::exists(filePath);
}

// Text mode turns "\r\n" into "\n" before decoding. A file that cannot be opened and an unknown
// codec both give a null string, so the result does not tell these two apart.
QString PackageManagerCore::readFile(const QString &filePath, const QString &codecName) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextCodec *const codec = codecForName(codecName);
    if (!codec)
        return QString();
    return codec->toUnicode(file.readAll());
}

QString PackageManagerCore::toNativeSeparators(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString PackageManagerCore::fromNativeSeparators(const QString &path)
{
    return QDir::fromNativeSeparators(path);
}

// The name works as a wildcard pattern, which findLibrary() relies on for versioned libraries.
// Directories are tried in the given order and the first with a match wins. Entries are unsorted,
// so the choice among several matches in one directory is not fixed.
QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    for (const QString &path : paths) {
        // Without QDir::CaseSensitive the name filter ignores letter case.
        const QFileInfoList entries = QDir(path).entryInfoList(QStringList { name },
            QDir::Files | QDir::Hidden, QDir::Unsorted);
        if (!entries.isEmpty())
            return entries.first().absoluteFilePath();
    }
    return QString();
}

QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    QStringList directories = paths;
    // The default directories are used only when the caller gives none; given paths replace them
    // and are not added to them.
    if (directories.isEmpty()) {
        const QString triplet = multiarchTriplet();
        if (!triplet.isEmpty()) {
            directories << QStringLiteral("/lib/") + triplet << QStringLiteral("/usr/lib/") + triplet;
        }
        directories << QStringLiteral("/lib") << QStringLiteral("/usr/lib")
                    << QStringLiteral("/usr/local/lib");
    }
    // Shared forms win over the static archive in any directory.
    const QStringList patterns = { QStringLiteral("lib%1.so"), QStringLiteral("lib%1.so.*"),
        QStringLiteral("lib%1.a") };
    // The patterns form the outer loop, so each one is tried in all directories before the next.
    // With libfoo.a in /lib and libfoo.so.1 in /usr/lib, the name "foo" finds nothing for the
    // first pattern and then /usr/lib/libfoo.so.1; the archive is never looked at.
    for (const QString &pattern : patterns) {
        const QString found = findPath(pattern.arg(name), directories);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

QString PackageManagerCore::readConsoleLine(const QString &title, qint64 maxlen) const
{
    if (!isCommandLineInstance())
        return QString();
    if (!title.isEmpty())
        qDebug().noquote() << title;
    // The answer comes from standard input: that is where a terminal must be.
    if (!::isatty(STDIN_FILENO)) {
        throw Error(tr("User input is required but the input device is not associated with "
                       "a terminal."));
    }
    // One stream for the process: lines typed ahead wait in its buffer for the
    // next question instead of going with a stream made for each call.
    static QTextStream stream(stdin);
    // A maxlen of 0 sets no limit. A longer line is split, and its rest stays in the shared stream
    // for the next call.
    return stream.readLine(maxlen);
}

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    // This platform keeps no registry of file types, and RegisterFileType adds none.
    Q_UNUSED(extension)
    return false;
}

bool PackageManagerCore::operationExists(const QString &name)
{
    return LumoUpdater::UpdateOperationFactory::instance().isRegistered(name);
}

bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    LumoUpdater::UpdateOperationFactory &factory = LumoUpdater::UpdateOperationFactory::instance();
    if (!factory.isRegistered(name))
        return false;
    std::unique_ptr<LumoUpdater::UpdateOperation> operation(factory.create(name, this));
    if (!operation)
        return false;

    // Variables are replaced before backup(), so that backup, perform and undo all see the same
    // final arguments.
    operation->setArguments(replaceVariables(arguments));
    operation->backup();
    bool performed = false;
    try {
        // A step that reports failure is undone at once, and the result stays false whatever the
        // undo returns.
        performed = PackageManagerCorePrivate::performOperationThreaded(operation.get(),
            LumoUpdater::UpdateOperation::Perform);
        if (!performed) {
            PackageManagerCorePrivate::performOperationThreaded(operation.get(),
                LumoUpdater::UpdateOperation::Undo);
        }
    } catch (const Error &error) {
        // Scripts learn of a failure through the result only.
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
        performed = false;
    }
    return performed;
}

} // namespace Tessel
