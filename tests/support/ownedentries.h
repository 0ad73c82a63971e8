#ifndef OWNEDENTRIES_H
#define OWNEDENTRIES_H

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

// Folders and links of several local users, for runs that must tell whose they are.
// Needs administrator rights and setpriv.
namespace OwnedEntries {

// Runs command as the unprivileged user "nobody".
inline bool asNobody(const QStringList &command)
{
    QProcess process;
    process.start(QStringLiteral("setpriv"), QStringList { "--reuid=65534", "--regid=65534",
        "--clear-groups" } + command);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Lays out entries below base, in order: "dir=mode" is a directory, "link->target" a
// symbolic link to a path below base; "@nobody" after either makes nobody create it,
// "@<uid>" gives it to that user id.
inline bool make(const QString &base, const QString &entries)
{
    for (const QString &item : entries.split(' ', Qt::SkipEmptyParts)) {
        const QString entry = item.section('@', 0, 0);
        const QString owner = item.section('@', 1);
        const bool nobody = owner == "nobody";
        const QString path = base + '/' + entry.section(QRegularExpression("=|->"), 0, 0);
        if (entry.contains("->")) {
            const QString target = base + '/' + entry.section("->", 1);
            if (nobody ? !asNobody({ "ln", "-s", target, path }) : !QFile::link(target, path))
                return false;
        } else {
            const QString mode = entry.section('=', 1);
            // chmod as well: mkdir's mode passes through the umask.
            if (nobody ? !asNobody({ "mkdir", path }) || !asNobody({ "chmod", mode, path })
                       : ::mkdir(QFile::encodeName(path), 0700) != 0
                    || ::chmod(QFile::encodeName(path), mode.toUInt(nullptr, 8)) != 0) {
                return false;
            }
        }
        if (!owner.isEmpty() && !nobody && ::lchown(QFile::encodeName(path), owner.toUInt(),
                                              owner.toUInt()) != 0) {
            return false;
        }
    }
    return true;
}

// A folder that every user may enter, for entries of several users.
inline bool makeSharedBase(QTemporaryDir &dir)
{
    return dir.isValid() && ::chmod(QFile::encodeName(dir.path()), 0755) == 0;
}

} // namespace OwnedEntries

#endif // OWNEDENTRIES_H
