/*
 * Builds an offline installer image from the components chosen for installation. run() drives one
 * pass: generate() prepares the target folder, downloads the archives, places a template
 * executable next to the image, trims the configuration and passes it all to
 * TesselTools::createBinary(). The steps report failure by throwing Error, which run() catches, so
 * the engine's status and the flags m_imageWritten and m_adminRightsGained tell the cleanup what
 * has happened. The archives, the template and the configuration have to be on disk before
 * createInstaller() names them.
 */
#include "offlinegenerator.h"

#include "atomicfile.h"
#include "binaryformat.h"
#include "component.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packforge.h"
#include "permissions.h"
#include "progresscoordinator.h"
#include "trimmedcopyconfigdata.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

namespace Tessel {

// The template's name is fixed here, so the offline binary name must be set before this object is
// made. A name of "/x/Setup" gives the template "/x/Setup.new" and the image "/x/Setup.dmg".
OfflineGenerator::OfflineGenerator(PackageManagerCorePrivate *d)
    : d(d)
    , m_core(d->core())
    , m_progress(ProgressCoordinator::instance())
    , m_baseBinaryTempName(d->offlineBinaryName() + QLatin1String(".new"))
{
}

// Defined here because the header only forward-declares QTemporaryDir, and std::unique_ptr needs
// the complete type to delete it.
OfflineGenerator::~OfflineGenerator() = default;

bool OfflineGenerator::run()
{
    try {
        generate();
    } catch (const Error &error) {
        // A cancel can arrive as an Error too. The status is Canceled already then, and must
        // neither turn into Failure nor bring up an error box.
        if (m_core->status() != PackageManagerCore::Canceled) {
            d->setStatus(PackageManagerCore::Failure);
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("installationError"), tr("Error"), error.message(),
                QMessageBox::Ok, QMessageBox::NoButton);
        }
    }
    // Reached after success and failure alike, since run() catches the steps' errors above.
    removeTemporaryFiles();

    // A cancel that came while this run made the image leaves no image.
    if (m_imageWritten && m_core->status() == PackageManagerCore::Canceled)
        removeImage();
    const int status = m_core->status();
    // Comes after the removals above, which may need the same rights.
    if (m_adminRightsGained)
        m_core->dropAdminRights();

    const bool success = status == PackageManagerCore::Success;
    m_progress->emitLabelAndDetailTextChanged(QLatin1Char('\n') + (success
        ? tr("Offline generation completed successfully.") : tr("Offline generation aborted!")));

    emit d->offlineGenerationFinished();
    return success;
}

void OfflineGenerator::generate()
{
    d->setStatus(PackageManagerCore::Running);
    emit d->offlineGenerationStarted();
    // Generating an installer changes nothing the maintenance tool describes.
    d->setNeedToWriteMaintenanceTool(false);

    m_progress->addReservePercentagePoints(1);
    prepareTarget();
    m_progress->addManualPercentagePoints(1);
    m_progress->emitLabelAndDetailTextChanged(tr("Preparing offline generation..."));

    const QList<Component *> componentsToInstall = m_core->orderedComponentsToInstall();
    qCDebug(lcInstallerInstallLog) << "Included components:" << componentsToInstall.size();

    // createInstaller() lists the components' local folders as repositories, so the archives have
    // to be there by then.
    m_core->downloadNeededArchives(1.0);
    placeBaseBinary();

    m_progress->emitLabelAndDetailTextChanged(tr("Preparing installer configuration..."));
    const QString trimmedConfig = writeTrimmedConfiguration();
    createInstaller(componentsToInstall, trimmedConfig);
    // Set only once createInstaller() has returned, so a cancel before that does not make run()
    // delete an image left by an earlier run.
    m_imageWritten = true;
    // What waited while the image was written (a signal) is heard before the outcome.
    QCoreApplication::processEvents();
    // Throwing here keeps the Success below from replacing Canceled.
    if (m_core->status() == PackageManagerCore::Canceled)
        throw Error(tr("Offline generation canceled."));

    d->setStatus(PackageManagerCore::Success);
    // Fills the bar up to its end: at 97 percent the missing 3 points are added, at 100 none.
    const int percentage = m_progress->progressInPercentage();
    if (percentage < 100)
        m_progress->addManualPercentagePoints(100 - percentage);
}

void OfflineGenerator::prepareTarget()
{
    // cleanPath() keeps an empty string empty, so the check below still catches an unset
    // directory.
    const QString target = QDir::cleanPath(d->targetDir().replace(QLatin1Char('\\'),
        QLatin1Char('/')));
    if (target.isEmpty())
        throw Error(tr("Variable 'TargetDir' not set."));

    if (QFileInfo::exists(target)) {
        if (!PackageManagerCorePrivate::directoryWritable(target))
            m_adminRightsGained = m_core->gainAdminRights();
    } else if (!QDir().mkpath(target)) {
        // The folder is tried without extra rights first. The second attempt decides: only when
        // that fails too does the run end.
        m_adminRightsGained = m_core->gainAdminRights();
        if (!QDir().mkpath(target))
            throw Error(tr("Cannot create target directory for installer."));
    }
    // A directory needs execute permission to be entered, hence the kind used for executables.
    setDefaultFilePermissions(target, ExecutableFile);
}

void OfflineGenerator::placeBaseBinary()
{
    const QString replacementBinary = d->replaceVariables(d->offlineBaseBinary());
    // No replacement, or a path that is not a file, makes the running program the template.
    if (replacementBinary.isEmpty() || !QFileInfo(replacementBinary).isFile()) {
        writeOfflineBaseBinary();
        return;
    }
    qCDebug(lcInstallerInstallLog) << "Got a replacement pivra binary:" << m_baseBinaryTempName;
    // QFile::copy does not overwrite: a leftover of an earlier run goes first.
    QFile::remove(m_baseBinaryTempName);
    if (!QFile::copy(replacementBinary, m_baseBinaryTempName)) {
        // An installer built from the wrong executable would be a silent
        // failure, so this ends the run.
        throw Error(QString::fromLatin1("Cannot copy replacemement binary to temporary "
            "location \"%1\" from \"%2\".").arg(m_baseBinaryTempName, replacementBinary));
    }
}

void OfflineGenerator::writeOfflineBaseBinary()
{
    QFile input(PackageManagerCorePrivate::installerBinaryPath());
    openForRead(&input);
    const QString target = d->offlineBinaryName() + QLatin1String(".new");
    qCDebug(lcInstallerInstallLog) << "Writing offline base binary:" << target;
    m_progress->emitLabelAndDetailTextChanged(tr("Writing offline base binary."));

    const QString dir = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(dir))
        throw Error(tr("Cannot create directory \"%1\".").arg(dir));
    // Only a template for the installer to build; it is read, never run.
    AtomicFile out(target);
    if (!out.openForWriting(QFileDevice::Permissions(int(RegularFile)))) {
        throw Error(tr("Cannot open file \"%1\" for writing: %2").arg(out.targetFileName(),
            out.errorString()));
    }
    // The whole file is copied, so reading has to start at byte 0.
    if (!input.seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input.fileName(),
            input.errorString()));
    }
    appendData(&out, &input, input.size());
    if (!out.commit()) {
        throw Error(tr("Cannot write offline binary to \"%1\": %2").arg(out.targetFileName(),
            out.errorString()));
    }
}

QString OfflineGenerator::writeTrimmedConfiguration()
{
    QStringList elementsToRemove;
    // Only a hybrid installer keeps the elements that name remote repositories.
    if (!d->isHybridInstaller()) {
        elementsToRemove << QLatin1String("RemoteRepositories")
                         << QLatin1String("RepositoryCategories");
    }
    m_configDir = std::make_unique<QTemporaryDir>();
    if (!m_configDir->isValid()) {
        throw Error(tr("Cannot create a temporary directory: %1")
            .arg(m_configDir->errorString()));
    }
    // Removal is left to removeTemporaryFiles(), which logs a failure. Without that call the
    // folder would stay on disk.
    m_configDir->setAutoRemove(false);
    const QString trimmedConfig = m_configDir->filePath(QLatin1String("config.xml"));
    trimmedCopyConfigData(d->data().settingsFilePath(), trimmedConfig, elementsToRemove);
    return trimmedConfig;
}

void OfflineGenerator::createInstaller(const QList<Component *> &components,
    const QString &config)
{
    TesselTools::PackforgeArgs args;
    args.target = d->offlineBinaryName() + QLatin1String(".dmg");
    args.configFile = config;
    args.templateBinary = m_baseBinaryTempName;
    for (const Component *component : components) {
        // Components may share a folder: two of them in one folder give one repository directory
        // but two package names.
        if (!args.repositoryDirectories.contains(component->localTempPath()))
            args.repositoryDirectories.append(component->localTempPath());
        args.filteredPackages.append(component->name());
    }
    args.offlineOnly = true;
    args.hybrid = d->isHybridInstaller();
    const QStringList resources = d->offlineGeneratorResourceCollections();
    if (!resources.isEmpty())
        args.resourceFiles = resources;
    // Makes filteredPackages the list of what goes in, not of what is left out.
    args.filterType = TesselTools::Include;

    m_progress->emitLabelAndDetailTextChanged(tr("Creating the installer..."));
    QString errorMessage;
    if (TesselTools::createBinary(args, errorMessage) == 1)
        throw Error(tr("Failed to create offline installer. %1").arg(errorMessage));
}

// A missing image is no error, and a failed removal only warns, as the run is already canceled.
void OfflineGenerator::removeImage()
{
    QFile image(d->offlineBinaryName() + QLatin1String(".dmg"));
    if (image.exists() && !image.remove()) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot remove file \"%1\": %2")
            .arg(image.fileName(), image.errorString());
    }
}

void OfflineGenerator::removeTemporaryFiles()
{
    QFile baseBinary(m_baseBinaryTempName);
    if (baseBinary.exists() && !baseBinary.remove()) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot remove temporary file \"%1\": %2")
            .arg(baseBinary.fileName(), baseBinary.errorString());
    }
    // m_configDir is null when the run ended before writeTrimmedConfiguration(). A failed removal
    // is logged and leaves the outcome as it is.
    if (m_configDir && QFileInfo::exists(m_configDir->path()) && !m_configDir->remove()) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot remove temporary directory "
            "\"%1\".").arg(m_configDir->path());
    }
}

} // namespace Tessel
