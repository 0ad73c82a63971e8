#include "entrywriters.h"

#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QPair>

#include <limits>

namespace LumoUpdater {

namespace {

// A step that went under a later writer names, for each such entry, the
// component of that writer: pairs of entry and component, one after the other.
const QString scWrittenUnder = QStringLiteral("writtenUnder");
const QString scComponent = QStringLiteral("component");

// Built once over the stored steps and kept while steps only leave the list, as
// they do while a run undoes them one after another, or are added after them.
struct Index
{
    const Tessel::PackageManagerCore *core = nullptr;
    QList<UpdateOperation *> seen;
    QHash<const UpdateOperation *, qsizetype> place;
    QList<UpdateOperation *> steps;
    // The writers of each entry in the order they hold it, the last on top.
    QHash<QString, QList<qsizetype>> writers;
    // By place: whether the step is still stored.
    QList<bool> stored;
    // Whether a step went under another: only then is one looked for.
    bool anyUnder = false;
};

QMutex indexMutex;
EntryWriters::StoredSteps storedSteps = nullptr;
Index index;
// The entries a component's undo left to a later step of another component in
// this process, with that component: its new step goes under that one.
QHash<QPair<QString, QString>, QString> leftToLater;
const Tessel::PackageManagerCore *leftBy = nullptr;

QString componentOf(const UpdateOperation *operation)
{
    return operation->value(scComponent).toString();
}

QString underWhom(const UpdateOperation *operation, const QString &entry)
{
    const QStringList under = operation->value(scWrittenUnder).toStringList();
    for (qsizetype i = 0; i + 1 < under.size(); i += 2) {
        if (EntryWriters::entryOf(under.at(i)) == entry)
            return under.at(i + 1);
    }
    return QString();
}

// Puts step at its place among the writers of entry: on top, or just under the
// first step of the component it went under.
void placeWriter(qsizetype step, const QString &entry)
{
    QList<qsizetype> &writers = index.writers[entry];
    writers.removeOne(step);
    const QString under = underWhom(index.steps.at(step), entry);
    if (!under.isEmpty()) {
        for (qsizetype i = 0; i < writers.size(); ++i) {
            if (componentOf(index.steps.at(writers.at(i))) == under) {
                writers.insert(i, step);
                return;
            }
        }
    }
    writers.append(step);
}

void add(UpdateOperation *step)
{
    const qsizetype i = index.steps.size();
    index.steps.append(step);
    index.place.insert(step, i);
    index.stored.append(true);
    const QStringList entries = step->writtenEntries();
    if (step->hasValue(scWrittenUnder))
        index.anyUnder = true;
    QSet<QString> placed;
    for (const QString &path : entries) {
        const QString entry = EntryWriters::entryOf(path);
        if (!placed.contains(entry)) {
            placed.insert(entry);
            placeWriter(i, entry);
        }
    }
}

void refresh(const Tessel::PackageManagerCore *core)
{
    if (core != leftBy) {
        leftToLater.clear();
        leftBy = core;
    }
    const QList<UpdateOperation *> list = storedSteps && core ? storedSteps(core)
                                                              : QList<UpdateOperation *>();
    if (core == index.core && list == index.seen)
        return;
    // Steps that only left keep their order, and steps not seen yet after all
    // of them join on top; any other change (one made again where an old one
    // was) builds the index anew. A walk in step, as a run undoes thousands.
    bool known = core == index.core;
    QList<bool> stored(index.steps.size(), false);
    qsizetype matched = 0;
    for (qsizetype j = 0; known && matched < list.size(); ++matched, ++j) {
        while (j < index.steps.size() && index.steps.at(j) != list.at(matched))
            ++j;
        if (j == index.steps.size())
            break;
        stored[j] = true;
    }
    for (qsizetype n = matched; known && n < list.size(); ++n)
        known = !index.place.contains(list.at(n));
    index.seen = list;
    if (known) {
        index.stored = stored;
        for (qsizetype n = matched; n < list.size(); ++n)
            add(list.at(n));
        return;
    }
    index.core = core;
    index.place.clear();
    index.steps.clear();
    index.writers.clear();
    index.stored.clear();
    index.anyUnder = false;
    for (UpdateOperation *step : list)
        add(step);
}

bool isStored(qsizetype place)
{
    return place >= 0 && place < index.stored.size() && index.stored.at(place);
}

// Where operation stands; one not stored (yet, or any more) comes after all.
qsizetype placeOf(const UpdateOperation *operation)
{
    const qsizetype place = index.place.value(operation, -1);
    return isStored(place) ? place
                                                      : std::numeric_limits<qsizetype>::max();
}

// Where operation stands among the writers of entry: its own place when it
// wrote it, else after the writers stored before it.
qsizetype rankOf(const QList<qsizetype> &writers, qsizetype place)
{
    const qsizetype own = writers.indexOf(place);
    if (own >= 0)
        return own;
    qsizetype rank = 0;
    while (rank < writers.size() && writers.at(rank) < place)
        ++rank;
    return rank - 1;
}

UpdateOperation *nearestLater(qsizetype place, const QString &entry)
{
    const auto writers = index.writers.constFind(entry);
    if (writers == index.writers.constEnd() || place == std::numeric_limits<qsizetype>::max())
        return nullptr;
    for (qsizetype i = rankOf(writers.value(), place) + 1; i < writers->size(); ++i) {
        const qsizetype writer = writers->at(i);
        if (writer != place && isStored(writer))
            return index.steps.at(writer);
    }
    return nullptr;
}

// Remembers what operation's undo leaves to a later step of another component.
void noteLeft(const UpdateOperation *operation, const QString &entry, const UpdateOperation *later)
{
    const QString component = componentOf(operation);
    const QString laterComponent = componentOf(later);
    if (!component.isEmpty() && !laterComponent.isEmpty() && component != laterComponent)
        leftToLater.insert(qMakePair(component, entry), laterComponent);
}

} // namespace

void EntryWriters::setStoredSteps(StoredSteps steps)
{
    const QMutexLocker lock(&indexMutex);
    storedSteps = steps;
    index = Index();
    leftToLater.clear();
    leftBy = nullptr;
}

void EntryWriters::forget(const Tessel::PackageManagerCore *core)
{
    const QMutexLocker lock(&indexMutex);
    if (index.core == core)
        index = Index();
    if (leftBy == core) {
        leftToLater.clear();
        leftBy = nullptr;
    }
}

UpdateOperation *EntryWriters::laterWriter(const UpdateOperation *operation,
    const QString &entry)
{
    const QMutexLocker lock(&indexMutex);
    refresh(operation->packageManager());
    const QString cleaned = entryOf(entry);
    UpdateOperation *const later = nearestLater(placeOf(operation), cleaned);
    if (later)
        noteLeft(operation, cleaned, later);
    return later;
}

QSet<QString> EntryWriters::writtenLater(const UpdateOperation *operation,
    const QStringList &entries)
{
    const QMutexLocker lock(&indexMutex);
    refresh(operation->packageManager());
    const qsizetype place = placeOf(operation);
    QSet<QString> later;
    for (const QString &entry : entries) {
        const QString cleaned = entryOf(entry);
        if (const UpdateOperation *const writer = nearestLater(place, cleaned)) {
            noteLeft(operation, cleaned, writer);
            later.insert(entry);
        }
    }
    return later;
}

bool EntryWriters::handOverToLater(UpdateOperation *operation, const QString &entry,
    const QStringList &values)
{
    UpdateOperation *const later = laterWriter(operation, entry);
    if (!later || later->name() != operation->name())
        return false;
    for (const QString &name : values) {
        if (operation->hasValue(name))
            later->setValue(name, operation->value(name));
        else
            later->clearValue(name);
    }
    return true;
}

bool EntryWriters::writtenBefore(const UpdateOperation *operation, const QString &entry)
{
    const QMutexLocker lock(&indexMutex);
    refresh(operation->packageManager());
    const qsizetype place = placeOf(operation);
    const auto writers = index.writers.constFind(entryOf(entry));
    if (writers == index.writers.constEnd())
        return false;
    const qsizetype rank = place == std::numeric_limits<qsizetype>::max()
        ? writers->size() : rankOf(writers.value(), place) + (writers->contains(place) ? 0 : 1);
    for (qsizetype i = 0; i < rank; ++i) {
        if (writers->at(i) != place && isStored(writers->at(i)))
            return true;
    }
    return false;
}

UpdateOperation *EntryWriters::goUnder(UpdateOperation *operation, const QString &entry)
{
    const QMutexLocker lock(&indexMutex);
    // Mostly nothing was left to a later step: no look at the stored steps then.
    // The index is the one the undo that left the entry built: not built anew
    // here, since steps that extract side by side with this one change what they
    // wrote meanwhile.
    const Tessel::PackageManagerCore *const core = operation->packageManager();
    if (!core || !storedSteps || leftToLater.isEmpty() || leftBy != core || index.core != core)
        return nullptr;
    const QString cleaned = entryOf(entry);
    const QString component = componentOf(operation);
    const QString laterComponent = leftToLater.value(qMakePair(component, cleaned));
    if (laterComponent.isEmpty())
        return nullptr;
    const auto writers = index.writers.constFind(cleaned);
    if (writers == index.writers.constEnd())
        return nullptr;
    UpdateOperation *later = nullptr;
    for (const qsizetype writer : writers.value()) {
        UpdateOperation *const step = index.steps.at(writer);
        if (isStored(writer) && step != operation
            && componentOf(step) == laterComponent) {
            later = step;
            break;
        }
    }
    if (!later || later->name() != operation->name() || !storedSteps(core).contains(later))
        return nullptr;
    if (underWhom(operation, cleaned).isEmpty()) {
        QStringList under = operation->value(scWrittenUnder).toStringList();
        under << cleaned << laterComponent;
        operation->setValue(scWrittenUnder, under);
    }
    index.anyUnder = true;
    const qsizetype place = index.place.value(operation, -1);
    if (place >= 0)
        placeWriter(place, cleaned);
    return later;
}

bool EntryWriters::goUnderWith(UpdateOperation *operation, const QString &entry,
    const QStringList &values, const QVariantList &written)
{
    UpdateOperation *const later = goUnder(operation, entry);
    if (!later)
        return false;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString &name = values.at(i);
        if (later->hasValue(name))
            operation->setValue(name, later->value(name));
        else
            operation->clearValue(name);
        const QVariant value = written.value(i);
        if (value.isValid())
            later->setValue(name, value);
        else
            later->clearValue(name);
    }
    return true;
}

namespace {

UpdateOperation *surfacingLocked(const UpdateOperation *operation, const QString &entry)
{
    const QString cleaned = EntryWriters::entryOf(entry);
    const QString component = componentOf(operation);
    const qsizetype place = placeOf(operation);
    const auto writers = index.writers.constFind(cleaned);
    if (component.isEmpty() || writers == index.writers.constEnd()
        || place == std::numeric_limits<qsizetype>::max()) {
        return nullptr;
    }
    for (qsizetype i = rankOf(writers.value(), place) - 1; i >= 0; --i) {
        const qsizetype writer = writers->at(i);
        UpdateOperation *const step = index.steps.at(writer);
        if (!isStored(writer) || underWhom(step, cleaned) != component)
            continue;
        QStringList under = step->value(scWrittenUnder).toStringList();
        for (qsizetype n = 0; n + 1 < under.size(); n += 2) {
            if (EntryWriters::entryOf(under.at(n)) == cleaned) {
                under.remove(n, 2);
                break;
            }
        }
        if (under.isEmpty())
            step->clearValue(scWrittenUnder);
        else
            step->setValue(scWrittenUnder, under);
        return step;
    }
    return nullptr;
}

} // namespace

UpdateOperation *EntryWriters::surfacing(const UpdateOperation *operation, const QString &entry)
{
    const QMutexLocker lock(&indexMutex);
    refresh(operation->packageManager());
    return index.anyUnder ? surfacingLocked(operation, entry) : nullptr;
}

QList<QPair<QString, UpdateOperation *>> EntryWriters::surfacingAll(
    const UpdateOperation *operation, const QStringList &entries)
{
    const QMutexLocker lock(&indexMutex);
    refresh(operation->packageManager());
    QList<QPair<QString, UpdateOperation *>> found;
    if (!index.anyUnder)
        return found;
    for (const QString &entry : entries) {
        if (UpdateOperation *const step = surfacingLocked(operation, entry))
            found.append(qMakePair(entry, step));
    }
    return found;
}

bool EntryWriters::writeAgainUnder(UpdateOperation *operation, const QString &entry)
{
    UpdateOperation *const under = surfacing(operation, entry);
    if (!under || under->performOperation())
        return true;
    operation->setError(UpdateOperation::UserDefinedError, under->errorString());
    return false;
}

bool EntryWriters::isUnder(const UpdateOperation *operation, const QString &entry)
{
    return !underWhom(operation, entryOf(entry)).isEmpty();
}

QSet<QString> EntryWriters::entriesUnder(const UpdateOperation *operation,
    const QStringList &entries)
{
    QSet<QString> found;
    if (!operation->hasValue(scWrittenUnder))
        return found;
    const QStringList under = operation->value(scWrittenUnder).toStringList();
    QSet<QString> cleaned;
    for (qsizetype i = 0; i + 1 < under.size(); i += 2)
        cleaned.insert(entryOf(under.at(i)));
    for (const QString &entry : entries) {
        if (cleaned.contains(entryOf(entry)))
            found.insert(entry);
    }
    return found;
}

QString EntryWriters::entryOf(const QString &path)
{
    if (path.contains(QLatin1Char('\n')))
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString EntryWriters::settingOf(const QString &file, const QString &key)
{
    return entryOf(file) + QLatin1Char('\n') + key;
}

} // namespace LumoUpdater
