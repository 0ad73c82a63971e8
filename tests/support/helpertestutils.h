#ifndef HELPERTESTUTILS_H
#define HELPERTESTUTILS_H

#include "onlinerepository.h"
#include "programrun.h"
#include "protocol.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>

#include <csignal>
#include <functional>
#include <pwd.h>
#include <unistd.h>

// Fixtures of the privileged-helper tests: the programs in a directory every
// user may enter, a start as another user, a raw protocol client and a look at
// the processes of the run.
namespace HelperTest {

// The programs of this build, or of another one named by ORVO_TEST_PROGRAM_DIR
// (to see a test fail on an older build).
inline QString buildProgram(const QString &name)
{
    const QString directory = qEnvironmentVariable("ORVO_TEST_PROGRAM_DIR");
    return directory.isEmpty() ? OnlineRepository::program(name) : directory + QLatin1Char('/') + name;
}

inline constexpr uint Nobody = 65534;
inline constexpr uint ThirdUser = 65533;

// The build tree may lie below a directory an ordinary user cannot enter.
inline bool copyForEveryone(const QString &source, const QString &directory, QString *copy)
{
    *copy = directory + QLatin1Char('/') + QFileInfo(source).fileName();
    return QFile::copy(source, *copy) && QFile::setPermissions(*copy, QFileDevice::Permissions(0x7555));
}

// The arguments that run program as uid (and the same gid) with no other groups.
inline QStringList asUser(uint uid, const QString &program, const QStringList &arguments)
{
    return QStringList { QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
        QLatin1String("--clear-groups"), program } + arguments;
}

inline bool chownTree(const QString &path, uint uid)
{
    return ::chown(QFile::encodeName(path).constData(), uid_t(uid), gid_t(uid)) == 0;
}

inline QByteArray commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every process whose command line contains text.
inline QList<qint64> processesWith(const QByteArray &text)
{
    QList<qint64> found;
    const QStringList entries = QDir(QLatin1String("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && pid != ::getpid() && commandLineOf(pid).contains(text))
            found.append(pid);
    }
    return found;
}

// Gone or a zombie waiting for its parent.
inline bool processEnded(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = file.readAll();
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

// A sudoers rule for the life of the object that lets user (a name or "#uid") start
// program's helper through "sudo -n", as an administrator would on a machine without
// a polkit agent.
class SudoRule
{
public:
    SudoRule() = default;
    SudoRule(const SudoRule &) = delete;
    SudoRule &operator=(const SudoRule &) = delete;
    ~SudoRule() { drop(); }

    static bool available()
    {
        return QFileInfo(QLatin1String("/usr/bin/sudo")).isExecutable()
            && QFileInfo::exists(QLatin1String("/etc/sudoers.d"));
    }

    bool allow(const QString &user, const QString &program)
    {
        return install(QStringLiteral("%1 ALL=(root) NOPASSWD: %2 --start-server *\n").arg(user, program));
    }

    // The whole program with any arguments and environment, as "sudo ./installer" runs it.
    bool allowRun(const QString &user, const QString &program)
    {
        return install(QStringLiteral("%1 ALL=(root) NOPASSWD:SETENV: %2 *\n").arg(user, program));
    }

    void drop()
    {
        if (!m_rule.isEmpty())
            QFile::remove(m_rule);
        m_rule.clear();
    }

private:
    bool install(const QString &rule)
    {
        drop();
        QTemporaryDir scratch;
        const QString draft = scratch.filePath(QLatin1String("rule"));
        QFile file(draft);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(rule.toUtf8());
        file.close();
        if (QProcess::execute(QLatin1String("visudo"), { QLatin1String("-cqf"), draft }) != 0)
            return false;
        static int serial = 0;
        m_rule = QStringLiteral("/etc/sudoers.d/orvo_test_%1_%2").arg(::getpid()).arg(++serial);
        return QFile::copy(draft, m_rule) && QFile::setPermissions(m_rule,
            QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    }

    QString m_rule;
};

// A system user made for one test and removed with it.
class ThrowawayUser
{
public:
    bool create()
    {
        m_name = QStringLiteral("orvo_e2e_%1").arg(::getpid());
        if (!accountsChanged(QLatin1String("useradd"), { QLatin1String("--system"), QLatin1String("--user-group"),
                QLatin1String("--no-create-home"), QLatin1String("--shell"), QLatin1String("/usr/sbin/nologin"),
                m_name })) {
            m_name.clear();
            return false;
        }
        const struct passwd *entry = ::getpwnam(m_name.toLocal8Bit().constData());
        if (!entry)
            return false;
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        return true;
    }
    ~ThrowawayUser()
    {
        if (!m_name.isEmpty())
            accountsChanged(QLatin1String("userdel"), { m_name });
    }
    QString name() const { return m_name; }

    uint uid = 0;
    uint gid = 0;

private:
    // Tests that run side by side change the accounts at once; the tools then fail
    // on the lock of the account files ("cannot lock /etc/passwd") and are tried again.
    static bool accountsChanged(const QString &tool, const QStringList &arguments)
    {
        for (int attempt = 0; attempt < 40; ++attempt) {
            const int code = QProcess::execute(tool, arguments);
            if (code == 0)
                return true;
            // 1 and 10: the password or group file could not be changed (locked).
            if (code != 1 && code != 10)
                return false;
            QThread::msleep(250);
        }
        return false;
    }

    QString m_name;
};

// The end of a program run as a throwaway user.
using UserRun = Run;

// Makes folder/home, folder/home/.cache and folder/tmp and gives them to uid: the home,
// cache and temporary files of a program that runAsUser runs as that user.
inline bool makeUserFolders(const QString &folder, uint uid)
{
    for (const char *relative : { "/home", "/home/.cache", "/tmp" }) {
        const QString path = folder + QLatin1String(relative);
        if (!QDir().mkpath(path) || !chownTree(path, uid))
            return false;
    }
    return true;
}

// Runs program as user with the folders makeUserFolders made in folder as its home
// (also its working directory), cache and temporary files, offscreen and with no
// input. A run that has not ended after 120 s, well inside a test's own time-out, is
// killed and reported with its output, so that the user and the rules made for it
// still go. whileRunning, when given, is called every few milliseconds until the
// program ends.
inline UserRun runAsUser(const ThrowawayUser &user, const QString &folder, const QString &program,
    const QStringList &arguments, const std::function<void()> &whileRunning = {})
{
    ProgramRun how;
    how.environment = environmentWithin(folder);
    how.environment.insert(QLatin1String("QT_QPA_PLATFORM"), QLatin1String("offscreen"));
    how.environment.remove(QLatin1String("XDG_RUNTIME_DIR"));
    how.workingDirectory = folder + QLatin1String("/home");
    how.timeoutMs = 120000;
    how.whileRunning = whileRunning;
    UserRun run = runProgramWith(QLatin1String("setpriv"), QStringList { QStringLiteral("--reuid=%1").arg(user.uid),
        QStringLiteral("--regid=%1").arg(user.gid), QLatin1String("--clear-groups"), program } + arguments, how);
    if (run.exitCode == -1)
        run.output.prepend(QLatin1String("killed after 120 s\n"));
    return run;
}

// root and every entry below it that belongs to uid.
inline QStringList ownedBy(const QString &root, uint uid)
{
    QStringList found;
    if (QFileInfo(root).ownerId() == uid)
        found.append(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (QFileInfo(entry).ownerId() == uid)
            found.append(entry);
    }
    return found;
}

// Speaks the protocol byte by byte, as a client that is not ours might.
class RawClient
{
public:
    bool connectTo(const QString &socketName)
    {
        m_socket.connectToServer(socketName);
        return m_socket.waitForConnected(5000);
    }

    void send(const QByteArray &command, const QByteArray &data = QByteArray())
    {
        Tessel::sendPacket(&m_socket, command, data);
        m_socket.flush();
    }

    template<typename... Args>
    static QByteArray encode(const Args &...args)
    {
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        (void)std::initializer_list<int> { ((stream << args), 0)... };
        return data;
    }

    // The next reply's data; false when the helper closed the connection instead.
    bool reply(QByteArray *data, int timeout = 10000)
    {
        QByteArray command;
        while (!Tessel::receivePacket(&m_socket, &command, data)) {
            if (!m_socket.waitForReadyRead(timeout))
                return false;
        }
        return command == Tessel::Protocol::Reply;
    }

    template<typename T>
    static T decode(const QByteArray &data)
    {
        T value {};
        QDataStream stream(data);
        stream >> value;
        return value;
    }

    bool waitForClosed(int timeout = 10000)
    {
        return m_socket.state() == QLocalSocket::UnconnectedState || m_socket.waitForDisconnected(timeout);
    }

    QLocalSocket &socket() { return m_socket; }

private:
    QLocalSocket m_socket;
};

} // namespace HelperTest

#endif // HELPERTESTUTILS_H
