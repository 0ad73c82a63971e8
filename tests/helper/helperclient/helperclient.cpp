// The client side of the helper tests, run as an ordinary user:
//   raw <socket> <key>                 authorizes and holds the connection until input ends
//   elevate <answer> <launcher> <sudo> switches remote mode on as the installer does, then
//                                      shuts the helper down once a line arrives
//   fallback <launcher> <sudo>         as elevate, but when elevation fails prints the command
//                                      to run by hand, waits for a line and answers OK; then
//                                      prints the user of a remote process
//   process <launcher> <sudo> <ini>    runs programs locally and, with remote mode on, in the
//                                      helper, writes the settings file through it, then
//                                      waits in the helper until that is killed
//   archive <launcher> <sudo> <job>... with remote mode on, runs each job "<how>|<archive>|<target>"
//                                      through the archive factory's handler and prints its
//                                      result; how is "extract", "cancel" (at the first entry) or
//                                      "operation" (the Extract operation, printing what it recorded)
//                                      or "undo" (the operation, its last progress, then its undo and
//                                      what is left in the target's parent)
//   operations <launcher> <sudo> <job>...
//                                      with remote mode on, backs up and performs each job
//                                      "<operation>|<argument>|...", printing "performed <ok> <error>";
//                                      once a line arrives undoes them in reverse, printing
//                                      "undone <ok> <error>"
//   files <launcher> <sudo> <dir>      works on files in a root-only directory through the
//                                      helper, then again after it was killed
//   log <launcher> <sudo> <dir>        writes installation logs into a root-only directory
//                                      through the administrator output
//   lock <launcher> <sudo> <path>      with remote mode on, takes the lock file through the
//                                      helper ("locked <ok> <error>"), then switches remote
//                                      mode off as a run that drops its rights; once a line
//                                      arrives releases it ("unlocked <ok> <error>") and waits
//                                      for one more line
//   locallock <path>                   takes the lock file in this process ("locked <ok> <error>")
//   --start-server ...                 becomes the real helper program beside this one
#include "adminauthorization.h"
#include "archivefactory.h"
#include "errors.h"
#include "extractarchiveoperation.h"
#include "init.h"
#include "libarchivewrapper.h"
#include "lockfilewrapper.h"
#include "loggingutils.h"
#include "packagemanagercore.h"
#include "permissions.h"
#include "protocol.h"
#include "qprocesswrapper.h"
#include "qsettingswrapper.h"
#include "remoteclient.h"
#include "remotefileengine.h"
#include "remotefileenginehandler.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "verbosewriteradminoutput.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUuid>
#include <QtNetwork/QLocalSocket>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <unistd.h>

using namespace Tessel;

static void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The client of a helper that launcher starts through sudo, under a fresh socket
// name, asking nobody when the helper cannot start.
static RemoteClient &helperClient(const QString &launcher, const QString &sudo,
    const QString &key = QUuid::createUuid().toString(QUuid::WithBraces))
{
    setAdminAuthorizationLauncher(launcher);
    setAdminAuthorizationSudo(sudo);
    RemoteClient &client = RemoteClient::instance();
    client.init(QUuid::createUuid().toString(QUuid::WithBraces), key, Protocol::Production,
        Protocol::SuperUser);
    client.setAuthorizationFallbackDisabled(true);
    return client;
}

// Switches remote mode on and says whether it is on.
static bool activate(RemoteClient &client)
{
    client.setActive(true);
    say(client.isActive() ? QLatin1String("active") : QLatin1String("inactive"));
    return client.isActive();
}

static void waitForLine()
{
    char line[64];
    if (!std::fgets(line, sizeof(line), stdin))
        return;
}

static int raw(const QString &socketName, const QString &key)
{
    QLocalSocket socket;
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(5000)) {
        say(QLatin1String("unreachable"));
        waitForLine();
        return 0;
    }
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << key;
    sendPacket(&socket, Protocol::Authorize, data);
    socket.flush();
    QByteArray command;
    QByteArray reply;
    while (!receivePacket(&socket, &command, &reply)) {
        if (!socket.waitForReadyRead(5000)) {
            say(QLatin1String("closed"));
            waitForLine();
            return 0;
        }
    }
    bool accepted = false;
    QDataStream replyStream(reply);
    replyStream >> accepted;
    say(accepted ? QLatin1String("authorized") : QLatin1String("refused"));
    waitForLine();
    return 0;
}

static int elevate(const QString &answer, const QString &launcher, const QString &sudo)
{
    const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
    RemoteClient &client = helperClient(launcher, sudo, key);
    int questions = 0;
    client.setQuestionHandler([&](const QString &, const QString &, const QString &text, int, int) {
        ++questions;
        if (text.contains(key))
            say(QLatin1String("key shown"));
        return answer == QLatin1String("retry") ? int(RemoteClient::Retry) : int(RemoteClient::Abort);
    });
    say(QLatin1String("key ") + key);
    client.setActive(true);
    // The socket's place is chosen when a helper is started.
    say(QLatin1String("socket ") + client.socketName());
    say(QStringLiteral("questions %1").arg(questions));
    say(client.isActive() ? QLatin1String("active") : QLatin1String("inactive"));
    if (client.isActive()) {
        waitForLine();
        client.shutdown();
        say(QLatin1String("stopped"));
    }
    client.destroy();
    return 0;
}

static QString run(const QString &program, const QStringList &arguments)
{
    QProcessWrapper process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return QLatin1String("<not finished>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// As elevate, but offering the command to run by hand when elevation fails: prints it,
// waits for a line (somebody ran it) and answers OK; with remote mode on, prints the
// user of a remote process and shuts the helper down.
static int fallback(const QString &launcher, const QString &sudo)
{
    RemoteClient &client = helperClient(launcher, sudo);
    client.setAuthorizationFallbackDisabled(false);
    client.setQuestionHandler([](const QString &, const QString &, const QString &text, int, int) {
        say(QLatin1String("command ") + text.section(QLatin1String("\n\n"), 1, 1));
        waitForLine();
        return int(RemoteClient::Ok);
    });
    client.setActive(true);
    say(client.isActive() ? QLatin1String("active") : QLatin1String("inactive"));
    if (client.isActive()) {
        say(QLatin1String("remote ") + run(QLatin1String("/usr/bin/id"), { QLatin1String("-u") }));
        client.shutdown();
        say(QLatin1String("stopped"));
    }
    client.destroy();
    return 0;
}

// The signals of one remote run as they arrive by polling, in order.
static QString signalsOf(const QString &program, const QStringList &arguments)
{
    QProcessWrapper process;
    QStringList names;
    QEventLoop loop;
    QObject::connect(&process, &QProcessWrapper::started, [&] { names << QLatin1String("started"); });
    // Read from within the slot, as the execute operation does.
    QObject::connect(&process, &QProcessWrapper::readyReadStandardOutput, [&] {
        names << QLatin1String("output:") + QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    });
    QObject::connect(&process, &QProcessWrapper::stateChanged,
        [&](QProcess::ProcessState state) { names << QStringLiteral("state%1").arg(int(state)); });
    QObject::connect(&process, &QProcessWrapper::finished,
        [&](int code, QProcess::ExitStatus status) {
            names << QStringLiteral("finished%1/%2").arg(code).arg(int(status));
            loop.quit();
        });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    loop.exec();
    return names.join(QLatin1Char(' '));
}

static int process(const QString &launcher, const QString &sudo, const QString &settingsFile)
{
    const QString id = QLatin1String("/usr/bin/id");
    say(QLatin1String("local ") + run(id, { QLatin1String("-u") }));

    RemoteClient &client = helperClient(launcher, sudo);
    if (!activate(client))
        return 1;
    say(QLatin1String("socket ") + client.socketName());
    say(QLatin1String("remote ") + run(id, { QLatin1String("-u") }));
    say(QLatin1String("signals ") + signalsOf(QLatin1String("/bin/sh"),
        { QLatin1String("-c"), QLatin1String("echo out; exit 3") }));

    {
        QSettingsWrapper settings(settingsFile, QSettings::IniFormat);
        settings.beginGroup(QLatin1String("group"));
        settings.setValue(QLatin1String("key"), QStringLiteral("value"));
        settings.endGroup();
        say(QLatin1String("settings ") + settings.value(QLatin1String("group/key")).toString()
            + QLatin1Char(' ') + settings.allKeys().join(QLatin1Char(','))
            + QStringLiteral(" %1").arg(settings.value(QLatin1String("absent")).isValid())
            + QStringLiteral(" %1").arg(settings.value(QLatin1String("absent"), 7).toInt())
            + QStringLiteral(" %1").arg(int(settings.format()))
            + QStringLiteral(" %1").arg(int(settings.status())));
    }

    qint64 pid = 0;
    const bool detached = QProcessWrapper::startDetached(QLatin1String("/nonexistent/program"), {},
        QDir::rootPath(), &pid);
    say(QStringLiteral("detached %1 %2").arg(detached).arg(pid));

    {
        QProcessWrapper sleeper;
        sleeper.start(QLatin1String("/bin/sleep"), { QLatin1String("100") });
        sleeper.waitForStarted();
        sleeper.cancel();
        say(QStringLiteral("cancelled %1 %2").arg(int(sleeper.state())).arg(int(sleeper.exitStatus())));
    }

    QProcessWrapper waiter;
    waiter.start(QLatin1String("/bin/sleep"), { QLatin1String("100") });
    waiter.waitForStarted();
    say(QLatin1String("waiting"));
    try {
        waiter.waitForFinished(-1);
        say(QLatin1String("returned"));
    } catch (const Error &error) {
        say(QLatin1String("error ") + error.message());
    }
    // The polls that follow meet a lost helper and must not end the program.
    QEventLoop loop;
    QTimer::singleShot(800, &loop, &QEventLoop::quit);
    loop.exec();
    try {
        waiter.state();
        say(QLatin1String("fell back"));
    } catch (const Error &error) {
        say(QLatin1String("still error ") + error.message().left(40));
    }
    say(QLatin1String("survived"));
    return 0;
}

// Which names the handler serves: 1 for an engine of the helper, 0 for none.
static QString served(const RemoteFileEngineHandler &handler, const QStringList &names)
{
    QStringList answers;
    for (const QString &name : names) {
        std::unique_ptr<QAbstractFileEngine> engine(handler.create(name));
        answers << QString::number(engine ? 1 : 0);
    }
    return answers.join(QLatin1Char(' '));
}

static int files(const QString &launcher, const QString &sudo, const QString &dir)
{
    const RemoteFileEngineHandler handler;
    const QString file = dir + QLatin1String("/sub/data.txt");
    say(QStringLiteral("local %1").arg(QDir().mkpath(dir + QLatin1String("/sub"))));

    RemoteClient &client = helperClient(launcher, sudo);
    if (!activate(client))
        return 1;
    say(QLatin1String("socket ") + client.socketName());
    say(QLatin1String("names ") + served(handler, { QLatin1String("installer://Meta/x"),
        QLatin1String("http://host/x"), QLatin1String("file:///tmp/x"), QLatin1String("://x"),
        QLatin1String("7z://x"), QLatin1String(":/resource"), QString(), client.socketName(),
        QLatin1String("Http://host/x"), QLatin1String("relative/name"), file }));

    const QFileInfo relative(QLatin1String("relative/name"));
    say(QStringLiteral("relative %1 %2 %3").arg(relative.isRelative())
            .arg(relative.absoluteFilePath() == QDir::currentPath() + QLatin1String("/relative/name"))
            .arg(relative.path()));
    say(QStringLiteral("mkpath %1").arg(QDir().mkpath(dir + QLatin1String("/sub/deeper"))));
    {
        QFile out(file);
        const bool opened = out.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        say(QStringLiteral("write %1 %2 %3").arg(opened).arg(out.write("abcd")).arg(out.flush()));
    }
    {
        QFile in(file);
        char buffer[10];
        std::memset(buffer, 'x', sizeof(buffer));
        const bool opened = in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const qint64 count = in.read(buffer, sizeof(buffer));
        say(QStringLiteral("read %1 %2 %3 %4").arg(opened).arg(count)
                .arg(QString::fromLatin1(buffer, sizeof(buffer))).arg(in.read(buffer, 10)));
    }
    {
        // Larger than one trip, read back whole through the buffered device.
        QByteArray big(3 * 1024 * 1024 + 7, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i % 251);
        QFile out(dir + QLatin1String("/big.bin"));
        const bool written = out.open(QIODevice::WriteOnly) && out.write(big) == big.size() && out.flush();
        out.close();
        QFile in(dir + QLatin1String("/big.bin"));
        say(QStringLiteral("big %1 %2").arg(written).arg(in.open(QIODevice::ReadOnly) && in.readAll() == big));
    }
    const QFileInfo info(file);
    say(QStringLiteral("info %1 %2 %3 %4").arg(info.exists()).arg(info.size()).arg(info.ownerId())
            .arg(info.isWritable()));
    say(QLatin1String("list ") + QDir(dir + QLatin1String("/sub")).entryList(QDir::AllEntries
        | QDir::NoDotAndDotDot, QDir::Name).join(QLatin1Char(',')));
    {
        // Files only: the walk must still go into the directories it does not list.
        QStringList found;
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(dir).relativeFilePath(it.next()));
        found.sort();
        say(QLatin1String("tree ") + found.join(QLatin1Char(',')));
    }
    say(QStringLiteral("rename %1 %2").arg(QFile::rename(file, dir + QLatin1String("/sub/moved.txt")))
            .arg(QFileInfo::exists(file)));
    {
        QFile missing(dir + QLatin1String("/absent/x"));
        const bool opened = missing.open(QIODevice::ReadOnly);
        say(QStringLiteral("missing %1 %2").arg(opened).arg(missing.errorString()));
    }
    say(QStringLiteral("remove %1 %2").arg(QFile::remove(dir + QLatin1String("/big.bin")))
            .arg(QDir(dir + QLatin1String("/sub/deeper")).removeRecursively()));
    // The maintenance tool's alias, made and then replaced, and an owner-only settings file.
    const QString aliasTarget = QCoreApplication::applicationDirPath();
    QString aliasError;
    try {
        mkalias(aliasTarget, dir + QLatin1String("/alias"));
        mkalias(aliasTarget, dir + QLatin1String("/alias"));
    } catch (const Error &error) {
        aliasError = error.message();
    }
    say(QStringLiteral("alias %1 %2").arg(QFileInfo(dir + QLatin1String("/alias")).symLinkTarget()
            == aliasTarget).arg(aliasError));
    say(QStringLiteral("secret %1").arg(prepareFileForContent(dir + QLatin1String("/secret.ini"), true)));

    // Rights dropped: files of the user are the user's again, and a file
    // opened through the helper stays there.
    QFile held(dir + QLatin1String("/sub/held.txt"));
    held.open(QIODevice::WriteOnly);
    client.setActive(false);
    say(QStringLiteral("dropped %1 %2").arg(held.write("held") == 4 && held.flush())
            .arg(QFile(dir + QLatin1String("/sub/user.txt")).open(QIODevice::WriteOnly)));
    client.setActive(true);

    QFile pending(dir + QLatin1String("/sub/open.txt"));
    say(QStringLiteral("open %1").arg(pending.open(QIODevice::WriteOnly)));
    say(QLatin1String("waiting"));
    waitForLine();
    // The helper is gone: every call fails with the reason, nothing falls back.
    const qint64 written = pending.write("x");
    const bool flushed = pending.flush();
    say(QStringLiteral("lost %1 %2 %3").arg(written).arg(flushed).arg(pending.errorString().left(44)));
    QFile again(dir + QLatin1String("/sub/again.txt"));
    say(QStringLiteral("again %1 %2").arg(again.open(QIODevice::WriteOnly))
            .arg(again.errorString().left(44)));
    say(QStringLiteral("exists %1").arg(QFileInfo::exists(dir + QLatin1String("/sub/moved.txt"))));
    say(QLatin1String("survived"));
    return 0;
}

static int log(const QString &launcher, const QString &sudo, const QString &dir)
{
    PackageManagerCore core;
    RemoteClient &client = helperClient(launcher, sudo);
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text;

    // The plain output cannot write there; the administrator output writes the
    // same section, with rights gained for the write and dropped again.
    VerboseWriter writer;
    writer.appendLine(QLatin1String("first line"));
    writer.appendLine(QLatin1String("second line"));
    writer.setFileName(dir + QLatin1String("/InstallationLog.txt"));
    PlainVerboseWriterOutput plain;
    const bool plainWritten = writer.flush(&plain);
    VerboseWriterAdminOutput admin(&core);
    const bool adminWritten = writer.flush(&admin);
    say(QStringLiteral("flushed %1 %2 %3").arg(plainWritten).arg(adminWritten).arg(client.isActive()));

    // A file that cannot be opened: false, and the rights are dropped all the same.
    const bool missing = admin.write(dir + QLatin1String("/absent/log.txt"), mode, "x");
    say(QStringLiteral("missing %1 %2").arg(missing).arg(client.isActive()));

    // A write that fails after the open is reported, so that the writer keeps its lines.
    const bool full = admin.write(QLatin1String("/dev/full"), mode, "x\n");
    say(QStringLiteral("full %1 %2").arg(full).arg(client.isActive()));

    // Rights already held stay held.
    client.setActive(true);
    const bool held = admin.write(dir + QLatin1String("/held.txt"), mode, "held\n");
    say(QStringLiteral("held %1 %2").arg(held).arg(client.isActive()));
    client.setActive(false);
    return 0;
}

static int archive(const QString &launcher, const QString &sudo, const QStringList &jobs)
{
    LibArchiveWrapper::registerInArchiveFactory();
    RemoteClient &client = helperClient(launcher, sudo);
    if (!activate(client))
        return 1;
    for (const QString &job : jobs) {
        const QStringList parts = job.split(QLatin1Char('|'));
        if (parts.value(0) == QLatin1String("operation") || parts.value(0) == QLatin1String("undo")) {
            const bool undo = parts.value(0) == QLatin1String("undo");
            // Root's files are reached through the helper's file engine, as in the installer.
            std::unique_ptr<RemoteFileEngineHandler> files;
            if (undo)
                files = std::make_unique<RemoteFileEngineHandler>();
            ExtractArchiveOperation operation;
            operation.setArguments({ parts.value(1), parts.value(2) });
            double progress = 0;
            QObject::connect(&operation, &ExtractArchiveOperation::progressChanged,
                [&progress](double value) { progress = value; });
            operation.backup();
            const bool ok = operation.error() == 0 && operation.performOperation();
            const QVariant stored = operation.value(QLatin1String("files"));
            QStringList recorded = stored.toStringList();
            // The list went to the operation's data file.
            if (stored.metaType().id() == QMetaType::QString) {
                QFile list(stored.toString());
                recorded.clear();
                if (list.open(QIODevice::ReadOnly)) {
                    QDataStream in(&list);
                    in.setVersion(QDataStream::Qt_6_0);
                    in >> recorded;
                }
                for (QString &path : recorded)
                    path = rebasePath(path, parts.value(2));
            }
            for (QString &path : recorded)
                path = QDir(parts.value(2)).relativeFilePath(path);
            recorded.sort();
            say(QLatin1String("progress recorded ") + recorded.join(QLatin1Char(' ')));
            say(QStringLiteral("result %1 %2").arg(int(ok)).arg(ok ? QString() : operation.errorString()));
            if (undo) {
                say(QStringLiteral("reached %1").arg(progress));
                const bool undone = operation.undoOperation();
                const QDir parent = QFileInfo(parts.value(2)).dir();
                say(QStringLiteral("undone %1 left %2").arg(int(undone)).arg(parent.entryList(QDir::AllEntries
                    | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).join(QLatin1Char(' '))));
            }
            continue;
        }
        std::unique_ptr<AbstractArchive> handler(ArchiveFactory::instance().create(parts.value(1)));
        if (!handler) {
            say(QLatin1String("result 0 no handler"));
            continue;
        }
        int entries = 0;
        quint64 completed = 0, total = 0;
        QObject::connect(handler.get(), &AbstractArchive::currentEntryChanged, [&] {
            if (++entries == 1 && parts.value(0) == QLatin1String("cancel"))
                handler->cancel();
        });
        QObject::connect(handler.get(), &AbstractArchive::completedChanged, [&](quint64 done, quint64 all) {
            completed = done;
            total = all;
        });
        bool ok = false;
        if (handler->open(QIODevice::ReadOnly))
            ok = handler->extract(parts.value(2));
        say(QStringLiteral("progress %1 %2/%3").arg(entries > 0).arg(completed).arg(total));
        say(QStringLiteral("result %1 %2").arg(int(ok)).arg(ok ? QString() : handler->errorString()));
    }
    client.shutdown();
    client.destroy();
    return 0;
}

static int operations(const QString &launcher, const QString &sudo, const QStringList &jobs)
{
    Tessel::init();
    const RemoteFileEngineHandler handler;
    RemoteClient &client = helperClient(launcher, sudo);
    if (!activate(client))
        return 1;
    std::vector<std::unique_ptr<LumoUpdater::UpdateOperation>> performed;
    for (const QString &job : jobs) {
        QStringList arguments = job.split(QLatin1Char('|'));
        std::unique_ptr<LumoUpdater::UpdateOperation> operation(
            LumoUpdater::UpdateOperationFactory::instance().create(arguments.takeFirst(), nullptr));
        if (!operation) {
            say(QLatin1String("performed 0 unknown operation ") + job);
            continue;
        }
        operation->setArguments(arguments);
        operation->backup();
        const bool ok = operation->error() == 0 && operation->performOperation();
        say(QStringLiteral("performed %1 %2").arg(int(ok)).arg(ok ? QString() : operation->errorString()));
        performed.push_back(std::move(operation));
    }
    waitForLine();
    for (auto it = performed.rbegin(); it != performed.rend(); ++it) {
        const bool ok = (*it)->undoOperation();
        say(QStringLiteral("undone %1 %2").arg(int(ok)).arg(ok ? QString() : (*it)->errorString()));
    }
    // Backups go with their operations, still through the helper.
    performed.clear();
    say(QLatin1String("done"));
    client.shutdown();
    client.destroy();
    return 0;
}

static int lockFile(const QString &launcher, const QString &sudo, const QString &path)
{
    RemoteClient &client = helperClient(launcher, sudo);
    if (!activate(client))
        return 1;
    {
        LockFileWrapper lock(path);
        const bool locked = lock.lock();
        say(QStringLiteral("locked %1 %2").arg(int(locked))
                .arg(lock.errorString().replace(QLatin1Char('\n'), QLatin1Char(' '))));
        client.setActive(false);
        waitForLine();
        const bool unlocked = lock.unlock();
        say(QStringLiteral("unlocked %1 %2").arg(int(unlocked)).arg(lock.errorString()));
        waitForLine();
    }
    client.shutdown();
    client.destroy();
    return 0;
}

static int localLockFile(const QString &path)
{
    LumoUpdater::LockFile lock(path);
    const bool locked = lock.lock();
    say(QStringLiteral("locked %1 %2").arg(int(locked))
            .arg(lock.errorString().replace(QLatin1Char('\n'), QLatin1Char(' '))));
    return locked && lock.unlock() ? 0 : 1;
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--start-server") == 0) {
        const QByteArray self = QFile::encodeName(QFile::symLinkTarget(QLatin1String("/proc/self/exe")));
        const QByteArray helper = self.left(self.lastIndexOf('/') + 1) + "pivra";
        argv[0] = const_cast<char *>(helper.constData());
        ::execv(helper.constData(), argv);
        return 127;
    }
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("raw") && arguments.size() == 4)
        return raw(arguments.at(2), arguments.at(3));
    if (arguments.value(1) == QLatin1String("elevate") && arguments.size() == 5)
        return elevate(arguments.at(2), arguments.at(3), arguments.at(4));
    if (arguments.value(1) == QLatin1String("fallback") && arguments.size() == 4)
        return fallback(arguments.at(2), arguments.at(3));
    if (arguments.value(1) == QLatin1String("log") && arguments.size() == 5)
        return log(arguments.at(2), arguments.at(3), arguments.at(4));
    if (arguments.value(1) == QLatin1String("files") && arguments.size() == 5)
        return files(arguments.at(2), arguments.at(3), arguments.at(4));
    if (arguments.value(1) == QLatin1String("process") && arguments.size() == 5)
        return process(arguments.at(2), arguments.at(3), arguments.at(4));
    if (arguments.value(1) == QLatin1String("operations") && arguments.size() >= 4)
        return operations(arguments.at(2), arguments.at(3), arguments.mid(4));
    if (arguments.value(1) == QLatin1String("locallock") && arguments.size() == 3)
        return localLockFile(arguments.at(2));
    if (arguments.value(1) == QLatin1String("lock") && arguments.size() == 5)
        return lockFile(arguments.at(2), arguments.at(3), arguments.at(4));
    if (arguments.value(1) == QLatin1String("archive") && arguments.size() >= 4)
        return archive(arguments.at(2), arguments.at(3), arguments.mid(4));
    return 2;
}
