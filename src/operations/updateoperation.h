#ifndef LUMOUPDATER_UPDATEOPERATION_H
#define LUMOUPDATER_UPDATEOPERATION_H

#include <QtCore/QCoreApplication>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtXml/QDomDocument>

namespace Tessel {
class PackageManagerCore;

// Stands for the installation directory at the start of a stored path.
extern const QString scRelocatable;

// The path with a leading installDir replaced by the relocation token. The
// directory must match whole path components: /opt/app2/x is not under /opt/app.
QString relocatePath(const QString &path, const QString &installDir, bool cleanPath = true);
// The inverse: a leading token (followed by a separator or nothing) becomes installDir.
QString rebasePath(const QString &path, const QString &installDir, bool cleanPath = true);
} // namespace Tessel

namespace LumoUpdater {

// A free name beside path for a backup, taken through the engine that serves the
// directory; empty when the directory does not allow creating it.
QString backupFileName(const QString &path);

class UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(UpdateOperation)
    Q_DISABLE_COPY(UpdateOperation)

public:
    enum Error {
        NoError = 0,
        InvalidArguments = 1,
        UserDefinedError = 128
    };

    enum OperationType {
        Backup = 0,
        Perform = 1,
        Undo = 2
    };

    enum OperationGroup {
        UnpackGroup = 0x1,
        InstallGroup = 0x2
    };
    Q_DECLARE_FLAGS(OperationGroups, OperationGroup)

    explicit UpdateOperation(Tessel::PackageManagerCore *core);
    virtual ~UpdateOperation();

    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;

    virtual QDomDocument toXml() const;
    virtual bool fromXml(const QString &xml);
    virtual bool fromXml(const QDomDocument &doc);
    // The directory that fromXml() reads stored paths relative to; by default
    // that of the running program's bundle, the maintenance tool that stored them.
    void setRelocationBase(const QString &directory) { m_relocationBase = directory; }
    QString relocationBase() const { return m_relocationBase; }
    // One value of a stored form as fromXml() would read it, without building an
    // operation; false, with fromXml()'s warning, when the form is not well-formed.
    static bool storedValue(const QString &xml, const QString &name, QVariant *value,
        bool *found);

    virtual quint64 sizeHint();

    // Asks the next undo to move what it would remove into directory (a place
    // below one the caller made on the target's volume), so that performing the
    // operation again puts that back rather than redoing it from sources that may
    // be gone. By default nothing is kept: performed again, an operation redoes itself.
    virtual void setAsideOnUndo(const QString &directory);
    // Moves back what an undo set aside into directory, as the directory holds it
    // (that undo may have been cut short by a kill), with error() set when something
    // stays there; false when the operation keeps nothing there, so that the caller
    // performs it again.
    virtual bool putBackFrom(const QString &directory);

    // The files and directories the stored form names as put down by the
    // operation, absolute, so that a later run tells them from the user's. By
    // default none: what an operation wrote is then taken for the user's.
    virtual QStringList createdPaths();
    // One entry the step touches, performed or undone, as far as its stored form
    // and the values it keeps tell. A run with rights judges every path; the
    // shared-entry index (EntryWriters) takes what is written whole and settings keys.
    struct TouchedEntry
    {
        enum Kind {
            Written, // made or replaced whole; another step may write it too
            Changed, // edited in place, or made where missing
            Folder, // a folder the step makes where missing and writes into
            Removed,
            MovedFrom,
            Started, // a program run by path, or the folder it runs in
            Setting // a key of the settings file at path; setting is its shared form
        };
        Kind kind;
        QString path;
        QString setting = QString();
    };
    // What the step touches; the one list of each operation. By default nothing.
    virtual QList<TouchedEntry> touchedEntries();
    // The entries the step wrote that another step may write too (see
    // EntryWriters), so that an undo leaves what a later step wrote: by default what
    // touchedEntries() names written whole and its settings keys.
    virtual QStringList writtenEntries();

    QString name() const;
    OperationGroup group() const;
    QString operationCommand() const;

    QStringList arguments() const;
    void setArguments(const QStringList &args);
    void clear();

    bool hasValue(const QString &name) const;
    QVariant value(const QString &name) const;
    void setValue(const QString &name, const QVariant &value);
    void clearValue(const QString &name);

    int error() const;
    QString errorString() const;
    void setError(int error, const QString &errorString = QString());
    void setErrorString(const QString &errorString);

    bool requiresUnreplacedVariables() const;
    void setRequiresUnreplacedVariables(bool isRequired);

    Tessel::PackageManagerCore *packageManager() const;

    QStringList filesForDelayedDeletion() const;
    bool deleteFileNowOrLater(const QString &file, QString *errorString = nullptr);

protected:
    void setName(const QString &name);
    void setGroup(OperationGroup group);

    QStringList parsePerformOperationArguments() const;
    QString argumentKeyValue(const QString &key, const QString &defaultValue = QString()) const;
    bool checkArgumentCount(int minArgCount, int maxArgCount, const QString &argDescription = QString());
    bool checkArgumentCount(int argCount);
    bool skipUndoOperation() const;
    bool variableReplacement(QString *variableValue) const;

    void registerForDelayedDeletion(const QStringList &files);

    // The stored form without the named values; for operations whose values
    // only make sense within the run that made them.
    QDomDocument toXml(const QStringList &valuesLeftOut) const;

private:
    QString m_name;
    QString m_relocationBase;
    OperationGroup m_group;
    QStringList m_arguments;
    QString m_errorString;
    int m_error;
    QMap<QString, QVariant> m_values;
    QStringList m_delayedDeletionFiles;
    Tessel::PackageManagerCore *m_core;
    bool m_requiresUnreplacedVariables;
};

} // namespace LumoUpdater

Q_DECLARE_OPERATORS_FOR_FLAGS(LumoUpdater::UpdateOperation::OperationGroups)
Q_DECLARE_METATYPE(LumoUpdater::UpdateOperation *)

namespace Tessel {
// The operation base as the installer library names it.
typedef LumoUpdater::UpdateOperation Operation;
} // namespace Tessel

Q_DECLARE_INTERFACE(Tessel::Operation, "Operation")

#endif // LUMOUPDATER_UPDATEOPERATION_H
