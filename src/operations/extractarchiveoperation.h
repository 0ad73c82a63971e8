#ifndef TESSEL_EXTRACTARCHIVEOPERATION_H
#define TESSEL_EXTRACTARCHIVEOPERATION_H

#include "updateoperation.h"

#include <QtCore/QFile>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QSet>

#include <functional>
#include <optional>

namespace Tessel {

class AbstractArchive;

// Extracts one archive into a directory, records every path the extraction
// wrote in a data file under the installation's "installerResources", and
// removes those paths again on undo. The data file is named from the backup on,
// and while perform extracts a journal beside it names each path as it is
// written, so that an extraction cut short by a kill is undone as well.
class ExtractArchiveOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Tessel::Operation)
    friend class WorkerThread;

public:
    explicit ExtractArchiveOperation(PackageManagerCore *core = nullptr);
    ~ExtractArchiveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    QList<TouchedEntry> touchedEntries() override;
    quint64 sizeHint() override;
    // The files and the data file go into the directory, keeping their places
    // relative to the target; performed again, the operation moves them back.
    void setAsideOnUndo(const QString &directory) override;
    bool putBackFrom(const QString &directory) override;
    // What the list of extracted files names, and the list itself.
    QStringList createdPaths() override;
    QStringList writtenEntries() override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
    void progressChanged(double progress);

private:
    bool prepareForFile(const QString &filePath);
    // Moves aside what is in the way of the archive's entries, in one call for the list;
    // false, with the error set, when it cannot be listed or looked at.
    bool prepareForEntries(AbstractArchive *archive, const QString &targetDir, bool *linksNeedAdmin);
    static QString generateBackupName(const QString &fn);
    void addParentFolders(const QString &directory, QStringList *list) const;
    bool readDataFileContents(QString &directory, QStringList *list);
    void startUndoProcess(const QStringList &files);
    void deleteDataFile(const QString &fileName);

    QString installationDirectory() const;
    // The data file's name, taken before perform so that the operation can be
    // stored naming it before anything is written.
    QString claimDataFileName() const;
    void takeDataFileName();
    QString openDataFile(QFile *file) const;
    // Clears the list when it holds the maintenance tool's own files: they are never undone.
    void dropListOfToolFiles(QStringList *files) const;
    bool isInsideTarget(const QString &path) const;
    bool isRemovable(const QString &path) const;
    QStringList restoreBackups(bool replaceExtracted);
    // Removes what the extraction replaced: the step stays.
    void removeReplaced();
    // A file of another installed package's later step that this package's earlier
    // step left to it stays in place: the extracted one waits in the step's own
    // folder beside its list until that step goes, and comes up then.
    QString underRoot() const;
    QString underPath(const QString &path) const;
    bool goUnder(const QString &path, const QString &movedAside);
    void comeUp(const QString &path);
    void removeUnder();
    // Removes (or sets aside) the listed paths, each list in one call; what cannot be
    // removed is kept in m_undoFailures.
    void removeExtracted(const QStringList &files,
        const std::function<void(const QString &file, double progress)> &progress);
    // Moves extracted files into the set-aside directory in one call; one that cannot
    // go there is removed as before.
    void setAside(const QStringList &files);
    QString setAsideRoot() const;
    void setAsideDataFile(const QString &fileName);
    // Moves back what the last undo set aside; false, with the error set, when
    // something stays aside.
    bool putBack();

private:
    QString m_dataFileName;
    QList<QPair<QString, QString>> m_backupFiles;
    // What the extraction replaced, kept aside while the step lives so that its
    // rollback puts it back.
    QList<QPair<QString, QString>> m_replacedFiles;
    quint64 m_totalEntries;
    // Originals put back after a failed extraction; a retry moves them aside again.
    QStringList m_restoredPaths;
    // The target as an absolute path while perform extracts (on a thread whose
    // working directory is not the process's).
    QString m_absoluteTarget;
    // Through the privileged helper an entry is reported once it is written: what was
    // in its place (cleaned absolute paths, parents included) is known from a listing
    // made before the extraction. Unset when entries are reported before they are written.
    std::optional<QSet<QString>> m_existingBefore;
    // Through the helper: the entries and the directories on their way that the
    // extraction may create (cleaned absolute paths), from the same listing.
    QStringList m_mayCreate;
    // Where the next undo moves what it would remove; empty: it removes.
    QString m_setAsideDirectory;
    // What the last undo could not remove, with the reason.
    QStringList m_undoFailures;
    // What the last undo set aside: files and the list of files (with its journal)
    // as (place, where they are now), and the directories it removed with their
    // permissions.
    struct SetAside
    {
        QList<QPair<QString, QString>> files;
        QList<QPair<QString, QString>> lists;
        QList<QPair<QString, QFileDevice::Permissions>> directories;
        // The run's set-aside directory that holds them.
        QString root;
        bool pending = false;
    } m_setAside;

    class Callback;
    class Worker;
    class Receiver;
};

} // namespace Tessel

#endif // TESSEL_EXTRACTARCHIVEOPERATION_H
