#ifndef EXPOSUREWATCH_H
#define EXPOSUREWATCH_H

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayList>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Watches a directory (and those made in it) while files are written there,
// and notes every file that another user could have opened for reading while
// it held the secret (or
// before it came to hold it: access is checked when a file is opened), such
// as the temporary file of an atomic write or the file after its rename and
// before a later mode change. The watch runs on a thread of its own because
// the writer must not wait for it: a quick writer may slip past it now and
// then, but what it reports was exposed.
class ExposureWatch
{
public:
    // Any of the forms the secret may take in the files.
    ExposureWatch(const QString &directory, const QByteArrayList &secret)
        : m_secret(secret)
    {
        m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0)
            addDirectory(directory, false);
        m_thread = std::thread([this] { watch(); });
    }

    ~ExposureWatch() { stop(); }

    bool isValid() const { return m_inotify >= 0; }

    // The names seen exposed; the watch ends with the first call.
    QStringList stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            m_thread.join();
        }
        if (m_inotify >= 0) {
            ::close(m_inotify);
            m_inotify = -1;
        }
        QStringList exposed;
        for (const auto &[name, fd] : std::as_const(m_readable)) {
            if (holdsSecret(fd) && !exposed.contains(name))
                exposed.append(name);
            ::close(fd);
        }
        m_readable.clear();
        return exposed;
    }

private:
    void watch()
    {
        if (m_inotify < 0)
            return;
        alignas(inotify_event) char buffer[64 * 1024];
        while (!m_stop || pending()) {
            pollfd descriptor { m_inotify, POLLIN, 0 };
            if (::poll(&descriptor, 1, 5) <= 0)
                continue;
            const ssize_t size = ::read(m_inotify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString directory = m_directories.value(event->wd);
                if (event->len > 0 && !directory.isEmpty()) {
                    const QString path = directory + QLatin1Char('/')
                        + QFile::decodeName(event->name);
                    if (event->mask & IN_ISDIR)
                        addDirectory(path, true);
                    else
                        check(path);
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    bool pending() const
    {
        pollfd descriptor { m_inotify, POLLIN, 0 };
        return ::poll(&descriptor, 1, 0) > 0;
    }

    // Directories made meanwhile are watched too; what they got before the
    // watch (made, that is, while the watch ran) is looked at once.
    void addDirectory(const QString &path, bool made)
    {
        const int wd = inotify_add_watch(m_inotify, QFile::encodeName(path).constData(),
            IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB);
        if (wd < 0 || m_directories.contains(wd))
            return;
        m_directories.insert(wd, path);
        if (!made)
            return;
        const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden | QDir::System);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir() && !entry.isSymLink())
                addDirectory(entry.filePath(), true);
            else
                check(entry.filePath());
        }
    }

    // Opened as another reader would open it, while its mode lets others read;
    // what it holds is read when the watch ends.
    void check(const QString &name)
    {
        const QByteArray path = QFile::encodeName(name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
            || !(info.st_mode & (S_IRGRP | S_IROTH))) {
            ::close(fd);
            return;
        }
        const std::pair<dev_t, ino_t> id { info.st_dev, info.st_ino };
        if (m_held.contains(id)) {
            ::close(fd);
            return;
        }
        m_held.append(id);
        m_readable.append({ name, fd });
    }

    bool holdsSecret(int fd) const
    {
        QByteArray content;
        char block[16 * 1024];
        ssize_t size = 0;
        off_t offset = 0;
        while ((size = ::pread(fd, block, sizeof block, offset)) > 0) {
            content.append(block, size);
            offset += size;
        }
        for (const QByteArray &form : m_secret) {
            if (content.contains(form))
                return true;
        }
        return false;
    }

    QHash<int, QString> m_directories;
    QByteArrayList m_secret;
    int m_inotify = -1;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    QList<std::pair<QString, int>> m_readable;
    QList<std::pair<dev_t, ino_t>> m_held;
};

#endif // EXPOSUREWATCH_H
