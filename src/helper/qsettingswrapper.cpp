#include "qsettingswrapper.h"

#include "permissionsettings.h"

namespace Tessel {

class QSettingsWrapper::Private
{
public:
    Private(const QString &organization, const QString &application)
        : m_application(application)
        , m_organization(organization)
        , m_settings(organization, application)
    {}

    Private(QSettings::Scope scope, const QString &organization, const QString &application)
        : m_application(application)
        , m_organization(organization)
        , m_scope(scope)
        , m_settings(scope, organization, application)
    {}

    Private(QSettings::Format format, QSettings::Scope scope, const QString &organization,
            const QString &application)
        : m_application(application)
        , m_organization(organization)
        , m_scope(scope)
        , m_format(format)
        , m_settings(format, scope, organization, application)
    {}

    Private(const QString &fileName, QSettings::Format format)
        : m_fileName(fileName)
        , m_format(format)
        , m_settings(fileName, format)
    {
        m_scope = m_settings.scope();
        m_application = m_settings.applicationName();
        m_organization = m_settings.organizationName();
    }

    // The helper creates its own store from these five values.
    QString m_fileName;
    QString m_application;
    QString m_organization;
    QSettings::Scope m_scope = QSettings::UserScope;
    QSettings::Format m_format = QSettings::NativeFormat;
    PermissionSettings m_settings;
};

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application,
        QObject *parent)
    : QObject(parent)
    , d(new Private(organization, application))
{}

QSettingsWrapper::QSettingsWrapper(QSettingsWrapper::Scope scope, const QString &organization,
        const QString &application, QObject *parent)
    : QObject(parent)
    , d(new Private(QSettings::Scope(scope), organization, application))
{}

QSettingsWrapper::QSettingsWrapper(QSettings::Format format, QSettingsWrapper::Scope scope,
        const QString &organization, const QString &application, QObject *parent)
    : QObject(parent)
    , d(new Private(format, QSettings::Scope(scope), organization, application))
{}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, QSettings::Format format,
        QObject *parent)
    : QObject(parent)
    , d(new Private(fileName, format))
{}

QSettingsWrapper::~QSettingsWrapper() = default;

QStringList QSettingsWrapper::allKeys() const
{
    return d->m_settings.allKeys();
}

QString QSettingsWrapper::applicationName() const
{
    return d->m_settings.applicationName();
}

void QSettingsWrapper::beginGroup(QAnyStringView prefix)
{
    d->m_settings.beginGroup(prefix);
}

int QSettingsWrapper::beginReadArray(QAnyStringView prefix)
{
    return d->m_settings.beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(QAnyStringView prefix, int size)
{
    d->m_settings.beginWriteArray(prefix, size);
}

QStringList QSettingsWrapper::childGroups() const
{
    return d->m_settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    return d->m_settings.childKeys();
}

void QSettingsWrapper::clear()
{
    d->m_settings.clear();
}

bool QSettingsWrapper::contains(QAnyStringView key) const
{
    return d->m_settings.contains(key);
}

void QSettingsWrapper::endArray()
{
    d->m_settings.endArray();
}

void QSettingsWrapper::endGroup()
{
    d->m_settings.endGroup();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    return d->m_settings.fallbacksEnabled();
}

QString QSettingsWrapper::fileName() const
{
    return d->m_settings.fileName();
}

QSettings::Format QSettingsWrapper::format() const
{
    return d->m_settings.format();
}

QString QSettingsWrapper::group() const
{
    return d->m_settings.group();
}

bool QSettingsWrapper::isWritable() const
{
    return d->m_settings.isWritable();
}

QString QSettingsWrapper::organizationName() const
{
    return d->m_settings.organizationName();
}

void QSettingsWrapper::remove(QAnyStringView key)
{
    d->m_settings.remove(key);
}

QSettings::Scope QSettingsWrapper::scope() const
{
    return d->m_settings.scope();
}

void QSettingsWrapper::setArrayIndex(int i)
{
    d->m_settings.setArrayIndex(i);
}

void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    d->m_settings.setFallbacksEnabled(b);
}

void QSettingsWrapper::setValue(QAnyStringView key, const QVariant &value)
{
    d->m_settings.setValue(key, value);
}

QSettings::Status QSettingsWrapper::status() const
{
    return d->m_settings.status();
}

void QSettingsWrapper::sync()
{
    d->m_settings.sync();
}

QVariant QSettingsWrapper::value(QAnyStringView key, const QVariant &defaultValue) const
{
    return d->m_settings.value(key, defaultValue);
}

QVariant QSettingsWrapper::value(QAnyStringView key) const
{
    return d->m_settings.value(key);
}

} // namespace Tessel
