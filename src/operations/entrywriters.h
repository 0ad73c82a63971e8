#ifndef LUMOUPDATER_ENTRYWRITERS_H
#define LUMOUPDATER_ENTRYWRITERS_H

#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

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

    // A package's new step on an entry that its earlier step left to a later
    // step of another installed package goes under that one: the entry stays
    // the later step's. Returns that step (of the same operation) and stores on
    // operation that it went under it; null when operation writes the entry.
    static UpdateOperation *goUnder(UpdateOperation *operation, const QString &entry);
    // goUnder for a step that keeps what was there before it in values: operation
    // takes over the later step's values, and the later step's become written,
    // what operation would have left there. True when it went under.
    static bool goUnderWith(UpdateOperation *operation, const QString &entry,
        const QStringList &values, const QVariantList &written);
    // The stored step that went under operation on entry, now no longer under
    // it: operation is about to take its own content back, and that step's is
    // to be written again. Null when none.
    static UpdateOperation *surfacing(const UpdateOperation *operation, const QString &entry);
    // surfacing for each of entries, in one look: the entries with the step
    // that went under operation on each.
    static QList<QPair<QString, UpdateOperation *>> surfacingAll(const UpdateOperation *operation,
        const QStringList &entries);
    // For a step whose own perform writes just entry: the step that went under
    // operation is performed again. False, with operation's error set, when that fails.
    static bool writeAgainUnder(UpdateOperation *operation, const QString &entry);
    // Whether operation went under another step on entry.
    static bool isUnder(const UpdateOperation *operation, const QString &entry);
    // Those of entries that operation went under another step on.
    static QSet<QString> entriesUnder(const UpdateOperation *operation, const QStringList &entries);

    // The form entries are compared in.
    static QString entryOf(const QString &path);
    static QString settingOf(const QString &file, const QString &key);
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_ENTRYWRITERS_H
