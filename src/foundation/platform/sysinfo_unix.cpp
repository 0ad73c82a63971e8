// Volume and process information from /proc, statvfs and sysconf.

#include "sysinfo.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QThread>

#include <cerrno>
#include <climits>
#include <limits>
#include <csignal>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace LumoUpdater {

// Mount paths and sources in mountinfo escape space, tab, newline and backslash
// as three octal digits.
static QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray result;
    result.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash. In a field that is just "\040", i
        // is 0 and the size is 4, so it still decodes: 040 in octal is 32, a space. What does not
        // parse as octal below 256 is copied unchanged, backslash included.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                result.append(char(value));
                i += 3;
                continue;
            }
        }
        result.append(field.at(i));
    }
    return result;
}

// Builds one entry per usable line of the kernel's mount table. The list is empty if the table
// cannot be opened; a mount whose statvfs fails is still listed, only without sizes.
QList<VolumeInfo> mountedVolumes()
{
    QList<VolumeInfo> volumes;
    QFile mountInfo(QLatin1String("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly))
        return volumes;

    // Read in one go: /proc files are generated on read and have no size.
    const QList<QByteArray> lines = mountInfo.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // id parent major:minor root mount-path options [optional...] - type source options
        const QList<QByteArray> fields = line.split(' ');
        // The first six fields are fixed, so the search starts at index 6: a "-" standing alone as
        // an earlier field is not mistaken for the separator, and the number of optional fields
        // does not matter. The empty piece after the last newline has one field and is dropped by
        // the next check.
        const int separator = fields.indexOf(QByteArray("-"), 6);
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;

        const QByteArray mountPath = unescapeMountField(fields.at(4));
        VolumeInfo volume;
        volume.setMountPath(QFile::decodeName(mountPath));
        volume.setFileSystemType(QString::fromLatin1(fields.at(separator + 1)));
        volume.setVolumeDescriptor(QFile::decodeName(unescapeMountField(fields.at(separator + 2))));

        struct statvfs stats;
        if (::statvfs(mountPath.constData(), &stats) == 0) {
            // Both block counts are in units of f_frsize, and are widened first so that the
            // product is formed in 64 bits. f_bavail leaves out the blocks reserved for privileged
            // users.
            const quint64 size = quint64(stats.f_blocks) * stats.f_frsize;
            const quint64 available = quint64(stats.f_bavail) * stats.f_frsize;
            volume.setSize(size);
            volume.setAvailableSize(available);
        }
        volumes.append(volume);
    }
    return volumes;
}

static QByteArray readProcFile(const QByteArray &path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Takes the numeric entries of /proc as process ids. A process may end between any two reads
// below, so each read may come back empty and the user id or name is then left unset.
QList<ProcessInfo> runningProcesses()
{
    QList<ProcessInfo> processes;
    const QStringList entries = QDir(QLatin1String("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QByteArray link(PATH_MAX, Qt::Uninitialized);
    for (const QString &entry : entries) {
        bool ok = false;
        const quint32 pid = entry.toUInt(&ok);
        if (!ok || pid == 0)
            continue;
        const QByteArray dir = "/proc/" + entry.toLatin1();

        ProcessInfo info;
        info.id = pid;
        // "Uid:" real, effective, saved and file-system id; readable for every process.
        const QList<QByteArray> status = readProcFile(dir + "/status").split('\n');
        for (const QByteArray &line : status) {
            if (!line.startsWith("Uid:"))
                continue;
            // For "Uid:\t1000\t0\t0\t0" simplified() turns the tabs into single spaces, and index
            // 1 gives the effective id, 0.
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            bool known = false;
            const qint64 effective = ids.value(1).toLongLong(&known);
            if (known)
                info.userId = effective;
            break;
        }
        // readlink writes no terminating null, so only the returned length says how much of the
        // reused buffer belongs to this process.
        const ssize_t length = ::readlink((dir + "/exe").constData(), link.data(), size_t(link.size()));
        if (length > 0) {
            info.name = QFile::decodeName(link.left(int(length)));
        } else {
            // Processes of other users hide their executable; kernel threads have
            // no command line but still a short name.
            const QByteArray commandLine = readProcFile(dir + "/cmdline");
            // Arguments in cmdline are separated by null bytes; the part before the first one is
            // the program as it was started.
            const QByteArray program = commandLine.left(commandLine.indexOf('\0'));
            if (!program.isEmpty())
                info.name = QFile::decodeName(program);
            else
                info.name = QFile::decodeName(readProcFile(dir + "/comm").trimmed());
        }
        // Only a nameless entry is checked again; one that still exists is kept without a name.
        if (info.name.isEmpty() && !QFile::exists(QFile::decodeName(dir)))
            continue; // ended while we listed it
        processes.append(info);
    }
    return processes;
}

quint64 installedMemory()
{
    // sysconf returns -1 when it cannot tell, and the result is then 0 for "unknown".
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return quint64(pages) * quint64(pageSize);
}

quint64 availableMemory()
{
    // Free pages alone leave out the page cache that the kernel gives back at once.
    const QList<QByteArray> lines = readProcFile("/proc/meminfo").split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        bool ok = false;
        const quint64 kib = line.mid(13).trimmed().split(' ').value(0).toULongLong(&ok);
        if (ok)
            return kib * 1024;
    }
    // Without a readable MemAvailable line the installed total stands in, which is an upper bound
    // rather than an estimate.
    return installedMemory();
}

bool pathIsOnLocalDevice(const QString &path)
{
    Q_UNUSED(path)
    return true;
}

// Either output may be null if the caller does not want it. Both are left untouched when the user
// has no entry.
static bool userEntry(uid_t userId, QString *home, QString *name)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? int(size) : 16384, Qt::Uninitialized);
    struct passwd entry;
    struct passwd *found = nullptr;
    // ERANGE means the buffer was too small. It doubles until it reaches 1 MiB, so from 16384
    // bytes there are at most six enlargements. The strings in entry point into this buffer and
    // must be decoded before it goes.
    while (::getpwuid_r(userId, &entry, buffer.data(), size_t(buffer.size()), &found) == ERANGE
        && buffer.size() < (1 << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found)
        return false;
    if (home)
        *home = QFile::decodeName(entry.pw_dir);
    if (name)
        *name = QFile::decodeName(entry.pw_name);
    return true;
}

QString userHomeDirectory()
{
    QString home;
    return userEntry(::geteuid(), &home, nullptr) ? home : QString();
}

QString userName(qint64 userId)
{
    QString name;
    // The range is checked before the cast, since a larger id would wrap round to another user's.
    // Ids without a name come back as digits.
    if (userId >= 0 && userId <= qint64(std::numeric_limits<uid_t>::max())
        && userEntry(uid_t(userId), nullptr, &name) && !name.isEmpty()) {
        return name;
    }
    return QString::number(userId);
}

// A zombie has ended although its entry is still there.
static bool processHasEnded(pid_t pid)
{
    const QByteArray stat = readProcFile("/proc/" + QByteArray::number(pid) + "/stat");
    if (stat.isEmpty())
        return true;
    // pid (comm) state ...: comm may hold spaces and parentheses, so look after the last ")".
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return true;
    // For "42 (a) b) S 1" the last ")" is followed by a space and then the state, S.
    const char state = stat.at(close + 2);
    return state == 'Z' || state == 'X';
}

static bool waitForEnd(pid_t pid, int msecs)
{
    // QDeadlineTimer takes -1 as "never expires", so negative times become 0, which still allows
    // one check.
    QDeadlineTimer deadline(qMax(msecs, 0));
    forever {
        if (processHasEnded(pid))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

// Asks with SIGTERM, waits up to msecs, then forces with SIGKILL. True means the process has
// ended, including when it was already gone (ESRCH); other signal errors, such as missing
// permission, give false.
bool killProcess(const ProcessInfo &process, int msecs)
{
    // 0 and ids beyond the positive range would signal whole process groups.
    if (process.id == 0 || process.id > quint32(INT_MAX))
        return false;
    const pid_t pid = pid_t(process.id);

    if (::kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    if (waitForEnd(pid, msecs))
        return true;
    if (::kill(pid, SIGKILL) != 0)
        return errno == ESRCH;
    // The forced end gets at least a second, even if msecs is 0.
    return waitForEnd(pid, qMax(msecs, 1000));
}

} // namespace LumoUpdater
