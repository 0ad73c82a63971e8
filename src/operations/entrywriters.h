#ifndef LUMOUPDATER_ENTRYWRITERS_H
#define LUMOUPDATER_ENTRYWRITERS_H

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace Tessel {
class PackageManagerCore;
}

namespace LumoUpdater {
class UpdateOperation;

// Which of the installation's stored steps wrote an entry (a file, link, folder
// or "file\nkey" setting) that an undo is about to take back. The engine hands
// over its stored steps, in the order they ran, while they are still in place:
// an undone step leaves the list, so what is listed belongs to something installed.
class EntryWriters
{
public:
    using StoredSteps = QList<UpdateOperation *> (*)(const Tessel::PackageManagerCore *core);
    static void setStoredSteps(StoredSteps steps);
    // For an engine that goes: its steps go with it.
    static void forget(const Tessel::PackageManagerCore *core);

    // The nearest stored step after operation that wrote entry; null when none
    // did. A step not stored (yet, or any more) counts as the last one.
    static UpdateOperation *laterWriter(const UpdateOperation *operation, const QString &entry);
    // Those of entries that a stored step after operation wrote.
    static QSet<QString> writtenLater(const UpdateOperation *operation,
        const QStringList &entries);
    // When a later stored step of the same operation wrote entry, hands it the
    // values that say what was there before operation's step, and is true.
    static bool handOverToLater(UpdateOperation *operation, const QString &entry,
        const QStringList &values);
    // Whether a stored step before operation wrote entry.
    static bool writtenBefore(const UpdateOperation *operation, const QString &entry);

    // The form entries are compared in.
    static QString entryOf(const QString &path);
    static QString settingOf(const QString &file, const QString &key);
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_ENTRYWRITERS_H
