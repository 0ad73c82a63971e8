#ifndef TESSEL_CHECKEDDIRECTORYWRAPPER_H
#define TESSEL_CHECKEDDIRECTORYWRAPPER_H

#include "checkeddirectory.h"
#include "remoteobject.h"

#include <QtCore/QIODevice>
#include <QtCore/QStringList>

namespace Tessel {

// A CheckedDirectory that the privileged helper makes or opens and holds for this
// process: below folders of root and of this process's user only, one folder at a
// time, never through a link. The helper keeps it while the connection lasts; a
// connection that is gone holds nothing, and every later question then fails.
class CheckedDirectoryWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CheckedDirectoryWrapper)

public:
    explicit CheckedDirectoryWrapper(QObject *parent = nullptr);
    ~CheckedDirectoryWrapper() override;

    // Throws when the helper cannot be reached; contents asks for judgeContents() too.
    bool open(const QString &path, CheckedDirectory::Making making, bool contents);
    QString path() const { return m_path; }
    QStringList made() const { return m_made; }
    bool stillAtPath() const;
    // Writes the file of that name (a plain segment) into the folder held open.
    bool write(const QString &name, QIODevice::OpenMode openMode, const QByteArray &data);

    CheckedDirectory::Failure failure() const { return m_failure; }
    QString entry() const { return m_entry; }
    QString owner() const { return m_owner; }
    int error() const { return m_error; }

private:
    QString m_path;
    QStringList m_made;
    bool m_open = false;
    CheckedDirectory::Failure m_failure = CheckedDirectory::Failure::None;
    QString m_entry;
    QString m_owner;
    int m_error = 0;
};

} // namespace Tessel

#endif // TESSEL_CHECKEDDIRECTORYWRAPPER_H
