#ifndef TESSEL_COMPONENT_P_H
#define TESSEL_COMPONENT_P_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtQml/QJSValue>
#include <QtWidgets/QWidget>

namespace LumoUpdater {
class UpdateOperation;
}

namespace Tessel {

class Component;
class PackageManagerCore;
class ScriptEngine;

// Everything a component keeps besides its model item data.
class ComponentPrivate
{
    Q_DISABLE_COPY(ComponentPrivate)

public:
    ComponentPrivate(PackageManagerCore *core, Component *component);
    ~ComponentPrivate();

    ScriptEngine *scriptEngine() const;

    // The error text for a metadata file name that is not one plain segment.
    static QString invalidFileNameMessage(const QString &fileName, const QString &component);

    Component *const m_owner;
    PackageManagerCore *m_core;
    Component *m_parentComponent = nullptr;
    QList<LumoUpdater::UpdateOperation *> m_operations;
    LumoUpdater::UpdateOperation *m_licenseOperation = nullptr;
    LumoUpdater::UpdateOperation *m_minimumProgressOperation = nullptr;

    qint32 m_installState = 0;
    bool m_newlyInstalled = false;
    bool m_operationsCreated = false;
    bool m_autoCreateOperations = true;
    bool m_operationsCreatedSuccessfully = true;
    bool m_updateAvailable = false;
    bool m_treeNameMoveChildren = false;

    // Guards operations() against being re-entered from a script hook.
    bool m_creatingOperations = false;

    QString m_componentName;
    QUrl m_repositoryUrl;
    QString m_localTempPath;
    QJSValue m_scriptContext;
    QJSValue m_postLoadScriptContext;
    QHash<QString, QString> m_values;
    QList<Component *> m_childComponents;
    QList<Component *> m_allChildComponents;
    QStringList m_downloadableArchives;
    QString m_downloadableArchivesValue;
    QStringList m_stopProcessForUpdateRequests;
    QHash<QString, QPointer<QWidget>> m_userInterfaces;
    QHash<QString, QVariant> m_scripts;
    QHash<QString, QVariantMap> m_licenses;
    QList<QPair<QString, bool>> m_pathsForUninstallation;

    QString m_validatorCallbackName;
    // Operation descriptions of the package, as name and arguments.
    QList<QPair<QString, QVariant>> m_operationsList;
    QHash<QString, QString> m_archivesTarget;
    QString m_defaultArchivePath = QStringLiteral("@TargetDir@");
};

} // namespace Tessel

#endif // TESSEL_COMPONENT_P_H
