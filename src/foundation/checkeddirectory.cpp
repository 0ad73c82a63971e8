/*
 * Opens a directory by walking its path one component at a time, with each step taken relative to
 * the descriptor of the folder before it, and judges owner and mode on the way. open() keeps the
 * last descriptor with its device and inode numbers; stillAtPath() compares these with what the
 * path leads to now. judgeContents() needs a folder that is open and looks at what lies below it.
 * A refusal closes the descriptor and stores the reason and the entry for the caller to ask.
 */
#include "checkeddirectory.h"

#include "pathutils.h"
#include "sysinfo.h"

#include <QtCore/QFile>
#include <QtCore/QScopeGuard>

#include <vector>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {

namespace {

bool ownerTrusted(const struct stat &status, uint uid)
{
    return status.st_uid == 0 || status.st_uid == uid;
}

// The same rule as entryOthersCanChange() applies to each folder on the way.
bool trustedDirectory(const struct stat &status, uint uid)
{
    // Mode 1777 owned by root passes, 0777 does not: the sticky bit keeps users from renaming or
    // removing entries of others in a folder open to all for writing.
    return S_ISDIR(status.st_mode) && ownerTrusted(status, uid)
        && (!(status.st_mode & S_IWOTH) || (status.st_mode & S_ISVTX));
}

} // namespace

CheckedDirectory::~CheckedDirectory()
{
    close();
}

void CheckedDirectory::close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

// Callers pass errno as an argument, so it is read before close() can change it. The owner's name
// is looked up for Changeable, where the owner is the reason.
bool CheckedDirectory::fail(Failure failure, const QString &entry, int error, uint owner)
{
    close();
    m_failure = failure;
    m_entry = entry;
    m_error = error;
    m_owner = failure == Failure::Changeable ? LumoUpdater::userName(owner) : QString();
    return false;
}

bool CheckedDirectory::open(const QString &path, uint uid, Making making)
{
    close();
    m_path = path;
    m_uid = uid;
    m_made.clear();
    m_failure = Failure::None;
    m_entry.clear();
    m_owner.clear();
    m_error = 0;
    if (!path.startsWith(QLatin1Char('/')) || hasDotSegment(path))
        return fail(Failure::Unchecked, path, EINVAL);

    // Walked below descriptors as the system follows the path: a link is judged by
    // its owner and followed by its text, a ".." after it goes up from where it led.
    // Every folder is opened from its checked parent without following a link, so
    // what another user swaps in between a look and the next step is refused.
    std::vector<int> chain;
    QStringList names;
    const auto closeChain = qScopeGuard([&chain] {
        for (int descriptor : chain)
            ::close(descriptor);
    });
    const auto current = [&names] {
        return QLatin1Char('/') + names.join(QLatin1Char('/'));
    };
    // The root's descriptor has no entry in names, so chain stays one longer than names.
    const auto restartAtRoot = [&]() -> bool {
        for (int descriptor : chain)
            ::close(descriptor);
        chain.clear();
        names.clear();
        const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return fail(Failure::Unchecked, QStringLiteral("/"), errno);
        chain.push_back(root);
        struct stat status;
        if (::fstat(root, &status) != 0)
            return fail(Failure::Unchecked, QStringLiteral("/"), errno);
        if (!trustedDirectory(status, uid))
            return fail(Failure::Changeable, QStringLiteral("/"), 0, status.st_uid);
        return true;
    };
    if (!restartAtRoot())
        return false;

    // With /var/run a link to /run, the path /var/run/app has run and app pending at the link; its
    // text replaces the first, the walk restarts at the root and ends in /run/app. The text ../run
    // would go up from /var instead.
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int links = 0;
    int madeByOthers = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.first();
        if (name == QLatin1String(".")) {
            pending.removeFirst();
            continue;
        }
        if (name == QLatin1String("..")) {
            pending.removeFirst();
            if (chain.size() > 1) {
                ::close(chain.back());
                chain.pop_back();
                names.removeLast();
            }
            continue;
        }
        const int parent = chain.back();
        const QByteArray encoded = QFile::encodeName(name);
        const QString entry = current() + (names.isEmpty() ? QString() : QStringLiteral("/")) + name;
        struct stat found;
        if (::fstatat(parent, encoded.constData(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || making == Making::OpenExisting)
                return fail(Failure::Unchecked, entry, errno);
            if (::mkdirat(parent, encoded.constData(), 0755) == 0) {
                // The name stays pending, so the next round checks the new folder like one found.
                // The counter below ends the walk if entries keep appearing and vanishing.
                m_made.append(entry);
            } else if (errno != EEXIST || ++madeByOthers > 10) {
                return fail(errno == EEXIST ? Failure::Unchecked : Failure::NotMade, entry, errno);
            }
            // Looked at again, whoever made it.
            continue;
        }
        if (!ownerTrusted(found, uid))
            return fail(Failure::Changeable, entry, 0, found.st_uid);
        if (S_ISLNK(found.st_mode)) {
            if (++links > 40)
                return fail(Failure::Unchecked, entry, ELOOP);
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(parent, encoded.constData(), target, sizeof target);
            // A length that fills the buffer may be a cut-off text, which would lead elsewhere.
            if (length <= 0 || size_t(length) >= sizeof target)
                return fail(Failure::Unchecked, entry, length < 0 ? errno : ENAMETOOLONG);
            const QString resolved = QFile::decodeName(QByteArray(target, int(length)));
            pending.removeFirst();
            pending = resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            if (resolved.startsWith(QLatin1Char('/')) && !restartAtRoot())
                return false;
            continue;
        }
        const int child = ::openat(parent, encoded.constData(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            // Swapped since the look: looked at again, a link by its owner above all.
            if (errno == ELOOP || errno == ENOENT) {
                if (++madeByOthers > 10)
                    return fail(Failure::Unchecked, entry, errno);
                continue;
            }
            return fail(Failure::Unchecked, entry, errno);
        }
        chain.push_back(child);
        names.append(name);
        pending.removeFirst();
        // Asked of the opened descriptor, as the entry may have been exchanged since fstatat()
        // looked at it.
        struct stat status;
        if (::fstat(child, &status) != 0)
            return fail(Failure::Unchecked, entry, errno);
        if (!trustedDirectory(status, uid))
            return fail(Failure::Changeable, entry, 0, status.st_uid);
    }

    struct stat status;
    if (::fstat(chain.back(), &status) != 0)
        return fail(Failure::Unchecked, path, errno);
    m_descriptor = chain.back();
    // Taken out of the chain, or closeChain would close the descriptor now held in m_descriptor.
    chain.pop_back();
    m_device = quint64(status.st_dev);
    m_inode = quint64(status.st_ino);
    if (!stillAtPath())
        return fail(Failure::Replaced, path);
    return true;
}

bool CheckedDirectory::stillAtPath() const
{
    if (m_descriptor < 0)
        return false;
    // Follows links, as the walk did. Inode numbers are unique within one file system, hence the
    // device too; the open descriptor keeps the inode from being reused.
    struct stat atPath;
    return ::stat(QFile::encodeName(m_path).constData(), &atPath) == 0
        && quint64(atPath.st_dev) == m_device && quint64(atPath.st_ino) == m_inode;
}

} // namespace Tessel

namespace Tessel {

bool CheckedDirectory::judgeContents()
{
    if (m_descriptor < 0)
        return false;
    QString owner;
    int error = 0;
    const QString entry = entryOthersCanChangeWithin(m_path, m_uid, &owner, &error);
    // The entries were looked at by path, so an empty result counts just while that path still
    // leads to the folder held open.
    if (entry.isEmpty())
        return stillAtPath() || fail(Failure::Replaced, m_path);
    // Filled in by hand because fail() takes a numeric owner and this one comes as a name.
    close();
    m_failure = error != 0 ? Failure::Unchecked : Failure::Changeable;
    m_entry = entry;
    m_error = error;
    m_owner = owner;
    return false;
}

} // namespace Tessel
