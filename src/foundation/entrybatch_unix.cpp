/*
 * Inspects, moves, removes and lists entries below a root through directory descriptors rather
 * than whole path names. Each call makes a Walk for its root: inside() cleans and judges a path as
 * text, parent() opens the directories on the way one by one, and the call then acts on the last
 * component relative to that descriptor. The Walk keeps opened directories, so paths of one list
 * share them. Looking, moving and removing give one result per input, in input order, and a failed
 * entry does not stop the rest. Reasons travel in errno, so it must be read before another system
 * call.
 */
#include "entrybatch.h"

#include "errors.h"
#include "pathutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileDevice>
#include <QtCore/QHash>
#include <QtCore/QScopeGuard>

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {
namespace EntryBatch {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Tessel::EntryBatch", text);
}

// Expects the mode from a stat that does not follow links, since a following one would never show
// Link. Devices, sockets and pipes come out as Other.
qint32 kindOf(mode_t mode)
{
    return S_ISREG(mode) ? File : S_ISDIR(mode) ? Directory : S_ISLNK(mode) ? Link : Other;
}

// An owner bit sets both the owner's and the user's flag. Mode 0640 gives read and write for owner
// and user plus read for the group, 0x6640 in all. Set-user-ID, set-group-ID and sticky bits are
// dropped.
qint32 permissionsOf(mode_t mode)
{
    QFileDevice::Permissions permissions;
    if (mode & S_IRUSR)
        permissions |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (mode & S_IWUSR)
        permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (mode & S_IXUSR)
        permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & S_IRGRP)
        permissions |= QFileDevice::ReadGroup;
    if (mode & S_IWGRP)
        permissions |= QFileDevice::WriteGroup;
    if (mode & S_IXGRP)
        permissions |= QFileDevice::ExeGroup;
    if (mode & S_IROTH)
        permissions |= QFileDevice::ReadOther;
    if (mode & S_IWOTH)
        permissions |= QFileDevice::WriteOther;
    if (mode & S_IXOTH)
        permissions |= QFileDevice::ExeOther;
    return qint32(permissions.toInt());
}

// Judges the paths of one call below one root and reaches each through the
// descriptors of the directories on the way, opened without following a link, so
// that what is looked at is what is then moved or removed.
class Walk
{
    Q_DISABLE_COPY(Walk)

public:
    // Only Reachable comes with a usable descriptor. MissingParent leaves the error text empty,
    // while a Refused from parent() sets it; the callers build their own text when it is empty.
    enum Verdict { Reachable, MissingParent, Refused };

    explicit Walk(const QString &root)
        : m_root(QDir::cleanPath(root))
    {}

    ~Walk() { closeAll(); }

    // The cleaned path, or empty when it is not an absolute path inside the root.
    QString inside(const QString &path) const
    {
        // With a relative root, no path is accepted at all.
        if (!m_root.startsWith(QLatin1Char('/')) || !path.startsWith(QLatin1Char('/')))
            return QString();
        // Dots are resolved as text before the path is judged: below /opt/app, the path
        // /opt/app/a/../../x is judged as /opt/x.
        const QString cleaned = QDir::cleanPath(path);
        return isPathInside(cleaned, m_root, false) ? cleaned : QString();
    }

    // The descriptor of the cleaned path's directory, every one between the root and
    // it a real directory, and the path's last component; create makes the missing ones.
    Verdict parent(const QString &cleaned, bool create, int *descriptor, QByteArray *leaf,
        QString *error)
    {
        // Opened once, on first need. The root is taken as named, so links in its own path are
        // followed; the ban on links starts below it.
        if (m_rootDescriptor < 0) {
            m_rootDescriptor = ::open(QFile::encodeName(m_root).constData(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Creating covers only directories below the root. A missing root is refused with the
            // system's error when create is set.
            if (m_rootDescriptor < 0) {
                // Nothing below a root that is not there yet exists either.
                if (!create && (errno == ENOENT || errno == ENOTDIR))
                    return MissingParent;
                *error = native(m_root) + QLatin1String(": ") + systemErrorString(errno);
                return Refused;
            }
        }
        // Index of the first character below the root: 9 for /opt/app, but 1 for /, which already
        // ends in its slash.
        const qsizetype start = m_root.size() + (m_root.endsWith(QLatin1Char('/')) ? 0 : 1);
        const qsizetype last = cleaned.lastIndexOf(QLatin1Char('/'));
        *leaf = QFile::encodeName(cleaned.mid(last + 1));
        int current = m_rootDescriptor;
        // With root /opt/app and path /opt/app/a/b/f, the slashes at 10 and 12 are visited, so
        // /opt/app/a and then /opt/app/a/b are opened and f is the leaf. For /opt/app/f there is
        // no slash after the root, and the root's descriptor is the result.
        for (qsizetype slash = cleaned.indexOf(QLatin1Char('/'), start); slash > 0 && slash <= last;
             slash = cleaned.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString directory = cleaned.left(slash);
            const auto known = m_descriptors.constFind(directory);
            if (known != m_descriptors.constEnd()) {
                current = known.value();
                continue;
            }
            // Cuts out the one component before this slash: for the slash at 12 in that path, from
            // is 11 and the name is b. Opening single names is what lets O_NOFOLLOW guard each
            // step, as it covers only the last component of a path.
            const qsizetype from = cleaned.lastIndexOf(QLatin1Char('/'), slash - 1) + 1;
            const QByteArray name = QFile::encodeName(cleaned.mid(from, slash - from));
            int below = ::openat(current, name.constData(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0 && errno == ENOENT) {
                if (!create)
                    return MissingParent;
                // The mode is narrowed by the process's umask. EEXIST is no failure here, because
                // the opening that follows decides whether the entry is a real directory.
                if (::mkdirat(current, name.constData(), 0755) != 0 && errno != EEXIST) {
                    *error = systemErrorString(errno);
                    return Refused;
                }
                // Made now, or by someone else meanwhile: opened as any other.
                below = ::openat(current, name.constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            // A link or a file in the way shows up as ENOTDIR or ELOOP and gets a plain message;
            // other errors keep the system's text.
            if (below < 0) {
                *error = errno == ENOTDIR || errno == ELOOP
                    ? tr("\"%1\" is not a directory").arg(native(directory))
                    : native(directory) + QLatin1String(": ") + systemErrorString(errno);
                return Refused;
            }
            // Lists that span many directories keep only so many open.
            if (m_descriptors.size() >= 256) {
                const int kept = ::dup(current);
                if (kept < 0) {
                    *error = native(directory) + QLatin1String(": ") + systemErrorString(errno);
                    ::close(below);
                    return Refused;
                }
                // Empties the cache but keeps the root open. The directory just opened is not in
                // the cache yet and so survives; the dropped ones are opened again from the root
                // when a later path needs them.
                closeAll(false);
                current = kept;
                m_spare.append(kept);
            }
            m_descriptors.insert(directory, below);
            current = below;
        }
        *descriptor = current;
        // The descriptor stays the Walk's own: the caller must not close it, and must use it
        // before the next parent() call, which may empty the cache.
        return Reachable;
    }

    // For refusals without a system error, above all paths that inside() rejected.
    QString refusal(const QString &path) const
    {
        return tr("\"%1\" is not inside \"%2\" or is reached through a link")
            .arg(native(path), native(m_root));
    }

private:
    void closeAll(bool root = true)
    {
        for (const int descriptor : std::as_const(m_descriptors))
            ::close(descriptor);
        m_descriptors.clear();
        for (const int descriptor : std::as_const(m_spare))
            ::close(descriptor);
        m_spare.clear();
        if (root && m_rootDescriptor >= 0) {
            ::close(m_rootDescriptor);
            m_rootDescriptor = -1;
        }
    }

    QString m_root;
    // Stays at -1 until the first parent() call, so a list with only rejected paths opens nothing.
    int m_rootDescriptor = -1;
    // Maps the cleaned path of a directory to its open descriptor. The root is held apart, so that
    // the cache can be emptied without it.
    QHash<QString, int> m_descriptors;
    QList<int> m_spare;
};

// Renames only when the target name is free. On false, errno tells why, and EEXIST has to mean a
// taken name because move() goes on to the next name by it.
bool renameNoReplace(int fromDirectory, const QByteArray &from, int toDirectory,
    const QByteArray &to)
{
    if (::renameat2(fromDirectory, from.constData(), toDirectory, to.constData(),
            RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These two errors can mean that the flag or the call is not supported. EINVAL also stands for
    // moving a directory into itself; the plain rename below then reports it again.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: looked at first, as the toolkit does.
    struct stat status;
    if (::fstatat(toDirectory, to.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        // Set by hand, since the successful stat leaves no error, so that the caller sees the same
        // code as from the kernel's own check.
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDirectory, from.constData(), toDirectory, to.constData()) == 0;
}

} // namespace

QList<State> look(const QString &root, const QStringList &paths)
{
    Walk walk(root);
    QList<State> states;
    states.reserve(paths.size());
    for (const QString &path : paths) {
        // Starts out as Missing, which is left standing when a parent directory or the entry
        // itself does not exist.
        State state;
        const QString cleaned = walk.inside(path);
        QString error;
        int directory = -1;
        QByteArray leaf;
        const Walk::Verdict verdict = cleaned.isEmpty() ? Walk::Refused
            : walk.parent(cleaned, false, &directory, &leaf, &error);
        if (verdict == Walk::Refused) {
            // This is the entry kind, value 5, not the Walk verdict of the same name. The error
            // text is dropped, as a State has no place for it.
            state.kind = Refused;
        } else if (verdict == Walk::Reachable) {
            struct stat status;
            // The stat does not follow the last component, so a link is reported as Link even when
            // its target is gone.
            if (::fstatat(directory, leaf.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                state.kind = kindOf(status.st_mode);
                state.permissions = permissionsOf(status.st_mode);
            } else if (errno != ENOENT) {
                state.kind = Unreadable;
            }
        }
        states.append(state);
    }
    return states;
}

QList<Outcome> move(const QString &sourceRoot, const QString &destinationRoot,
    const QList<QPair<QString, QString>> &moves, MoveMode mode)
{
    // Source and destination have separate Walks, so each path is judged against its own root and
    // filling one cache cannot close the other's descriptors.
    Walk sources(sourceRoot);
    Walk destinations(destinationRoot);
    QList<Outcome> outcomes;
    outcomes.reserve(moves.size());
    for (const auto &[from, to] : moves) {
        Outcome outcome;
        const QString source = sources.inside(from);
        const QString destination = destinations.inside(to);
        int sourceDirectory = -1;
        QByteArray sourceName;
        // The source is settled before the destination, so that one whose directory cannot be
        // reached leaves no new directories behind.
        if (source.isEmpty()
            || sources.parent(source, false, &sourceDirectory, &sourceName, &outcome.error)
                != Walk::Reachable) {
            // An accepted path without an error text means that a directory above the source is
            // missing.
            if (outcome.error.isEmpty())
                outcome.error = source.isEmpty() ? sources.refusal(from) : systemErrorString(ENOENT);
            outcomes.append(outcome);
            continue;
        }
        int destinationDirectory = -1;
        QByteArray destinationName;
        if (destination.isEmpty()
            || destinations.parent(destination, true, &destinationDirectory, &destinationName,
                   &outcome.error) != Walk::Reachable) {
            if (outcome.error.isEmpty())
                outcome.error = destinations.refusal(to);
            outcomes.append(outcome);
            continue;
        }
        QByteArray candidate = destinationName;
        bool moved = false;
        // The wanted name is tried first, then the numbered ones: with f and f.0 taken, the passes
        // try f, f.0 and f.1. The last name tried is f.999; if that is taken too, the entry fails
        // with EEXIST.
        for (int n = 0; !moved; ++n) {
            if (mode == MoveMode::Replace) {
                struct stat status;
                // Asked first because a rename may put a directory in the place of an empty one,
                // which this mode must not do.
                if (::fstatat(destinationDirectory, candidate.constData(), &status,
                        AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
                    errno = EISDIR;
                    break;
                }
                moved = ::renameat(sourceDirectory, sourceName.constData(), destinationDirectory,
                            candidate.constData()) == 0;
                break;
            }
            moved = renameNoReplace(sourceDirectory, sourceName, destinationDirectory, candidate);
            // Only a taken name in FreeName mode leads to another pass; success, other errors and
            // the Exact mode end the loop at once.
            if (moved || errno != EEXIST || mode != MoveMode::FreeName || n >= 1000)
                break;
            candidate = destinationName + '.' + QByteArray::number(n);
        }
        if (moved) {
            // Built from the name that was really taken, so the caller learns of an added number.
            outcome.path = destination.left(destination.lastIndexOf(QLatin1Char('/')) + 1)
                + QFile::decodeName(candidate);
        } else {
            // The errno is still that of the last attempt, or the EISDIR set above; a call placed
            // between the loop and this line could change it.
            outcome.error = systemErrorString(errno);
        }
        outcomes.append(outcome);
    }
    return outcomes;
}

QList<Outcome> remove(const QString &root, const QStringList &paths)
{
    Walk walk(root);
    QList<Outcome> outcomes;
    outcomes.reserve(paths.size());
    for (const QString &path : paths) {
        // An empty outcome means done, so a missing parent directory needs no branch of its own
        // below.
        Outcome outcome;
        const QString cleaned = walk.inside(path);
        int directory = -1;
        QByteArray leaf;
        const Walk::Verdict verdict = cleaned.isEmpty() ? Walk::Refused
            : walk.parent(cleaned, false, &directory, &leaf, &outcome.error);
        if (verdict == Walk::Refused) {
            if (outcome.error.isEmpty())
                outcome.error = walk.refusal(path);
        } else if (verdict == Walk::Reachable) {
            struct stat status;
            if (::fstatat(directory, leaf.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                bool removed = false;
                if (S_ISDIR(status.st_mode)) {
                    // What a file manager leaves behind does not keep a directory.
                    const int below = ::openat(directory, leaf.constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    // Neither the opening nor the unlinking is checked: if something is still
                    // inside, the removal of the directory fails and reports it.
                    if (below >= 0) {
                        ::unlinkat(below, ".DS_Store", 0);
                        ::close(below);
                    }
                    // Fails on a directory that still holds entries, so a list must name the
                    // contents before their directory. The result of below() has the opposite
                    // order and would have to be walked backwards.
                    removed = ::unlinkat(directory, leaf.constData(), AT_REMOVEDIR) == 0;
                } else {
                    removed = ::unlinkat(directory, leaf.constData(), 0) == 0;
                }
                // An entry that vanished between the stat and the removal counts as removed.
                if (!removed && errno != ENOENT)
                    outcome.error = systemErrorString(errno);
            } else if (errno != ENOENT) {
                outcome.error = systemErrorString(errno);
            }
        }
        outcomes.append(outcome);
    }
    return outcomes;
}

namespace {

// Reads the open directory at path (the descriptor is taken over) and what it holds;
// every directory below is opened from its parent's descriptor without following a link.
bool listDirectory(int descriptor, const QString &path, QList<QPair<QString, State>> *entries,
    QString *error)
{
    // On success the stream owns the descriptor and closes it with itself. On failure it is still
    // ours, and is closed only after errno has been read.
    DIR *const directory = ::fdopendir(descriptor);
    if (!directory) {
        *error = native(path) + QLatin1String(": ") + systemErrorString(errno);
        ::close(descriptor);
        return false;
    }
    const auto closeDirectory = qScopeGuard([directory] { ::closedir(directory); });
    for (;;) {
        // The end of the directory and a read error both return null, and only errno tells them
        // apart, so it is cleared before each read.
        errno = 0;
        const dirent *const entry = ::readdir(directory);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QString child = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat status;
        // One entry that cannot be looked at ends the whole listing; what was gathered before it
        // stays in the list.
        if (::fstatat(::dirfd(directory), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = native(child) + QLatin1String(": ") + systemErrorString(errno);
            return false;
        }
        // Added before the descent, which puts a directory ahead of its contents.
        entries->append({ child, State { kindOf(status.st_mode), permissionsOf(status.st_mode) } });
        if (!S_ISDIR(status.st_mode))
            continue;
        // Should the directory have been replaced by a link since the stat, this fails instead of
        // following it.
        const int below = ::openat(::dirfd(directory), name.constData(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) {
            *error = native(child) + QLatin1String(": ") + systemErrorString(errno);
            return false;
        }
        // Each level keeps its own directory open during the descent, so a tree ten levels deep
        // holds ten descriptors at its deepest point.
        if (!listDirectory(below, child, entries, error))
            return false;
    }
    if (errno != 0) {
        *error = native(path) + QLatin1String(": ") + systemErrorString(errno);
        return false;
    }
    return true;
}

} // namespace

// The directory itself is not listed, only what lies below it, with paths that start with its
// cleaned name.
Listing below(const QString &root, const QString &directory)
{
    Listing listing;
    Walk walk(root);
    const QString cleaned = walk.inside(directory);
    int parent = -1;
    QByteArray leaf;
    if (cleaned.isEmpty()
        || walk.parent(cleaned, false, &parent, &leaf, &listing.second) != Walk::Reachable) {
        if (listing.second.isEmpty())
            listing.second = walk.refusal(directory);
        return listing;
    }
    // The walk stops one component short, so the directory itself is opened here, again without
    // following a link.
    const int descriptor = ::openat(parent, leaf.constData(),
        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        listing.second = native(cleaned) + QLatin1String(": ") + systemErrorString(errno);
        return listing;
    }
    // The return value is not needed: a failure leaves its text in the second member, next to the
    // entries read so far.
    listDirectory(descriptor, cleaned, &listing.first, &listing.second);
    return listing;
}

// Reader and writer must keep the same fields in the same order, since the stream carries no
// names. A State is two 32-bit integers, eight bytes.
QDataStream &operator<<(QDataStream &stream, const State &state)
{
    return stream << state.kind << state.permissions;
}

QDataStream &operator>>(QDataStream &stream, State &state)
{
    return stream >> state.kind >> state.permissions;
}

// Path first, then error; the reading operator below relies on this order.
QDataStream &operator<<(QDataStream &stream, const Outcome &outcome)
{
    return stream << outcome.path << outcome.error;
}

QDataStream &operator>>(QDataStream &stream, Outcome &outcome)
{
    return stream >> outcome.path >> outcome.error;
}

} // namespace EntryBatch

} // namespace Tessel
