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

qint32 kindOf(mode_t mode)
{
    return S_ISREG(mode) ? File : S_ISDIR(mode) ? Directory : S_ISLNK(mode) ? Link : Other;
}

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

// Judges the paths of one call below one root, remembering the directories on the way.
class Walk
{
public:
    enum Verdict { Reachable, MissingParent, Refused };

    explicit Walk(const QString &root)
        : m_root(QDir::cleanPath(root))
    {}

    // The cleaned path, or empty when it is not an absolute path inside the root.
    QString inside(const QString &path) const
    {
        if (!m_root.startsWith(QLatin1Char('/')) || !path.startsWith(QLatin1Char('/')))
            return QString();
        const QString cleaned = QDir::cleanPath(path);
        return isPathInside(cleaned, m_root, false) ? cleaned : QString();
    }

    // Whether every directory between the root and the cleaned path is a real
    // directory; create makes the missing ones.
    Verdict parents(const QString &cleaned, bool create, QString *error)
    {
        const qsizetype start = m_root.size() + (m_root.endsWith(QLatin1Char('/')) ? 0 : 1);
        for (qsizetype slash = cleaned.indexOf(QLatin1Char('/'), start); slash > 0;
             slash = cleaned.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString directory = cleaned.left(slash);
            const auto known = m_directories.constFind(directory);
            if (known != m_directories.constEnd()) {
                if (known.value())
                    continue;
                return Refused;
            }
            const QByteArray name = QFile::encodeName(directory);
            struct stat status;
            if (::lstat(name.constData(), &status) == 0) {
                const bool real = S_ISDIR(status.st_mode);
                m_directories.insert(directory, real);
                if (!real) {
                    *error = tr("\"%1\" is not a directory").arg(native(directory));
                    return Refused;
                }
                continue;
            }
            if (errno != ENOENT && errno != ENOTDIR) {
                *error = systemErrorString(errno);
                return Refused;
            }
            if (!create)
                return MissingParent;
            if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST) {
                *error = systemErrorString(errno);
                return Refused;
            }
            // Made now, or by someone else meanwhile: looked at again.
            if (::lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
                *error = tr("\"%1\" is not a directory").arg(native(directory));
                return Refused;
            }
            m_directories.insert(directory, true);
        }
        return Reachable;
    }

    QString refusal(const QString &path) const
    {
        return tr("\"%1\" is not inside \"%2\" or is reached through a link")
            .arg(native(path), native(m_root));
    }

private:
    QString m_root;
    QHash<QString, bool> m_directories;
};

bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: looked at first, as the toolkit does.
    struct stat status;
    if (::lstat(to.constData(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

} // namespace

QList<State> look(const QString &root, const QStringList &paths)
{
    Walk walk(root);
    QList<State> states;
    states.reserve(paths.size());
    for (const QString &path : paths) {
        State state;
        const QString cleaned = walk.inside(path);
        QString error;
        const Walk::Verdict verdict = cleaned.isEmpty() ? Walk::Refused
                                                        : walk.parents(cleaned, false, &error);
        if (verdict == Walk::Refused) {
            state.kind = Refused;
        } else if (verdict == Walk::Reachable) {
            struct stat status;
            if (::lstat(QFile::encodeName(cleaned).constData(), &status) == 0) {
                state.kind = kindOf(status.st_mode);
                state.permissions = permissionsOf(status.st_mode);
            }
        }
        states.append(state);
    }
    return states;
}

QList<Outcome> move(const QString &sourceRoot, const QString &destinationRoot,
    const QList<QPair<QString, QString>> &moves, MoveMode mode)
{
    Walk sources(sourceRoot);
    Walk destinations(destinationRoot);
    QList<Outcome> outcomes;
    outcomes.reserve(moves.size());
    for (const auto &[from, to] : moves) {
        Outcome outcome;
        const QString source = sources.inside(from);
        const QString destination = destinations.inside(to);
        if (source.isEmpty() || sources.parents(source, false, &outcome.error) != Walk::Reachable) {
            if (outcome.error.isEmpty())
                outcome.error = source.isEmpty() ? sources.refusal(from) : systemErrorString(ENOENT);
            outcomes.append(outcome);
            continue;
        }
        if (destination.isEmpty()
            || destinations.parents(destination, true, &outcome.error) != Walk::Reachable) {
            if (outcome.error.isEmpty())
                outcome.error = destinations.refusal(to);
            outcomes.append(outcome);
            continue;
        }
        const QByteArray sourceName = QFile::encodeName(source);
        QString candidate = destination;
        bool moved = false;
        for (int n = 0; !moved; ++n) {
            const QByteArray name = QFile::encodeName(candidate);
            if (mode == MoveMode::Replace) {
                struct stat status;
                if (::lstat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
                    errno = EISDIR;
                    break;
                }
                moved = ::rename(sourceName.constData(), name.constData()) == 0;
                break;
            }
            moved = renameNoReplace(sourceName, name);
            if (moved || errno != EEXIST || mode != MoveMode::FreeName || n >= 1000)
                break;
            candidate = destination + QLatin1Char('.') + QString::number(n);
        }
        if (moved)
            outcome.path = candidate;
        else
            outcome.error = systemErrorString(errno);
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
        Outcome outcome;
        const QString cleaned = walk.inside(path);
        const Walk::Verdict verdict = cleaned.isEmpty() ? Walk::Refused
                                                        : walk.parents(cleaned, false, &outcome.error);
        if (verdict == Walk::Refused) {
            if (outcome.error.isEmpty())
                outcome.error = walk.refusal(path);
        } else if (verdict == Walk::Reachable) {
            const QByteArray name = QFile::encodeName(cleaned);
            struct stat status;
            if (::lstat(name.constData(), &status) == 0) {
                bool removed = false;
                if (S_ISDIR(status.st_mode)) {
                    // What a file manager leaves behind does not keep a directory.
                    ::unlink((name + "/.DS_Store").constData());
                    removed = ::rmdir(name.constData()) == 0;
                } else {
                    removed = ::unlink(name.constData()) == 0;
                }
                if (!removed && errno != ENOENT)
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
    DIR *const directory = ::fdopendir(descriptor);
    if (!directory) {
        *error = native(path) + QLatin1String(": ") + systemErrorString(errno);
        ::close(descriptor);
        return false;
    }
    const auto closeDirectory = qScopeGuard([directory] { ::closedir(directory); });
    for (;;) {
        errno = 0;
        const dirent *const entry = ::readdir(directory);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QString child = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat status;
        if (::fstatat(::dirfd(directory), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = native(child) + QLatin1String(": ") + systemErrorString(errno);
            return false;
        }
        entries->append({ child, State { kindOf(status.st_mode), permissionsOf(status.st_mode) } });
        if (!S_ISDIR(status.st_mode))
            continue;
        const int below = ::openat(::dirfd(directory), name.constData(),
            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) {
            *error = native(child) + QLatin1String(": ") + systemErrorString(errno);
            return false;
        }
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

Listing below(const QString &root, const QString &directory)
{
    Listing listing;
    Walk walk(root);
    const QString cleaned = walk.inside(directory);
    if (cleaned.isEmpty() || walk.parents(cleaned, false, &listing.second) != Walk::Reachable) {
        if (listing.second.isEmpty())
            listing.second = walk.refusal(directory);
        return listing;
    }
    const int descriptor = ::open(QFile::encodeName(cleaned).constData(),
        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        listing.second = native(cleaned) + QLatin1String(": ") + systemErrorString(errno);
        return listing;
    }
    listDirectory(descriptor, cleaned, &listing.first, &listing.second);
    return listing;
}

QDataStream &operator<<(QDataStream &stream, const State &state)
{
    return stream << state.kind << state.permissions;
}

QDataStream &operator>>(QDataStream &stream, State &state)
{
    return stream >> state.kind >> state.permissions;
}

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
