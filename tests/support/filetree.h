#ifndef FILETREE_H
#define FILETREE_H

// A small file tree written as a list of entries: "dir/" a directory,
// "name=text" a file, "name->target" a symbolic link; "%T" in a link target
// stands for the tree's root. A description lists the tree in the same
// notation, sorted and joined by blanks.

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <functional>

#include <unistd.h>

namespace FileTree {

inline bool create(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = root + QLatin1Char('/') + entry.section(QLatin1Char('='), 0, 0)
            .section(QLatin1String("->"), 0, 0);
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                return false;
        } else if (entry.contains(QLatin1String("->"))) {
            const QString target = entry.section(QLatin1String("->"), 1).replace(QLatin1String("%T"), root);
            if (!QDir().mkpath(QFileInfo(path).path()) || !QFile::link(target, path))
                return false;
        } else {
            QFile file(path);
            const QByteArray text = entry.section(QLatin1Char('='), 1).toUtf8();
            if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)
                || file.write(text) != text.size()) {
                return false;
            }
        }
    }
    return true;
}

// Names: files without their contents ("name").
enum Detail { Contents, Names };

// The root in link targets shows as "%T", a file holding a NUL byte as "<n-bytes>".
// A rename maps an entry's absolute path and relative name to the name shown.
using Rename = std::function<QString(const QString &path, const QString &name)>;

inline QString describe(const QString &root, Detail detail = Contents, const Rename &rename = {})
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString name = path.mid(root.size() + 1);
        if (rename)
            name = rename(path, name);
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            entries.append(name + QLatin1String("->") + QFile::decodeName(QByteArray(target,
                int(qMax(ssize_t(0), length)))).replace(root, QLatin1String("%T")));
        } else if (info.isDir()) {
            entries.append(name + QLatin1Char('/'));
        } else if (detail == Names) {
            entries.append(name);
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray content = file.readAll();
            entries.append(name + QLatin1Char('=') + (content.contains('\0')
                ? QStringLiteral("<%1-bytes>").arg(content.size()) : QString::fromUtf8(content)));
        }
    }
    entries.sort();
    return entries.join(QLatin1Char(' '));
}

} // namespace FileTree

#endif // FILETREE_H
