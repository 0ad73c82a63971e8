/*
 * Builds a standalone installer from the components selected for installation, in one long run.
 * The run prepares the target directory, downloads the archives, obtains a base executable under a
 * temporary name, writes a trimmed configuration and hands all of it to createBinary(). Failures
 * raised as Error end in one handler, which sets the status and tells the user unless the run was
 * canceled. Removal of the temporary files and the drop of admin rights follow after that handler,
 * so they serve success and failure alike. The final status decides both the closing label and the
 * return value.
 */
#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packforge.h"
#include "permissions.h"
#include "progresscoordinator.h"
#include "trimmedcopyconfigdata.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <memory>

namespace Tessel {

bool PackageManagerCorePrivate::runOfflineGenerator()
{
    const QString offlineBinaryTempName = offlineBinaryName() + QLatin1String(".new");
    // A private directory, not a freed temporary name that anyone could take first.
    std::unique_ptr<QTemporaryDir> configDir;
    // Declared outside the try block because the rights are dropped after it, and only if this run
    // gained them.
    bool adminRightsGained = false;
    ProgressCoordinator *const progress = ProgressCoordinator::instance();

    try {
        setStatus(PackageManagerCore::Running);
        emit offlineGenerationStarted();
        // Generating an installer changes nothing the maintenance tool describes.
        m_needToWriteMaintenanceTool = false;

        // The point set aside here is paid out below, once the target directory is ready.
        progress->addReservePercentagePoints(1);

        // Backslashes are turned into slashes first, so that cleanPath() can resolve the segments:
        // "a\x\..\b" becomes "a/b".
        const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'),
            QLatin1Char('/')));
        // With an empty target, offlineBinaryName() would give "/name", a path in the root
        // directory.
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));

        // Admin rights are requested only when needed: an existing directory must be unwritable, a
        // missing one must have resisted a first attempt to create it.
        if (QFileInfo::exists(target)) {
            if (!directoryWritable(target))
                adminRightsGained = m_core->gainAdminRights();
        } else if (!QDir().mkpath(target)) {
            // The result may be false when rights are refused; the second mkpath() then decides
            // whether the run can go on.
            adminRightsGained = m_core->gainAdminRights();
            if (!QDir().mkpath(target))
                throw Error(tr("Cannot create target directory for installer."));
        }
        setDefaultFilePermissions(target, ExecutableFile);
        progress->addManualPercentagePoints(1);
        progress->emitLabelAndDetailTextChanged(tr("Preparing offline generation..."));

        const QList<Component *> componentsToInstall = m_core->orderedComponentsToInstall();
        qCDebug(lcInstallerInstallLog) << "Included components:" << componentsToInstall.size();

        // The archives have to be local before the packing step, which reads the components from
        // their local directories.
        m_core->downloadNeededArchives(1.0);

        const QString replacementBinary = replaceVariables(m_offlineBaseBinary);
        // An empty setting, a missing path or a directory all lead to the engine's own base binary
        // in the other branch.
        if (!replacementBinary.isEmpty() && QFileInfo(replacementBinary).isFile()) {
            qCDebug(lcInstallerInstallLog) << "Got a replacement pivra binary:"
                << offlineBinaryTempName;
            // QFile::copy does not overwrite: a leftover of an earlier run goes first.
            QFile::remove(offlineBinaryTempName);
            if (!QFile::copy(replacementBinary, offlineBinaryTempName)) {
                // An installer built from the wrong executable would be a silent
                // failure, so this ends the run.
                throw Error(QString::fromLatin1("Cannot copy replacemement binary to temporary "
                    "location \"%1\" from \"%2\".").arg(offlineBinaryTempName, replacementBinary));
            }
        } else {
            writeOfflineBaseBinary();
        }

        progress->emitLabelAndDetailTextChanged(tr("Preparing installer configuration..."));

        QStringList elementsToRemove;
        // A purely offline installer must not carry remote repositories in its configuration. A
        // hybrid one keeps them, so its list of removed elements stays empty.
        if (!isHybridInstaller()) {
            elementsToRemove << QLatin1String("RemoteRepositories")
                             << QLatin1String("RepositoryCategories");
        }
        configDir = std::make_unique<QTemporaryDir>();
        if (!configDir->isValid()) {
            throw Error(tr("Cannot create a temporary directory: %1")
                .arg(configDir->errorString()));
        }
        // The directory now stays until the explicit remove() at the end, where a failure can be
        // logged.
        configDir->setAutoRemove(false);
        const QString trimmedConfig = configDir->filePath(QLatin1String("config.xml"));
        trimmedCopyConfigData(m_data.settingsFilePath(), trimmedConfig, elementsToRemove);

        TesselTools::PackforgeArgs args;
        args.target = offlineBinaryName() + QLatin1String(".dmg");
        args.configFile = trimmedConfig;
        args.templateBinary = offlineBinaryTempName;
        for (const Component *component : componentsToInstall) {
            // Components can share a local directory: two from the same one add one directory but
            // two package names.
            if (!args.repositoryDirectories.contains(component->localTempPath()))
                args.repositoryDirectories.append(component->localTempPath());
            args.filteredPackages.append(component->name());
        }
        args.offlineOnly = true;
        args.hybrid = isHybridInstaller();
        if (!m_offlineGeneratorResourceCollections.isEmpty())
            args.resourceFiles = m_offlineGeneratorResourceCollections;
        // The names collected above are thereby the packages to take in, not the ones to leave
        // out.
        args.filterType = TesselTools::Include;

        progress->emitLabelAndDetailTextChanged(tr("Creating the installer..."));
        QString errorMessage;
        // Only a return value of 1 counts as failure; the reason comes back in errorMessage.
        if (TesselTools::createBinary(args, errorMessage) == 1)
            throw Error(tr("Failed to create offline installer. %1").arg(errorMessage));

        setStatus(PackageManagerCore::Success);
        // Fills the bar up whatever the steps reported: at 93 percent, 7 points are added.
        const int percentage = progress->progressInPercentage();
        if (percentage < 100)
            progress->addManualPercentagePoints(100 - percentage);
    } catch (const Error &error) {
        // A canceled run keeps its status and shows no message box.
        if (m_status != PackageManagerCore::Canceled) {
            setStatus(PackageManagerCore::Failure);
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("installationError"), tr("Error"), error.message(),
                QMessageBox::Ok, QMessageBox::NoButton);
        }
    }

    // The existence test matters because an early error, such as an unset target, ends the run
    // before this file is made.
    QFile baseBinary(offlineBinaryTempName);
    if (baseBinary.exists() && !baseBinary.remove()) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot remove temporary file \"%1\": %2")
            .arg(baseBinary.fileName(), baseBinary.errorString());
    }
    // configDir is still null when the run failed before the configuration step.
    if (configDir && QFileInfo::exists(configDir->path()) && !configDir->remove()) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot remove temporary directory "
            "\"%1\".").arg(configDir->path());
    }

    const int status = m_core->status();
    if (adminRightsGained)
        m_core->dropAdminRights();

    const bool success = status == PackageManagerCore::Success;
    progress->emitLabelAndDetailTextChanged(QLatin1Char('\n') + (success
        ? tr("Offline generation completed successfully.") : tr("Offline generation aborted!")));

    // Sent after success and failure, as the counterpart of offlineGenerationStarted().
    emit offlineGenerationFinished();
    return success;
}

} // namespace Tessel
