/*
 * Runs batches of looks, moves, removals and listings on file system entries, in the helper when
 * it is in use and otherwise in this process through EntryBatch. Each operation makes its paths
 * absolute, lets remote() pick the side, and turns a thrown Error into a result the caller can
 * read. A reply from the helper to a look, move or removal is matched to the request by position,
 * so its size is checked first. removeTree() is built from the other operations.
 */
#include "entrybatchwrapper.h"

#include "errors.h"
#include "pathutils.h"

#include <QtCore/QDir>

namespace Tessel {

namespace {

// Absolute without asking a file engine: each one asked would be a helper connection.
QString absolute(const QString &path)
{
    // An empty path stays empty instead of turning into the current directory. With /work as
    // current directory, a/../b becomes /work/a/../b: nothing is normalized.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    return QDir::currentPath() + QLatin1Char('/') + path;
}

// Keeps order and count, on which the matching of results to paths depends.
QStringList absolute(const QStringList &paths)
{
    QStringList result;
    result.reserve(paths.size());
    for (const QString &path : paths)
        result.append(absolute(path));
    return result;
}

// Repeats one error for every entry, so a batch of three that fails as a whole still gives three
// outcomes to index.
QList<EntryBatch::Outcome> failed(qsizetype count, const QString &error)
{
    return QList<EntryBatch::Outcome>(count, EntryBatch::Outcome { QString(), error });
}

} // namespace

EntryBatchWrapper::EntryBatchWrapper(QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::EntryBatch), parent)
{}

EntryBatchWrapper::~EntryBatchWrapper() = default;

// Decides where a command runs: true for the helper, false for this process. Once bound to the
// helper, the object never falls back to local work; a lost connection throws instead, so a
// sequence begun there is not continued with this process's rights.
bool EntryBatchWrapper::remote(const char *command)
{
    if (m_bound) {
        if (socketConnected())
            return true;
        throw Error(unreachableError(QString::fromLatin1(command)));
    }
    // While this is false, the next command asks again, so an object used locally at first can
    // still move to the helper.
    m_bound = useServer(command);
    return m_bound;
}

QList<EntryBatch::State> EntryBatchWrapper::look(const QString &root, const QStringList &paths)
{
    // Cleared first, so that an empty result with no error means that nothing was asked.
    m_error.clear();
    if (paths.isEmpty())
        return {};
    try {
        if (!remote(Protocol::EntryBatchLook))
            return EntryBatch::look(absolute(root), absolute(paths));
        const auto states = callRemoteMethod<QList<EntryBatch::State>>(
            QString::fromLatin1(Protocol::EntryBatchLook), absolute(root), absolute(paths));
        if (states.size() == paths.size())
            return states;
        // With the wrong count no state can be assigned to its path, so the whole answer is
        // dropped.
        m_error = tr("The privileged helper answered %1 looks with %2 results.")
            .arg(paths.size()).arg(states.size());
    } catch (const Error &error) {
        m_error = error.message();
    }
    return {};
}

QList<EntryBatch::Outcome> EntryBatchWrapper::move(const QString &sourceRoot,
    const QString &destinationRoot, const QList<QPair<QString, QString>> &moves,
    EntryBatch::MoveMode mode)
{
    if (moves.isEmpty())
        return {};
    // Made absolute before the side is chosen, so both sides work on the same pairs.
    QList<QPair<QString, QString>> absoluteMoves;
    absoluteMoves.reserve(moves.size());
    for (const auto &[from, to] : moves)
        absoluteMoves.append({ absolute(from), absolute(to) });
    try {
        if (!remote(Protocol::EntryBatchMove)) {
            return EntryBatch::move(absolute(sourceRoot), absolute(destinationRoot), absoluteMoves,
                mode);
        }
        const auto outcomes = callRemoteMethod<QList<EntryBatch::Outcome>>(
            QString::fromLatin1(Protocol::EntryBatchMove), absolute(sourceRoot),
            absolute(destinationRoot), absoluteMoves, qint32(mode));
        if (outcomes.size() == moves.size())
            return outcomes;
        // The helper may have moved some entries by now; the outcomes say only that its answer
        // could not be matched.
        return failed(moves.size(), tr("The privileged helper answered %1 moves with %2 results.")
            .arg(moves.size()).arg(outcomes.size()));
    } catch (const Error &error) {
        return failed(moves.size(), error.message());
    }
}

QList<EntryBatch::Outcome> EntryBatchWrapper::remove(const QString &root, const QStringList &paths)
{
    if (paths.isEmpty())
        return {};
    try {
        if (!remote(Protocol::EntryBatchRemove))
            return EntryBatch::remove(absolute(root), absolute(paths));
        const auto outcomes = callRemoteMethod<QList<EntryBatch::Outcome>>(
            QString::fromLatin1(Protocol::EntryBatchRemove), absolute(root), absolute(paths));
        if (outcomes.size() == paths.size())
            return outcomes;
        return failed(paths.size(), tr("The privileged helper answered %1 removals with %2 results.")
            .arg(paths.size()).arg(outcomes.size()));
    } catch (const Error &error) {
        return failed(paths.size(), error.message());
    }
}

EntryBatch::Listing EntryBatchWrapper::below(const QString &root, const QString &directory)
{
    try {
        if (!remote(Protocol::EntryBatchBelow))
            return EntryBatch::below(absolute(root), absolute(directory));
        return callRemoteMethod<EntryBatch::Listing>(QString::fromLatin1(Protocol::EntryBatchBelow),
            absolute(root), absolute(directory));
    } catch (const Error &error) {
        // The second part of a listing is its error text; empty means that the tree was read
        // whole.
        return { {}, error.message() };
    }
}

// Returns one message for each failure and an empty list on success. A directory that does not
// exist counts as success, and an entry of another kind is removed by itself.
QStringList EntryBatchWrapper::removeTree(const QString &root, const QString &directory)
{
    const QList<EntryBatch::State> state = look(root, { directory });
    // One path was asked about, so an empty answer can only mean that the look failed.
    if (state.isEmpty())
        return { errorString() };
    if (state.first().kind == EntryBatch::Missing)
        return {};
    QStringList paths;
    if (state.first().kind == EntryBatch::Directory) {
        const EntryBatch::Listing listing = below(root, directory);
        // A tree not read whole is not removed in part.
        if (!listing.second.isEmpty())
            return { listing.second };
        paths.reserve(listing.first.size() + 1);
        // Taken from the back, because a directory must be empty before it can go: a listing of d,
        // d/f is removed as d/f, d.
        for (auto it = listing.first.crbegin(); it != listing.first.crend(); ++it)
            paths.append(it->first);
    }
    // The top directory comes last, after all that was listed below it.
    paths.append(absolute(directory));
    QStringList failures;
    const QList<EntryBatch::Outcome> outcomes = remove(root, paths);
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        // Outcome i belongs to path i, which gives the message its file name.
        if (!outcomes.at(i).error.isEmpty())
            failures.append(native(paths.at(i)) + QLatin1String(": ") + outcomes.at(i).error);
    }
    return failures;
}

} // namespace Tessel
