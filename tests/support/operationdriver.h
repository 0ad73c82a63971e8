#ifndef OPERATIONDRIVER_H
#define OPERATIONDRIVER_H

// Test-side driver: builds a small file tree, creates an operation by name,
// runs its steps and describes each step with the tree it left behind, so that
// most operation tests are one table row.

#include "filetree.h"
#include "init.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>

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

    // The tree's entries in the notation of FileTree.
    bool createTree(const QStringList &entries) { return FileTree::create(root(), entries); }

    // The tree as FileTree describes it; a backup that the operation names in
    // one of its values shows as "<name>.BACKUP".
    QString tree() const
    {
        QStringList backups;
        for (const char *name : { "backupOfExistingDestination", "backupOfExistingFile" }) {
            if (m_operation && m_operation->hasValue(QLatin1String(name)))
                backups.append(m_operation->value(QLatin1String(name)).toString());
        }
        return FileTree::describe(root(), FileTree::Contents, [&](const QString &path, QString name) {
            for (const QString &backup : backups) {
                if (path == backup || path.startsWith(backup + QLatin1Char('/'))) {
                    const QString rest = path.mid(backup.size());
                    name = hideBackupSuffix(backup.mid(root().size() + 1)) + rest;
                }
            }
            return name;
        });
    }

    // A backup's random part (".tmp.<5 characters>.<number>") shows as ".BACKUP".
    static QString hideBackupSuffix(QString text)
    {
        static const QRegularExpression suffix(QStringLiteral("\\.tmp\\.[A-Za-z0-9]{5}\\.\\d+"));
        return text.replace(suffix, QStringLiteral(".BACKUP"));
    }

    // Points HOME at the test's own directory, so that nothing reaches the real one.
    static bool redirectHome(const QTemporaryDir &home)
    {
        return home.isValid() && qputenv("HOME", QFile::encodeName(home.path()));
    }

    enum StepColumn { NameColumn = 0x1, EngineStatusColumn = 0x2 };

    // The columns of a table of step runs: ["name"] ["engineStatus"] "tree"
    // "arguments" "steps" "expected".
    static void addStepColumns(int columns = 0)
    {
        if (columns & NameColumn)
            QTest::addColumn<QString>("name");
        if (columns & EngineStatusColumn)
            QTest::addColumn<int>("engineStatus");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
    }

    bool create(const QString &name, const QStringList &arguments)
    {
        m_operation.reset(LumoUpdater::UpdateOperationFactory::instance().create(name, m_core.get()));
        if (m_operation)
            m_operation->setArguments(expand(arguments));
        return m_operation != nullptr;
    }

    // A row of a step table: the tree made and the operation created.
    bool prepare(const QStringList &tree, const QString &name, const QStringList &arguments)
    {
        return isValid() && createTree(tree) && create(name, arguments);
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
