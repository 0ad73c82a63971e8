/*
 * An update operation whose undo step follows a prepared list of outcomes, with helpers that write
 * a list of installed packages to disk and read it back. Operations that share one journal leave
 * their undo attempts and destructions there in the order they happen, which shows how the engine
 * walked through them. The journal is held as a plain pointer, so it has to outlive the operations
 * that write to it.
 */
#ifndef SCRIPTEDOPERATION_H
#define SCRIPTEDOPERATION_H

#include "errors.h"
#include "localpackagehub.h"
#include "packagemanagercore.h"
#include "updateoperation.h"

#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QSemaphore>
#include <QtCore/QStringList>

#include <stdexcept>

// Plays a script of undo outcomes (the last one repeats) and records each
// undo and its own destruction in a shared journal.
class ScriptedOperation : public LumoUpdater::UpdateOperation
{
public:
    enum Outcome { Undone, Fails, Throws, ThrowsOther, Cancels };

    ScriptedOperation(Tessel::PackageManagerCore *core, const QString &id, const QString &component,
        QStringList *journal, QList<Outcome> script)
        : UpdateOperation(core), m_core(core), m_id(id), m_journal(journal), m_script(script)
    {
        setName("Scripted");
        // An empty component leaves the value unset instead of storing an empty string.
        if (!component.isEmpty())
            setValue("component", component);
    }
    ~ScriptedOperation() override { m_journal->append("~" + m_id); }

    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override
    {
        // Written before the outcome is chosen, so an attempt that throws is recorded too.
        m_journal->append(m_id);
        // With { Fails, Undone } the first call takes Fails, and the second and later calls read
        // Undone without removing it. The script must hold at least one entry, because first()
        // needs a non-empty list.
        const Outcome outcome = m_script.size() > 1 ? m_script.takeFirst() : m_script.first();
        switch (outcome) {
        case Undone:
            return true;
        case Fails:
            setError(UserDefinedError, QString("%1 left files").arg(m_id));
            return false;
        case Throws:
            throw Tessel::Error(QString("%1 broke").arg(m_id));
        case ThrowsOther:
            throw std::runtime_error("not an engine error");
        case Cancels: {
            // The user cancels while this step runs; the step then gives up.
            QSemaphore interrupted;
            // Queued, so the interrupt runs in the thread of the core. The undo must therefore run
            // in another thread while the core's thread processes events; otherwise acquire()
            // below waits forever. That wait also keeps the captured semaphore alive until it is
            // released.
            QMetaObject::invokeMethod(m_core, [this, &interrupted] {
                m_core->interrupt();
                interrupted.release();
            }, Qt::QueuedConnection);
            interrupted.acquire();
            setError(UserDefinedError, QString("%1 canceled").arg(m_id));
            return false;
        }
        }
        return false;
    }
    bool testOperation() override { return true; }

private:
    Tessel::PackageManagerCore *m_core;
    QString m_id;
    QStringList *m_journal;
    QList<Outcome> m_script;
};

using Script = QList<ScriptedOperation::Outcome>;

// Records the components as installed, in memory and in the file.
inline bool recordInstalled(LumoUpdater::LocalPackageHub &hub, const QString &file,
    const QStringList &names)
{
    hub.setFileName(file);
    for (const QString &name : names) {
        hub.addPackage(name, "1.0", name, { QString(), false }, QString(), 0, {}, {}, false,
            false, 0, QString(), true, false, QString());
    }
    return hub.writeToDisk();
}

// The component names the file records.
inline QStringList recordedIn(const QString &file)
{
    // A new hub holds no packages added in memory, so the names come from the file.
    LumoUpdater::LocalPackageHub reread;
    reread.setFileName(file);
    return reread.localPackages().keys();
}

#endif // SCRIPTEDOPERATION_H
