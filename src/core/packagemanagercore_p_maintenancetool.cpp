// Paths and alias of the maintenance tool; the writing itself is MaintenanceToolWriter's.

#include "packagemanagercore_p.h"
#include "uninstallationrun.h"

#include "adminauthorization.h"
#include "fileutils.h"
#include "globals.h"
#include "maintenancetoolwriter.h"
#include "offlinegenerator.h"
#include "pathutils.h"
#include "recordjournal.h"
#include "settings.h"
#include "updateoperation.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace Tessel {

// Compares text, not the file system: the file and each root are made absolute and cleaned, so
// "/tmp/x/../y/f" is looked up as "/tmp/y/f". With no tracked temporary paths the answer is false.
bool PackageManagerCorePrivate::isEngineTemporaryFile(const QString &path) const
{
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file would pass that test alone; the link
    // test has to stand beside it.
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

// One journal entry is the operation's name followed by its XML text. journalledOperations() reads
// the two back in this order, so a change here needs the same change there.
QByteArray PackageManagerCorePrivate::operationRecord(
    const LumoUpdater::UpdateOperation *operation)
{
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    // The stream version is pinned to the one the reader sets. Left to the default, it would
    // follow the Qt version in use, and a record could be read with other rules than it was
    // written with.
    out.setVersion(QDataStream::Qt_6_4);
    out << operation->name() << operation->toXml().toString(1);
    return record;
}

// Returns the operations in the order of the journal's records; a journal without records gives an
// empty list.
QList<OperationBlob> PackageManagerCorePrivate::journalledOperations(const QString &datFileName)
{
    QList<OperationBlob> operations;
    const RecordJournal::Contents contents = RecordJournal::read(datFileName);
    for (const QByteArray &record : contents.records) {
        QDataStream in(record);
        in.setVersion(QDataStream::Qt_6_4);
        OperationBlob operation;
        in >> operation.name >> operation.xml;
        // A record that ends too early leaves the stream in an error state. Such an entry is
        // dropped as a whole instead of being returned half filled, and the records after it are
        // still read.
        if (in.status() == QDataStream::Ok)
            operations.append(operation);
    }
    if (!operations.isEmpty()) {
        qCDebug(lcInstallerInstallLog).noquote() << "Read" << operations.size()
            << "operations from the journal of" << QDir::toNativeSeparators(datFileName);
    }
    return operations;
}

// Gives the full path of the executable, not only its name. An installer takes the name from the
// settings, while the other modes use the name they run under.
QString PackageManagerCorePrivate::maintenanceToolName() const
{
    QString name = isInstaller() ? m_data.settings().maintenanceToolName()
                                 : QCoreApplication::applicationName();
    // Inside a bundle the executable sits deeper: "Tool" becomes "Tool.app/Contents/MacOS/Tool"
    // before the target directory is put in front.
    if (isInBundle(QFileInfo(installerBinaryPath()).absolutePath()))
        name = name + QLatin1String(".app/Contents/MacOS/") + name;
    return QString::fromLatin1("%1/%2").arg(targetDir(), name);
}

// The folder depends on the rights held at the time of the call, so the path can differ before and
// after admin rights are gained. An empty result means that no alias is configured.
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

// The path is kept once it is built, so this function does not follow a later change of the target
// directory. It uses the configured tool name in all modes, unlike maintenanceToolName().
QString PackageManagerCorePrivate::datFileName()
{
    if (m_datFileName.isEmpty()) {
        m_datFileName = targetDir() + QLatin1Char('/') + m_data.settings().maintenanceToolName()
            + QLatin1String(".dat");
    }
    return m_datFileName;
}

// Without a set OfflineBinaryName the name is made on each call, from the application name,
// "_offline-" and the current day in ISO form.
QString PackageManagerCorePrivate::offlineBinaryName() const
{
    const QString name = m_core->value(QLatin1String("OfflineBinaryName"),
        QCoreApplication::applicationName() + QLatin1String("_offline-")
            + QDate::currentDate().toString(Qt::ISODate));
    return QString::fromLatin1("%1/%2").arg(targetDir(), name);
}

void PackageManagerCorePrivate::deleteMaintenanceToolAlias()
{
    const QString alias = m_core->value(QLatin1String("CreatedMaintenanceToolAlias"));
    if (alias.isEmpty())
        return;
    // The alias lies outside the target: remove only the link this engine made.
    const QFileInfo info(alias);
    // Both conditions must hold: a real file under the alias name stays, and so does a link that
    // points outside the target directory.
    if (!info.isSymLink() || !isPathInside(QDir::cleanPath(info.symLinkTarget()),
            QDir::cleanPath(targetDir()), false)) {
        return;
    }
    // Removing a link takes away the link itself, not the tool it points to. A failure is only
    // logged, so the caller goes on.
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
    // The folder for the alias may not exist yet, and a link cannot be made in a missing one.
    QDir().mkpath(QFileInfo(alias).absolutePath());
    mkalias(target, alias);
}

// Packs source, target, process id and restart flag into one comma-separated argument, such as
// "/tmp/new,/opt/tool,4711,true". The order of the four is part of the format.
QStringList PackageManagerCorePrivate::maintenanceToolUpdaterArguments(const QString &source,
    const QString &target, qint64 pid, bool restart, const QStringList &programArguments)
{
    QStringList arguments = { QLatin1String("--update-maintenancetool"),
        QStringList({ source, target, QString::number(pid),
            restart ? QLatin1String("true") : QLatin1String("false") }).join(QLatin1Char(',')) };
    // mid(1) leaves out the first entry, by convention the program itself: { "tool", "--a", "b" }
    // is passed on as "--a b".
    if (restart) {
        arguments << QLatin1String("--maintenancetool-arguments")
                  << programArguments.mid(1).join(QLatin1Char(' '));
    }
    return arguments;
}

// Set on the class and not on an object, because each call below creates a writer of its own.
void PackageManagerCorePrivate::setMaintenanceToolFault(const QString &step)
{
    MaintenanceToolWriter::setFault(step);
}

void PackageManagerCorePrivate::writeMaintenanceTool(
    const QList<LumoUpdater::UpdateOperation *> &performedOperations)
{
    MaintenanceToolWriter(this).write(performedOperations);
    // Reached only when the write returned normally; an exception from it skips this step.
    UninstallationRun::forgetCut(this);
}

void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
    const QList<LumoUpdater::UpdateOperation *> &performed, const BinaryLayout &layout)
{
    MaintenanceToolWriter(this).writeBinaryData(output, input, performed, layout);
}

void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *input, qint64 size,
    bool writeBinaryLayout)
{
    MaintenanceToolWriter(this).writeBinary(input, size, writeBinaryLayout);
}

// The list is passed by non-const reference, so the writer can change the caller's list.
void PackageManagerCorePrivate::writeMaintenanceToolAppBundle(
    QList<LumoUpdater::UpdateOperation *> &performedOperations)
{
    MaintenanceToolWriter(this).writeAppBundle(performedOperations);
}

void PackageManagerCorePrivate::writeOfflineBaseBinary()
{
    OfflineGenerator(this).writeOfflineBaseBinary();
}

void PackageManagerCorePrivate::deferredRename(const QString &source, const QString &target,
    bool restart)
{
    MaintenanceToolWriter(this).deferredRename(source, target, restart);
}

} // namespace Tessel
