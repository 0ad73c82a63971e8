#include "entrywriters.h"

#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include <limits>

namespace LumoUpdater {

namespace {

// Built once over the stored steps and kept while steps only leave the list, as
// they do while a run undoes them one after another.
struct Index
{
    const Tessel::PackageManagerCore *core = nullptr;
    QList<UpdateOperation *> seen;
    QHash<const UpdateOperation *, qsizetype> place;
    QList<UpdateOperation *> steps;
    QHash<QString, QList<qsizetype>> writers;
    QSet<qsizetype> stored;
};

QMutex indexMutex;
EntryWriters::StoredSteps storedSteps = nullptr;
Index index;

void refresh(const Tessel::PackageManagerCore *core)
{
    const QList<UpdateOperation *> list = storedSteps && core ? storedSteps(core)
                                                              : QList<UpdateOperation *>();
    if (core == index.core && list == index.seen)
        return;
    // Steps that only left keep their order; any other change (a new step, one
    // made again where an old one was) builds the index anew.
    bool known = core == index.core;
    qsizetype last = -1;
    for (auto it = list.cbegin(); known && it != list.cend(); ++it) {
        const qsizetype place = index.place.value(*it, -1);
        known = place > last;
        last = place;
    }
    index.seen = list;
    index.stored.clear();
    if (known) {
        for (const UpdateOperation *step : list)
            index.stored.insert(index.place.value(step));
        return;
    }
    index.core = core;
    index.place.clear();
    index.steps = list;
    index.writers.clear();
    for (qsizetype i = 0; i < list.size(); ++i) {
        index.place.insert(list.at(i), i);
        index.stored.insert(i);
        const QStringList entries = list.at(i)->writtenEntries();
        for (const QString &entry : entries) {
            QList<qsizetype> &writers = index.writers[entry];
            if (writers.isEmpty() || writers.constLast() != i)
                writers.append(i);
        }
    }
}

// Where operation stands; one not stored (yet, or any more) comes after all.
qsizetype placeOf(const UpdateOperation *operation)
{
    const qsizetype place = index.place.value(operation, -1);
    return place >= 0 && index.stored.contains(place) ? place
                                                      : std::numeric_limits<qsizetype>::max();
}

UpdateOperation *nearestLater(qsizetype place, const QString &entry)
{
    const auto writers = index.writers.constFind(entry);
    if (writers == index.writers.constEnd() || place == std::numeric_limits<qsizetype>::max())
        return nullptr;
    for (const qsizetype writer : writers.value()) {
        if (writer > place && index.stored.contains(writer))
            return index.steps.at(writer);
    }
    return nullptr;
}

} // namespace

void EntryWriters::setStoredSteps(StoredSteps steps)
{
    const QMutexLocker lock(&indexMutex);
    storedSteps = steps;
    index = Index();
}

void EntryWriters::forget(const Tessel::PackageManagerCore *core)
{
    const QMutexLocker lock(&indexMutex);
    if (index.core == core)
        index = Index();
}

UpdateOperation *EntryWriters::laterWriter(const UpdateOperation *operation,
    const QString &entry)
{
    const QMutexLocker lock(&indexMutex);
    refresh(operation->packageManager());
    return nearestLater(placeOf(operation), entryOf(entry));
}

QSet<QString> EntryWriters::writtenLater(const UpdateOperation *operation,
    const QStringList &entries)
{
    const QMutexLocker lock(&indexMutex);
    refresh(operation->packageManager());
    const qsizetype place = placeOf(operation);
    QSet<QString> later;
    for (const QString &entry : entries) {
        if (nearestLater(place, entryOf(entry)))
            later.insert(entry);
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
    for (const qsizetype writer : writers.value()) {
        if (writer < place && index.stored.contains(writer))
            return true;
    }
    return false;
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
