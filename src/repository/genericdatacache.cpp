/*
 * Keeps the on-disk side of the cache: a JSON manifest naming the stored items, and the removal of
 * directories that the manifest does not name. The functions hold no state and take no lock, so
 * they rely on the caller's. The cache reads the manifest when it loads; when it saves, it writes
 * the manifest first and sweeps afterwards with the same names. Manifest failures go back as false
 * with an error text, while a failed removal is only logged.
 */
#include "genericdatacache.h"

#include "versioncompare.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>

namespace Tessel {
namespace DataCacheFiles {

namespace {

// Uses the same context as the cache template, so both look up their texts in one place.
QString tr(const char *text)
{
    return QCoreApplication::translate("GenericDataCache", text);
}

QString manifestPath(const QString &directory)
{
    return directory + QLatin1String("/manifest.json");
}

} // namespace

bool readManifest(const QString &directory, const QString &type, const QString &version,
    QStringList *names, QString *error)
{
    names->clear();
    QFile file(manifestPath(directory));
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("Cannot open manifest file: %1").arg(file.errorString());
        return false;
    }
    // Text that is not valid JSON yields an empty object. Its type reads as an empty string, so a
    // cache that has a type discards it like a manifest of another type.
    const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();

    const QString storedType = manifest.value(QLatin1String("type")).toString();
    if (storedType != type) {
        qCDebug(lcInstallerInstallLog) << "Discarding existing items from cache of type:"
            << storedType << ". New type:" << type;
        return true;
    }
    const QString storedVersion = manifest.value(QLatin1String("version")).toString();
    // An older and a newer stored version are both discarded. The names are dropped here, but the
    // directories stay until the next sweep.
    if (LumoUpdater::compareVersion(storedVersion, version) != 0) {
        qCDebug(lcInstallerInstallLog) << "Discarding existing items from cache with version:"
            << storedVersion << ". New version:" << version;
        return true;
    }
    const QJsonArray items = manifest.value(QLatin1String("items")).toArray();
    for (const QJsonValue &item : items) {
        if (item.isString())
            names->append(item.toString());
        else
            qCWarning(lcInstallerInstallLog) << "Ignoring invalid cache manifest entry" << item;
    }
    return true;
}

bool writeManifest(const QString &directory, const QStringList &names, const QString &type,
    const QString &version, QString *error)
{
    QJsonObject manifest;
    manifest.insert(QLatin1String("items"), QJsonArray::fromStringList(names));
    manifest.insert(QLatin1String("version"), version);
    // A missing type reads back as an empty string, which matches a cache without a type.
    if (!type.isEmpty())
        manifest.insert(QLatin1String("type"), type);

    QSaveFile file(manifestPath(directory));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = tr("Cannot open manifest file: %1").arg(file.errorString());
        return false;
    }
    const QByteArray data = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
    // After a short write or a failed commit the previous manifest is still in place, because
    // QSaveFile replaces it only on a successful commit.
    if (file.write(data) != data.size() || !file.commit()) {
        *error = tr("Cannot write contents for manifest file: %1").arg(file.errorString());
        return false;
    }
    return true;
}

void sweepUnlisted(const QString &directory, const QSet<QString> &listed,
    const std::function<bool(const QString &)> &isItemName)
{
    // System: also dangling links, which would otherwise pile up unseen.
    const QStringList entries = QDir(directory).entryList(QDir::Dirs | QDir::System | QDir::Hidden
        | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        if (listed.contains(name) || !isItemName(name))
            continue;
        const QString path = directory + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // isDir follows links and is false for a dangling one, hence the separate link test. Other
        // special files that QDir::System lets through are left alone.
        if (!info.isSymLink() && !info.isDir())
            continue;
        try {
            removeDirectory(path);
        } catch (const Error &error) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove unlisted cache entry:"
                << error.message();
        }
    }
}

} // namespace DataCacheFiles
} // namespace Tessel
