/*
 * Offers the operations of QSettings on a store that lives either in this process or in the
 * privileged helper. Private holds the local store together with the values from which the helper
 * can build a matching one. Most methods ask createSocket() and then either send their command or
 * use d->m_settings; format() and scope() answer locally in both cases. The current group and
 * array are state of the store that was reached, so a sequence from a begin call to its end call
 * has to stay on one backend.
 */
#include "qsettingswrapper.h"

#include "errors.h"
#include "permissionsettings.h"
#include "remoteclient.h"

namespace Tessel {

// The local store is created in every case, also when all later calls go to the helper. Each
// constructor must leave the five values describing the same store as m_settings, or the two
// backends would work on different data.
class QSettingsWrapper::Private
{
public:
    // Scope and format keep their defaults below, UserScope and NativeFormat, which are also what
    // QSettings uses when given only these two names.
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
        // Read back from the finished store, since this constructor is given neither scope nor
        // names. It happens in the body because m_settings is the last member to be initialised,
        // after the three that are set here.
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
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(new Private(organization, application))
{}

// The cast carries the number over unchanged, so the wrapper's Scope must keep the same values as
// the one of QSettings.
QSettingsWrapper::QSettingsWrapper(QSettingsWrapper::Scope scope, const QString &organization,
        const QString &application, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(new Private(QSettings::Scope(scope), organization, application))
{}

QSettingsWrapper::QSettingsWrapper(QSettings::Format format, QSettingsWrapper::Scope scope,
        const QString &organization, const QString &application, QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(new Private(format, QSettings::Scope(scope), organization, application))
{}

QSettingsWrapper::QSettingsWrapper(const QString &fileName, QSettings::Format format,
        QObject *parent)
    : RemoteObject(QString::fromLatin1(Protocol::QSettings), parent)
    , d(new Private(fileName, format))
{}

// Defined here, where Private is a complete type.
QSettingsWrapper::~QSettingsWrapper() = default;

// Tells whether a call goes to the helper; while the helper is inactive it answers false without
// trying to connect. The cast is needed because const getters ask too, while useServer() works on
// a non-const object. The order of the values is fixed by what the receiver reads: application
// comes before organization, the reverse of the constructors here, and both are strings, so a swap
// would compile unnoticed. The enums travel as int.
bool QSettingsWrapper::createSocket(const char *command) const
{
    if (!RemoteClient::instance().isActive())
        return false;
    // The helper creates its own store from these five values.
    return const_cast<QSettingsWrapper *>(this)->useServer(command, { d->m_application,
        d->m_organization, int(d->m_scope), int(d->m_format), d->m_fileName });
}

QStringList QSettingsWrapper::allKeys() const
{
    if (createSocket(Protocol::QSettingsAllKeys))
        return callRemoteMethod<QStringList>(QString::fromLatin1(Protocol::QSettingsAllKeys));
    return d->m_settings.allKeys();
}

QString QSettingsWrapper::applicationName() const
{
    if (createSocket(Protocol::QSettingsApplicationName))
        return callRemoteMethod<QString>(QString::fromLatin1(Protocol::QSettingsApplicationName));
    return d->m_settings.applicationName();
}

// Changes the meaning of later keys in the store it reaches: after beginGroup("a"), the key "b"
// stands for "a/b" until endGroup().
void QSettingsWrapper::beginGroup(QAnyStringView prefix)
{
    if (createSocket(Protocol::QSettingsBeginGroup))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsBeginGroup), prefix);
    else
        d->m_settings.beginGroup(prefix);
}

// Returns the number of entries, which bounds the indexes to pass to setArrayIndex(): a result of
// 3 allows 0 to 2. endArray() must follow, also after a result of 0.
int QSettingsWrapper::beginReadArray(QAnyStringView prefix)
{
    if (createSocket(Protocol::QSettingsBeginReadArray))
        return callRemoteMethod<qint32>(QString::fromLatin1(Protocol::QSettingsBeginReadArray), prefix);
    return d->m_settings.beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(QAnyStringView prefix, int size)
{
    if (createSocket(Protocol::QSettingsBeginWriteArray))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsBeginWriteArray), prefix, qint32(size));
    else
        d->m_settings.beginWriteArray(prefix, size);
}

QStringList QSettingsWrapper::childGroups() const
{
    if (createSocket(Protocol::QSettingsChildGroups))
        return callRemoteMethod<QStringList>(QString::fromLatin1(Protocol::QSettingsChildGroups));
    return d->m_settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    if (createSocket(Protocol::QSettingsChildKeys))
        return callRemoteMethod<QStringList>(QString::fromLatin1(Protocol::QSettingsChildKeys));
    return d->m_settings.childKeys();
}

void QSettingsWrapper::clear()
{
    if (createSocket(Protocol::QSettingsClear))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsClear));
    else
        d->m_settings.clear();
}

bool QSettingsWrapper::contains(QAnyStringView key) const
{
    if (createSocket(Protocol::QSettingsContains))
        return callRemoteMethod<bool>(QString::fromLatin1(Protocol::QSettingsContains), key);
    return d->m_settings.contains(key);
}

void QSettingsWrapper::endArray()
{
    if (createSocket(Protocol::QSettingsEndArray))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsEndArray));
    else
        d->m_settings.endArray();
}

void QSettingsWrapper::endGroup()
{
    if (createSocket(Protocol::QSettingsEndGroup))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsEndGroup));
    else
        d->m_settings.endGroup();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    if (createSocket(Protocol::QSettingsFallbacksEnabled))
        return callRemoteMethod<bool>(QString::fromLatin1(Protocol::QSettingsFallbacksEnabled));
    return d->m_settings.fallbacksEnabled();
}

// Asked of the store in use, because the path of a user store depends on the account its process
// runs under, so the helper's can differ from the local one.
QString QSettingsWrapper::fileName() const
{
    if (createSocket(Protocol::QSettingsFileName))
        return callRemoteMethod<QString>(QString::fromLatin1(Protocol::QSettingsFileName));
    return d->m_settings.fileName();
}

// Needs no remote call: the format is fixed at construction, and the helper is given the same one.
QSettings::Format QSettingsWrapper::format() const
{
    return d->m_settings.format();
}

QString QSettingsWrapper::group() const
{
    if (createSocket(Protocol::QSettingsGroup))
        return callRemoteMethod<QString>(QString::fromLatin1(Protocol::QSettingsGroup));
    return d->m_settings.group();
}

// The answer depends on the rights of the process that holds the store, so the local one may be
// read-only where the helper's can be written.
bool QSettingsWrapper::isWritable() const
{
    if (createSocket(Protocol::QSettingsIsWritable))
        return callRemoteMethod<bool>(QString::fromLatin1(Protocol::QSettingsIsWritable));
    return d->m_settings.isWritable();
}

QString QSettingsWrapper::organizationName() const
{
    if (createSocket(Protocol::QSettingsOrganizationName))
        return callRemoteMethod<QString>(QString::fromLatin1(Protocol::QSettingsOrganizationName));
    return d->m_settings.organizationName();
}

// An empty key makes QSettings remove everything in the current group, or the whole content when
// no group is open.
void QSettingsWrapper::remove(QAnyStringView key)
{
    if (createSocket(Protocol::QSettingsRemove))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsRemove), key);
    else
        d->m_settings.remove(key);
}

// Fixed at construction like the format, so the local store can answer for both.
QSettings::Scope QSettingsWrapper::scope() const
{
    return d->m_settings.scope();
}

// Counts from 0, while QSettings stores entries from 1: in the array "logins", index 0 puts the
// key "user" at "logins/1/user".
void QSettingsWrapper::setArrayIndex(int i)
{
    if (createSocket(Protocol::QSettingsSetArrayIndex))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsSetArrayIndex), qint32(i));
    else
        d->m_settings.setArrayIndex(i);
}

void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    if (createSocket(Protocol::QSettingsSetFallbacksEnabled))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsSetFallbacksEnabled), b);
    else
        d->m_settings.setFallbacksEnabled(b);
}

void QSettingsWrapper::setValue(QAnyStringView key, const QVariant &value)
{
    if (createSocket(Protocol::QSettingsSetValue))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsSetValue), key, value);
    else
        d->m_settings.setValue(key, value);
}

// Reports errors of the store that is asked, so a check after a write must use the same backend as
// the write. The value comes back as qint32 and is cast to the enum.
QSettings::Status QSettingsWrapper::status() const
{
    if (createSocket(Protocol::QSettingsStatus))
        return QSettings::Status(callRemoteMethod<qint32>(QString::fromLatin1(Protocol::QSettingsStatus)));
    return d->m_settings.status();
}

// Acts on the store in use alone; with the helper active d->m_settings is neither written out nor
// read again.
void QSettingsWrapper::sync()
{
    if (createSocket(Protocol::QSettingsSync))
        callRemoteMethodDefaultReply(QString::fromLatin1(Protocol::QSettingsSync));
    else
        d->m_settings.sync();
}

// The default travels with the key, so one exchange is enough also when the key is missing.
QVariant QSettingsWrapper::value(QAnyStringView key, const QVariant &defaultValue) const
{
    if (createSocket(Protocol::QSettingsValue))
        return callRemoteMethod<QVariant>(QString::fromLatin1(Protocol::QSettingsValue), key, defaultValue);
    return d->m_settings.value(key, defaultValue);
}

// Sends the same command as the overload above with one argument fewer, so the receiver has to
// tell the two apart by the missing default. Locally a missing key gives an invalid QVariant.
QVariant QSettingsWrapper::value(QAnyStringView key) const
{
    if (createSocket(Protocol::QSettingsValue))
        return callRemoteMethod<QVariant>(QString::fromLatin1(Protocol::QSettingsValue), key);
    return d->m_settings.value(key);
}

} // namespace Tessel
