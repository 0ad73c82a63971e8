#include "globalsettingsoperation.h"

#include "qsettingswrapper.h"

namespace Tessel {

static const QString scOldValue = QStringLiteral("oldvalue");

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

    const QVariant oldValue = settings->value(key);
    settings->setValue(key, value);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(UserDefinedError, tr("Failed to write settings."));
        return false;
    }
    setValue(scOldValue, oldValue);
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

    // A key that someone changed since perform is left alone.
    if (settings->value(key) != QVariant(value))
        return true;

    const QVariant oldValue = this->value(scOldValue);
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

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

} // namespace Tessel
