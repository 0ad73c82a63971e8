#ifndef LUMOUPDATER_ENVIRONMENT_H
#define LUMOUPDATER_ENVIRONMENT_H

#include <QtCore/QHash>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

namespace LumoUpdater {

// Process-wide table of environment variables that programs started by the
// installer see. The installer's own environment is never changed.
class Environment
{
    Q_DISABLE_COPY(Environment)

public:
    static Environment &instance();

    QString value(const QString &key, const QString &defaultValue = QString()) const;
    void setTemporaryValue(const QString &key, const QString &value);

    QProcessEnvironment applyTo(const QProcessEnvironment &environment) const;
    void applyTo(QProcess *process);

private:
    Environment() = default;

    QHash<QString, QString> m_tempValues;
};

} // namespace LumoUpdater

#endif // LUMOUPDATER_ENVIRONMENT_H
