/*
 * Answers questions about paths, some from the text alone and some by walking the file system to
 * find an entry that a user other than root and one given user could change. entryOthersCanChange
 * judges the way to a path, one component at a time; entryOthersCanChangeWithin runs that walk
 * first and then lists the tree below. Entry, owner and error number from either walk are turned
 * into sentences by othersCanChangeSentence and refusalFor, while foreignControlOfDirectory words
 * its own. In the walks and refusals an empty string means no objection.
 */
#include "pathutils.h"

#include "errors.h"
#include "sysinfo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QStringList>

#include <cerrno>
#include <climits>
#include <set>
#include <utility>

#include <dirent.h>

#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {

bool isPlainPathSegment(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}

bool isPathInside(const QString &path, const QString &directory, bool inclusive)
{
    if (path.isEmpty() || directory.isEmpty())
        return false;
    const QString cleanedPath = QDir::cleanPath(path);
    const QString cleanedDir = QDir::cleanPath(directory);
    // Equality is settled before the prefix test: a path that differs from the directory but
    // starts with it must be longer, which keeps the at() below in range.
    if (cleanedPath == cleanedDir)
        return inclusive;
    // A common prefix is not enough: for "/opt/app2" and "/opt/app" the character at index 8 is
    // "2", so the path is outside, while "/opt/app/x" has the separator there.
    if (!cleanedPath.startsWith(cleanedDir))
        return false;
    // Only the root keeps its trailing separator after cleaning.
    return cleanedDir.endsWith(QLatin1Char('/'))
        || cleanedPath.at(cleanedDir.size()) == QLatin1Char('/');
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows a link and is false for a dangling one; isSymLink() looks at the link
    // itself.
    return info.exists() || info.isSymLink();
}

namespace {

// Empty parts are dropped, so "//a/" gives just "a" and "/" gives an empty list. "." and ".." stay
// in, because the walk and hasDotSegment need to see them.
QStringList segments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

namespace {

// A folder all may write without the sticky bit, a file all may write, or an entry
// of someone else. A link's own mode says nothing; a device all may write (the null
// device) is the system's.
bool othersCanChange(const struct stat &status, uint uid)
{
    // The owner is judged before the mode, since an owner can change the mode bits at will.
    if (status.st_uid != 0 && status.st_uid != uid)
        return true;
    // Mode 1777 passes, because the sticky bit keeps others from renaming or removing entries that
    // are not theirs; mode 0777 does not.
    if (S_ISDIR(status.st_mode))
        return (status.st_mode & S_IWOTH) && !(status.st_mode & S_ISVTX);
    return (S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode)) && (status.st_mode & S_IWOTH);
}

} // namespace

// The walk keeps current, the link-free folder reached so far, and pending, the components still
// to come. Each turn takes one component: a folder extends current, a link puts the components of
// its target in front of pending, and the first objection ends the walk.
QString entryOthersCanChange(const QString &path, uint uid, QString *owner, int *error,
    QString *missingInShared)
{
    const auto changeable = [uid](const struct stat &status) { return othersCanChange(status, uid); };
    const auto refuse = [owner](const QString &entry, const struct stat &status) {
        if (owner)
            *owner = LumoUpdater::userName(status.st_uid);
        return entry;
    };
    // Leaves owner alone, so callers have to look at error before they use the owner.
    const auto unjudged = [error](const QString &entry, int code) {
        if (error)
            *error = code;
        return entry;
    };
    if (error)
        *error = 0;
    if (missingInShared)
        missingInShared->clear();

    // The loop only judges named entries, so the root needs its own look first.
    struct stat status;
    if (::lstat("/", &status) != 0)
        return unjudged(QStringLiteral("/"), errno);
    if (changeable(status))
        return refuse(QStringLiteral("/"), status);

    // Taken as given, not cleaned: ".." after a link leads up from where the link
    // leads, as the system follows it. current never holds a link, so ".." may be
    // taken off it by name.
    const QString absolute = path.startsWith(QLatin1Char('/'))
        ? path : QDir::currentPath() + QLatin1Char('/') + path;
    // Empty stands for the root, so that adding "/" and a name gives "/usr" and not "//usr".
    QString current;
    QStringList pending = segments(absolute);
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            // Takes off the last component: "/usr/lib" becomes "/usr", and "/usr" becomes empty,
            // the root. At the root it stays empty, as ".." does there.
            current = current.section(QLatin1Char('/'), 0, -2);
            continue;
        }
        const QString entry = current + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(entry);
        if (::lstat(encoded.constData(), &status) != 0) {
            // Whoever makes the rest of the path owns it; anything else hides what is there.
            if (errno == ENOENT) {
                // current never holds a link, and the walk found it one only root and uid change.
                if (missingInShared && ::lstat(current.isEmpty() ? "/" : QFile::encodeName(current).constData(),
                                           &status) == 0 && (status.st_mode & S_IWOTH)) {
                    *missingInShared = entry;
                }
                break;
            }
            // Names the folder that was reached, not the entry: if looking up "/a/b/c" is denied,
            // the answer is "/a/b" with EACCES.
            return unjudged(current.isEmpty() ? QStringLiteral("/") : current, errno);
        }
        // A link is judged here by its owner alone, before it is followed; its target is judged as
        // the walk goes on.
        if (changeable(status))
            return refuse(entry, status);
        if (S_ISLNK(status.st_mode)) {
            // As many as the system follows itself.
            if (++links > 40)
                return unjudged(entry, ELOOP);
            char target[PATH_MAX];
            // readlink adds no terminator and cuts a long target without notice. A result that
            // fills the buffer may be cut, so it is not followed.
            const ssize_t length = ::readlink(encoded.constData(), target, sizeof target);
            if (length <= 0 || size_t(length) >= sizeof target)
                return unjudged(entry, length < 0 ? errno : ENAMETOOLONG);
            const QString resolved = QFile::decodeName(QByteArray(target, length));
            // An absolute target starts again at the root, which was judged before the loop; a
            // relative one goes on from current, the folder that holds the link.
            if (resolved.startsWith(QLatin1Char('/')))
                current.clear();
            // For "/a/l/c" with l leading to "../b", pending becomes "..", "b", "c" while current
            // is "/a", so the walk goes on to "/b" and "/b/c".
            pending = segments(resolved) + pending;
            continue;
        }
        if (!S_ISDIR(status.st_mode))
            break;
        current = entry;
    }
    return QString();
}

QString entryOthersCanChangeWithin(const QString &path, uint uid, QString *owner, int *error)
{
    // Also resets error to 0, which the listing below changes only when it fails.
    const QString way = entryOthersCanChange(path, uid, owner, error);
    if (!way.isEmpty())
        return way;
    const QString absolute = path.startsWith(QLatin1Char('/'))
        ? path : QDir::currentPath() + QLatin1Char('/') + path;
    struct stat status;
    // Listed where it leads, as its readers list it: the walk judged the way there.
    if (::stat(QFile::encodeName(absolute).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QString();
    const auto unjudged = [error](const QString &entry, int code) {
        if (error)
            *error = code;
        return entry;
    };
    // Device and inode identify a folder by whatever path it is reached. Without this set, a link
    // to a parent folder would keep the listing going without end.
    std::set<std::pair<dev_t, ino_t>> seen { { status.st_dev, status.st_ino } };
    QStringList folders { absolute };
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        DIR *const listing = ::opendir(QFile::encodeName(folder).constData());
        if (!listing)
            return unjudged(folder, errno);
        // Closes the listing at the end of each turn and on every early return, so this function
        // holds one folder open at a time.
        const auto closeListing = qScopeGuard([listing] { ::closedir(listing); });
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared each time because calls made for the previous entry may have
            // set it.
            errno = 0;
            const dirent *const item = ::readdir(listing);
            if (!item) {
                if (errno != 0)
                    return unjudged(folder, errno);
                break;
            }
            const QByteArray name(item->d_name);
            if (name == "." || name == "..")
                continue;
            const QString entry = folder + QLatin1Char('/') + QFile::decodeName(name);
            const QByteArray encoded = QFile::encodeName(entry);
            if (::lstat(encoded.constData(), &status) != 0) {
                // The entry was removed after it was listed, so there is nothing left to judge.
                if (errno == ENOENT)
                    continue;
                return unjudged(folder, errno);
            }
            if (S_ISLNK(status.st_mode)) {
                // Judged by its owner and where it leads, and listed there when a folder.
                const QString led = entryOthersCanChange(entry, uid, owner, error);
                if (!led.isEmpty())
                    return led;
                // Refills status from the target, so that seen records the folder and not the
                // link. A target that is a file was already judged as the end of the walk.
                if (::stat(encoded.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
                    continue;
            } else if (othersCanChange(status, uid)) {
                if (owner)
                    *owner = LumoUpdater::userName(status.st_uid);
                return entry;
            } else if (!S_ISDIR(status.st_mode)) {
                continue;
            }
            if (seen.insert({ status.st_dev, status.st_ino }).second)
                folders.append(entry);
        }
    }
    return QString();
}

uint invokingUserId()
{
    if (::getuid() != 0 || ::geteuid() != 0)
        return uint(-1);
    // sudo sets SUDO_UID itself and pkexec starts with a fresh environment: whoever
    // else gave a root process these values had root's rights already.
    for (const char *name : { "PKEXEC_UID", "SUDO_UID" }) {
        bool ok = false;
        const uint uid = qEnvironmentVariable(name).toUInt(&ok);
        // An unset or non-numeric variable leaves ok false and the next one is tried. Zero is
        // passed over as well, since it names root itself.
        if (ok && uid != 0)
            return uid;
    }
    return uint(-1);
}

QString elevatedRunWayOut()
{
    if (invokingUserId() == uint(-1))
        return QString();
    return QCoreApplication::translate("Tessel", "Copy the installer to a folder of root's, or run "
        "it without sudo so that it asks for administrator rights itself.");
}

QString othersCanChangeSentence(const QString &entry, const QString &owner, int error)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("Tessel", text); };
    // Comes first because owner is not filled in when the walk stopped on an error.
    if (error != 0) {
        return tr("The folder %1 cannot be checked for changes by other users: %2.")
            .arg(native(entry), systemErrorString(error));
    }
    struct stat status;
    // If the entry can no longer be looked at, file is false and the text speaks of a folder.
    const bool file = ::stat(QFile::encodeName(entry).constData(), &status) == 0
        && !S_ISDIR(status.st_mode);
    // The user who started the run through sudo is told it is their own.
    const uint invoking = invokingUserId();
    // Names are compared because the walk hands the owner over as text, made by the same userName
    // call.
    if (invoking != uint(-1) && owner == LumoUpdater::userName(invoking)) {
        return file ? tr("The file %1 is your own file, which a run with administrator rights "
                         "does not trust as root's.").arg(native(entry))
                    : tr("The folder %1 is your own folder, which a run with administrator rights "
                         "does not trust as root's.").arg(native(entry));
    }
    if (file)
        return tr("The file %1, owned by %2, can be changed by other users.").arg(native(entry), owner);
    return tr("The folder %1, owned by %2, can be changed by other users.").arg(native(entry), owner);
}

namespace {

// trusted is the user whose entries count like root's. The result is what is wrong, then the
// consequence, then the way out if there is one.
QString refusalFor(const QString &path, bool within, uint trusted)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("Tessel", text); };
    QString owner;
    int error = 0;
    const QString entry = within ? entryOthersCanChangeWithin(path, trusted, &owner, &error)
                                 : entryOthersCanChange(path, trusted, &owner, &error);
    if (entry.isEmpty())
        return QString();
    QString refusal = othersCanChangeSentence(entry, owner, error) + QLatin1Char(' ');
    struct stat status;
    // With an error the entry is where the check stopped, so the sentence about folders applies
    // without another look.
    if (error == 0 && ::stat(QFile::encodeName(entry).constData(), &status) == 0 && !S_ISDIR(status.st_mode))
        refusal += tr("A run with administrator rights does not read or run such a file.");
    else
        refusal += tr("A run with administrator rights does not install into or run from such a folder.");
    const QString wayOut = elevatedRunWayOut();
    return wayOut.isEmpty() ? refusal : refusal + QLatin1Char(' ') + wayOut;
}

} // namespace

QString untrustedEntryRefusal(const QString &path, bool within)
{
    return refusalFor(path, within, uint(::geteuid()));
}

QString untrustedReadRefusal(const QString &path, bool within)
{
    const uint invoking = invokingUserId();
    // In a root run started through sudo by user 1000, entries of root and of 1000 pass here,
    // while untrustedEntryRefusal objects to those of 1000.
    return refusalFor(path, within, invoking != uint(-1) ? invoking : uint(::geteuid()));
}

bool hasDotSegment(const QString &path)
{
    const QStringList parts = segments(path);
    // Whole components are compared, so "/a/./b" matches and "/a/..b" does not.
    return parts.contains(QLatin1String(".")) || parts.contains(QLatin1String(".."));
}

QString foreignControlOfDirectory(const QString &path)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("Tessel", text); };
    const uid_t self = ::geteuid();
    // The walk returns only a name, so the entry is looked at again to word the reason.
    const auto why = [&](const QString &entry) {
        struct stat info;
        if (::lstat(QFile::encodeName(entry).constData(), &info) != 0)
            return tr("\"%1\": %2").arg(native(entry), systemErrorString(errno));
        const QString owner = LumoUpdater::userName(info.st_uid);
        if (S_ISLNK(info.st_mode) && info.st_uid != 0 && info.st_uid != self)
            return tr("The symbolic link \"%1\" belongs to user %2.").arg(native(entry), owner);
        if (info.st_uid != 0 && info.st_uid != self)
            return tr("\"%1\" belongs to user %2.").arg(native(entry), owner);
        return tr("\"%1\" is writable by other users.").arg(native(entry));
    };

    // The directory itself must be the user's own, not root's, and no link. Not cleaned:
    // the system takes a ".." after a link from where the link leads.
    QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    // With a trailing separator lstat would follow a link and describe its target, hiding the link
    // from the test below. A lone "/" is kept.
    while (absolute.size() > 1 && absolute.endsWith(QLatin1Char('/')))
        absolute.chop(1);
    struct stat info;
    // A failure here decides nothing: a missing directory is allowed, and the walk below reports
    // other errors.
    if (::lstat(QFile::encodeName(absolute).constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return tr("\"%1\" is a symbolic link.").arg(native(absolute));
        // Stricter than the walk, which accepts root as an owner too.
        if (info.st_uid != self)
            return why(absolute);
    }
    int error = 0;
    const QString entry = entryOthersCanChange(absolute, self, nullptr, &error);
    // Tested before entry, which is also filled when the walk could not judge.
    if (error != 0)
        return tr("\"%1\": %2").arg(native(entry), systemErrorString(error));
    return entry.isEmpty() ? QString() : why(entry);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace Tessel
