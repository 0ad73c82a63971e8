#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <climits>
#include <vector>

#include <pwd.h>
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

namespace {

QString ownerName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry;
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QStringList segments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString entryOthersCanChange(const QString &path, uint uid, QString *owner)
{
    const auto changeable = [uid](const struct stat &status) {
        if (status.st_uid != 0 && status.st_uid != uid)
            return true;
        return S_ISDIR(status.st_mode) && (status.st_mode & S_IWOTH)
            && !(status.st_mode & S_ISVTX);
    };
    const auto refuse = [owner](const QString &entry, const struct stat &status) {
        if (owner)
            *owner = ownerName(status.st_uid);
        return entry;
    };

    struct stat status;
    if (::lstat("/", &status) == 0 && changeable(status))
        return refuse(QStringLiteral("/"), status);

    // current never holds a link, so ".." may be taken off it by name.
    QString current;
    QStringList pending = segments(QDir(path).absolutePath());
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            current = current.section(QLatin1Char('/'), 0, -2);
            continue;
        }
        const QString entry = current + QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(entry);
        if (::lstat(encoded.constData(), &status) != 0)
            break;
        if (changeable(status))
            return refuse(entry, status);
        if (S_ISLNK(status.st_mode)) {
            // As many as the system follows itself.
            if (++links > 40)
                break;
            char target[PATH_MAX];
            const ssize_t length = ::readlink(encoded.constData(), target, sizeof target);
            if (length <= 0 || size_t(length) >= sizeof target)
                break;
            const QString resolved = QFile::decodeName(QByteArray(target, length));
            if (resolved.startsWith(QLatin1Char('/')))
                current.clear();
            pending = segments(resolved) + pending;
            continue;
        }
        if (!S_ISDIR(status.st_mode))
            break;
        current = entry;
    }
    return QString();
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace Tessel
