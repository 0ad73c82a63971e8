#ifndef TST_RCCSUPPORT_H
#define TST_RCCSUPPORT_H

// Shared by the resource compiler tests: trees on disk, captured standard
// streams and what the toolkit's resource system reads from a compiled file.

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QResource>
#include <QtCore/QUuid>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace RccTest {

using Tree = QMap<QString, QByteArray>; // relative path -> content

inline bool writeTree(const QString &root, const Tree &tree)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

// Every file below root, as the tree notation above.
inline Tree readTree(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            tree.insert(QDir(root).relativeFilePath(path), file.readAll());
    }
    return tree;
}

struct Registered
{
    bool registered = false;
    Tree files;                // resource path below the map root -> content
    QMap<QString, bool> compressed;
};

// Registers a binary resource file under a fresh root and reads back every
// file the toolkit's resource system shows there.
inline Registered readRegistered(const QString &rccFile)
{
    Registered result;
    const QString mapRoot = QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    result.registered = QResource::registerResource(rccFile, mapRoot);
    if (!result.registered)
        return result;
    const QString base = QLatin1Char(':') + mapRoot;
    QDirIterator it(base, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(base.size() + 1);
        QFile file(path);
        result.files.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                     : QByteArray("<unreadable>"));
        result.compressed.insert(relative,
            QResource(path).compressionAlgorithm() != QResource::NoCompression);
    }
    QResource::unregisterResource(rccFile, mapRoot);
    return result;
}

// Sends one standard stream into a file while it lives.
class StreamCapture
{
public:
    StreamCapture(FILE *stream, const QString &path)
        : m_stream(stream)
        , m_path(path)
    {
        fflush(m_stream);
        m_saved = dup(fileno(m_stream));
        const int target = ::open(QFile::encodeName(path).constData(),
            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(target, fileno(m_stream));
        ::close(target);
    }
    ~StreamCapture() { restore(); }

    QByteArray take()
    {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        fflush(m_stream);
        dup2(m_saved, fileno(m_stream));
        ::close(m_saved);
        m_saved = -1;
    }

    FILE *m_stream;
    QString m_path;
    int m_saved = -1;
};

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace RccTest

#endif // TST_RCCSUPPORT_H
