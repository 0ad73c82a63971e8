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
#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <climits>
#include <memory>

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

// True also for a dangling link.
bool isSymLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

// Every file access goes through the engine the toolkit picks for the name, so
// that the privileged helper does it while remote mode is on. The helper runs
// in a directory of its own, so names are made absolute first.
std::unique_ptr<QAbstractFileEngine> engineFor(const QString &absolutePath)
{
    return std::unique_ptr<QAbstractFileEngine>(QAbstractFileEngine::create(absolutePath));
}

// The reason for a failed engine call: the plain file-system engine leaves it
// in errno for directories, the helper's engine brings it along.
QString failureReason(const QAbstractFileEngine &engine, int error)
{
    const QString text = engine.errorString();
    return text.isEmpty() ? systemErrorString(error) : text;
}

// The target text of a link as stored. The toolkit only gives it resolved, so
// it is read here; reading needs no more than the user's own rights.
QByteArray readLinkText(const QString &path, int *error)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(),
        size_t(buffer.size()));
    if (length < 0) {
        *error = errno;
        return QByteArray();
    }
    if (length >= buffer.size()) {
        *error = ENAMETOOLONG;
        return QByteArray();
    }
    *error = 0;
    buffer.truncate(int(length));
    return buffer;
}

// Entries of one directory level as copy and move see them: no hidden
// entries; links are listed whether their target exists or not.
QFileInfoList visibleEntries(const QString &dir)
{
    return QDir(dir).entryInfoList(QDir::Dirs | QDir::Files | QDir::System
        | QDir::NoDotAndDotDot);
}

// Recreates the link at `target` with the same (possibly relative) target
// text, never over an existing entry. Returns the reason or an empty string.
QString copySymLink(const QString &source, const QString &target)
{
    int error = 0;
    const QByteArray text = readLinkText(source, &error);
    if (error != 0)
        return systemErrorString(error);
    QFile link(QFile::decodeName(text));
    if (!link.link(QFileInfo(target).absoluteFilePath()))
        return link.errorString();
    return QString();
}

// A new file with the source's content and permissions; an entry in the way,
// a dangling link included, is never written through. Returns the reason or an
// empty string.
QString copyFile(const QString &source, const QString &target)
{
    if (entryExists(target)) {
        return isSymLink(target) ? systemErrorString(EEXIST)
                                 : QCoreApplication::translate("QFile", "Destination file exists");
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    const QFileDevice::Permissions permissions = in.permissions();
    QFile out(QFileInfo(target).absoluteFilePath());
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions))
        return out.errorString();
    QString error;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = in.read(buffer.data(), buffer.size());
        if (count < 0) {
            error = in.errorString();
            break;
        }
        if (count == 0)
            break;
        if (out.write(buffer.constData(), count) != count) {
            error = out.errorString();
            break;
        }
    }
    // The umask may have taken bits away at creation.
    if (error.isEmpty() && !out.setPermissions(permissions))
        error = out.errorString();
    out.close();
    if (error.isEmpty() && out.error() != QFileDevice::NoError)
        error = out.errorString();
    if (!error.isEmpty())
        out.remove();
    return error;
}

// Renames an entry as it is (a link stays a link), never onto an existing
// entry; across file systems it is copied and the original removed. Returns
// the reason or an empty string.
QString moveEntry(const QString &source, const QString &target, bool link)
{
    const QString absoluteTarget = QFileInfo(target).absoluteFilePath();
    const std::unique_ptr<QAbstractFileEngine> engine
        = engineFor(QFileInfo(source).absoluteFilePath());
    if (engine->rename(absoluteTarget))
        return QString();
    const QString reason = engine->errorString();
    if (entryExists(target)) {
        return link || isSymLink(target) ? reason
                                         : QCoreApplication::translate("QFile",
                                             "Destination file exists");
    }
    if (!(link ? copySymLink(source, target) : copyFile(source, target)).isEmpty())
        return reason;
    QFile original(source);
    if (!original.remove()) {
        QFile::remove(absoluteTarget);
        return original.errorString();
    }
    return QString();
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
        if (entry.isSymLink() || entry.isFile()) {
            const QString error = entry.isSymLink() ? copySymLink(entry.filePath(), target)
                                                    : copyFile(entry.filePath(), target);
            if (!error.isEmpty()) {
                throw Error(QCoreApplication::translate("Tessel",
                    "Cannot copy file from \"%1\" to \"%2\": %3").arg(native(entry.filePath()),
                    native(target), error));
            }
        } else if (entry.isDir()) {
            copyDirectoryContentsRecursive(entry.filePath(), target);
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
        if (entry.isSymLink() || entry.isFile()) {
            const QString error = moveEntry(entry.filePath(), target, entry.isSymLink());
            if (!error.isEmpty()) {
                throw Error(QCoreApplication::translate("Tessel",
                    "Cannot move file from \"%1\" to \"%2\": %3").arg(native(entry.filePath()),
                    native(target), error));
            }
        } else if (entry.isDir()) {
            if (entry.absoluteFilePath() == absoluteTarget)
                continue;
            moveDirectoryContentsRecursive(entry.filePath(), target);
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
            const QFileInfo current(entryPath);
            const QFileDevice::Permissions permissions = current.permissions();
            if (current.isFile() && !current.isSymLink() && !(permissions & QFileDevice::WriteOwner)
                && file.setPermissions(permissions | QFileDevice::WriteOwner) && file.remove()) {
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
        if (!QFileInfo::exists(path))
            continue;
        const QString error = removeEmptyDirectory(directory);
        if (!error.isEmpty()) {
            reportOrRaise(QCoreApplication::translate("Tessel",
                "Cannot remove directory \"%1\": %2").arg(native(directory), error), ignoreErrors);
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

QString makeDirectory(const QString &path, std::optional<QFileDevice::Permissions> permissions)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::unique_ptr<QAbstractFileEngine> engine = engineFor(absolute);
    errno = 0;
    if (engine->mkdir(absolute, false, permissions))
        return QString();
    return failureReason(*engine, errno);
}

QString removeEmptyDirectory(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::unique_ptr<QAbstractFileEngine> engine = engineFor(absolute);
    errno = 0;
    if (engine->rmdir(absolute, false))
        return QString();
    return failureReason(*engine, errno);
}

void mkdir(const QString &path)
{
    const QString error = makeDirectory(QFileInfo(path).absoluteFilePath());
    if (!error.isEmpty()) {
        throw Error(QCoreApplication::translate("Tessel", "Cannot create directory \"%1\": %2")
            .arg(native(path), error));
    }
}

// Creates the missing directories one by one, so that the error belongs to the step that failed.
static QString makePath(const QString &absolute)
{
    const QFileInfo info(absolute);
    if (info.isDir() || info.isRoot())
        return QString();
    // A parent that exists but is no directory fails below, with the system's answer.
    const QString parent = info.absolutePath();
    if (parent != absolute && !QFileInfo::exists(parent)) {
        const QString error = makePath(parent);
        if (!error.isEmpty())
            return error;
    }
    const QString error = makeDirectory(absolute);
    // Made by another in the meantime.
    return !error.isEmpty() && QFileInfo(absolute).isDir() ? QString() : error;
}

void mkpath(const QString &path)
{
    const QString error = makePath(QFileInfo(path).absoluteFilePath());
    if (!error.isEmpty()) {
        throw Error(QCoreApplication::translate("Tessel", "Cannot create directory \"%1\": %2")
            .arg(native(path), error));
    }
}

QString notWritableReason(const QString &path)
{
    QString directory = QFileInfo(path).absolutePath();
    while (!QFileInfo(directory).isDir() && !QFileInfo(directory).isRoot())
        directory = QFileInfo(directory).absolutePath();
    // The same test the system makes for this process (or, through the helper, for it).
    const QFileInfo info(directory);
    if (info.isWritable() && info.isExecutable())
        return QString();
    return QCoreApplication::translate("Tessel", "Directory \"%1\" is not writable: %2")
        .arg(native(directory), systemErrorString(EACCES));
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

    const QString absolute = info.absoluteFilePath();
    const auto createSingle = [&absolute]() {
        return QFileInfo(absolute).isDir() || makeDirectory(absolute).isEmpty();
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
        QFile probe(QFileInfo(name).absoluteFilePath());
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (entryExists(name))
                continue;
            throw Error(QCoreApplication::translate("Tessel",
                "Cannot open temporary file for template %1: %2").arg(templateName,
                probe.errorString()));
        }
        probe.close();
        probe.remove();
        return name;
    }
}

QDir generateTemporaryDirectory(const QString &templateName)
{
    const QString pattern = QDir::tempPath() + QLatin1Char('/') + templateName + randomSuffix();
    for (quint64 n = 1;; ++n) {
        const QString path = pattern + QString::number(n);
        // Private to this user, as a temporary directory in a shared place
        // must be: made by this process itself even while the helper does
        // the file access, as scratch space is the user's own.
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
    int error = 0;
    return readLinkText(info.absoluteFilePath(), &error).size();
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
