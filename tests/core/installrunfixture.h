#ifndef INSTALLRUNFIXTURE_H
#define INSTALLRUNFIXTURE_H

// An engine with components whose operations change a real target directory:
// archives written by libarchive and extracted by the real operation, and a
// test operation that fails as often as told.

#include "component.h"
#include "errors.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"
#include "updateoperation.h"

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
        int errorCode = UserDefinedError)
        : UpdateOperation(core), m_failures(failures), m_errorCode(errorCode)
    {
        setName(QStringLiteral("Fault"));
        setGroup(InstallGroup);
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

struct InstallRun
{
    InstallRun(const QStringList &components,
        ComponentGraph::Mode mode = ComponentGraph::Installer)
        : graph(mode, components)
    {
        target = dir.filePath(QStringLiteral("target"));
        core()->setValue(QStringLiteral("TargetDir"), target);
        core()->disableWriteMaintenanceTool();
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
        int errorCode = LumoUpdater::UpdateOperation::UserDefinedError)
    {
        auto *operation = new FaultOperation(core(),
            target + QStringLiteral("/fault-%1").arg(component), failures, errorCode);
        operation->setValue(QStringLiteral("component"), component);
        graph[component]->addOperation(operation);
        return operation;
    }

    // Installs the checked components; the labels and boxes shown on the way
    // are kept.
    bool install()
    {
        if (!core()->calculateComponentsToInstall())
            return false;
        QSignalSpy details(Tessel::ProgressCoordinator::instance(),
            &Tessel::ProgressCoordinator::detailTextChanged);
        LogRecorder log;
        const bool result = core()->runInstaller();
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

    QStringList recorded() const
    {
        LumoUpdater::LocalPackageHub reread;
        reread.setFileName(target + QStringLiteral("/components.xml"));
        return reread.localPackages().keys();
    }

    // The target's entries, "components.xml" included.
    QStringList entries() const
    {
        QStringList result = ArchiveTest::snapshot(target).keys();
        result.sort();
        return result;
    }

    QTemporaryDir dir;
    ComponentGraph graph;
    QString target;
    QStringList lines;
    QStringList labels;
};

#endif // INSTALLRUNFIXTURE_H
