#ifndef TESSEL_CLIENTSOCKETDIRECTORY_H
#define TESSEL_CLIENTSOCKETDIRECTORY_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include <memory>

QT_BEGIN_NAMESPACE
class QTemporaryDir;
QT_END_NAMESPACE

namespace Tessel {

// The fresh directory only the user may enter, made by a client when it starts a
// helper, for the helper's socket and a key file. The run holds a lock file in it
// for as long as it lives, so that a later start of the same user tells the
// directories of runs that are gone from those of running ones, and removes them.
class ClientSocketDirectory
{
    Q_DISABLE_COPY(ClientSocketDirectory)

public:
    // Removes what runs that are gone left in base, then makes the directory there.
    explicit ClientSocketDirectory(const QString &base);
    ~ClientSocketDirectory();

    bool isValid() const;
    QString errorString() const;
    QString filePath(const QString &name) const;

    // Removes the directories of base that ended runs of this user left behind;
    // those of running ones, of other users and anything else stay.
    static void removeStale(const QString &base);

private:
    std::unique_ptr<QTemporaryDir> m_directory;
    QString m_error;
    int m_lock = -1;
};

} // namespace Tessel

#endif // TESSEL_CLIENTSOCKETDIRECTORY_H
