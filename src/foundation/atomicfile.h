#ifndef TESSEL_ATOMICFILE_H
#define TESSEL_ATOMICFILE_H

#include <QtCore/QFile>
#include <QtCore/QString>

namespace Tessel {

// Replaces a file whole or not at all, like QSaveFile, but through the file
// engine the toolkit picks for the name, so that it works through the
// privileged helper as well: the content goes to a new file beside the target
// (created exclusively, with the final permissions from its creation on),
// reaches the disk and is then renamed over the target. The device itself is
// the temporary file; targetFileName() is the file being replaced. A writer
// destroyed before commit() removes its temporary file and leaves the target.
class AtomicFile : public QFile
{
    Q_DISABLE_COPY(AtomicFile)

public:
    explicit AtomicFile(const QString &targetFileName);
    ~AtomicFile() override;

    QString targetFileName() const;
    // The one name openForWriting() tries instead of a random one, for a writer
    // that has recorded it before, so that a kill while writing leaves a known file.
    void setTemporaryFileName(const QString &name) { m_temporary = name; }

    // Opens a new temporary file write-only with exactly these permissions.
    bool openForWriting(QFileDevice::Permissions permissions);
    // Closes, syncs and renames over the target; on failure the temporary
    // file is removed and errorString() says why.
    bool commit();
    // Drops what was written; the target stays as it is.
    void cancelWriting();

private:
    bool fail(const QString &message);

    QString m_target;
    QString m_temporary;
    bool m_open = false;
};

// Renames from over to in one step, through the engine the toolkit picks for the
// name (the helper's while rights are held): whoever reads to sees the old file or
// the new one. False with the reason in *errorString on failure.
bool renameOverwrite(const QString &from, const QString &to, QString *errorString = nullptr);

// Removes the temporary files that writers of targetFileName killed before their
// commit left beside it: only regular files of the names openForWriting() picks,
// owned by this user or root. For a writer that holds the target's lock.
void removeLeftTemporaries(const QString &targetFileName);

// The whole content at once; false with the reason in *errorString on failure.
bool writeFileAtomically(const QString &fileName, const QByteArray &content,
    QFileDevice::Permissions permissions, QString *errorString = nullptr,
    const QString &temporaryName = QString());

} // namespace Tessel

#endif // TESSEL_ATOMICFILE_H
