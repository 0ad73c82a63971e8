/*
 * Runs an external program as an installation step and, if one is given, another to undo it, both
 * taken from one argument list split at UNDOEXECUTE. performOperation() and undoOperation() cut
 * out their part, prepare() turns it into a Command with options separated and variables replaced,
 * and run() starts it, waits and judges the exit code. Output goes to the log and to
 * outputTextChanged() while the program runs, and cancelOperation() reaches it by signal. A failed
 * undo may be run a second time with current variable values in place of old ones.
 */
#include "elevatedexecuteoperation.h"

#include "environment.h"
#include "errors.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "qprocesswrapper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>

namespace Tessel {

namespace {

const QString scUndoExecute = QStringLiteral("UNDOEXECUTE");
const QString scWorkingDirectory = QStringLiteral("workingdirectory=");
const QString scErrorMessage = QStringLiteral("errormessage=");
const QString scShowStandardError = QStringLiteral("showStandardError");

// One command as stored, with its options taken out. Options are recognised
// here, on the arguments as they were written and before any installer
// variable is replaced, so that a variable's value can never become an option.
struct Command
{
    QString workingDirectory;
    QString errorMessage;
    bool hasErrorMessage = false;
    bool showStandardError = false;
    // Only 0 means success unless the command begins with its own list of codes.
    QList<int> allowedExitCodes = { 0 };
    bool detached = false;
    QStringList elements; // the program and its arguments
    QStringList all; // the whole command list, options included
    // Has the same length as elements. For {"{0,3}", "prog", "workingdirectory=/tmp", "a"} the
    // elements are "prog" and "a", and the positions are 1 and 3.
    QList<qsizetype> positions; // of each element in all

    // For messages only: the trailing " &" shows that the start was detached and is not passed to
    // the program.
    QString callString() const
    {
        return elements.join(QLatin1Char(' ')) + (detached ? QLatin1String(" &") : QString());
    }

    // The whole list as it stands after the elements were changed.
    QStringList wholeList() const
    {
        QStringList list = all;
        // Writes the elements back to their old indexes, so elements may change in content but not
        // in number or order.
        for (qsizetype i = 0; i < positions.size(); ++i)
            list[positions.at(i)] = elements.at(i);
        return list;
    }
};

struct Element
{
    qsizetype position;
    QString text;
};

// Takes out the first element that contains key (any letter case) and every
// element equal to it; that element without the key is the value.
bool takeOption(QList<Element> *elements, const QString &key, QString *value)
{
    for (const Element &element : std::as_const(*elements)) {
        if (element.text.contains(key, Qt::CaseInsensitive)) {
            // A copy is needed, because element refers into the list that removeIf() changes
            // below. The key may stand anywhere in the text and only the key is cut out:
            // "WorkingDirectory=/tmp" gives "/tmp".
            const QString found = element.text;
            *value = QString(found).remove(key, Qt::CaseInsensitive);
            elements->removeIf([&found](const Element &e) { return e.text == found; });
            return true;
        }
    }
    return false;
}

// The order of the steps matters. The two keyed options may stand anywhere and go first, so that
// the tests for the first and last element see what is left without them.
Command parseCommand(const QStringList &stored)
{
    Command command;
    command.all = stored;
    QList<Element> elements;
    for (qsizetype i = 0; i < stored.size(); ++i)
        elements.append(Element { i, stored.at(i) });

    takeOption(&elements, scWorkingDirectory, &command.workingDirectory);
    command.hasErrorMessage = takeOption(&elements, scErrorMessage, &command.errorMessage);
    // Matched with exact letter case, unlike the keyed options, and only at the end. As it is
    // taken out before the test for "&", {"prog", "&", "showStandardError"} still counts as
    // detached.
    if (!elements.isEmpty() && elements.last().text.endsWith(scShowStandardError)) {
        command.showStandardError = true;
        elements.removeLast();
    }

    // Accepts whole numbers with optional minus signs and no spaces: "{0,3}" captures "0,3" and
    // allows the codes 0 and 3, while "{0, 3}" does not match and stays as the program.
    static const QRegularExpression codes(QStringLiteral("^\\{((-?\\d+,)*-?\\d+)\\}$"));
    if (!elements.isEmpty()) {
        const QRegularExpressionMatch match = codes.match(elements.first().text);
        if (match.hasMatch()) {
            // The given list replaces the default, so with "{3}" an exit code of 0 is a failure.
            command.allowedExitCodes.clear();
            const QStringList numbers = match.captured(1).split(QLatin1Char(','));
            for (const QString &number : numbers)
                command.allowedExitCodes.append(number.toInt()); // out of range gives 0
            elements.removeFirst();
        }
    }

    // At least one element must remain besides the "&"; a lone "&" is kept as the program name.
    if (elements.size() >= 2 && elements.last().text == QLatin1String("&")) {
        command.detached = true;
        elements.removeLast();
    }
    for (const Element &element : std::as_const(elements)) {
        command.elements.append(element.text);
        command.positions.append(element.position);
    }
    return command;
}

} // namespace

// Holds what outlives a single run, the error text and the output mode, along with a pointer to
// the process of the current run.
class ElevatedExecuteOperation::Private
{
    Q_DECLARE_TR_FUNCTIONS(Tessel::ElevatedExecuteOperation)

public:
    // RunNeedsRerun comes back only from an undo run with mayRerun set, and then the command's
    // elements have already been changed for the next attempt.
    enum RunResult {
        RunSucceeded = 0,
        RunFailed = 1,
        RunNeedsRerun = 2
    };

    explicit Private(ElevatedExecuteOperation *qq)
        : q(qq)
    {}

    Command prepare(const QStringList &stored) const;
    // Only an undo run may ask to be run again, and only once.
    RunResult run(Command &command, OperationType type, bool mayRerun = true);
    bool needsRerunWithReplacedVariables(QStringList &elements, OperationType type) const;
    void readProcessOutput();

    ElevatedExecuteOperation *const q;
    // Points to a local object of run() and is null between runs.
    QProcessWrapper *process = nullptr;
    bool showStandardError = false;
    QString errorMessage;
};

// Parses first and replaces variables afterwards, in each part separately. The full list is
// replaced too, so that wholeList() shows the same values as the elements. Without a core the text
// stays as written.
Command ElevatedExecuteOperation::Private::prepare(const QStringList &stored) const
{
    Command command = parseCommand(stored);
    if (PackageManagerCore *const core = q->packageManager()) {
        command.elements = core->replaceVariables(command.elements);
        command.all = core->replaceVariables(command.all);
        command.workingDirectory = core->replaceVariables(command.workingDirectory);
        command.errorMessage = core->replaceVariables(command.errorMessage);
    }
    return command;
}

ElevatedExecuteOperation::Private::RunResult
ElevatedExecuteOperation::Private::run(Command &command, OperationType type, bool mayRerun)
{
    // mayRerun is tested first, so a final attempt leaves the elements untouched.
    const auto rerun = [&] {
        return mayRerun && needsRerunWithReplacedVariables(command.elements, type);
    };
    // Set only when the command brings its own text; otherwise a text from an earlier run of this
    // object stays in force.
    if (command.hasErrorMessage)
        errorMessage = command.errorMessage;
    if (command.showStandardError)
        showStandardError = true;

    // Built before rerun() can change the elements, so that messages name the command that was
    // actually tried.
    const QString callString = command.callString();
    const auto fail = [this](const QString &text) {
        // The command's own error message, if not empty, takes the place of the detailed text.
        q->setError(UserDefinedError, errorMessage.isEmpty() ? text : errorMessage);
    };

    if (command.elements.isEmpty()) {
        q->setError(InvalidArguments, tr("Invalid arguments in %1: no program to run.")
            .arg(q->name()));
        return RunFailed;
    }

    const QString program = command.elements.first();
    const QStringList arguments = command.elements.mid(1);

    // Success here means only that the program was started: nothing waits for it, and neither its
    // output nor its exit code is looked at.
    if (command.detached) {
        if (QProcessWrapper::startDetached(program, arguments))
            return RunSucceeded;
        fail(tr("Cannot start detached: \"%1\"").arg(callString));
        return RunFailed;
    }

    QProcessWrapper wrapper;
    process = &wrapper;
    // Declared after wrapper and so run before it is destroyed, on every way out including an
    // exception; process never points to a dead object.
    const auto reset = qScopeGuard([this] { process = nullptr; });

    if (!command.workingDirectory.isEmpty()) {
        wrapper.setWorkingDirectory(command.workingDirectory);
        qCDebug(lcInstallerInstallLog) << "ElevatedExecuteOperation setWorkingDirectory:"
            << command.workingDirectory;
    }
    // Starts from the system environment and applies the installer's own settings to it.
    wrapper.setEnvironment(LumoUpdater::Environment::instance()
        .applyTo(QProcessEnvironment::systemEnvironment()).toStringList());
    if (showStandardError)
        wrapper.setProcessChannelMode(QProcessWrapper::MergedChannels);

    QObject::connect(q, &ElevatedExecuteOperation::cancelProcess, &wrapper,
        &QProcessWrapper::cancel);
    // The run waits in an event loop on every thread, so that a cancel queued
    // from the user interface reaches the process while the program runs.
    QEventLoop loop;
    QObject::connect(&wrapper, &QProcessWrapper::finished, &loop, &QEventLoop::quit);
    // A direct connection keeps the read in the thread that emits the signal, the one run() and
    // the process belong to, even if the operation object lives in another.
    QObject::connect(&wrapper, &QProcessWrapper::readyRead, q,
        &ElevatedExecuteOperation::readProcessOutput, Qt::DirectConnection);

    // A helper lost meanwhile fails the step with its one text.
    try {
        wrapper.start(program, arguments, QIODevice::ReadWrite);
        qCDebug(lcInstallerInstallLog) << program << "started, arguments:"
            << arguments.join(QLatin1Char(' '));

        // Waits up to 30 seconds for the start.
        const bool started = wrapper.waitForStarted(30000);
        RunResult result = RunSucceeded;
        if (!started) {
            fail(tr("Cannot start: \"%1\": %2").arg(callString, wrapper.errorString()));
            // The error is already set at this point even when a rerun follows; undoOperation()
            // clears it before the second attempt.
            result = rerun() ? RunNeedsRerun : RunFailed;
        } else {
            // A short program can end during waitForStarted(). Its finished() signal has then
            // passed, and entering the loop would wait for a quit that never comes.
            if (wrapper.state() != QProcess::NotRunning)
                loop.exec();
            // Collects output that arrived after the last readyRead().
            readProcessOutput();
        }

        // Stored after a failed start too, and overwritten by a second attempt.
        q->setValue(QStringLiteral("ExitCode"), wrapper.exitCode());

        if (started) {
            // With merged channels standard error went to the output already.
            const QByteArray standardError = showStandardError ? QByteArray()
                                                               : wrapper.readAllStandardError();
            if (!standardError.isEmpty())
                qCWarning(lcInstallerInstallLog).noquote() << QString::fromLocal8Bit(standardError);

            // A crash is final: it is tested before the exit code and never leads to a rerun.
            if (wrapper.exitStatus() == QProcess::CrashExit) {
                fail(tr("Program crashed: \"%1\"").arg(callString));
                result = RunFailed;
            } else if (!command.allowedExitCodes.contains(wrapper.exitCode())) {
                // No error is set when a rerun is possible, as the step may still succeed.
                if (rerun()) {
                    result = RunNeedsRerun;
                } else {
                    fail(tr("Execution failed (Unexpected exit code: %1): \"%2\"")
                        .arg(QString::number(wrapper.exitCode()), callString));
                    result = RunFailed;
                }
            }
        }
        return result;
    } catch (const Tessel::Error &error) {
        fail(error.message());
        return RunFailed;
    }
}

// Changes the elements in place. If the core's key for an element is "Dir_OLD" and it has a value
// "Dir", the element becomes the replacement of "@Dir@". True when at least one element was
// replaced, since repeating the same command would gain nothing.
bool ElevatedExecuteOperation::Private::needsRerunWithReplacedVariables(QStringList &elements,
    OperationType type) const
{
    PackageManagerCore *const core = q->packageManager();
    if (type != Undo || !core)
        return false;

    bool replaced = false;
    for (QString &element : elements) {
        const QString name = core->key(element);
        if (!name.endsWith(QLatin1String("_OLD")))
            continue;
        // Cuts off the four characters of "_OLD".
        const QString current = name.chopped(4);
        if (!core->containsValue(current))
            continue;
        element = core->replaceVariables(QLatin1Char('@') + current + QLatin1Char('@'));
        replaced = true;
    }
    return replaced;
}

void ElevatedExecuteOperation::Private::readProcessOutput()
{
    if (!process)
        return;
    if (QThread::currentThread() != process->thread()) {
        qCDebug(lcInstallerInstallLog) << Q_FUNC_INFO
            << "can only be called from the same thread as the process is.";
    }
    // Reading empties the buffer, so each piece of output is logged and emitted once.
    const QByteArray output = process->readAll();
    if (output.isEmpty())
        return;
    // Output read after the step has failed is logged as a warning.
    if (q->error() == UserDefinedError)
        qCWarning(lcInstallerInstallLog) << output;
    else
        qCDebug(lcInstallerInstallLog) << output;
    emit q->outputTextChanged(QString::fromLocal8Bit(output));
}

ElevatedExecuteOperation::ElevatedExecuteOperation(PackageManagerCore *core)
    : UpdateOperation(core)
    , d(std::make_unique<Private>(this))
{
    setName(QStringLiteral("Execute"));
    // Goes with prepare(), which has to see the arguments as written to recognise options before
    // it replaces variables itself.
    setRequiresUnreplacedVariables(true);
}

// Defined here, where Private is a complete type, as std::unique_ptr needs that to delete it.
ElevatedExecuteOperation::~ElevatedExecuteOperation() = default;

void ElevatedExecuteOperation::backup()
{
}

bool ElevatedExecuteOperation::performOperation()
{
    if (!checkArgumentCount(1, INT_MAX))
        return false;

    QStringList stored = arguments();
    const qsizetype marker = stored.indexOf(scUndoExecute);
    // Everything from the marker on belongs to undo. If the marker comes first, no element is left
    // and run() reports invalid arguments.
    if (marker >= 0)
        stored = stored.mid(0, marker);
    Command command = d->prepare(stored);
    return d->run(command, Perform) == Private::RunSucceeded;
}

bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList stored = arguments();
    const qsizetype marker = stored.indexOf(scUndoExecute);
    // No marker, or nothing behind it, means there is nothing to undo, which counts as success.
    if (marker < 0 || marker == stored.size() - 1)
        return true;

    Command command = d->prepare(stored.mid(marker + 1));
    Private::RunResult result = d->run(command, Undo);
    if (result == Private::RunNeedsRerun) {
        qCDebug(lcInstallerInstallLog).noquote()
            << QStringLiteral("Failed to run undo operation \"%1\" for component %2. "
                              "Trying again with arguments %3")
                   .arg(name(), value(QStringLiteral("component")).toString(),
                        command.wholeList().join(QLatin1String(", ")));
        // Clears what the first attempt reported, so that a successful second one leaves no error
        // and its output is not logged as a warning.
        setError(NoError);
        setErrorString(QString());
        // Runs the elements that the first attempt changed; false rules out a third attempt.
        result = d->run(command, Undo, false);
    }
    return result == Private::RunSucceeded;
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

void ElevatedExecuteOperation::cancelOperation()
{
    // Has an effect on the process only during a run, as run() makes the connection to its local
    // wrapper, and it ends with that object.
    emit cancelProcess();
}

void ElevatedExecuteOperation::readProcessOutput()
{
    // Called from the process's signals too, where nothing may be thrown: a lost
    // helper fails the step once the wait for the process ends.
    try {
        d->readProcessOutput();
    } catch (const Tessel::Error &error) {
        qCDebug(lcInstallerInstallLog).noquote() << error.message();
    }
}

// The programs the step starts by path, on perform and on undo, and the folders
// they start in: a program another user could swap would run with the run's rights.
auto ElevatedExecuteOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QStringList stored = arguments();
    const qsizetype marker = stored.indexOf(scUndoExecute);
    QList<QStringList> commands { marker < 0 ? stored : stored.mid(0, marker) };
    if (marker >= 0)
        commands.append(stored.mid(marker + 1));
    QList<TouchedEntry> entries;
    for (const QStringList &form : std::as_const(commands)) {
        const Command command = d->prepare(form);
        const QString program = command.elements.value(0);
        // A bare name such as "sh" has no path to report and is left out.
        if (program.contains(QLatin1Char('/'))) {
            // A relative one is found from the folder the program starts in.
            const QString path = command.workingDirectory.isEmpty() || !QFileInfo(program).isRelative()
                ? program : QDir(command.workingDirectory).filePath(program);
            entries.append({ TouchedEntry::Started, path });
        }
        if (!command.workingDirectory.isEmpty())
            entries.append({ TouchedEntry::Started, command.workingDirectory });
    }
    return entries;
}

} // namespace Tessel
