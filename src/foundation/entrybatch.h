#ifndef TESSEL_ENTRYBATCH_H
#define TESSEL_ENTRYBATCH_H

#include <QtCore/QDataStream>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Tessel {

// Looks at, moves and removes whole lists of entries below one directory, with the
// system's own calls (no file engine is asked, so nothing is routed anywhere). Every
// path must be absolute and lie inside its root by whole components, and is reached
// through real directories only: a path through a link, or outside, is refused. The
// last component is never followed either. The privileged helper answers the same
// calls for a whole list at once.
namespace EntryBatch {

enum Kind : qint32 {
    Missing = 0,
    File = 1,
    Directory = 2,
    Link = 3,
    Other = 4,
    // Outside the root or reached through a link: not looked at.
    Refused = 5,
    // There, or not, but the system's look at it failed.
    Unreadable = 6
};

struct State
{
    qint32 kind = Missing;
    // QFileDevice::Permissions of the owner, group and others (the user's as the owner's).
    qint32 permissions = 0;
};

// What became of one entry of a move or removal: where it went (a move) and why
// not, empty when done. A removal of a missing entry is done.
struct Outcome
{
    QString path;
    QString error;
};

enum class MoveMode : qint32 {
    // Fails when the destination exists.
    Exact = 0,
    // Takes the destination or, when taken, the first free of destination.0, .1, ...
    FreeName = 1,
    // Replaces a file or link at the destination (never a directory).
    Replace = 2
};

QList<State> look(const QString &root, const QStringList &paths);
// Moves each pair (from inside sourceRoot, to inside destinationRoot); the
// directories missing above a destination are made first.
QList<Outcome> move(const QString &sourceRoot, const QString &destinationRoot,
    const QList<QPair<QString, QString>> &moves, MoveMode mode);
// Files and links are unlinked; a directory goes only when it is empty.
QList<Outcome> remove(const QString &root, const QStringList &paths);
// Every entry below directory (inside root, reached through real directories), each
// directory before what it holds; links are listed, never followed. The error is
// empty when the whole tree was read.
using Listing = QPair<QList<QPair<QString, State>>, QString>;
Listing below(const QString &root, const QString &directory);

QDataStream &operator<<(QDataStream &stream, const State &state);
QDataStream &operator>>(QDataStream &stream, State &state);
QDataStream &operator<<(QDataStream &stream, const Outcome &outcome);
QDataStream &operator>>(QDataStream &stream, Outcome &outcome);

} // namespace EntryBatch

} // namespace Tessel

#endif // TESSEL_ENTRYBATCH_H
