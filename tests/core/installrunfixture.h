#ifndef INSTALLRUNFIXTURE_H
#define INSTALLRUNFIXTURE_H

// An engine with components whose operations change a real target directory:
// archives written by libarchive and extracted by the real operation, and a
// test operation that fails as often as told.

#include "component.h"
#include "errors.h"
#include "init.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include "archivetestutils.h"
#include "componentgraph.h"
#include "logrecorder.h"
#include "shownboxes.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>

// Writes a file of its own into the target and fails its first `failures`
// perform steps with the given error code; undo removes the file.
class FaultOperation : public LumoUpdater::UpdateOperation
{
public:
    FaultOperation(Tessel::PackageManagerCore *core, const QString &file, int failures,
        int errorCode = UserDefinedError, OperationGroup group = InstallGroup)
        : UpdateOperation(core), m_failures(failures), m_errorCode(errorCode)
    {
        setName(QStringLiteral("Fault"));
        setGroup(group);
        setArguments({ file });
    }

    void backup() override {}
    bool performOperation() override
    {
        ++performed;
        if (m_errorCode > InvalidArguments && !ArchiveTest::writeFile(arguments().first(), "fault"))
            return false;
        if (performed <= m_failures) {
            setError(m_errorCode, QStringLiteral("fault %1").arg(performed));
            return false;
        }
        setError(NoError);
        return true;
    }
    bool undoOperation() override
    {
        ++undone;
        return !QFile::exists(arguments().first()) || QFile::remove(arguments().first());
    }
    bool testOperation() override { return true; }

    int performed = 0;
    int undone = 0;

private:
    int m_failures;
    int m_errorCode;
};

// Before the first case: the operations known, every box without an answer
// given in advance rejected.
inline void initInstallRunTests()
{
    Tessel::init();
    Tessel::MessageBoxHandler::instance()->setDefaultAction(
        Tessel::MessageBoxHandler::RejectAll);
}

// The answer to a failed install step.
inline void answerFailedStep(QMessageBox::StandardButton button)
{
    Tessel::MessageBoxHandler::instance()->setAutomaticAnswer(
        QStringLiteral("installationErrorWithCancel"), button);
}

struct InstallRun
{
    InstallRun(const QStringList &components,
        ComponentGraph::Mode mode = ComponentGraph::Installer)
        : graph(mode, components)
    {
        target = dir.filePath(QStringLiteral("target"));
        core()->setValue(QStringLiteral("TargetDir"), target);
        core()->disableWriteMaintenanceTool();
        if (mode != ComponentGraph::Installer) {
            // The record of the installed components lives in the target, as the
            // maintenance tool finds it.
            LumoUpdater::LocalPackageHub &hub = d()->localPackageHub();
            const QList<LumoUpdater::LocalPackage> installed = hub.packageInfos();
            QDir().mkpath(target);
            hub.setFileName(target + QStringLiteral("/components.xml"));
            for (const LumoUpdater::LocalPackage &p : installed) {
                hub.addPackage(p.name, p.version, p.title, p.treeName, p.description,
                    p.sortingPriority, p.dependencies, p.autoDependencies, p.forcedInstallation,
                    p.virtualComponent, p.uncompressedSize, p.inheritVersionFrom, p.checkable,
                    p.expandedByDefault, p.contentSha1);
            }
            hub.writeToDisk();
        }
    }

    Tessel::PackageManagerCore *core() const { return graph.core.get(); }
    Tessel::PackageManagerCorePrivate *d() const
    {
        return Tessel::PackageManagerCorePrivate::get(graph.core.get());
    }

    // An archive of files "<component>/<name>" extracted into the target.
    QString addArchive(const QString &component, const QStringList &files)
    {
        const QString archive = dir.filePath(QStringLiteral("archives/%1.tar.gz").arg(component));
        QDir().mkpath(QFileInfo(archive).path());
        QList<ArchiveTest::Member> members;
        for (const QString &file : files) {
            members.append(ArchiveTest::fileEntry((component + QLatin1Char('/') + file).toUtf8(),
                QByteArray("content of ") + file.toUtf8()));
        }
        if (!ArchiveTest::writeArchive(archive, members))
            return QString();
        graph[component]->addOperation(QStringLiteral("Extract"),
            { archive, QStringLiteral("@TargetDir@") });
        return archive;
    }

    FaultOperation *addFault(const QString &component, int failures,
        int errorCode = LumoUpdater::UpdateOperation::UserDefinedError,
        LumoUpdater::UpdateOperation::OperationGroup group = LumoUpdater::UpdateOperation::InstallGroup)
    {
        auto *operation = new FaultOperation(core(),
            target + QStringLiteral("/fault-%1-%2").arg(component).arg(int(group)), failures,
            errorCode, group);
        operation->setValue(QStringLiteral("component"), component);
        graph[component]->addOperation(operation);
        return operation;
    }

    // What an earlier installation left: the component's files extracted by a
    // stored operation, and its record on disk.
    bool installEarlier(const QString &component, const QStringList &files)
    {
        const QString archive = dir.filePath(QStringLiteral("archives/%1-old.tar.gz").arg(component));
        QDir().mkpath(QFileInfo(archive).path());
        QList<ArchiveTest::Member> members;
        for (const QString &file : files) {
            members.append(ArchiveTest::fileEntry((component + QLatin1Char('/') + file).toUtf8(),
                QByteArray("old ") + file.toUtf8()));
        }
        if (!ArchiveTest::writeArchive(archive, members))
            return false;
        LumoUpdater::UpdateOperation *const operation
            = LumoUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Extract"), core());
        operation->setArguments({ archive, target });
        operation->setValue(QStringLiteral("component"), component);
        using Tessel::PackageManagerCorePrivate;
        PackageManagerCorePrivate::performOperationThreaded(operation,
            LumoUpdater::UpdateOperation::Backup);
        if (!PackageManagerCorePrivate::performOperationThreaded(operation,
                LumoUpdater::UpdateOperation::Perform)) {
            return false;
        }
        d()->performedOperationsOld().append(operation);
        return true;
    }

    // Runs the flow of the engine's mode over the checked components; the
    // labels and boxes shown on the way are kept.
    bool install()
    {
        if (!core()->calculateComponentsToInstall() || !core()->calculateComponentsToUninstall()) {
            qWarning("calculation failed: %s %s", qPrintable(core()->componentsToInstallError()),
                qPrintable(core()->componentsToUninstallError()));
            return false;
        }
        QSignalSpy details(Tessel::ProgressCoordinator::instance(),
            &Tessel::ProgressCoordinator::detailTextChanged);
        LogRecorder log;
        const bool result = core()->isInstaller() ? core()->runInstaller()
                                                  : core()->runPackageUpdater();
        lines = log.lines();
        labels.clear();
        for (const QList<QVariant> &detail : std::as_const(details))
            labels.append(detail.first().toString().remove(QLatin1Char('\n')));
        return result;
    }

    QStringList boxes() const
    {
        return shownBoxes(lines, { QStringLiteral("installationError"),
            QStringLiteral("installationErrorWithCancel"), QStringLiteral("RollbackError") });
    }

    // Names, with the version when asked for ("A 2.0").
    QStringList recorded(bool withVersions = false) const
    {
        LumoUpdater::LocalPackageHub reread;
        reread.setFileName(target + QStringLiteral("/components.xml"));
        QStringList result;
        const QList<LumoUpdater::LocalPackage> packages = reread.packageInfos();
        for (const LumoUpdater::LocalPackage &package : packages)
            result.append(withVersions ? package.name + QLatin1Char(' ') + package.version : package.name);
        result.sort();
        return result;
    }

    // The stored operations as "<component>:<name>".
    QStringList stored() const
    {
        QStringList result;
        for (const LumoUpdater::UpdateOperation *operation :
                std::as_const(d()->performedOperationsOld())) {
            result.append(operation->value(QStringLiteral("component")).toString()
                + QLatin1Char(':') + operation->name());
        }
        return result;
    }

    // The target's entries in order, "components.xml" included, separated by
    // blanks; the extractions' own lists of files left out.
    QString entries() const
    {
        QStringList result = ArchiveTest::snapshot(target).keys();
        result.removeIf([](const QString &entry) {
            return entry.startsWith(QLatin1String("installerResources"));
        });
        return result.join(QLatin1Char(' '));
    }

    // Whether a box with this identifier and a text starting so was shown.
    bool shown(const QString &identifier, const QString &text) const
    {
        const QString start = identifier + QStringLiteral(" : ");
        for (const QString &line : lines) {
            if (line.startsWith(start) && line.section(QStringLiteral(" : "), 2).startsWith(text))
                return true;
        }
        return false;
    }

    QTemporaryDir dir;
    ComponentGraph graph;
    QString target;
    QStringList lines;
    QStringList labels;
};

#endif // INSTALLRUNFIXTURE_H
