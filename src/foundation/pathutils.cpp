#include "pathutils.h"

#include "errors.h"
#include "sysinfo.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <climits>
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
    if (cleanedPath == cleanedDir)
        return inclusive;
    if (!cleanedPath.startsWith(cleanedDir))
        return false;
    // Only the root keeps its trailing separator after cleaning.
    return cleanedDir.endsWith(QLatin1Char('/'))
        || cleanedPath.at(cleanedDir.size()) == QLatin1Char('/');
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString foreignControlOfDirectory(const QString &path)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("Tessel", text); };
    const uid_t self = ::geteuid();
    const auto trusted = [self](uid_t owner) { return owner == 0 || owner == self; };
    const auto refusal = [&](const QString &directory, const struct stat &info, bool leaf) {
        if (!trusted(info.st_uid) || (leaf && info.st_uid != self)) {
            return tr("\"%1\" belongs to user %2.").arg(native(directory),
                LumoUpdater::userName(info.st_uid));
        }
        if ((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX))
            return tr("\"%1\" is writable by other users.").arg(native(directory));
        return QString();
    };

    // Resolved the way the system resolves it, so that the targets of links are
    // checked as well; "current" never holds a link and has been checked.
    QStringList pending = QDir::cleanPath(QFileInfo(path).absoluteFilePath())
                              .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = QDir::rootPath();
    struct stat info;
    if (::lstat("/", &info) != 0)
        return QString();
    QString refused = refusal(current, info, pending.isEmpty());
    int links = 0;
    while (refused.isEmpty() && !pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            current = QFileInfo(current).path();
            continue;
        }
        const QString next = current.endsWith(QLatin1Char('/')) ? current + part
                                                                : current + QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(next);
        // What does not exist yet is made by this run.
        if (::lstat(encoded.constData(), &info) != 0)
            return QString();
        // Links expand in front of the rest of the path, so the path's own last
        // part is the only one that comes with nothing pending.
        const bool leaf = pending.isEmpty();
        if (!S_ISLNK(info.st_mode)) {
            refused = refusal(next, info, leaf);
            current = next;
            continue;
        }
        if (leaf)
            return tr("\"%1\" is a symbolic link.").arg(native(next));
        if (!trusted(info.st_uid)) {
            return tr("The symbolic link \"%1\" belongs to user %2.").arg(native(next),
                LumoUpdater::userName(info.st_uid));
        }
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
        if (++links > 40 || length <= 0)
            return tr("\"%1\": %2").arg(native(path), systemErrorString(length <= 0 ? errno : ELOOP));
        const QString resolved = QFile::decodeName(target.left(int(length)));
        if (resolved.startsWith(QLatin1Char('/')))
            current = QDir::rootPath();
        pending = resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return refused;
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace Tessel
