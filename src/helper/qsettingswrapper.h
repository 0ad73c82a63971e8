#ifndef TESSEL_QSETTINGSWRAPPER_H
#define TESSEL_QSETTINGSWRAPPER_H

#include "remoteobject.h"

#include <QtCore/QScopedPointer>
#include <QtCore/QSettings>
#include <QtCore/QVariant>

namespace Tessel {

// The settings object of the installer library, with the interface of QSettings.
// While the privileged helper is active every call goes to a settings object
// of its own in the helper; otherwise it works on a local settings store.
class QSettingsWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    enum Scope {
        UserScope = QSettings::UserScope,
        SystemScope = QSettings::SystemScope
    };

    explicit QSettingsWrapper(const QString &organization,
        const QString &application = QString(), QObject *parent = nullptr);
    QSettingsWrapper(QSettingsWrapper::Scope scope, const QString &organization,
        const QString &application = QString(), QObject *parent = nullptr);
    QSettingsWrapper(QSettings::Format format, QSettingsWrapper::Scope scope,
        const QString &organization, const QString &application = QString(),
        QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, QSettings::Format format,
        QObject *parent = nullptr);
    ~QSettingsWrapper() override;

    QStringList allKeys() const;
    QString applicationName() const;
    void beginGroup(QAnyStringView prefix);
    int beginReadArray(QAnyStringView prefix);
    void beginWriteArray(QAnyStringView prefix, int size = -1);
    QStringList childGroups() const;
    QStringList childKeys() const;
    void clear();
    bool contains(QAnyStringView key) const;
    void endArray();
    void endGroup();
    bool fallbacksEnabled() const;
    QString fileName() const;
    QSettings::Format format() const;
    QString group() const;
    bool isWritable() const;
    QString organizationName() const;
    void remove(QAnyStringView key);
    QSettings::Scope scope() const;
    void setArrayIndex(int i);
    void setFallbacksEnabled(bool b);
    void setValue(QAnyStringView key, const QVariant &value);
    QSettings::Status status() const;
    void sync();
    QVariant value(QAnyStringView key, const QVariant &defaultValue) const;
    QVariant value(QAnyStringView key) const;

private:
    // True when the call goes to the helper; throws when the helper is lost.
    bool createSocket(const char *command) const;

    class Private;
    QScopedPointer<Private> d;
};

} // namespace Tessel

#endif // TESSEL_QSETTINGSWRAPPER_H
