#include "progressstore.h"

#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "globals.h"
#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <algorithm>

namespace Tessel {

ProgressStore::ProgressStore(PackageManagerCorePrivate *d, const QString &failureText)
    : d(d)
    , m_core(d->core())
    , m_failureText(failureText)
{
}

ProgressStore::~ProgressStore()
{
    stop();
}

void ProgressStore::start()
{
    d->setProgressStore(this);
    m_started = true;
    store();
}

void ProgressStore::stop()
{
    if (d->progressStore() == this)
        d->setProgressStore(nullptr);
}

void ProgressStore::store()
{
    if (d->maintenanceToolWritingDisabled())
        return;
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    listComponentsOfStoredOperations();
    // A component goes on record before the operations naming it: killed in
    // between, the next start finds it pending without them and leaves it out.
    if (!hub.writePendingChanges()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(hub.fileName())));
    }
    const OperationList operations = d->performedOperationsOld()
        + d->performedOperationsCurrentSession();
    if (!appendStoredOperations(operations))
        writeStoredOperations();
    if (!hub.cutPackageNames().isEmpty()) {
        QSet<QString> named;
        for (const LumoUpdater::UpdateOperation *operation : operations)
            named.insert(operation->value(QStringLiteral("component")).toString());
        hub.forgetCutExcept(named);
    }
    if (m_release)
        m_release(d->performedOperationsOld() + d->performedOperationsCurrentSession());
    if (!hub.writeChanges()) {
        throw Error(tr("Cannot write the installed components to \"%1\".")
            .arg(QDir::toNativeSeparators(hub.fileName())));
    }
    PackageManagerCorePrivate::passCheckpoint();
}

bool ProgressStore::appendStoredOperations(const OperationList &operations)
{
    if (!m_operationJournal.isOpen() || operations.size() < m_storedOnDisk.size()
        || !std::equal(m_storedOnDisk.cbegin(), m_storedOnDisk.cend(), operations.cbegin())) {
        return false;
    }
    QList<QByteArray> records;
    for (qsizetype i = m_storedOnDisk.size(); i < operations.size(); ++i)
        records.append(PackageManagerCorePrivate::operationRecord(operations.at(i)));
    if (!records.isEmpty() && !m_operationJournal.append(records))
        throw Error(m_failureText.arg(m_operationJournal.errorString()));
    m_storedOnDisk = operations;
    PackageManagerCorePrivate::passCheckpoint();
    return true;
}

void ProgressStore::writeStoredOperations()
{
    m_operationJournal.close();
    // Writing the data commits the run's operations; a rollback of the run
    // must still find them, with any the writer added (the directory of a new tool).
    OperationList &storedList = d->performedOperationsOld();
    OperationList &sessionList = d->performedOperationsCurrentSession();
    const OperationList stored = storedList;
    const OperationList session = sessionList;
    const auto restoreLists = [&] {
        const QSet<LumoUpdater::UpdateOperation *> known(stored.cbegin(), stored.cend());
        OperationList restored = session;
        for (const OperationList *list : { &storedList, &sessionList }) {
            for (LumoUpdater::UpdateOperation *operation : *list) {
                if (!known.contains(operation) && !restored.contains(operation))
                    restored.append(operation);
            }
        }
        storedList = stored;
        sessionList = restored;
    };
    try {
        d->writeMaintenanceTool(stored + session);
    } catch (const Error &error) {
        restoreLists();
        throw Error(m_failureText.arg(error.message()));
    }
    restoreLists();
    m_storedOnDisk = storedList + sessionList;
    // Only a data file of its own takes a journal; data inside the executable
    // is written whole at every checkpoint.
    const QString dataFile = d->datFileName();
    if (QFileInfo::exists(dataFile) && !m_operationJournal.open(dataFile))
        qCWarning(lcInstallerInstallLog).noquote() << m_operationJournal.errorString();
    PackageManagerCorePrivate::passCheckpoint();
}

void ProgressStore::listComponentsOfStoredOperations()
{
    LumoUpdater::LocalPackageHub &hub = d->localPackageHub();
    const OperationList &session = d->performedOperationsCurrentSession();
    // Between checkpoints the session only grows: what was looked at before
    // is listed already, unless a rollback took operations away.
    if (m_sessionListed > session.size()
        || (m_sessionListed > 0 && session.at(m_sessionListed - 1) != m_lastListed)) {
        m_sessionListed = 0;
    }
    const QMap<QString, LumoUpdater::LocalPackage> records = hub.localPackages();
    QSet<QString> listed;
    for (qsizetype i = m_sessionListed; i < session.size(); ++i) {
        const QString name = session.at(i)->value(QStringLiteral("component")).toString();
        if (name.isEmpty() || listed.contains(name) || records.contains(name))
            continue;
        listed.insert(name);
        // The earlier version listed means the update is offered again, which
        // undoes what this one put down so far.
        const auto before = m_recordsBefore.constFind(name);
        if (before != m_recordsBefore.constEnd()) {
            const LumoUpdater::LocalPackage &p = before.value();
            hub.addPackage(p.name, p.version, p.title, p.treeName, p.description,
                p.sortingPriority, p.dependencies, p.autoDependencies, p.forcedInstallation,
                p.virtualComponent, p.uncompressedSize, p.inheritVersionFrom, p.checkable,
                p.expandedByDefault, p.contentSha1);
        } else if (Component *component
            = m_core->componentByName(PackageManagerCore::checkableName(name))) {
            d->addComponentRecord(component);
            // Only a new one: an earlier version stays listed through an
            // update even while no stored operation names it.
            hub.setPending(name);
        }
    }
    m_sessionListed = session.size();
    m_lastListed = session.isEmpty() ? nullptr : session.last();
}

} // namespace Tessel
