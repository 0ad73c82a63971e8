#include "packagemanagercore_p.h"
#include "packagemanagercore.h"

#include "component.h"
#include "errors.h"
#include "globals.h"
#include "joberror.h"
#include "metadata.h"
#include "settings.h"
#include "update.h"
#include "updatefinder.h"
#include "updatesinfo.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QFileInfo>

// From the metadata job's items to the package sources the update finder
// reads, the finder's result, and the extra space an installer needs.

namespace Tessel {

void PackageManagerCorePrivate::setUpMetadataJob()
{
    m_metadataJob.setAutoDelete(false);
    m_metadataJob.setPackageManagerCore(m_core);
    connect(&m_metadataJob, &Job::infoMessage, m_core,
        [this](Job *, const QString &message) { emit m_core->metaJobInfoMessage(message); });
    connect(&m_metadataJob, &Job::progress, m_core,
        [this](Job *, quint64 processed, quint64 total) {
            const quint64 percent = total > 0 ? processed * 100 / total : 0;
            emit m_core->metaJobProgress(int(qMin<quint64>(percent, 100)));
        });
    connect(&m_metadataJob, &Job::totalProgress, m_core,
        [this](quint64 total) { emit m_core->metaJobTotalProgress(int(total)); });
}

void PackageManagerCorePrivate::releaseMetadataJob()
{
    m_metadataJob.disconnect(m_core);
    m_metadataJob.resetCompressedFetch();
    m_metadataJob.reset();
    if (m_metadataJob.isValidCache() && !m_data.settings().persistentLocalCache())
        m_metadataJob.clearCache();
    m_metadataJob.setPackageManagerCore(nullptr);
}

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories(DownloadType type)
{
    if (type != CompressedRepositories && isOfflineOnly())
        return true;

    m_updates = false;
    m_repoFetched = false;
    m_updateSourcesAdded = false;
    m_fetchCanceled = false;

    try {
        m_metadataJob.setDownloadType(type);
        m_metadataJob.start();
        m_metadataJob.waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure,
            PackageManagerCore::tr("Cannot retrieve meta information: %1").arg(error.message()));
        return false;
    }

    if (m_metadataJob.error() == 0) {
        if (type == RepositoryMetadata) {
            // An unreachable repository is a failure only when nothing else answers:
            // going on would read as an empty repository, or as no updates.
            const QString unanswered = m_metadataJob.unansweredRepository();
            if (!unanswered.isEmpty() && !carriesPackages()) {
                // The first one is the failure's text; the others are told once each.
                const QStringList unread = m_metadataJob.unreadDescriptions();
                for (const QString &text : unread) {
                    if (text != unanswered)
                        qCWarning(lcInstallerInstallLog).noquote() << text;
                }
                setStatus(PackageManagerCore::Failure, unanswered);
                return false;
            }
            warnOfUnreadRepositories();
        }
        m_repoFetched = true;
        return true;
    }
    // A fetch the user stopped is a cancel, not a failure.
    if (m_status == PackageManagerCore::Canceled) {
        m_fetchCanceled = true;
        setStatus(PackageManagerCore::Canceled, m_metadataJob.errorString());
        return false;
    }
    if (m_metadataJob.error() == MetaDownloadError)
        emit m_core->metadataDownloadFailed();
    setStatus(PackageManagerCore::Failure, m_metadataJob.errorString());
    return false;
}

// The run goes on without them: named once in the log, and in the wizard where
// the packages on offer are chosen.
void PackageManagerCorePrivate::warnOfUnreadRepositories()
{
    const QStringList unread = m_metadataJob.unreadDescriptions();
    for (const QString &text : unread)
        qCWarning(lcInstallerInstallLog).noquote() << text;
    if (m_core->isCommandLineInstance())
        return;
    const QString id = QStringLiteral("unreadRepositories");
    m_core->removeWizardPageWarning(id);
    if (!unread.isEmpty()) {
        m_core->addWizardPageWarning(unread.join(QLatin1Char('\n')),
            PackageManagerCore::ComponentSelection, id);
    }
}

// The packages an installer brings in its own metadata stand in for repositories
// that do not answer; an online installer's metadata lists none.
bool PackageManagerCorePrivate::carriesPackages() const
{
    if (!isInstaller())
        return false;
    LumoUpdater::UpdatesInfo carried;
    carried.setFileName(QStringLiteral(":/metadata/Updates.xml"));
    carried.parseFile();
    return carried.isValid() && carried.updateInfoCount() > 0;
}

bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool compressedRepository)
{
    if (!compressedRepository && m_updateSourcesAdded)
        return true;

    const QList<Metadata *> metadata = m_metadataJob.metadata();
    if (metadata.isEmpty()) {
        m_updateSourcesAdded = true;
        return true;
    }

    if (compressedRepository) {
        m_compressedPackageSources.clear();
    } else {
        m_packageSources.clear();
        m_updates = false;
        m_updateSourcesAdded = false;
        if (isInstaller())
            m_packageSources.insert(PackageSource(QUrl(QLatin1String("resource://metadata/")), 1));
    }

    for (const Metadata *item : metadata) {
        const Repository repository = item->repository();
        if (compressedRepository && !repository.isCompressed())
            continue;
        if (statusCanceledOrFailed())
            return false;
        if (item->path().isEmpty())
            continue;
        const QUrl url = QUrl::fromLocalFile(item->path());
        if (repository.isCompressed()) {
            m_compressedPackageSources.insert(
                PackageSource(url, 2, repository.postLoadComponentScript()));
        } else {
            m_packageSources.insert(PackageSource(url, 0, repository.postLoadComponentScript()));
        }
    }

    // A compressed repository is a source of its own: it may be the only one, or stand
    // for a repository with the same description, whose item it replaced.
    const bool filled = compressedRepository ? !m_compressedPackageSources.isEmpty()
        : !m_packageSources.isEmpty() || !m_compressedPackageSources.isEmpty();
    if (!filled) {
        setStatus(PackageManagerCore::Failure,
            PackageManagerCore::tr("Cannot find any update source information."));
        return false;
    }
    m_updateSourcesAdded = true;
    return true;
}

QList<LumoUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    if (m_updates && m_updateFinder)
        return m_updateFinder->updates();

    m_updates = false;
    m_updateFinder.reset();
    m_updateFinder = std::make_unique<LumoUpdater::UpdateFinder>();
    m_updateFinder->setAutoDelete(false);
    m_updateFinder->setPackageSources(m_packageSources + m_compressedPackageSources);
    m_updateFinder->setLocalPackageHub(m_packageHub);
    m_updateFinder->run();

    const QList<LumoUpdater::Update *> updates = m_updateFinder->updates();
    if (updates.isEmpty()) {
        // The repositories that could not be read are missing from the sources: they
        // explain an empty tree that the finder has no reason for.
        QStringList reasons = m_metadataJob.unreadDescriptions();
        if (!m_updateFinder->errorString().isEmpty())
            reasons.append(m_updateFinder->errorString());
        setStatus(PackageManagerCore::Failure,
            PackageManagerCore::tr("Cannot retrieve remote tree %1.")
                .arg(withoutFullStop(reasons.join(QLatin1Char(' ')))));
        return {};
    }
    m_updates = true;
    return updates;
}

// Computed at every call: the local repository's share follows the selection,
// which changes after the first question about space.
qint64 PackageManagerCorePrivate::installationResourcesSpace()
{
    if (!isInstaller())
        return 0;

    qint64 result = 0;
    if (PackageManagerCore::createLocalRepositoryFromBinary()) {
        const QList<Component *> all = components(PackageManagerCore::AllComponents);
        for (Component *component : all)
            result += m_core->size(component, QStringLiteral("CompressedSize"));
    }
    if (m_pivraBinary.isEmpty() && !m_disableWriteMaintenanceTool) {
        const QFileInfo program(QCoreApplication::applicationFilePath());
        if (program.exists()) {
            result += program.size();
        } else {
            qCWarning(lcDeveloperBuild).noquote()
                << "Could not add maintenance tool size to required disk space. "
                << program.absoluteFilePath();
            result += 0x3800000;
        }
    }
    m_installationResourcesSpace = result;
    return result;
}

} // namespace Tessel
