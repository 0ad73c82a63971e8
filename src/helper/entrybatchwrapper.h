#ifndef TESSEL_ENTRYBATCHWRAPPER_H
#define TESSEL_ENTRYBATCHWRAPPER_H

#include "entrybatch.h"
#include "remoteobject.h"

namespace Tessel {

// The calls of EntryBatch, made by the privileged helper while remote mode is on
// (one request for a whole list) and by this process otherwise. Once bound to the
// helper it stays bound: a lost helper fails every entry with the reason and never
// turns into access as the user. Relative paths are taken against this process's
// working directory.
class EntryBatchWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(EntryBatchWrapper)

public:
    explicit EntryBatchWrapper(QObject *parent = nullptr);
    ~EntryBatchWrapper() override;

    // Empty, with errorString(), when the entries cannot be looked at.
    QList<EntryBatch::State> look(const QString &root, const QStringList &paths);
    QList<EntryBatch::Outcome> move(const QString &sourceRoot, const QString &destinationRoot,
        const QList<QPair<QString, QString>> &moves, EntryBatch::MoveMode mode);
    QList<EntryBatch::Outcome> remove(const QString &root, const QStringList &paths);
    EntryBatch::Listing below(const QString &root, const QString &directory);
    // directory and everything below it, deepest first, in two calls; the reasons of
    // what stays, empty when all is gone (or nothing was there).
    QStringList removeTree(const QString &root, const QString &directory);
    QString errorString() const { return m_error; }

private:
    // True through the helper; throws when it cannot be reached.
    bool remote(const char *command);

    bool m_bound = false;
    QString m_error;
};

} // namespace Tessel

#endif // TESSEL_ENTRYBATCHWRAPPER_H
