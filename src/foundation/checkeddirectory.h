#ifndef TESSEL_CHECKEDDIRECTORY_H
#define TESSEL_CHECKEDDIRECTORY_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

namespace Tessel {

// A directory a run with administrator rights works in, opened once and held open.
// Its path is walked below descriptors as the system follows it: every folder and
// link on the way must be one that only root and the given user can change, each
// folder is opened from its checked parent without following a link, and a missing
// one is made there (mkdirat) and looked at again. A folder another user swaps in on
// the way is thus refused instead of written through. Later steps can ask whether
// the path still leads to the folder that was checked.
class CheckedDirectory
{
    Q_DISABLE_COPY(CheckedDirectory)

public:
    enum class Making { OpenExisting, MakeMissing };
    enum class Failure { None, Changeable, Unchecked, NotMade, Replaced };

    CheckedDirectory() = default;
    ~CheckedDirectory();

    // Takes an absolute path without "." or ".." components.
    bool open(const QString &path, uint uid, Making making);
    bool isOpen() const { return m_descriptor >= 0; }
    QString path() const { return m_path; }
    int descriptor() const { return m_descriptor; }
    // The folders open() made, outermost first.
    QStringList made() const { return m_made; }
    // Whether the path, as the system follows it, leads to the folder held open.
    bool stillAtPath() const;
    // Whether nothing the open folder already holds could be changed by a user other
    // than root and the given one (walked as entryOthersCanChangeWithin walks);
    // otherwise the folder is let go and failure() says which entry it was.
    bool judgeContents();

    // Why open() failed: the entry concerned, its owner for Changeable, the
    // system's error number for Unchecked and NotMade.
    Failure failure() const { return m_failure; }
    QString entry() const { return m_entry; }
    QString owner() const { return m_owner; }
    int error() const { return m_error; }

private:
    bool fail(Failure failure, const QString &entry, int error = 0, uint owner = 0);
    void close();

    QString m_path;
    uint m_uid = 0;
    QStringList m_made;
    int m_descriptor = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    Failure m_failure = Failure::None;
    QString m_entry;
    QString m_owner;
    int m_error = 0;
};

} // namespace Tessel

#endif // TESSEL_CHECKEDDIRECTORY_H
