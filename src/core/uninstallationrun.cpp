#include "uninstallationrun.h"

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "atomicfile.h"
#include "cutupdate.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "loggingutils.h"
#include "messageboxhandler.h"
#include "pathutils.h"
#include "progresscoordinator.h"
#include "setasiderecord.h"
#include "settings.h"
#include "updaterun.h"
#include "updateoperation.h"
#include "utils.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtXml/QDomDocument>

#include <algorithm>

#include <unistd.h>

namespace Tessel {

namespace {

bool isTrueText(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0")
        && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// A file the engine placed in dir under a configured name; a name that is not
// a plain file name is never turned into a path.
void removeEngineFile(const QString &dir, const QString &name)
{
    if (dir.isEmpty() || !isPlainPathSegment(name))
        return;
    const QString path = dir + QLatin1Char('/') + name;
    if (!entryExists(path))
        return;
    QFile file(path);
    if (!file.remove()) {
        qCDebug(lcInstallerInstallLog).noquote() << "Cannot remove" << native(path) << ":"
            << file.errorString();
    }
}

// What the installation put into the target directory is gone once its
// operations are undone and the maintenance tool's files are deleted; what is
// left belongs to someone else, so only an empty directory is removed, and
// never the root or the home directory.
void removeEmptiedTargetDirectory(const QString &targetDir)
{
    const QString path = QDir::cleanPath(QFileInfo(targetDir).absoluteFilePath());
    if (path == QDir::rootPath() || path == QDir::cleanPath(QDir::homePath())) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Not removing the target directory" << native(path)
            << ": it is the root or the home directory.";
        return;
    }
    if (!entryExists(path))
        return;
    removeSystemGeneratedFiles(path);
    const QString reason = removeEmptyDirectory(path);
    if (reason.isEmpty())
        return;
    // What is left tells, the same locally and through the helper.
    if (!QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        qCWarning(lcInstallerInstallLog).noquote() << "Keeping the target directory"
            << native(path) << ": it holds files that the installation did not create.";
    } else {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove the target directory"
            << native(path) << ":" << reason;
    }
}

// Beside the record: the steps a purge has undone, one key a line, so that the
// purge run again after a kill takes them as done and goes on with the rest.
QString undoneRecordPath(const PackageManagerCorePrivate *d)
{
    const QString record = d->componentsXmlPath();
    return record.isEmpty() ? QString()
                            : QFileInfo(record).absoluteFilePath() + QLatin1String(".purge");
}

void addNode(QCryptographicHash *hash, const QDomNode &node)
{
    if (node.isText()) {
        hash->addData(QByteArrayView("t"));
        hash->addData(node.nodeValue().toUtf8());
        return;
    }
    if (!node.isElement())
        return;
    const QDomElement element = node.toElement();
    hash->addData(QByteArrayView("<"));
    hash->addData(element.tagName().toUtf8());
    // Attributes in name order: the text of a document orders them anew in each process.
    const QDomNamedNodeMap attributes = element.attributes();
    QStringList names;
    for (int i = 0; i < attributes.count(); ++i)
        names.append(attributes.item(i).nodeName());
    names.sort();
    for (const QString &name : std::as_const(names)) {
        hash->addData(QByteArrayView(" "));
        hash->addData(name.toUtf8());
        hash->addData(QByteArrayView("="));
        hash->addData(element.attribute(name).toUtf8());
    }
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        addNode(hash, child);
    hash->addData(QByteArrayView(">"));
}

QByteArray stepKey(const LumoUpdater::UpdateOperation *operation)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(operation->name().toUtf8());
    addNode(&hash, operation->toXml().documentElement());
    return hash.result().toHex();
}

// How often each step was undone by a purge that was cut short; a record that
// another user could have written is not followed.
QHash<QByteArray, int> readUndoneRecord(const QString &path)
{
    QHash<QByteArray, int> undone;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.isSymLink()
        || (info.ownerId() != ::geteuid() && info.ownerId() != 0)
        || (info.permissions() & (QFile::WriteGroup | QFile::WriteOther))) {
        return undone;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return undone;
    // Only whole lines count: the last one may have been cut by the kill.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i).size() == 64)
            ++undone[lines.at(i)];
    }
    return undone;
}

} // namespace

void UninstallationRun::forgetCut(PackageManagerCorePrivate *d)
{
    const QString path = undoneRecordPath(d);
    if (!path.isEmpty() && entryExists(path) && !QFile::remove(path))
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove" << native(path);
}

bool UninstallationRun::cutRecorded(const PackageManagerCorePrivate *d)
{
    const QString path = undoneRecordPath(d);
    return !path.isEmpty() && entryExists(path);
}

bool UninstallationRun::showCut(PackageManagerCorePrivate *d)
{
    if (!cutRecorded(d))
        return false;
    qCWarning(lcInstallerInstallLog).noquote() << "The last removal of the installation was cut "
        "short; what it removed is gone. Run purge again to remove the rest.";
    return true;
}

UninstallationRun::UninstallationRun(PackageManagerCorePrivate *d)
    : d(d)
    , m_core(d->core())
{
}

bool UninstallationRun::run()
{
    emit d->uninstallationStarted();
    const auto unlock = qScopeGuard([this] { d->unlockTarget(); });
    try {
        d->lockTarget();
        CutUpdate::recover(d);
        uninstall();
    } catch (const Error &error) {
        if (m_core->status() != PackageManagerCore::Canceled) {
            d->setStatus(PackageManagerCore::Failure);
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("installationError"), tr("Error"), error.message(),
                QMessageBox::Ok, QMessageBox::Ok);
        }
    }

    const bool success = m_core->status() == PackageManagerCore::Success;
    if (m_gainedRights)
        m_core->dropAdminRights();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QLatin1Char('\n')
        + (success ? tr("Removal completed successfully.") : tr("Removal aborted.")));
    emit d->uninstallationFinished();
    return success;
}

void UninstallationRun::uninstall()
{
    d->setStatus(PackageManagerCore::Running);

    if (!PackageManagerCorePrivate::directoryWritable(d->targetDir()))
        m_gainedRights = m_core->gainAdminRights();

    QList<LumoUpdater::UpdateOperation *> undoOperations;
    const bool adminOperations = prepareUndoOperations(&undoOperations);
    // Asks for the rights once up front rather than at the first such operation.
    if (!m_gainedRights && adminOperations && !m_core->hasAdminRights()) {
        m_core->gainAdminRights();
        m_core->dropAdminRights();
    }

    const int progressOperations = d->countProgressOperations(undoOperations);
    QList<LumoUpdater::UpdateOperation *> notUndone;
    // What a purge cut short undid is done; each step this one undoes is recorded
    // before it leaves the list.
    const QString recordPath = undoneRecordPath(d);
    QHash<QByteArray, int> undoneBefore = readUndoneRecord(recordPath);
    m_undoneRecord.setFileName(recordPath);
    bool recording = !recordPath.isEmpty();
    QHash<const LumoUpdater::UpdateOperation *, QByteArray> keys;
    const auto keyOf = [&keys](const LumoUpdater::UpdateOperation *operation) {
        auto it = keys.find(operation);
        if (it == keys.end())
            it = keys.insert(operation, stepKey(operation));
        return it.value();
    };
    d->runUndoOperations(undoOperations,
        progressOperations > 0 ? 1.0 / progressOperations : 1.0, false,
        [&](LumoUpdater::UpdateOperation *operation) { keyOf(operation); }, &notUndone,
        [&](LumoUpdater::UpdateOperation *operation) {
            const auto it = undoneBefore.find(keyOf(operation));
            if (it == undoneBefore.end() || it.value() == 0)
                return false;
            --it.value();
            return true;
        },
        [&](LumoUpdater::UpdateOperation *operation) {
            if (!recording)
                return;
            if ((!m_undoneRecord.isOpen() && !m_undoneRecord.open(QIODevice::WriteOnly
                     | QIODevice::Append, QFile::ReadOwner | QFile::WriteOwner))
                || m_undoneRecord.write(keyOf(operation) + '\n') < 0 || !m_undoneRecord.flush()) {
                qCWarning(lcInstallerInstallLog).noquote() << "Cannot record the removal in"
                    << native(recordPath) << ":" << m_undoneRecord.errorString();
                m_undoneRecord.close();
                recording = false;
            }
        });
    m_undoneRecord.close();
    PackageManagerCorePrivate::passCheckpoint();

    // Outside the target: it would lead nowhere once the tool is gone.
    d->deleteMaintenanceToolAlias();
    m_purging = true;
    deleteMaintenanceTool();
    PackageManagerCorePrivate::passCheckpoint();
    const QStringList left = undoLeftOvers(notUndone);
    removeTargetDirectory(adminOperations);

    d->setNeedToWriteMaintenanceTool(false);
    if (!left.isEmpty())
        throw Error(PackageManagerCorePrivate::notAllRemovedText(left));
    d->setStatus(PackageManagerCore::Success);
}

bool UninstallationRun::prepareUndoOperations(
    QList<LumoUpdater::UpdateOperation *> *operations) const
{
    *operations = d->performedOperationsOld();
    std::reverse(operations->begin(), operations->end());

    bool adminOperations = false;
    for (LumoUpdater::UpdateOperation *const operation : std::as_const(*operations)) {
        if (operation->value(QStringLiteral("admin")).toBool())
            adminOperations = true;
        // The directory the run made for the installation may have held the
        // user's files before: it goes only once it is empty.
        if (operation->name() == QLatin1String("Mkdir")
            && operation->value(QStringLiteral("uninstall-only")).toBool()) {
            operation->setValue(QStringLiteral("forceremoval"), false);
        }
    }
    return adminOperations;
}

QStringList UninstallationRun::undoLeftOvers(
    const QList<LumoUpdater::UpdateOperation *> &notUndone) const
{
    QStringList left;
    for (LumoUpdater::UpdateOperation *const operation : notUndone) {
        if (operation->value(QStringLiteral("component")).toString().isEmpty()) {
            // The target goes with removeTargetDirectory, as far as it is empty.
            if (operation->name() == QLatin1String("Mkdir")
                && operation->value(QStringLiteral("uninstall-only")).toBool()) {
                continue;
            }
            // The engine's own, such as the tool's folder, which held the tool then.
            const bool gainedRights = d->gainAdminRightsFor(operation);
            const bool undone = PackageManagerCorePrivate::performOperationThreaded(operation,
                LumoUpdater::UpdateOperation::Undo);
            if (gainedRights)
                m_core->dropAdminRights();
            if (undone)
                continue;
        }
        left.append(PackageManagerCorePrivate::leftOverName(operation));
    }
    return left;
}

void UninstallationRun::removeTargetDirectory(bool adminOperations)
{
    const QString target = d->targetDir();
    if (!isTrueText(m_core->value(QStringLiteral("RemoveTargetDir"))) || target.isEmpty())
        return;
    if (adminOperations && !m_core->hasAdminRights())
        m_gainedRights = m_core->gainAdminRights();
    removeEmptiedTargetDirectory(target);
    qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
}

void UninstallationRun::deleteMaintenanceTool()
{
    deleteMaintenanceTool(PackageManagerCorePrivate::installerBinaryPath());
}

void UninstallationRun::deleteMaintenanceTool(const QString &programPath)
{
    // Nothing is removed outside the target directory: without one, nothing
    // of the tool can be told apart from someone else's files.
    const QString target = d->targetDir();
    if (target.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Variable 'TargetDir' not set: the maintenance "
            "tool's files are left in place.";
        return;
    }
    const QString targetPath = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    const auto inTarget = [&targetPath](const QString &path, bool inclusive) {
        return isPathInside(QDir::cleanPath(path), targetPath, inclusive);
    };
    const Settings &settings = d->data().settings();

    const QString toolDir = QFileInfo(d->maintenanceToolName()).absolutePath();
    const QString dataFile = settings.maintenanceToolName() + QLatin1String(".dat");
    // What the tool does not need to finish a purge goes first; then the tool, and
    // what it needs to run (its payload and data file); the record of the undone
    // steps goes last, so that what a kill leaves is either a tool that finishes the
    // purge or the leftovers of a recorded purge that the installer takes as its own.
    removeEngineFile(targetPath, dataFile + QLatin1String(".new"));
    if (isPlainPathSegment(settings.maintenanceToolName()))
        removeLeftTemporaries(targetPath + QLatin1Char('/') + dataFile + QLatin1String(".new"));
    // What a killed update had set aside.
    const QString setAside = UpdateRun::setAsideDirectory(d);
    if (!setAside.isEmpty())
        SetAsideRecord::removeTree(setAside);
    removeEngineFile(targetPath, QStringLiteral("network.xml"));
    removeEngineFile(targetPath, settings.maintenanceToolIniFile());

    // Nothing may write the log into the directory that is going away.
    if (VerboseWriter *writer = VerboseWriter::instance())
        writer->setFileName(QString());
    const QString logFile = d->logFilePath();
    if (!logFile.isEmpty())
        QFile::remove(logFile);

    const QFileInfo program(QFileInfo(programPath).absoluteFilePath());
    const bool programInTarget = inTarget(program.absoluteFilePath(), false);
    QString bundle;
    QString recordDir = program.absolutePath();
    if (isInBundle(program.absoluteFilePath(), &bundle))
        recordDir = QFileInfo(QDir::cleanPath(bundle)).absolutePath();
    if (!programInTarget)
        recordDir = targetPath;
    const bool records = inTarget(recordDir, true);
    // The installed components' record: the journal first, or what is left would
    // look like an install that was killed, whose steps the next install undoes.
    if (records) {
        removeEngineFile(recordDir, d->configurationFileName() + QLatin1String(".journal"));
        removeEngineFile(recordDir, d->configurationFileName());
    }
    PackageManagerCorePrivate::passCheckpoint();

    if (!programInTarget) {
        qCWarning(lcInstallerInstallLog).noquote() << "Not removing" << native(program.filePath())
            << ": the running program is not inside the target directory.";
    } else {
        QFile::remove(program.absoluteFilePath());
        // Left by a writer that was stopped before it could swap it in.
        removeEngineFile(program.absolutePath(), program.fileName() + QLatin1String(".new"));
        PackageManagerCorePrivate::passCheckpoint();
    }
    if (inTarget(toolDir, true))
        removeEngineFile(toolDir, QStringLiteral("installer.dat"));
    // A whole tree goes only when it is the tool's own bundle: the program sits
    // in its Contents/MacOS folder and the bundle lies inside the target.
    if (programInTarget && !bundle.isEmpty()) {
        bundle = QDir::cleanPath(bundle);
        if (QDir::cleanPath(bundle + QLatin1String("/Contents/MacOS"))
                == QDir::cleanPath(program.absolutePath())
            && inTarget(bundle, false)) {
            removeDirectoryThreaded(bundle, false);
        } else {
            qCWarning(lcInstallerInstallLog).noquote() << "Not removing" << native(bundle)
                << ": it is not the maintenance tool's own bundle in the target directory.";
        }
    }
    PackageManagerCorePrivate::passCheckpoint();
    removeEngineFile(targetPath, dataFile + QLatin1String(".journal"));
    removeEngineFile(targetPath, dataFile);
    PackageManagerCorePrivate::passCheckpoint();
    // The installation is gone; its lock file must not keep the directory, nor
    // outlast the record that tells what a kill left.
    if (m_purging)
        d->unlockTarget();
    if (records)
        removeEngineFile(recordDir, d->configurationFileName() + QLatin1String(".purge"));
}

} // namespace Tessel
