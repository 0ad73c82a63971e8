/*
 * Gathers the archives of all resolved components, fetches them in one job and blocks until it has
 * finished. The list is complete before the job starts, so a bad name stops the run before
 * anything is downloaded. The job's progress and text go to the ProgressCoordinator, and its files
 * are noted for deletion. The outcome reaches the caller as a count or as an Error. The proxy
 * factory for downloads is set here too.
 */
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "downloadarchivesjob.h"
#include "errors.h"
#include "filedownloaderfactory.h"
#include "installercalculator.h"
#include "pathutils.h"
#include "progresscoordinator.h"

#include <QtCore/QUrl>

namespace Tessel {

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    d->m_proxyFactory.reset(factory);
    // The downloader factory gets a clone, so the two holders do not share one object. Passing
    // null clears both.
    LumoUpdater::FileDownloaderFactory::setProxyFactory(factory ? factory->clone() : nullptr);
}

int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    ArchiveDownloads archivesToDownload;
    quint64 totalSize = 0;
    const QList<Component *> components = d->installerCalculator()->resolvedComponents();
    for (Component *component : components) {
        const QStringList archives = component->downloadableArchives();
        for (const QString &archive : archives) {
            // Both names come from the repository and end up in a path and a URL.
            if (!isPlainPathSegment(component->name()) || !isPlainPathSegment(archive)) {
                throw Error(tr("Invalid archive name \"%1\" for component \"%2\".")
                                .arg(archive, component->name()));
            }
            ArchiveDownload download;
            // All three parts are filled in by one arg() call on purpose. Encoding turns "c++"
            // into "c%2B%2B", and with chained calls the "%2" in it would be taken for a place
            // marker.
            download.url = QUrl(QString::fromLatin1("%1/%2/%3").arg(component->repositoryUrl().toString(),
                QString::fromLatin1(QUrl::toPercentEncoding(component->name())),
                QString::fromLatin1(QUrl::toPercentEncoding(archive))));
            download.resourceName = QString::fromLatin1("installer://%1/%2").arg(component->name(), archive);
            // Without a local temp path the target directory stays at its default.
            if (!component->localTempPath().isEmpty())
                download.targetDirectory = component->localTempPath() + QLatin1Char('/') + component->name();
            download.archiveName = archive;
            download.displayName = component->displayName();
            download.declaredSize = component->value(QStringLiteral("CompressedSize")).toLongLong();
            download.userName = component->value(QStringLiteral("username"));
            download.password = component->value(QStringLiteral("password"));
            archivesToDownload.append(download);
        }
        // Added once per component, outside the archive loop: three archives in a component with a
        // CompressedSize of 3000 add 3000, not 9000. A missing or unreadable size counts as 0.
        totalSize += component->value(QStringLiteral("CompressedSize")).toULongLong();
    }

    if (archivesToDownload.isEmpty())
        return 0;

    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QLatin1Char('\n')
        + tr("Downloading packages..."));

    DownloadArchivesJob archivesJob(this, QStringLiteral("downloadArchiveJob"));
    // The job lives on the stack, so it must not delete itself when it finishes.
    archivesJob.setAutoDelete(false);
    archivesJob.setArchivesToDownload(archivesToDownload);
    archivesJob.setExpectedTotalSize(totalSize);
    connect(this, &PackageManagerCore::installationInterrupted, &archivesJob, &Job::cancel);
    connect(&archivesJob, &DownloadArchivesJob::outputTextChanged,
            ProgressCoordinator::instance(), &ProgressCoordinator::emitDetailTextChanged);
    connect(&archivesJob, &DownloadArchivesJob::downloadStatusChanged,
            ProgressCoordinator::instance(), &ProgressCoordinator::additionalProgressStatusChanged);
    // Files are noted as soon as each one is ready, so those already fetched are on record even if
    // a later download fails.
    connect(&archivesJob, &DownloadArchivesJob::fileDownloadReady,
            d.get(), &PackageManagerCorePrivate::addPathForDeletion);
    connect(&archivesJob, &DownloadArchivesJob::hashDownloadReady,
            d.get(), &PackageManagerCorePrivate::addPathForDeletion);

    // The signal is matched by its text at run time, so a changed signature of progressChanged
    // would not be caught by the compiler.
    ProgressCoordinator::instance()->registerPartProgress(&archivesJob, SIGNAL(progressChanged(double)),
                                                          partProgressSize);

    archivesJob.start();
    archivesJob.waitForFinished();

    // Code 1 calls interrupt() instead of throwing here; the status check below then ends the run.
    // Any other nonzero code throws with the job's own message.
    if (archivesJob.error() == 1)
        interrupt();
    else if (archivesJob.error() != 0)
        throw Error(archivesJob.errorString());

    // Checked even when the job reported no error, since the status may have changed while it ran.
    if (d->statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user."));

    ProgressCoordinator::instance()->emitAdditionalProgressStatus(tr("All downloads finished."));
    emit downloadArchivesFinished();
    return archivesJob.numberOfDownloads();
}

} // namespace Tessel
