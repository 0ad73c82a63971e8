// The disk space a run needs, checked against the target and cache volumes.

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "installercalculator.h"
#include "settings.h"
#include "uninstallercalculator.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

namespace Tessel {

namespace {

// At or above this a run is worth a warning line even with space to spare.
constexpr qint64 RecommendedSpaceLimit = Q_INT64_C(53687091200); // 50 GiB
// Only less than this counts as too little: exactly 104857600 bytes left gives no warning.
constexpr qint64 SpaceLeftWarningLimit = Q_INT64_C(104857600); // 100 MiB

// The limit itself counts as above: 53687091200 bytes give SpaceAboveRecommendation, one byte less
// gives SpaceSufficient. So does a negative amount, from a run that frees space.
PackageManagerCore::SpaceInfo sufficientSpaceInfo(qint64 required)
{
    return required >= RecommendedSpaceLimit ? PackageManagerCore::SpaceAboveRecommendation
                                             : PackageManagerCore::SpaceSufficient;
}

QString hr(qint64 size)
{
    return humanReadableSize(size, 2);
}

} // namespace

qint64 PackageManagerCore::size(Component *component, const QString &value) const
{
    // Components that are not about to be installed count as 0, and so does a value that is not a
    // number, since toLongLong() then returns 0.
    if (component->installAction() != ComponentModelHelper::Install)
        return 0;
    return component->value(value).toLongLong();
}

// The result is a net change and may be negative. Installing 300 MB, removing 500 MB and adding 20
// MB of installer resources gives -180 MB, which checkAvailableSpace() reports as space freed.
qint64 PackageManagerCore::requiredDiskSpace() const
{
    // An offline generator puts packed components into a new installer, so their compressed sizes
    // count, and further down the size of the running program takes the place of the installation
    // resources.
    const QString key = isOfflineGenerator() ? QStringLiteral("CompressedSize")
                                             : QStringLiteral("UncompressedSize");
    qint64 result = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (Component *component : toInstall)
        result += size(component, key);

    const QSet<QString> toUninstall = d->uninstallerCalculator()->resolvedComponentNames();
    for (const QString &name : toUninstall) {
        // The value is read directly because size() returns 0 for a component that is not being
        // installed. Names without a component are skipped.
        if (Component *component = componentByName(name))
            result -= component->value(QStringLiteral("UncompressedSize")).toLongLong();
    }

    if (isOfflineGenerator())
        result += QFileInfo(QCoreApplication::applicationFilePath()).size();
    else
        result += d->installationResourcesSpace();
    return result;
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    quint64 result = 0;
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (Component *component : toInstall) {
        // Only components from an online repository are counted, by their packed size; the others
        // add nothing to the temporary space.
        if (component->isFromOnlineRepository())
            result += size(component, QStringLiteral("CompressedSize"));
    }
    return result;
}

bool PackageManagerCore::checkAvailableSpace()
{
    const qint64 required = requiredDiskSpace();
    const quint64 temporary = requiredTemporaryDiskSpace();
    const qint64 signedTemporary = qint64(temporary);
    // The message is cleared first because the last step joins the usage text to whatever it
    // holds; a warning from an earlier check would otherwise return.
    m_availableSpaceMessage.clear();

    if (required < 0)
        qDebug().noquote() << "Installation space freed:" << hr(required);
    else
        qDebug().noquote() << "Installation space required:" << hr(required);
    qDebug().noquote() << "Temporary space required:" << hr(signedTemporary);

    // With the check switched off no volume is looked at, and the run goes straight to the usage
    // text and succeeds.
    if (d->m_checkAvailableSpace) {
        // A lookup set in m_volumeLookup takes the place of the real volume query for both paths.
        const auto lookup = d->m_volumeLookup ? d->m_volumeLookup
                                              : [](const QString &path) {
                                                    return LumoUpdater::VolumeInfo::fromPath(path);
                                                };
        const LumoUpdater::VolumeInfo cacheVolume = lookup(settings().localCachePath());
        const LumoUpdater::VolumeInfo targetVolume = lookup(value(QStringLiteral("TargetDir")));
        // Volume sizes fit qint64 by far; signed arithmetic keeps the comparisons
        // below from wrapping.
        const qint64 cacheFree = qint64(cacheVolume.availableSize());
        const qint64 targetFree = qint64(targetVolume.availableSize());
        const qint64 targetSize = qint64(targetVolume.size());

        // Only both values at 0 mean that the volume could not be read. A full volume has no free
        // space but does have a size, so it goes on to the tests below.
        if (targetFree == 0 && targetSize == 0) {
            qDebug().noquote().nospace()
                << "Cannot determine available space on device. Volume descriptor: "
                << targetVolume.volumeDescriptor() << ", Mount path: "
                << targetVolume.mountPath() << ". Continue silently.";
            emit availableSpaceChanged(sufficientSpaceInfo(required));
            return true;
        }

        const bool sameVolume = cacheVolume == targetVolume;
        if (sameVolume) {
            qDebug().noquote() << "Cache and install directories are on the same volume. "
                                  "Volume mount point:" << targetVolume.mountPath()
                               << "Free space available:" << hr(targetFree);
        } else {
            qDebug().noquote() << "Cache is on a different volume than the installation "
                                  "directory. Cache volume mount point:"
                               << cacheVolume.mountPath() << "Free space available:"
                               << hr(cacheFree);
            qDebug().noquote() << "Install volume mount point:" << targetVolume.mountPath()
                               << "Free space available:" << hr(targetFree);
        }

        QString insufficient;
        // The tests go from the combined need to the single ones, and the first that fails gives
        // the message. On a shared volume an exact fit is refused: with 1000 free, 700 required
        // and 300 temporary, 1000 <= 1000 holds. For the target alone an exact fit passes. The
        // cache test also runs when required is 0 or negative, as downloads need room even when
        // the installation shrinks.
        if (required > 0 && sameVolume && targetFree <= required + signedTemporary) {
            insufficient = tr("Not enough disk space to store temporary files and the "
                "installation. %1 are available, while the minimum required is %2.")
                .arg(hr(targetFree), hr(required + signedTemporary));
        } else if (required > 0 && targetFree < required) {
            insufficient = tr("Not enough disk space to store all selected components! %1 are "
                "available, while the minimum required is %2.")
                .arg(hr(targetFree), hr(required));
        } else if (cacheFree < signedTemporary) {
            insufficient = tr("Not enough disk space to store temporary files! %1 are "
                "available, while the minimum required is %2. You may select another "
                "location for the temporary files by modifying the local cache path from the "
                "installer settings.").arg(hr(cacheFree), hr(signedTemporary));
        }
        if (!insufficient.isEmpty()) {
            m_availableSpaceMessage = insufficient;
            emit availableSpaceChanged(SpaceInsufficient);
            return false;
        }

        if (required > 0) {
            // The percentage is tested first. With a volume of 100 GB, 5 GB free and 4.5 GB
            // required, 1 GB is more than the 0.5 GB left, so the first text is used. On a volume
            // of 5 GB with 80 MB left, 1% is only 50 MB and the fixed limit gives the second text.
            // Neither stops the run.
            if (double(targetSize) * 0.01 > double(targetFree - required)) {
                m_availableSpaceMessage = tr("The volume you selected for installation seems "
                    "to have sufficient space for installation, but there will be less than 1% "
                    "of the volume's space available afterwards.");
            } else if (targetFree - required < SpaceLeftWarningLimit) {
                m_availableSpaceMessage = tr("The volume you selected for installation seems "
                    "to have sufficient space for installation, but there will be less than "
                    "100 MB available afterwards.");
            }
        }
    }

    const QString usage = isOfflineGenerator()
        ? tr("Created installer will use %1 of disk space.")
        : tr("Installation will use %1 of disk space.");
    // Both texts go in through one arg() call, so the "1%" inside a warning is not searched for
    // place markers. simplified() removes the leading blank when there was no warning.
    m_availableSpaceMessage = QString::fromLatin1("%1 %2")
        .arg(m_availableSpaceMessage, usage.arg(hr(requiredDiskSpace()))).simplified();
    emit availableSpaceChanged(sufficientSpaceInfo(required));
    return true;
}

QString PackageManagerCore::availableSpaceMessage() const
{
    // This is the text of the last checkAvailableSpace() call. It is empty before the first call
    // and also when the volume could not be determined.
    return m_availableSpaceMessage;
}

} // namespace Tessel
