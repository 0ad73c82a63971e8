#ifndef TESSEL_PATHUTILS_H
#define TESSEL_PATHUTILS_H

#include <QtCore/QString>

namespace Tessel {

// True for a name that can only ever name an entry directly inside a
// directory: not empty, not "." or "..", no "/", "\" or NUL.
bool isPlainPathSegment(const QString &name);

// True when path lies inside directory, compared by whole components after
// both are cleaned: "/opt/app2" is not inside "/opt/app". inclusive says
// whether the directory itself counts. Nothing is made absolute and no link is
// resolved, so pass both absolute (or both relative to one place); an empty
// path or directory is inside nothing.
bool isPathInside(const QString &path, const QString &directory, bool inclusive);

// True when something exists at path, a dangling symbolic link included; no
// link is followed.
bool entryExists(const QString &path);

// The first entry on the way to path, path itself included, that a user other
// than root and uid could change: one that belongs to someone else, or a
// directory that all may write without the sticky bit. The path is walked as the
// system follows it: symbolic links are followed, each judged by its own owner
// (in a sticky directory the owner may replace it) and by where it leads, and a
// ".." after a link goes up from where the link leads. The walk ends at the first
// entry that does not exist. Empty when there is none; otherwise owner gets the
// entry's owner, by name where the system knows one. An entry that cannot be
// looked at for another reason cannot be judged: then the folder where the walk
// stopped is returned and error gets the system's error number (else 0). A file
// at the end counts as a folder does, one that all may write as one that all may
// change. Where the walk ends at an entry missing in a folder that all may write
// (a sticky one), missingInShared gets that entry: another user may make it.
QString entryOthersCanChange(const QString &path, uint uid, QString *owner, int *error = nullptr,
    QString *missingInShared = nullptr);

// As entryOthersCanChange, and where path leads to a folder, every entry below it
// too: links inside are judged as the walk judges them and listed where they
// lead. A folder that cannot be listed cannot be judged.
QString entryOthersCanChangeWithin(const QString &path, uint uid, QString *owner, int *error = nullptr);

// "The folder|file <entry>, owned by <owner>, can be changed by other users." for an
// entry one of the walks returned, or, with error, that it cannot be checked.
QString othersCanChangeSentence(const QString &entry, const QString &owner, int error);

// For a run with administrator rights: empty when no user but root and the running
// user could change path (with everything below it, for within); otherwise that
// sentence and that such a folder or file is not used.
QString untrustedEntryRefusal(const QString &path, bool within);

// As untrustedEntryRefusal, for what the run only reads (its installer, a control
// script, a local repository): the user who started it through sudo or pkexec
// counts as root there.
QString untrustedReadRefusal(const QString &path, bool within);

// The user who started this process with administrator rights through sudo or
// pkexec (SUDO_UID, PKEXEC_UID); believed only when the process really is root,
// real id and effective id, so a set-user-id start never counts. uint(-1) when none.
uint invokingUserId();

// For a refusal of a run started through sudo or pkexec: the ways out. Empty otherwise.
QString elevatedRunWayOut();

// True when path holds a "." or ".." component.
bool hasDotSegment(const QString &path);

// Empty when the directory at path is the running user's own and no other
// local user can change where path leads: every directory on the way belongs
// to root or the running user and is writable by others only with the sticky
// bit, every symbolic link on the way belongs to one of them too, and the
// directory itself, where it exists, belongs to the running user and is no
// link. A missing rest of the path is fine: whoever creates it owns it.
// Otherwise a text saying why not.
QString foreignControlOfDirectory(const QString &path);

// The path with the platform's separators, for texts shown to the user.
QString native(const QString &path);

} // namespace Tessel

#endif // TESSEL_PATHUTILS_H
