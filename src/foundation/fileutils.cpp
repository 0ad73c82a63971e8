#include "fileutils.h"

#include "errors.h"
#include "globals.h"
#include "pathutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QEventLoop>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessel {

namespace {

void reportOrRaise(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qCWarning(lcInstallerInstallLog).noquote() << message;
}

// lstat-based: true also for a dangling link.
bool isSymLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Entries of one directory level as copy and move see them: no hidden
// entries; links are listed whether their target exists or not.
QFileInfoList visibleEntries(const QString &dir)
{
    return QDir(dir).entryInfoList(QDir::Dirs | QDir::Files | QDir::System
        | QDir::NoDotAndDotDot);
}

// Recreates the link at `target` with the same (possibly relative) target
// text. Returns 0 or an error number.
int copySymLink(const QString &source, const QString &target)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(source).constData(), buffer.data(),
        size_t(buffer.size()));
    if (length < 0)
        return errno;
    if (length >= buffer.size())
        return ENAMETOOLONG;
    buffer.truncate(int(length));
    if (::symlink(buffer.constData(), QFile::encodeName(target).constData()) != 0)
        return errno;
    return 0;
}

// Renames a link as a link, never onto an existing entry. Returns 0 or an
// error number.
int moveSymLink(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EINVAL) { // the file system lacks RENAME_NOREPLACE
        if (entryExists(target))
            return EEXIST;
        if (::rename(from.constData(), to.constData()) == 0)
            return 0;
        error = errno;
    }
    if (error != EXDEV)
        return error;
    if ((error = copySymLink(source, target)) != 0)
        return error;
    if (::unlink(from.constData()) != 0) {
        error = errno;
        ::unlink(to.constData());
        return error;
    }
    return 0;
}

// Absolute, clean form with the links of the existing part resolved, so that
// a target reached through a link still compares equal to its source.
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    return QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
}

// Copying or moving a tree into itself would descend into what it creates.
bool isSameOrInside(const QString &sourceDir, const QString &targetDir)
{
    return isPathInside(resolvedPath(targetDir), resolvedPath(sourceDir), true);
}

void createTargetDirectory(const QString &targetDir)
{
    if (!createDirectoryWithParents(QFileInfo(targetDir).absoluteFilePath())) {
        throw Error(QCoreApplication::translate("Tessel", "Cannot create directory \"%1\".")
            .arg(native(targetDir)));
    }
}

void copyDirectoryContentsRecursive(const QString &sourceDir, const QString &targetDir)
{
    createTargetDirectory(targetDir);

    const QFileInfoList entries = visibleEntries(sourceDir);
    for (const QFileInfo &entry : entries) {
        const QString target = targetDir + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            const int error = copySymLink(entry.filePath(), target);
            if (error != 0) {
                throw Error(QCoreApplication::translate("Tessel",
                    "Cannot copy file from \"%1\" to \"%2\": %3").arg(native(entry.filePath()),
                    native(target), systemErrorString(error)));
            }
        } else if (entry.isDir()) {
            copyDirectoryContentsRecursive(entry.filePath(), target);
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            // QFile::copy looks through a dangling link at the target.
            const bool taken = isSymLink(target);
            if (taken || !file.copy(target)) {
                throw Error(QCoreApplication::translate("Tessel",
                    "Cannot copy file from \"%1\" to \"%2\": %3").arg(native(entry.filePath()),
                    native(target), taken ? systemErrorString(EEXIST) : file.errorString()));
            }
        }
    }
}

void moveDirectoryContentsRecursive(const QString &sourceDir, const QString &targetDir)
{
    createTargetDirectory(targetDir);

    const QString absoluteTarget = QFileInfo(targetDir).absoluteFilePath();
    const QFileInfoList entries = visibleEntries(sourceDir);
    for (const QFileInfo &entry : entries) {
        const QString target = targetDir + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            const int error = moveSymLink(entry.filePath(), target);
            if (error != 0) {
                throw Error(QCoreApplication::translate("Tessel",
                    "Cannot move file from \"%1\" to \"%2\": %3").arg(native(entry.filePath()),
                    native(target), systemErrorString(error)));
            }
        } else if (entry.isDir()) {
            if (entry.absoluteFilePath() == absoluteTarget)
                continue;
            moveDirectoryContentsRecursive(entry.filePath(), target);
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            const bool taken = isSymLink(target);
            if (taken || !file.rename(target)) {
                throw Error(QCoreApplication::translate("Tessel",
                    "Cannot move file from \"%1\" to \"%2\": %3").arg(native(entry.filePath()),
                    native(target), taken ? systemErrorString(EEXIST) : file.errorString()));
            }
        }
    }
}

QString randomSuffix()
{
    static const QString alphabet = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    QString suffix;
    suffix.reserve(5);
    for (int i = 0; i < 5; ++i)
        suffix.append(alphabet.at(int(QRandomGenerator::global()->generate() % 62u)));
    return suffix;
}

class RemoveDirectoryThread : public QThread
{
public:
    RemoveDirectoryThread(const QString &path, bool ignoreErrors)
        : m_path(path)
        , m_ignoreErrors(ignoreErrors)
    {
        setObjectName(QStringLiteral("RemoveDirectory"));
    }

    QString error() const { return m_error; }

protected:
    void run() override
    {
        try {
            removeDirectory(m_path, m_ignoreErrors);
        } catch (const Error &e) {
            m_error = e.message();
        }
    }

private:
    QString m_error;
    const QString m_path;
    const bool m_ignoreErrors;
};

} // namespace

void removeFiles(const QString &path, bool ignoreErrors)
{
    // System: dangling links are listed too, so they cannot keep their
    // directory from being removed. Special files are left alone below.
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden
        | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString entryPath = entry.filePath();
        const bool link = isSymLink(entryPath);
        if (!link && !entry.isFile())
            continue;

        QFile file(entryPath);
        if (file.remove())
            continue;
        const QString firstError = file.errorString();

        // Permissions of a link are never touched: they are the target's.
        if (!link) {
            const QByteArray encoded = QFile::encodeName(entryPath);
            struct stat st;
            if (::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode)
                && !(st.st_mode & S_IWUSR)
                && ::fchmodat(AT_FDCWD, encoded.constData(), (st.st_mode & 07777) | S_IWUSR,
                       AT_SYMLINK_NOFOLLOW) == 0
                && file.remove()) {
                continue;
            }
        }
        reportOrRaise(QCoreApplication::translate("Tessel", "Cannot remove file \"%1\": %2")
            .arg(native(entryPath), firstError), ignoreErrors);
    }
}

void removeDirectory(const QString &path, bool ignoreErrors)
{
    // An empty path would mean the working directory.
    if (path.isEmpty())
        return;

    // A link is removed as a link; what it points to is not part of the tree.
    if (isSymLink(path)) {
        QFile link(path);
        if (!link.remove()) {
            reportOrRaise(QCoreApplication::translate("Tessel", "Cannot remove file \"%1\": %2")
                .arg(native(path), link.errorString()), ignoreErrors);
        }
        return;
    }

    QStringList directories;
    QDirIterator it(path, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString directory = it.next();
        directories.prepend(directory);
        removeFiles(directory, ignoreErrors);
    }
    directories.append(path);
    removeFiles(path, ignoreErrors);

    for (const QString &directory : qAsConst(directories)) {
        errno = 0;
        if (!QFileInfo::exists(path))
            continue;
        if (::rmdir(QFile::encodeName(directory).constData()) != 0) {
            reportOrRaise(QCoreApplication::translate("Tessel",
                "Cannot remove directory \"%1\": %2").arg(native(directory), systemErrorString(errno)),
                ignoreErrors);
        }
    }
}

void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    RemoveDirectoryThread thread(path, ignoreErrors);
    QEventLoop loop;
    // Queued: a thread that ends before exec() still ends the loop.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit,
        Qt::QueuedConnection);
    thread.start(QThread::InheritPriority);
    loop.exec();
    thread.wait();

    if (!thread.error().isEmpty())
        throw Error(thread.error());
}

void removeSystemGeneratedFiles(const QString &path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path + QLatin1String("/.DS_Store"));
}

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    if (isSameOrInside(sourceDir, targetDir)) {
        throw Error(QCoreApplication::translate("Tessel",
            "Cannot copy directory \"%1\" into itself or its subdirectory \"%2\".")
            .arg(native(sourceDir), native(targetDir)));
    }
    copyDirectoryContentsRecursive(sourceDir, targetDir);
}

void moveDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    if (isSameOrInside(sourceDir, targetDir)) {
        throw Error(QCoreApplication::translate("Tessel",
            "Cannot move directory \"%1\" into itself or its subdirectory \"%2\".")
            .arg(native(sourceDir), native(targetDir)));
    }
    moveDirectoryContentsRecursive(sourceDir, targetDir);
}

void mkdir(const QString &path)
{
    errno = 0;
    const QByteArray encoded = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    if (::mkdir(encoded.constData(), 0777) != 0) {
        throw Error(QCoreApplication::translate("Tessel", "Cannot create directory \"%1\": %2")
            .arg(native(path), systemErrorString(errno)));
    }
}

// Creates the missing directories one by one, so that the error belongs to the step that failed.
static int makePath(const QString &absolute)
{
    const QFileInfo info(absolute);
    if (info.isDir() || info.isRoot())
        return 0;
    // A parent that exists but is no directory fails below, with the system's answer.
    const QString parent = info.absolutePath();
    if (parent != absolute && !QFileInfo::exists(parent)) {
        if (const int error = makePath(parent))
            return error;
    }
    if (::mkdir(QFile::encodeName(absolute).constData(), 0777) == 0)
        return 0;
    const int error = errno;
    return error == EEXIST && QFileInfo(absolute).isDir() ? 0 : error;
}

void mkpath(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (const int error = makePath(absolute)) {
        throw Error(QCoreApplication::translate("Tessel", "Cannot create directory \"%1\": %2")
            .arg(native(path), systemErrorString(error)));
    }
}

QString notWritableReason(const QString &path)
{
    QString directory = QFileInfo(path).absolutePath();
    while (!QFileInfo(directory).isDir() && !QFileInfo(directory).isRoot())
        directory = QFileInfo(directory).absolutePath();
    if (::access(QFile::encodeName(directory).constData(), W_OK | X_OK) == 0)
        return QString();
    const int error = errno;
    return QCoreApplication::translate("Tessel", "Directory \"%1\" is not writable: %2")
        .arg(native(directory), systemErrorString(error));
}

bool createDirectoryWithParents(const QString &path)
{
    if (path.isEmpty())
        return false;

    const QFileInfo info(path);
    if (info.exists() && info.isDir())
        return true;
    if (info.isRoot())
        return false;

    const auto createSingle = [&path]() {
        return QFileInfo(path).isDir() || QDir().mkdir(path);
    };
    if (createSingle())
        return true;
    if (!createDirectoryWithParents(info.absolutePath()))
        return false;
    if (createSingle())
        return true;
    return QFileInfo(path).isDir();
}

QString generateTemporaryFileName(const QString &templateName)
{
    if (templateName.isEmpty()) {
        QTemporaryFile file;
        if (!file.open()) {
            throw Error(QCoreApplication::translate("Tessel", "Cannot open temporary file: %1")
                .arg(file.errorString()));
        }
        return file.fileName();
    }

    // Exclusive create: a name counts as free only when this call made it.
    const QString suffix = randomSuffix();
    for (quint64 n = 1;; ++n) {
        const QString name = QString::fromLatin1("%1.tmp.%2.%3").arg(templateName, suffix)
            .arg(n);
        const QByteArray encoded = QFile::encodeName(name);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST)
                continue;
            throw Error(QCoreApplication::translate("Tessel",
                "Cannot open temporary file for template %1: %2").arg(templateName,
                systemErrorString(error)));
        }
        ::close(fd);
        ::unlink(encoded.constData());
        return name;
    }
}

QDir generateTemporaryDirectory(const QString &templateName)
{
    const QString pattern = QDir::tempPath() + QLatin1Char('/') + templateName + randomSuffix();
    for (quint64 n = 1;; ++n) {
        const QString path = pattern + QString::number(n);
        // Private to this user, as a temporary directory in a shared place
        // must be.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
            return QDir(path);
        const int error = errno;
        if (error == EEXIST)
            continue;
        throw Error(QCoreApplication::translate("Tessel", "Cannot create directory \"%1\": %2")
            .arg(native(path), systemErrorString(error)));
    }
}

qint64 fileSize(const QFileInfo &info)
{
    if (!info.isSymLink())
        return info.size();
    struct stat st;
    if (::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return 0;
    return qint64(st.st_size);
}

TempPathDeleter::TempPathDeleter(const QString &path)
{
    m_paths.insert(path);
}

TempPathDeleter::TempPathDeleter(const QStringList &paths)
{
    add(paths);
}

TempPathDeleter::~TempPathDeleter()
{
    releaseAndDeleteAll();
}

void TempPathDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempPathDeleter::add(const QStringList &paths)
{
    for (const QString &path : paths)
        m_paths.insert(path);
}

QStringList TempPathDeleter::paths() const
{
    return m_paths.values();
}

void TempPathDeleter::releaseAndDelete(const QString &path)
{
    if (!m_paths.remove(path))
        return;

    try {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink()) {
            removeDirectory(path, false);
        } else if (entryExists(path)) {
            QFile file(path);
            if (!file.remove()) {
                throw Error(QCoreApplication::translate("Tessel",
                    "Cannot remove file \"%1\": %2").arg(native(path), file.errorString()));
            }
        }
    } catch (const Error &e) {
        qCritical().noquote() << "void Tessel::TempPathDeleter::releaseAndDelete(const QString &)"
            << "Exception caught:" << QString(QLatin1Char('"') + e.message() + QLatin1Char('"'));
    } catch (...) {
        qCritical().noquote() << "void Tessel::TempPathDeleter::releaseAndDelete(const QString &)"
            << "Unknown exception caught.";
    }
}

void TempPathDeleter::releaseAndDeleteAll()
{
    const QSet<QString> paths = m_paths;
    for (const QString &path : paths)
        releaseAndDelete(path);
}

} // namespace Tessel
