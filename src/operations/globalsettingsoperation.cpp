#include "globalsettingsoperation.h"

#include "entrywriters.h"
#include "qsettingswrapper.h"

#include <QtCore/QSettings>

namespace Tessel {

static const QString scOldValue = QStringLiteral("oldvalue");
// Set when the old value was one an installed step wrote: it goes back only
// while that step is still installed.
static const QString scOldValueOfStep = QStringLiteral("oldvalueofstep");

// The settings store (file, or scope, organisation and application) and the key.
static QString settingEntry(const QStringList &arguments)
{
    if (arguments.size() < 3 || arguments.size() > 5)
        return QString();
    return QLatin1String("GlobalConfig\n") + arguments.mid(0, arguments.size() - 2)
        .join(QLatin1Char('\n')) + QLatin1Char('\n') + arguments.at(arguments.size() - 2);
}

GlobalSettingsOperation::GlobalSettingsOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("GlobalConfig"));
}

void GlobalSettingsOperation::backup()
{
}

std::unique_ptr<QSettingsWrapper> GlobalSettingsOperation::setup(QString *key, QString *value,
    const QStringList &arguments)
{
    if (!checkArgumentCount(3, 5))
        return nullptr;

    *key = arguments.at(arguments.size() - 2);
    *value = arguments.last();
    if (arguments.size() == 3)
        return std::make_unique<QSettingsWrapper>(arguments.at(0), QSettings::NativeFormat);
    if (arguments.size() == 4)
        return std::make_unique<QSettingsWrapper>(arguments.at(0), arguments.at(1));

    const QSettingsWrapper::Scope scope = arguments.at(0) == QLatin1String("SystemScope")
        ? QSettingsWrapper::SystemScope : QSettingsWrapper::UserScope;
    return std::make_unique<QSettingsWrapper>(scope, arguments.at(1), arguments.at(2));
}

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString value;
    const std::unique_ptr<QSettingsWrapper> settings = setup(&key, &value,
        parsePerformOperationArguments());
    if (!settings)
        return false;

    if (!settings->isWritable()) {
        setError(UserDefinedError, tr("Settings are not writable."));
        return false;
    }

    // The package's earlier step left the key to another installed package's later
    // one: the value stays that one's, which puts this value back when it goes.
    if (LumoUpdater::EntryWriters::goUnderWith(this, settingEntry(parsePerformOperationArguments()),
            { scOldValue, scOldValueOfStep }, { QVariant(value), true })) {
        return true;
    }
    const QVariant oldValue = settings->value(key);
    const bool ofStep = !oldValue.isNull() && LumoUpdater::EntryWriters::writtenBefore(this,
        settingEntry(parsePerformOperationArguments()));
    settings->setValue(key, value);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(UserDefinedError, tr("Failed to write settings."));
        return false;
    }
    setValue(scOldValue, oldValue);
    if (ofStep)
        setValue(scOldValueOfStep, true);
    else
        clearValue(scOldValueOfStep);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    QString key;
    QString value;
    const std::unique_ptr<QSettingsWrapper> settings = setup(&key, &value,
        parsePerformOperationArguments());
    if (!settings)
        return false;

    const QString entry = settingEntry(parsePerformOperationArguments());
    // A later step of an installed package set the key since: the value is that
    // one's, and what was there before this step is now what it replaced.
    if (LumoUpdater::EntryWriters::handOverToLater(this, entry, { scOldValue, scOldValueOfStep }))
        return true;

    // A key that someone changed since perform is left alone.
    if (settings->value(key) != QVariant(value))
        return true;

    QVariant oldValue = this->value(scOldValue);
    // An installed step's value that step's undo has taken back since.
    if (this->value(scOldValueOfStep).toBool()
        && !LumoUpdater::EntryWriters::writtenBefore(this, entry)) {
        oldValue = QVariant();
    }
    if (oldValue.isNull())
        settings->remove(key);
    else
        settings->setValue(key, oldValue);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(UserDefinedError, tr("Failed to write settings."));
        return false;
    }
    return true;
}

auto GlobalSettingsOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QStringList args = parsePerformOperationArguments();
    const QString entry = settingEntry(args);
    if (entry.isEmpty())
        return {};
    // The file the settings store writes, as the toolkit names it.
    QString file = args.at(0);
    if (args.size() == 4) {
        file = QSettings(args.at(0), args.at(1)).fileName();
    } else if (args.size() == 5) {
        file = QSettings(args.at(0) == QLatin1String("SystemScope") ? QSettings::SystemScope
            : QSettings::UserScope, args.at(1), args.at(2)).fileName();
    }
    return { { TouchedEntry::Setting, file, entry } };
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

} // namespace Tessel
