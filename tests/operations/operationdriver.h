#ifndef OPERATIONDRIVER_H
#define OPERATIONDRIVER_H

// Test-side driver: builds a small file tree, creates an operation by name,
// runs its steps and describes each step with the tree it left behind, so that
// most operation tests are one table row.

#include "init.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <memory>

#include <unistd.h>

class OperationDriver
{
public:
    // With status < 0 the operation gets no engine.
    explicit OperationDriver(int engineStatus = -1)
    {
        if (engineStatus >= 0) {
            m_core = std::make_unique<Tessel::PackageManagerCore>();
            setStatus(engineStatus);
        }
    }

    // Registers the whole operation set; the test's own message handler stays.
    static void initLibrary()
    {
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        Tessel::init();
        qInstallMessageHandler(testHandler);
    }

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    Tessel::PackageManagerCore *core() const { return m_core.get(); }
    LumoUpdater::UpdateOperation *operation() const { return m_operation.get(); }

    void setStatus(int status)
    {
        if (m_core)
            Tessel::PackageManagerCorePrivate::get(m_core.get())->setStatus(status);
    }

    // "%T" in a text stands for the tree's root.
    QString expand(const QString &text) const
    {
        QString result = text;
        return result.replace(QLatin1String("%T"), root());
    }

    QStringList expand(const QStringList &texts) const
    {
        QStringList result;
        for (const QString &text : texts)
            result.append(expand(text));
        return result;
    }

    // Entries: "dir/" a directory, "name=text" a file, "name->target" a link.
    bool createTree(const QStringList &entries)
    {
        for (const QString &entry : entries) {
            const QString path = root() + QLatin1Char('/') + entry.section(QLatin1Char('='), 0, 0)
                .section(QLatin1String("->"), 0, 0);
            if (entry.endsWith(QLatin1Char('/'))) {
                if (!QDir().mkpath(path))
                    return false;
            } else if (entry.contains(QLatin1String("->"))) {
                if (!QDir().mkpath(QFileInfo(path).path())
                    || !QFile::link(expand(entry.section(QLatin1String("->"), 1)), path)) {
                    return false;
                }
            } else {
                QFile file(path);
                const QByteArray text = entry.section(QLatin1Char('='), 1).toUtf8();
                if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)
                    || file.write(text) != text.size()) {
                    return false;
                }
            }
        }
        return true;
    }

    // The tree in the same notation, sorted (binary files as "<n-bytes>"); a backup that the operation names
    // in one of its values shows as "<name>.BACKUP".
    QString tree() const
    {
        QStringList backups;
        for (const char *name : { "backupOfExistingDestination", "backupOfExistingFile" }) {
            if (m_operation && m_operation->hasValue(QLatin1String(name)))
                backups.append(m_operation->value(QLatin1String(name)).toString());
        }
        QStringList entries;
        QDirIterator it(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            QString name = path.mid(root().size() + 1);
            for (const QString &backup : backups) {
                if (path == backup || path.startsWith(backup + QLatin1Char('/'))) {
                    const QString rest = path.mid(backup.size());
                    name = backup.mid(root().size() + 1);
                    name = name.left(name.size() - 7) + QLatin1String(".BACKUP") + rest;
                }
            }
            if (info.isSymLink()) {
                char target[4096];
                const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
                entries.append(name + QLatin1String("->") + QFile::decodeName(QByteArray(target,
                    int(qMax(ssize_t(0), length)))).replace(root(), QLatin1String("%T")));
            } else if (info.isDir()) {
                entries.append(name + QLatin1Char('/'));
            } else {
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                const QByteArray content = file.readAll();
                entries.append(name + QLatin1Char('=') + (content.contains('\0')
                    ? QStringLiteral("<%1-bytes>").arg(content.size()) : QString::fromUtf8(content)));
            }
        }
        entries.sort();
        return entries.join(QLatin1Char(' '));
    }

    bool create(const QString &name, const QStringList &arguments)
    {
        m_operation.reset(LumoUpdater::UpdateOperationFactory::instance().create(name, m_core.get()));
        if (m_operation)
            m_operation->setArguments(expand(arguments));
        return m_operation != nullptr;
    }

    // Replaces the operation by one rebuilt from its stored form, as a later run
    // does; the old object is destroyed first, as it is when its run ends.
    bool reload()
    {
        const QString name = m_operation->name();
        const QString xml = m_operation->toXml().toString(1);
        m_operation.reset();
        m_operation.reset(LumoUpdater::UpdateOperationFactory::instance().create(name, m_core.get()));
        return m_operation && m_operation->fromXml(xml);
    }

    // One line per step: "<step> ok" or "<step> fail <code> <text>", then " # " and the tree.
    // Steps: backup, perform, undo, reload; and without a line of their own:
    // "status=<n>" (engine status), "create:<entry>" (as createTree), "remove:<path>"
    // (a whole tree), "set:<name>=<text>" (a value); "value:<name>" adds "<name>=<value>".
    QStringList run(const QStringList &steps)
    {
        QStringList lines;
        for (const QString &step : steps) {
            QString line = step;
            const QString argument = step.section(QLatin1Char(':'), 1);
            if (step.startsWith(QLatin1String("status="))) {
                setStatus(step.mid(7).toInt());
                continue;
            }
            if (step.startsWith(QLatin1String("create:"))) {
                if (!createTree(QStringList(argument)))
                    return QStringList(QLatin1String("cannot create ") + argument);
                continue;
            }
            if (step.startsWith(QLatin1String("remove:"))) {
                if (!QDir(root() + QLatin1Char('/') + argument).removeRecursively())
                    return QStringList(QLatin1String("cannot remove ") + argument);
                continue;
            }
            if (step.startsWith(QLatin1String("set:"))) {
                m_operation->setValue(argument.section(QLatin1Char('='), 0, 0),
                                      expand(argument.section(QLatin1Char('='), 1)));
                continue;
            }
            if (step.startsWith(QLatin1String("value:"))) {
                lines.append(argument + QLatin1Char('=')
                    + m_operation->value(argument).toString().replace(root(), QLatin1String("%T")));
                continue;
            }
            const int errorBefore = m_operation->error();
            const QString textBefore = m_operation->errorString();
            bool ok = true;
            if (step == QLatin1String("backup")) {
                m_operation->backup();
                ok = m_operation->error() == errorBefore && m_operation->errorString() == textBefore;
            } else if (step == QLatin1String("perform")) {
                ok = m_operation->performOperation();
            } else if (step == QLatin1String("undo")) {
                ok = m_operation->undoOperation();
            } else if (step == QLatin1String("reload")) {
                ok = reload();
            } else {
                return QStringList(QLatin1String("unknown step ") + step);
            }
            if (ok) {
                line += QLatin1String(" ok");
            } else {
                line += QStringLiteral(" fail %1 %2").arg(m_operation->error())
                    .arg(m_operation->errorString().replace(root(), QLatin1String("%T")));
            }
            lines.append(line + QLatin1String(" # ") + tree());
        }
        return lines;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Tessel::PackageManagerCore> m_core;
    std::unique_ptr<LumoUpdater::UpdateOperation> m_operation;
};

#endif // OPERATIONDRIVER_H
