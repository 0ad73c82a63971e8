#include "environment.h"

#include <QtCore/QProcess>

namespace LumoUpdater {

Environment &Environment::instance()
{
    static Environment environment;
    return environment;
}

QString Environment::value(const QString &key, const QString &defaultValue) const
{
    const auto it = m_tempValues.constFind(key);
    if (it != m_tempValues.constEnd())
        return it.value();
    return QProcessEnvironment::systemEnvironment().value(key, defaultValue);
}

void Environment::setTemporaryValue(const QString &key, const QString &value)
{
    m_tempValues.insert(key, value);
}

QProcessEnvironment Environment::applyTo(const QProcessEnvironment &environment) const
{
    QProcessEnvironment result = environment;
    for (auto it = m_tempValues.constBegin(); it != m_tempValues.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void Environment::applyTo(QProcess *process)
{
    QProcessEnvironment environment = process->processEnvironment();
    // A process object whose environment was never set inherits ours; laying
    // the overrides over an empty table would leave the child with nothing
    // but them (no PATH, no HOME).
    if (environment.inheritsFromParent())
        environment = QProcessEnvironment::systemEnvironment();
    process->setProcessEnvironment(applyTo(environment));
}

} // namespace LumoUpdater
