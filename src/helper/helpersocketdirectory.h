#ifndef TESSEL_HELPERSOCKETDIRECTORY_H
#define TESSEL_HELPERSOCKETDIRECTORY_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace Tessel {

// The directory a production helper's socket lies in, opened once and checked:
// a real directory that only its owner may enter. Its owner is the user the
// helper serves, whoever started the helper. Whatever the helper makes, reads or
// removes there goes through the open directory, so a link swapped into the path
// later leads nowhere else.
class HelperSocketDirectory
{
    Q_DISABLE_COPY(HelperSocketDirectory)

public:
    explicit HelperSocketDirectory(const QString &socketPath);
    ~HelperSocketDirectory();

    bool isValid() const;
    QString errorString() const;
    QString socketPath() const;
    // The user the helper serves.
    uint ownerId() const;

    // Reads the key from a file the owner left beside the socket for one start,
    // and removes that file.
    bool readKeyFile(const QString &path, QString *key);

    // A socket made fresh in the directory, bound and listening; -1 on failure.
    // An entry that is already there is never replaced.
    qintptr listen();
    // Removes the socket that listen() made, when it is still there, and nothing
    // else; after this the descriptor handed out by listen() names no path.
    void removeSocket();

private:
    QString m_socketPath;
    QString m_directoryPath;
    QString m_socketName;
    QString m_error;
    int m_directory = -1;
    uint m_owner = uint(-1);
    bool m_socketMade = false;
    quint64 m_socketDevice = 0;
    quint64 m_socketInode = 0;
};

} // namespace Tessel

#endif // TESSEL_HELPERSOCKETDIRECTORY_H
