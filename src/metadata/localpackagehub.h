#ifndef LUMOUPDATER_LOCALPACKAGEHUB_H
#define LUMOUPDATER_LOCALPACKAGEHUB_H

#include <QtCore/QDataStream>
#include <QtCore/QDate>
#include <QtCore/QMap>
#include <QtCore/QScopedPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <utility>

namespace LumoUpdater {

struct LocalPackage
{
    QString name;
    QString title;
    QString description;
    int sortingPriority = 0;
    std::pair<QString, bool> treeName = { QString(), false };
    QString version;
    QString inheritVersionFrom;
    QStringList dependencies;
    QStringList autoDependencies;
    QDate lastUpdateDate;
    QDate installDate;
    bool forcedInstallation = false;
    bool virtualComponent = false;
    quint64 uncompressedSize = 0;
    bool checkable = false;
    bool expandedByDefault = false;
    QString contentSha1;
};

bool operator==(const LocalPackage &lhs, const LocalPackage &rhs);
inline bool operator!=(const LocalPackage &lhs, const LocalPackage &rhs) { return !(lhs == rhs); }
// The form of a record in the journals (versioned streams).
QDataStream &operator<<(QDataStream &out, const LocalPackage &p);
QDataStream &operator>>(QDataStream &in, LocalPackage &p);

// The record of installed packages kept in one target directory's
// components.xml.
class LocalPackageHub
{
    Q_DISABLE_COPY(LocalPackageHub)

public:
    enum Error {
        NoError = 0,
        NotYetReadError = 1,
        CouldNotReadPackageFileError = 2,
        InvalidXmlError = 3,
        InvalidContentError = 4
    };

    LocalPackageHub();
    ~LocalPackageHub();

    bool isValid() const;
    QStringList packageNames() const;

    Error error() const;
    QString errorString() const;

    QString fileName() const;
    void setFileName(const QString &fileName);

    QString applicationName() const;
    void setApplicationName(const QString &name);

    QString applicationVersion() const;
    void setApplicationVersion(const QString &version);

    QList<LocalPackage> packageInfos() const;
    LocalPackage packageInfo(const QString &pkgName) const;
    QMap<QString, LocalPackage> localPackages() const;

    void addPackage(const QString &name, const QString &version, const QString &title,
        const std::pair<QString, bool> &treeName, const QString &description,
        int sortingPriority, const QStringList &dependencies,
        const QStringList &autoDependencies, bool forcedInstallation, bool virtualComponent,
        quint64 uncompressedSize, const QString &inheritVersionFrom, bool checkable,
        bool expandedByDefault, const QString &contentSha1);
    // As it is, dates included, in place of any package of its name.
    void addPackage(const LocalPackage &package);
    bool removePackage(const QString &pkgName);
    void clearPackageInfos();

    // A package that a run lists before it stores the operations naming it
    // holds only once stored operations name it: a run killed in between
    // leaves it pending without them. Pending ends with the next whole write.
    void setPending(const QString &pkgName);
    bool isPending(const QString &pkgName) const;
    // The package's install is complete: the next writeChanges() records it
    // so, which ends the mark on disk.
    void endPending(const QString &pkgName);
    QStringList pendingPackageNames() const;
    // Leaves every pending package out of the listing: its run ended before
    // its install completed. One that no name in storedOperationComponents
    // covers is gone with the next whole write. One that stored operations
    // name is set aside as cut: it stays pending on disk, also through whole
    // writes, so that whatever ends the next run, its operations are never
    // taken for a damaged installation, until it is added again or
    // forgetCutExcept() finds its operations gone.
    void setAsidePending(const QSet<QString> &storedOperationComponents);
    QStringList cutPackageNames() const;
    // Lists these packages instead of what the file says, without changing the
    // file: what a run will put back before it changes anything.
    void showInstead(const QList<LocalPackage> &packages);
    void forgetCutExcept(const QSet<QString> &storedOperationComponents);

    // True when the file is up to date on disk. Writes atomically and
    // refuses to replace a file whose last read failed; the journal beside
    // the file goes with it.
    bool writeToDisk();
    // The checkpoint of a run: appends what changed since the last write to
    // the journal beside the file (on the disk when this returns), so that a
    // kill leaves a record that says what is installed. A read folds the
    // journal in; writeToDisk() makes it part of the file. False when the
    // change could not be stored.
    bool writeChanges();
    // Appends only the changed pending packages, ahead of the operations that
    // are stored next; the other changes wait for writeChanges().
    bool writePendingChanges();

    int packageInfoCount() const;

    void refresh();

private:
    struct PackagesInfoData;
    QScopedPointer<PackagesInfoData> d;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_LOCALPACKAGEHUB_H
