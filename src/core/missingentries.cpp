#include "missingentries.h"

#include "packagemanagercore_p.h"

#include "globals.h"
#include "pathutils.h"
#include "recordjournal.h"
#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace Tessel {

namespace {

constexpr int Named = 3;

// Only an entry the system says is not there is missing: one it may not look at
// is not claimed to be gone.
bool isMissing(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

struct Loss
{
    QStringList missing;
    QSet<QString> all;
};

} // namespace

void MissingEntries::warn(PackageManagerCorePrivate *d,
    const QMap<QString, LumoUpdater::LocalPackage> &listed)
{
    if (listed.isEmpty())
        return;
    const QList<LumoUpdater::UpdateOperation *> &stored = d->performedOperationsOld();
    // A later step that names an entry (a move, a delete, a command) may have taken
    // it away as the product meant: that is no loss.
    QHash<QString, qsizetype> lastNamed;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QStringList arguments = stored.at(i)->arguments();
        for (const QString &argument : arguments) {
            if (QDir::isAbsolutePath(argument))
                lastNamed.insert(QDir::cleanPath(argument), i);
        }
    }
    QHash<QString, Loss> losses;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        LumoUpdater::UpdateOperation *const operation = stored.at(i);
        const QString component = operation->value(QStringLiteral("component")).toString();
        if (!listed.contains(component))
            continue;
        Loss &loss = losses[component];
        const QStringList paths = operation->createdPaths();
        // A record's journal is there only while the record is written.
        QSet<QString> journals;
        for (const QString &path : paths)
            journals.insert(RecordJournal::pathFor(path));
        for (const QString &path : paths) {
            if (journals.contains(path))
                continue;
            // A name that is not absolute says nothing about this disk.
            if (!QDir::isAbsolutePath(path) || loss.all.contains(path))
                continue;
            loss.all.insert(path);
            if (lastNamed.value(path, -1) > i || !isMissing(path))
                continue;
            loss.missing.append(path);
        }
    }
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        Loss loss = losses.value(it.key());
        if (loss.missing.isEmpty())
            continue;
        std::sort(loss.missing.begin(), loss.missing.end());
        QStringList first;
        for (const QString &path : loss.missing.mid(0, Named))
            first.append(QLatin1Char('"') + native(path) + QLatin1Char('"'));
        QString named = first.join(QLatin1String(", "));
        if (loss.missing.size() > Named)
            named += tr("; and %n more", nullptr, int(loss.missing.size() - Named));
        qCWarning(lcInstallerInstallLog).noquote() << tr("%1 %2 is listed as installed, but %3 "
            "of the %4 files and folders it put down are missing: %5. Remove it and install "
            "it again, or update it, to have them back.")
            .arg(it.key(), it.value().version, QString::number(loss.missing.size()),
                QString::number(loss.all.size()), named);
    }
}

} // namespace Tessel
