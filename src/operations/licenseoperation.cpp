#include "licenseoperation.h"

#include "entrywriters.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "permissions.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Tessel {

static const QString scLicenses = QStringLiteral("licenses");

LicenseOperation::LicenseOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("License"));
}

static QString licenseDirectory(PackageManagerCore *core)
{
    return QStringLiteral("%1%2%3").arg(core->value(QStringLiteral("TargetDir")),
        QDir::separator(), QStringLiteral("Licenses"));
}

// The directory is stored with the step before it runs: killed as it writes,
// its undo still knows where the files are.
void LicenseOperation::backup()
{
    if (packageManager() && !value(scLicenses).toMap().isEmpty())
        setArguments(QStringList(licenseDirectory(packageManager())));
}

auto LicenseOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QString directory = arguments().value(0);
    if (directory.isEmpty())
        return {};
    QList<TouchedEntry> entries { { TouchedEntry::Changed, directory } };
    const QVariantMap licenses = value(scLicenses).toMap();
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (isPlainPathSegment(it.key()))
            entries.append({ TouchedEntry::Written, directory + QLatin1Char('/') + it.key() });
    }
    return entries;
}

// Only files that hold what the step writes: one of the user's of the same
// name that a killed step never reached is no licence of ours.
QStringList LicenseOperation::createdPaths()
{
    QStringList paths;
    const QVariantMap licenses = value(scLicenses).toMap();
    for (const QString &written : writtenEntries()) {
        const QString path = QDir::cleanPath(written);
        QFile file(path);
        if (!QFileInfo(path).isSymLink() && file.open(QIODevice::ReadOnly)
            && file.readAll() == licenses.value(QFileInfo(path).fileName()).toString().toUtf8()) {
            paths.append(path);
        }
    }
    return paths;
}

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        setError(UserDefinedError, tr("No license files found to copy."));
        return false;
    }

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(UserDefinedError, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QString targetDir = licenseDirectory(core);
    QDir().mkpath(targetDir);
    setDefaultFilePermissions(targetDir, ExecutableFile);
    setArguments(QStringList(targetDir));

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        QFile file(targetDir + QLatin1Char('/') + it.key());
        // The package's earlier step left the file to another installed package's
        // later one: it stays that one's, which writes this one when it goes.
        if (isPlainPathSegment(it.key()) && entryExists(file.fileName())
            && LumoUpdater::EntryWriters::goUnder(this, file.fileName())) {
            continue;
        }
        const QByteArray text = it.value().toString().toUtf8();
        // Names come from package metadata: never a path out of the directory.
        const bool written = isPlainPathSegment(it.key())
            && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(text) == text.size() && file.flush();
        file.close();
        if (!written) {
            setError(UserDefinedError, tr("Can not write license file \"%1\".")
                .arg(QDir::toNativeSeparators(file.fileName())));
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "No license files found to delete.";
        return true;
    }

    // Perform stopped before it recorded the directory: it wrote nothing.
    const QString targetDir = arguments().value(0);
    if (targetDir.isEmpty())
        return true;

    QStringList left;
    QStringList removed;
    const QSet<QString> later = LumoUpdater::EntryWriters::writtenLater(this, writtenEntries());
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isPlainPathSegment(it.key()))
            continue;
        QFile file(targetDir + QLatin1Char('/') + it.key());
        // The same licence of a later installed package stays for that one.
        if (later.contains(file.fileName())
            || LumoUpdater::EntryWriters::isUnder(this, file.fileName())) {
            continue;
        }
        if (entryExists(file.fileName()) && !file.remove()) {
            left.append(tr("Cannot remove license file \"%1\": %2")
                .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
            continue;
        }
        removed.append(file.fileName());
    }
    // A licence of the same name that went under this one is written again.
    const QList<QPair<QString, LumoUpdater::UpdateOperation *>> surfacing
        = LumoUpdater::EntryWriters::surfacingAll(this, removed);
    for (const auto &[path, step] : surfacing) {
        auto *const license = dynamic_cast<LicenseOperation *>(step);
        const QByteArray text = license ? license->value(scLicenses).toMap()
            .value(QFileInfo(path).fileName()).toString().toUtf8() : QByteArray();
        QFile file(path);
        if (license && !(file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && file.write(text) == text.size() && file.flush())) {
            left.append(tr("Can not write license file \"%1\".").arg(QDir::toNativeSeparators(path)));
        }
    }
    // Other components' licences may keep the directory.
    QDir().rmdir(targetDir);
    if (!left.isEmpty()) {
        setError(UserDefinedError, left.join(QLatin1String("; ")));
        return false;
    }
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

} // namespace Tessel
