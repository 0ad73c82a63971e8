#ifndef TESSEL_REMOTEFILEENGINE_H
#define TESSEL_REMOTEFILEENGINE_H

#include "remoteobject.h"

#include <QtCore/private/qabstractfileengine_p.h>
#include <QtCore/private/qfsfileengine_p.h>

namespace Tessel {

// A file engine that does its work in the privileged helper while remote mode
// is on, and on a local engine otherwise. Once bound to the helper it stays
// bound: a lost helper makes every call fail with the reason, it never falls
// back to the user's own file access. Failures never leave as exceptions: they
// come back as failed results with the text in the engine's error string.
class RemoteFileEngine : public RemoteObject, public QAbstractFileEngine
{
    Q_DISABLE_COPY(RemoteFileEngine)

public:
    RemoteFileEngine();
    ~RemoteFileEngine() override;

    bool open(QIODevice::OpenMode mode,
        std::optional<QFile::Permissions> permissions = std::nullopt) override;
    bool close() override;
    bool flush() override;
    bool syncToDisk() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories,
        std::optional<QFile::Permissions> permissions = std::nullopt) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint perms) override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    QDateTime fileTime(FileTime time) const override;
    void setFileName(const QString &fileName) override;
    int handle() const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &nameFilters) override;
    Iterator *endEntryList() override;
    QStringList entryList(QDir::Filters filters, const QStringList &nameFilters) const override;
    qint64 read(char *data, qint64 maxlen) override;
    qint64 readLine(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
        ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

private:
    enum class Route { Local, Remote, Lost };
    Route route(const char *command) const;

    template<typename T, typename Local, typename... Args>
    T forward(T failed, const char *command, Local local, const Args &...args) const;
    template<typename Local, typename... Args>
    bool forwardResult(const char *command, Local local, const Args &...args) const;
    template<typename T, typename... Args>
    T call(T failed, const char *command, const Args &...args) const;
    // True, with the error set, when newName lies in a folder of the user's own.
    bool refusedDestination(const QString &newName) const;
    // A failed result of the helper brings its reason along.
    bool remoteResult(bool result) const;
    bool localResult(bool result) const;
    qint64 localResult(qint64 result) const;
    QString remoteName() const;
    void fail(const QString &message) const;
    qint64 readRemote(const char *command, bool line, char *data, qint64 maxlen);

    mutable QFSFileEngine m_localEngine;
    QString m_fileName;
    mutable bool m_bound = false;
    mutable bool m_lost = false;
};

} // namespace Tessel

#endif // TESSEL_REMOTEFILEENGINE_H
