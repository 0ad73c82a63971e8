/*
 * Changes one key of an INI file by one of four methods, and on undo takes back "set" and
 * "add_array_value"; the two remove methods are not undone. performOperation() creates the file's
 * folder, stores what undo will need as values on the step, then edits and syncs the file. When
 * several steps set the same key, EntryWriters settles whose value stands, and the old value may
 * pass from one step to another. An undo that leaves the file without keys also deletes it.
 */
#include "settingsoperation.h"

#include "entrywriters.h"
#include "globals.h"
#include "mkdiroperation.h"
#include "packagemanagercore.h"
#include "qsettingswrapper.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <memory>

namespace Tessel {

// This name is also used to read from and write to the nested MkdirOperation, so it must match the
// one that class uses.
static const QString scCreatedDir = QStringLiteral("createddir");
// Present only if the key existed before "set"; when it is absent, undo removes the key instead of
// restoring it.
static const QString scOldValue = QStringLiteral("oldvalue");
// Set when the old value was one an installed step wrote: it goes back only
// while that step is still installed.
static const QString scOldValueOfStep = QStringLiteral("oldvalueofstep");

SettingsOperation::SettingsOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Settings"));
    // The arguments stay in their raw form, and settingsArguments() replaces variables when asked
    // to.
    setRequiresUnreplacedVariables(true);
}

void SettingsOperation::backup()
{
}

SettingsOperation::Arguments SettingsOperation::settingsArguments(bool replaced) const
{
    Arguments result { argumentKeyValue(QStringLiteral("path")),
        argumentKeyValue(QStringLiteral("method")), argumentKeyValue(QStringLiteral("key")),
        argumentKeyValue(QStringLiteral("value")) };
    // Method and key are used exactly as given. Without a core there is nothing to replace
    // variables with, so the raw text is returned.
    if (replaced && requiresUnreplacedVariables() && packageManager()) {
        result.path = packageManager()->replaceVariables(result.path);
        result.value = packageManager()->replaceVariables(result.value);
    }
    return result;
}

bool SettingsOperation::checkArguments()
{
    const auto [path, method, key, value] = settingsArguments(false);

    QStringList missing;
    if (path.isEmpty())
        missing << QStringLiteral("path");
    if (method.isEmpty())
        missing << QStringLiteral("method");
    if (key.isEmpty())
        missing << QStringLiteral("key");
    // Only "remove" works without a value; "set" with an empty value is refused, and
    // "remove_array_value" needs to know which item to take out.
    if (value.isEmpty() && method != QLatin1String("remove"))
        missing << QStringLiteral("value");

    // The names are gathered first, so one message lists all that are missing.
    if (!missing.isEmpty()) {
        setError(InvalidArguments, tr("Missing argument(s) \"%1\" calling %2 with arguments \"%3\".")
            .arg(missing.join(QLatin1String("; ")), name(), arguments().join(QLatin1String("; "))));
        return false;
    }

    static const QStringList methods = { QStringLiteral("set"), QStringLiteral("remove"),
        QStringLiteral("add_array_value"), QStringLiteral("remove_array_value") };
    if (!methods.contains(method)) {
        setError(InvalidArguments, tr("Current method argument calling \"%1\" with arguments \"%2\" "
            "is not supported. Please use set, remove, add_array_value, or remove_array_value.")
            .arg(name(), arguments().join(QLatin1String("; "))));
        return false;
    }
    return true;
}

bool SettingsOperation::performOperation()
{
    if (!checkArguments())
        return false;

    const auto [path, method, key, value] = settingsArguments(true);

    // For "/opt/app/conf.ini" this makes "/opt/app". The nested step does not outlive this call,
    // so its record of what it created is copied to this step for undoOperation().
    LumoUpdater::MkdirOperation mkdir;
    mkdir.setArguments(QStringList(QFileInfo(path).absolutePath()));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    setValue(scCreatedDir, mkdir.value(scCreatedDir));

    QSettingsWrapper settings(path, QSettings::IniFormat);
    if (method == QLatin1String("set")) {
        // The package's earlier step left the key to another installed package's
        // later one: the value stays that one's, which puts this value back when it goes.
        if (LumoUpdater::EntryWriters::goUnderWith(this,
                LumoUpdater::EntryWriters::settingOf(path, key), { scOldValue, scOldValueOfStep },
                { QVariant(value), true })) {
            return true;
        }
        // The old value has to be read before setValue() below overwrites it. Clearing in the
        // other branches keeps a repeated perform from leaving a stale record behind.
        const QVariant old = settings.value(key);
        if (old.isValid())
            setValue(scOldValue, old);
        else
            clearValue(scOldValue);
        if (old.isValid() && LumoUpdater::EntryWriters::writtenBefore(this,
                LumoUpdater::EntryWriters::settingOf(path, key))) {
            setValue(scOldValueOfStep, true);
        } else {
            clearValue(scOldValueOfStep);
        }
        settings.setValue(key, value);
    } else if (method == QLatin1String("remove")) {
        settings.remove(key);
    } else if (method == QLatin1String("add_array_value")) {
        const QVariant current = settings.value(key);
        // A single string also converts to a list: adding "b" to a key holding "a" gives "a", "b".
        // A missing key does not convert and receives "b" as a plain value.
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            list.append(value);
            settings.setValue(key, list);
        } else {
            settings.setValue(key, value);
        }
    } else if (method == QLatin1String("remove_array_value")) {
        const QVariant current = settings.value(key);
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            // Only the first match goes: taking "a" from "a", "b", "a" leaves "b", "a". A value
            // that is no list is removed together with its key below.
            list.removeOne(value);
            settings.setValue(key, list);
        } else {
            settings.remove(key);
        }
    }

    return syncSettings(settings);
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments())
        return false;

    auto [path, method, key, value] = settingsArguments(true);
    // The prefix covers "remove" and "remove_array_value". Neither stores an old value when
    // performed, so there is nothing to restore.
    if (method.startsWith(QLatin1String("remove")))
        return true;

    if (requiresUnreplacedVariables() && packageManager())
        variableReplacement(&path);

    if (method == QLatin1String("set")) {
        const QString entry = LumoUpdater::EntryWriters::settingOf(path, key);
        // A later step of an installed package set the key since: the value is
        // that one's, and what was there before this step is now what it replaced.
        if (LumoUpdater::EntryWriters::handOverToLater(this, entry, { scOldValue, scOldValueOfStep }))
            return true;
        // An installed step's value that step's undo has taken back since.
        if (this->value(scOldValueOfStep).toBool()
            && !LumoUpdater::EntryWriters::writtenBefore(this, entry)) {
            // With the old value gone, the code below removes the key instead of bringing back a
            // value whose step has been undone.
            clearValue(scOldValue);
        }
    }

    bool empty = false;
    {
        // The inner scope destroys this object before the file is deleted below, so no settings
        // object is still open on that path.
        QSettingsWrapper settings(path, QSettings::IniFormat);
        const QVariant current = settings.value(key);
        if (method == QLatin1String("set")) {
            // Only a key that still holds what perform wrote gets its old value
            // back; a value set since stays.
            if (current == QVariant(value)) {
                if (hasValue(scOldValue))
                    settings.setValue(key, this->value(scOldValue));
                else
                    settings.remove(key);
            }
        } else if (method == QLatin1String("add_array_value") && current.canConvert<QStringList>()) {
            // Taking "b" from "a", "b" leaves "a"; if "b" was the only item, the key goes too, so
            // that no empty list stays behind and keeps the file from counting as empty.
            QStringList list = current.toStringList();
            list.removeOne(value);
            if (list.isEmpty())
                settings.remove(key);
            else
                settings.setValue(key, list);
        }
        if (!syncSettings(settings))
            return false;
        // Keys written by anyone count here, so the file is deleted only when nobody's settings
        // are left in it.
        empty = settings.allKeys().isEmpty();
    }

    // Failures in this cleanup are logged but do not fail the undo, as the key itself has already
    // been taken back.
    if (empty) {
        QFile file(path);
        if (file.exists() && !file.remove())
            qCWarning(lcInstallerInstallLog).noquote() << file.errorString();
        if (!this->value(scCreatedDir).toString().isEmpty()) {
            LumoUpdater::MkdirOperation mkdir(packageManager());
            mkdir.setArguments(QStringList(QFileInfo(path).absolutePath()));
            // This new MkdirOperation has performed nothing itself, so it needs the record stored
            // by performOperation() to know what to remove.
            mkdir.setValue(scCreatedDir, this->value(scCreatedDir));
            if (!mkdir.undoOperation())
                qCWarning(lcInstallerInstallLog).noquote() << mkdir.errorString();
        }
    }
    return true;
}

// A key set is shared with other steps; any other method changes the file.
auto SettingsOperation::touchedEntries() -> QList<TouchedEntry>
{
    auto [path, method, key, value] = settingsArguments(true);
    Q_UNUSED(value)
    if (path.isEmpty())
        return {};
    if (method != QLatin1String("set") || key.isEmpty())
        return { { TouchedEntry::Changed, path } };
    QString shared = path;
    if (requiresUnreplacedVariables() && packageManager())
        variableReplacement(&shared);
    // The entry is named from the adjusted path, as in undoOperation(), while the path itself is
    // given as the step uses it.
    return { { TouchedEntry::Setting, path, LumoUpdater::EntryWriters::settingOf(shared, key) } };
}

bool SettingsOperation::syncSettings(QSettingsWrapper &settings)
{
    // sync() writes pending changes out now, so that a failure shows in status() while the step
    // can still report it.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        setError(UserDefinedError, tr("Failed to write settings."));
        return false;
    }
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

} // namespace Tessel
