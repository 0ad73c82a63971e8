#ifndef TESSEL_FILEUTILS_H
#define TESSEL_FILEUTILS_H

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace Tessel {

// The functions that return nothing raise Tessel::Error on failure; with the
// ignore-errors flag set they log the message as a warning instead and go on.
// Symbolic links inside a tree are removed, copied and moved as links; the
// directory a link points to is never entered.

void removeFiles(const QString &path, bool ignoreErrors);
void removeDirectory(const QString &path, bool ignoreErrors = false);
void removeDirectoryThreaded(const QString &path, bool ignoreErrors = false);
// Best effort: a file that cannot be removed stays, nothing is raised.
void removeSystemGeneratedFiles(const QString &path);

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir);
void moveDirectoryContents(const QString &sourceDir, const QString &targetDir);

void mkdir(const QString &path);
void mkpath(const QString &path);
// One directory made, or one empty directory removed, through the engine the toolkit
// picks for the name (the helper's while rights are held). Empty, or the reason it failed.
QString makeDirectory(const QString &path,
    std::optional<QFileDevice::Permissions> permissions = std::nullopt);
QString removeEmptyDirectory(const QString &path);
// Empty when the nearest existing directory above path takes new entries; else which one
// does not, and why.
QString notWritableReason(const QString &path);
// Raises nothing: false when the directory could not be made.
bool createDirectoryWithParents(const QString &path);

// A name that was free a moment ago; the probe file is removed again. Raises
// when no probe file can be created.
QString generateTemporaryFileName(const QString &templateName = QString());
// Creates a new private directory in the system temporary directory; raises on
// failure.
QDir generateTemporaryDirectory(const QString &templateName = QString());

// Size of a file; for a symbolic link the size of the link itself (0 when it
// cannot be read).
qint64 fileSize(const QFileInfo &info);

// Deletes the registered files and directories when it goes out of scope; a
// failure is logged, never raised.
class TempPathDeleter
{
    Q_DISABLE_COPY(TempPathDeleter)

public:
    explicit TempPathDeleter(const QString &path);
    explicit TempPathDeleter(const QStringList &paths = QStringList());
    ~TempPathDeleter();

    void add(const QString &path);
    void add(const QStringList &paths);

    QStringList paths() const;

    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    QSet<QString> m_paths;
};

} // namespace Tessel

#endif // TESSEL_FILEUTILS_H
