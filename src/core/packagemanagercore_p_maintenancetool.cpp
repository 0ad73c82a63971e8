#include "packagemanagercore_p.h"

#include "adminauthorization.h"
#include "binarycontent.h"
#include "binaryformat.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "pathutils.h"
#include "permissions.h"
#include "progresscoordinator.h"
#include "selfrestarter.h"
#include "settings.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QTextStream>
#include <QtXml/QDomDocument>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace Tessel {

namespace {

QString &faultStep()
{
    static QString step;
    return step;
}

// Moves from over to in one step: whoever reads to sees the old file or the new one.
bool renameOver(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// text takes the file name and the error string.
void openOrThrow(QSaveFile *file, const QString &text)
{
    if (!file->open(QIODevice::WriteOnly))
        throw Error(text.arg(file->fileName(), file->errorString()));
}

void commitOrThrow(QSaveFile *file, const QString &text)
{
    if (!file->commit())
        throw Error(text.arg(file->fileName(), file->errorString()));
}

// The bytes of an executable before any payload appended to it.
qint64 executablePartSize(QFile *file)
{
    try {
        const BinaryLayout layout = BinaryContent::binaryLayout(file, BinaryCookie);
        return layout.contentEnd - layout.contentSize;
    } catch (const Error &) {
        return file->size();
    }
}

} // namespace

void PackageManagerCorePrivate::setMaintenanceToolFault(const QString &step)
{
    faultStep() = step;
}

void PackageManagerCorePrivate::maintenanceToolFaultPoint(const QString &step) const
{
    if (!faultStep().isEmpty() && faultStep() == step)
        throw Error(tr("Write failed at %1: No space left on device").arg(step));
}

bool PackageManagerCorePrivate::isEngineTemporaryFile(const QString &path) const
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    const QStringList roots = m_tempDirDeleter.paths();
    for (const QString &root : roots) {
        if (isPathInside(clean, QDir::cleanPath(QFileInfo(root).absoluteFilePath()), true))
            return true;
    }
    return false;
}

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    QString name = isInstaller() ? m_data.settings().maintenanceToolName()
                                 : QCoreApplication::applicationName();
    if (isInBundle(QFileInfo(installerBinaryPath()).absolutePath()))
        name = name + QLatin1String(".app/Contents/MacOS/") + name;
    return QString::fromLatin1("%1/%2").arg(targetDir(), name);
}

QString PackageManagerCorePrivate::maintenanceToolAliasPath() const
{
    const QString alias = m_data.settings().maintenanceToolAlias();
    if (alias.isEmpty())
        return QString();
    const QString dir = m_core->value(m_core->hasAdminRights()
        ? QLatin1String("ApplicationsDir") : QLatin1String("ApplicationsDirUser"));
    QString path = QString::fromLatin1("%1/%2").arg(dir, alias);
    if (!path.endsWith(QLatin1String(".app")))
        path += QLatin1String(".app");
    return path;
}

QString PackageManagerCorePrivate::datFileName()
{
    if (m_datFileName.isEmpty()) {
        m_datFileName = targetDir() + QLatin1Char('/') + m_data.settings().maintenanceToolName()
            + QLatin1String(".dat");
    }
    return m_datFileName;
}

QString PackageManagerCorePrivate::offlineBinaryName() const
{
    const QString name = m_core->value(QLatin1String("OfflineBinaryName"),
        QCoreApplication::applicationName() + QLatin1String("_offline-")
            + QDate::currentDate().toString(Qt::ISODate));
    return QString::fromLatin1("%1/%2").arg(targetDir(), name);
}

void PackageManagerCorePrivate::writeOfflineBaseBinary()
{
    QFile input(installerBinaryPath());
    openForRead(&input);
    const QString target = offlineBinaryName() + QLatin1String(".new");
    qCDebug(lcInstallerInstallLog) << "Writing offline base binary:" << target;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        tr("Writing offline base binary."));

    const QString dir = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(dir))
        throw Error(tr("Cannot create directory \"%1\".").arg(dir));
    QSaveFile out(target);
    openOrThrow(&out, tr("Cannot open file \"%1\" for writing: %2"));
    if (!input.seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input.fileName(),
            input.errorString()));
    }
    appendData(&out, &input, input.size());
    commitOrThrow(&out, tr("Cannot write offline binary to \"%1\": %2"));
}

void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
    const QList<LumoUpdater::UpdateOperation *> &performed, const BinaryLayout &layout)
{
    const qint64 start = output->pos();
    QList<Range<qint64>> written;
    QList<Range<qint64>> segments = layout.metaResourceSegments;

    const QString replacement = m_core->value(QLatin1String("DefaultResourceReplacement"));
    if (!replacement.isEmpty()) {
        QFile file(replacement);
        // Only a file the engine fetched itself may replace the configuration.
        if (isEngineTemporaryFile(replacement) && file.open(QIODevice::ReadOnly)) {
            const qint64 pos = output->pos();
            appendData(output, &file, file.size());
            written.append(Range<qint64>::fromStartAndEnd(pos, output->pos()));
            if (!segments.isEmpty())
                segments.removeFirst();
            m_consumedResourceReplacement = replacement;
        } else {
            qCWarning(lcInstallerInstallLog) << "Cannot replace default resource with"
                << QDir::toNativeSeparators(replacement);
        }
    }

    for (const Range<qint64> &segment : std::as_const(segments)) {
        if (!input->seek(segment.start())) {
            throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(),
                input->errorString()));
        }
        const qint64 pos = output->pos();
        appendData(output, input, segment.length());
        written.append(Range<qint64>::fromStartAndLength(pos, segment.length()));
    }

    const qint64 operationsStart = output->pos();
    appendInt64(output, performed.count());
    for (LumoUpdater::UpdateOperation *operation : performed) {
        appendString(output, operation->name());
        appendString(output, operation->toXml().toString(1));
        QCoreApplication::processEvents();
    }
    appendInt64(output, performed.count());
    const qint64 operationsEnd = output->pos();

    appendInt64(output, 0);
    const qint64 collectionsStart = output->pos();
    appendInt64(output, 0);
    appendInt64(output, 0);
    const qint64 collectionsEnd = output->pos();

    appendInt64Range(output, Range<qint64>::fromStartAndEnd(collectionsStart - start,
        collectionsEnd - start));
    for (const Range<qint64> &range : std::as_const(written))
        appendInt64Range(output, range.moved(-start));
    appendInt64Range(output, Range<qint64>::fromStartAndEnd(operationsStart - start,
        operationsEnd - start));
    appendInt64(output, written.count());
    appendInt64(output, output->pos() - start + 24);
    appendInt64(output, UninstallerMarker);
}

void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *input, qint64 size,
    bool writeBinaryLayout)
{
    const QString newPath = maintenanceToolName() + QLatin1String(".new");
    qCDebug(lcInstallerInstallLog) << "Writing maintenance tool:" << newPath;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        tr("Writing maintenance tool."));

    if (!input->seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(),
            input->errorString()));
    }

    const QString dir = QFileInfo(newPath).path();
    if (writeBinaryLayout) {
        if (!dir.endsWith(QLatin1String("Contents/MacOS")))
            throw Error(tr("Maintenance tool is not a bundle"));
        const QString resources = QDir::cleanPath(dir + QLatin1String("/../Resources"));
        if (!QDir().mkpath(resources))
            throw Error(tr("Cannot create directory \"%1\".").arg(resources));
        QSaveFile dat(resources + QLatin1String("/installer.dat"));
        openOrThrow(&dat, tr("Cannot write maintenance tool data to %1: %2"));
        TesselTools::createMTDatFile(dat);
        commitOrThrow(&dat, tr("Cannot write maintenance tool data to %1: %2"));
        setDefaultFilePermissions(dat.fileName(), RegularFile);
    }

    if (!QDir().mkpath(dir))
        throw Error(tr("Cannot create directory \"%1\".").arg(dir));
    // Written beside the old tool under a temporary name and committed whole.
    QSaveFile out(newPath);
    openOrThrow(&out, tr("Cannot write maintenance tool to \"%1\": %2"));
    appendData(&out, input, size);
    maintenanceToolFaultPoint(QLatin1String("executable"));
    if (!out.commit()) {
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(newPath,
            out.errorString()));
    }
    if (setDefaultFilePermissions(newPath, ExecutableFile))
        qCDebug(lcInstallerInstallLog) << "Wrote permissions for maintenance tool.";
    else
        qCWarning(lcInstallerInstallLog) << "Failed to write permissions for maintenance tool.";
}

void PackageManagerCorePrivate::writeMaintenanceToolAppBundle(
    QList<LumoUpdater::UpdateOperation *> &performedOperations)
{
    using Op = LumoUpdater::UpdateOperation;
    // Runs an owned operation of the given type; the engine deletes it at teardown.
    const auto run = [this](const QString &type, const QStringList &arguments, bool backup) {
        Op *op = createOwnedOperation(type);
        if (!op)
            return op;
        op->setArguments(arguments);
        if (backup)
            performOperationThreaded(op, Op::Backup);
        performOperationThreaded(op, Op::Perform);
        return op;
    };

    const QString exeDir = QFileInfo(maintenanceToolName()).path();
    if (!QFileInfo(exeDir).isDir()) {
        if (Op *mkdir = takeOwnedOperation(run(QLatin1String("Mkdir"), { exeDir }, true))) {
            // Stored with the session, so that an uninstallation removes it again.
            m_performedOperationsCurrentSession.append(mkdir);
            performedOperations.append(mkdir);
        }
    }

    const QString sourceDir = QFileInfo(installerBinaryPath()).absolutePath();
    if (!isInstaller() || !isInBundle(sourceDir))
        return;
    const QString sourceName = QFileInfo(installerBinaryPath()).fileName();
    const QString toolBaseName = QFileInfo(maintenanceToolName()).baseName();

    run(QLatin1String("Copy"), { sourceDir + QLatin1String("/../PkgInfo"),
        exeDir + QLatin1String("/../PkgInfo") }, true);
    const QString plistSource = sourceDir + QLatin1String("/../Info.plist");
    const QString plistTarget = exeDir + QLatin1String("/../Info.plist");
    run(QLatin1String("Copy"), { plistSource, plistTarget }, true);
    {
        QFile in(plistSource);
        openForRead(&in);
        QSaveFile out(plistTarget);
        openOrThrow(&out, tr("Cannot open file \"%1\" for writing: %2"));
        QTextStream reader(&in);
        QTextStream writer(&out);
        const QString from = QLatin1String("<string>") + sourceName + QLatin1String("</string>");
        const QString to = QLatin1String("<string>") + toolBaseName + QLatin1String("</string>");
        while (!reader.atEnd())
            writer << reader.readLine().replace(from, to) << '\n';
        writer.flush();
        commitOrThrow(&out, tr("Cannot open file \"%1\" for writing: %2"));
    }

    if (Op *nib = createOwnedOperation(QLatin1String("Mkdir"))) {
        nib->setArguments({ exeDir + QLatin1String("/../Resources/qt_menu.nib") });
        if (!nib->performOperation())
            qCWarning(lcInstallerInstallLog) << "ERROR in Mkdir operation:" << nib->errorString();
    }
    run(QLatin1String("CopyDirectory"), { sourceDir + QLatin1String("/../Resources/qt_menu.nib"),
        exeDir + QLatin1String("/../Resources/qt_menu.nib") }, false);
    run(QLatin1String("Mkdir"), { QFileInfo(exeDir).path() + QLatin1String("/Resources") }, true);
    const QString icon = QLatin1String("/../Resources/") + sourceName + QLatin1String(".icns");
    run(QLatin1String("Copy"), { sourceDir + icon, exeDir + icon }, true);
    run(QLatin1String("CopyDirectory"), { sourceDir + QLatin1String("/../Frameworks"),
        exeDir + QLatin1String("/../Frameworks") }, false);
    run(QLatin1String("CopyDirectory"), { sourceDir + QLatin1String("/../plugins"),
        exeDir + QLatin1String("/../plugins") }, false);
}

void PackageManagerCorePrivate::deleteMaintenanceToolAlias()
{
    const QString alias = m_core->value(QLatin1String("CreatedMaintenanceToolAlias"));
    if (alias.isEmpty())
        return;
    // The alias lies outside the target: remove only the link this engine made.
    const QFileInfo info(alias);
    if (!info.isSymLink() || !isPathInside(QDir::cleanPath(info.symLinkTarget()),
            QDir::cleanPath(targetDir()), false)) {
        return;
    }
    QFile file(alias);
    if (!file.remove()) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove alias file" << alias
            << "for maintenance tool:" << file.errorString();
    }
}

void PackageManagerCorePrivate::writeMaintenanceToolAlias(const QString &maintenanceToolName)
{
    const QString alias = maintenanceToolAliasPath();
    if (alias.isEmpty())
        return;
    QString target = QString::fromLatin1("%1/%2").arg(targetDir(), maintenanceToolName);
    if (!target.endsWith(QLatin1String(".app")))
        target += QLatin1String(".app");
    QDir().mkpath(QFileInfo(alias).absolutePath());
    mkalias(target, alias);
}

QStringList PackageManagerCorePrivate::maintenanceToolUpdaterArguments(const QString &source,
    const QString &target, qint64 pid, bool restart, const QStringList &programArguments)
{
    QStringList arguments = { QLatin1String("--update-maintenancetool"),
        QStringList({ source, target, QString::number(pid),
            restart ? QLatin1String("true") : QLatin1String("false") }).join(QLatin1Char(',')) };
    if (restart) {
        arguments << QLatin1String("--maintenancetool-arguments")
                  << programArguments.mid(1).join(QLatin1Char(' '));
    }
    return arguments;
}

void PackageManagerCorePrivate::deferredRename(const QString &source, const QString &target,
    bool restart)
{
    if (source == target)
        return;
    const QString targetRoot = QDir::cleanPath(targetDir());
    if (!isPathInside(QDir::cleanPath(target), targetRoot, false)) {
        qCWarning(lcInstallerInstallLog).noquote() << "Not replacing" << target
            << "since it is not inside the target directory.";
        return;
    }

    QString error;
    const QFileInfo sourceInfo(source);
    if (sourceInfo.isDir() && !sourceInfo.isSymLink()) {
        // A directory cannot be swapped in one step: the old one moves aside first
        // and comes back when the new one cannot take its place.
        const QString aside = LumoUpdater::backupFileName(target);
        const bool hadOld = entryExists(target);
        if (hadOld && !renameOver(target, aside, &error)) {
            qCDebug(lcInstallerInstallLog).noquote() << "Failed to rename maintenancetool from :"
                << source << " to " << target << error;
            return;
        }
        if (!renameOver(source, target, &error)) {
            qCDebug(lcInstallerInstallLog).noquote() << "Failed to rename maintenancetool from :"
                << source << " to " << target << error;
            if (hadOld)
                renameOver(aside, target, nullptr);
            return;
        }
        if (hadOld && isPathInside(aside, targetRoot, false))
            removeDirectory(aside, true);
        const QString parent = QDir::cleanPath(sourceInfo.absolutePath());
        if (isPathInside(parent, targetRoot, false))
            QDir().rmdir(parent);
    } else if (!renameOver(source, target, &error)) {
        qCDebug(lcInstallerInstallLog).noquote() << "Failed to rename maintenancetool from :"
            << source << " to " << target << error;
        return;
    }
    if (restart && !isInstaller())
        SelfRestarter::setRestartOnQuit(true);
}

void PackageManagerCorePrivate::writeMaintenanceTool(
    QList<LumoUpdater::UpdateOperation *> performedOperations)
{
    if (m_disableWriteMaintenanceTool) {
        qCDebug(lcInstallerInstallLog) << "Maintenance tool writing disabled.";
        return;
    }

    const bool writable = directoryWritable(targetDir());
    if (!writable)
        m_core->gainAdminRights();

    try {
        const QString target = targetDir();
        if (target.isEmpty() || QDir::cleanPath(target) == QLatin1String("/"))
            throw Error(tr("The target directory is not set."));
        const QString configuredName = m_data.settings().maintenanceToolName();
        if (!isPlainPathSegment(configuredName)
            || !isPlainPathSegment(QCoreApplication::applicationName())) {
            throw Error(tr("The maintenance tool name \"%1\" is not a plain file name.")
                .arg(configuredName));
        }

        QString toolPath = maintenanceToolName();
        const QString replacement = m_data.replaceVariables(m_pivraBinary);
        bool newExecutable = false;
        QString replacementBundle;

        if (!replacement.isEmpty() && QFileInfo::exists(replacement)
            && !isEngineTemporaryFile(replacement) && !isInBundle(replacement)) {
            qCWarning(lcInstallerInstallLog).noquote() << "The replacement" << replacement
                << "was not downloaded by the installer and is not used.";
            m_pivraBinary.clear();
            writeMaintenanceToolAppBundle(performedOperations);
        } else if (!replacement.isEmpty() && QFileInfo::exists(replacement)) {
            qCDebug(lcInstallerInstallLog).noquote() << "Got a replacement pivra binary:"
                << replacement;
            if (isInBundle(replacement, &replacementBundle)) {
                toolPath = replacementBundle;
                newExecutable = true;
            } else {
                writeMaintenanceToolAppBundle(performedOperations);
                try {
                    QFile file(replacement);
                    openForRead(&file);
                    writeMaintenanceToolBinary(&file, file.size(), true);
                    newExecutable = true;
                    qCDebug(lcInstallerInstallLog) << "Wrote the binary with the new replacement.";
                } catch (const Error &error) {
                    qCWarning(lcInstallerInstallLog).noquote() << error.message();
                }
                QFile file(replacement);
                if (file.remove()) {
                    qCDebug(lcInstallerInstallLog).noquote() << "Removed pivra binary"
                        << replacement << "after updating the maintenance tool.";
                } else {
                    qCDebug(lcInstallerInstallLog).noquote() << "Cannot remove pivra binary"
                        << replacement << "after updating the maintenance tool:"
                        << file.errorString();
                }
            }
            m_pivraBinary.clear();
        } else {
            if (!replacement.isEmpty()) {
                qCWarning(lcInstallerInstallLog).noquote()
                    << "The current maintenance tool could not be updated." << replacement
                    << "does not exist. Please fix the \"setPivraBinary(<temp_pivra_binary_path>)\" "
                       "call in your script.";
            }
            writeMaintenanceToolAppBundle(performedOperations);
        }

        // Where the current meta resources come from.
        std::unique_ptr<QFile> input;
        BinaryLayout layout;
        try {
            if (isInstaller()) {
                if (QFileInfo::exists(datFileName())) {
                    qCWarning(lcInstallerInstallLog).noquote() << "Found binary data file"
                        << datFileName() << "but deliberately not used. Running as installer "
                           "requires to read the resources from the application binary.";
                }
                throw Error(QString());
            }
            input = std::make_unique<QFile>(datFileName());
            openForRead(input.get());
            layout = BinaryContent::binaryLayout(input.get(), DataFileCookie);
        } catch (const Error &) {
            input = std::make_unique<QFile>(QFileInfo(installerBinaryPath()).absolutePath()
                + QLatin1String("/../Resources/installer.dat"));
            openForRead(input.get());
            layout = BinaryContent::binaryLayout(input.get(), BinaryCookie);
            if (!newExecutable) {
                QFile self(installerBinaryPath());
                openForRead(&self);
                writeMaintenanceToolBinary(&self, executablePartSize(&self), true);
            }
            newExecutable = true;
        }

        performedOperations = sortOperationsBasedOnComponentDependencies(performedOperations);
        m_core->setValue(QLatin1String("installedOperationAreSorted"), QLatin1String("true"));

        const QString datPath = datFileName();
        const QString datNew = datPath + QLatin1String(".new");
        bool dataFileWritten = false;
        try {
            QSaveFile file(datNew);
            openOrThrow(&file, tr("Cannot open file \"%1\" for writing: %2"));
            writeMaintenanceToolBinaryData(&file, input.get(), performedOperations, layout);
            appendInt64(&file, qint64(DataFileCookie));
            maintenanceToolFaultPoint(QLatin1String("datafile"));
            commitOrThrow(&file, tr("Cannot write maintenance tool data to %1: %2"));
            setDefaultFilePermissions(datNew, RegularFile);
            dataFileWritten = true;
        } catch (const Error &) {
            // The tool carries its data itself.
            if (!newExecutable || !replacementBundle.isEmpty()) {
                QFile exe(isInstaller() ? installerBinaryPath() : toolPath);
                openForRead(&exe);
                const BinaryLayout own = BinaryContent::binaryLayout(&exe, BinaryCookie);
                writeMaintenanceToolBinary(&exe, own.contentEnd - own.contentSize, false);
                replacementBundle.clear();
                toolPath = maintenanceToolName();
            }
            QFile out(toolPath + QLatin1String(".new"));
            openForAppend(&out);
            if (!out.seek(out.size())) {
                throw Error(tr("Failed to seek in file %1: %2").arg(out.fileName(),
                    out.errorString()));
            }
            writeMaintenanceToolBinaryData(&out, input.get(), performedOperations, layout);
            appendInt64(&out, qint64(BinaryCookie));
            if (!out.flush()) {
                throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(out.fileName(),
                    out.errorString()));
            }
            newExecutable = true;
        }
        input->close();

        if (newExecutable) {
            deleteMaintenanceToolAlias();
            const QString alias = maintenanceToolAliasPath();
            if (!alias.isEmpty())
                m_core->setValue(QLatin1String("CreatedMaintenanceToolAlias"), alias);
        }

        maintenanceToolFaultPoint(QLatin1String("settings"));
        writeMaintenanceConfigFiles();

        const QString finalDat = target + QLatin1Char('/') + QFileInfo(toolPath).baseName()
            + QLatin1String(".dat");
        if (dataFileWritten) {
            maintenanceToolFaultPoint(QLatin1String("rename"));
            QString error;
            if (!renameOver(datNew, finalDat, &error)) {
                throw Error(tr("Cannot write maintenance tool data to %1: %2").arg(finalDat,
                    error));
            }
            if (datPath != finalDat && isPathInside(datPath, target, false))
                QFile::remove(datPath);
            m_datFileName = finalDat;
        }
        if (!m_consumedResourceReplacement.isEmpty()) {
            QFile::remove(m_consumedResourceReplacement);
            m_consumedResourceReplacement.clear();
            m_core->setValue(QLatin1String("DefaultResourceReplacement"), QString());
        }

        const bool hardRestart = statusCanceledOrFailed() ? false : m_needsHardRestart;
        qCDebug(lcInstallerInstallLog).noquote() << "Maintenance tool hard restart:"
            << (hardRestart ? "true." : "false.");

        if (!newExecutable) {
            if (hardRestart)
                SelfRestarter::setRestartOnQuit(true);
        } else {
            if (!replacementBundle.isEmpty()) {
                deferredRename(replacementBundle, target + QLatin1Char('/')
                    + QFileInfo(replacementBundle).fileName(), hardRestart);
            } else if (isInstaller()) {
                QString error;
                if (!renameOver(toolPath + QLatin1String(".new"), toolPath, &error)) {
                    throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(toolPath,
                        error));
                }
            } else {
                deferredRename(toolPath + QLatin1String(".new"), toolPath, hardRestart);
            }
            // A tool that now carries its data must not find an older data file first.
            if (!dataFileWritten && !entryExists(toolPath + QLatin1String(".new"))
                && isPathInside(finalDat, target, false)) {
                QFile::remove(finalDat);
            }
            writeMaintenanceToolAlias(QFileInfo(toolPath).fileName());
        }
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure);
        if (!writable)
            m_core->dropAdminRights();
        m_needToWriteMaintenanceTool = false;
        throw Error(error.message());
    }

    if (!writable)
        m_core->dropAdminRights();
    m_core->commitSessionOperations();
    m_needToWriteMaintenanceTool = false;
}

} // namespace Tessel
