/*
 * Lets C++ code and scripts work with one package: its key/value data, its place in the tree, its
 * install state, its dependencies and the operations that install it. The data sits behind a
 * pointer to ComponentPrivate, so fields can be added there without changing this class's layout.
 * Scripts see just what the meta-object exposes, which is the properties, the Q_INVOKABLE methods,
 * the signals and the public slots; other members can be called from C++ alone. Package data
 * enters through the two loadDataFromPackage() overloads, and valueChanged() has the same two
 * string arguments as the private slot updateModelData().
 */
#ifndef TESSEL_COMPONENT_H
#define TESSEL_COMPONENT_H

#include "componentmodelhelper.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtQml/QJSValue>

#include <memory>

#include "updateoperation.h"

// The declaration has to sit between these macros because Qt can be built inside a custom
// namespace; a plain global declaration would then name a different class.
QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace LumoUpdater {
// Forward declarations are enough, as this header uses both types by reference only. The
// definitions are needed where members are accessed.
class Update;
struct LocalPackage;
}

namespace Tessel {

class PackageManagerCore;
class ComponentPrivate;

// One installable package and one node of the engine's component tree.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList archives READ archives)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(bool unstable READ isUnstable)
    Q_PROPERTY(QString treeName READ treeName)

public:
    // Q_ENUM below makes these enumerator names readable at run time through QMetaEnum, so
    // renaming one also changes the text that such a lookup yields.
    enum UnstableError {
        DepencyToUnstable = 0,
        ShaMismatch,
        ScriptLoadingFailed,
        MissingDependency,
        InvalidTreeName,
        DescendantOfUnstable
    };
    // Has to follow the enum in the class body, since the macro refers to the finished type.
    Q_ENUM(UnstableError)

    explicit Component(PackageManagerCore *core);
    // Defined out of line because d points to a type that is incomplete here; an inline or
    // defaulted body in this header would fail to compile wherever ComponentPrivate is not
    // defined.
    ~Component() override;

    // A function object for sorting lists of component pointers. Standard sorting needs a strict
    // weak ordering, so comparing a component with itself has to give false.
    struct SortingPriorityGreaterThan
    {
        bool operator()(const Component *lhs, const Component *rhs) const;
    };

    void loadDataFromPackage(const LumoUpdater::LocalPackage &package);
    void loadDataFromPackage(const LumoUpdater::Update &update);

    QHash<QString, QString> variables() const;
    // setValue() and value() are invokable while variables() and removeValue() are not, so a
    // script can read and write single keys but can neither fetch the whole table nor remove a
    // key.
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    bool removeValue(const QString &key);

    QStringList stopProcessForUpdateRequests() const;
    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);

    QString name() const;
    QString displayName() const;
    QString treeName() const;
    bool treeNameMoveChildren() const;

    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);

    // Tree.
    Component *parentComponent() const;
    void appendComponent(Component *component);
    void removeComponent(Component *component);
    QList<Component *> descendantComponents() const;

    quint64 updateUncompressedSize();
    quint64 uncompressedSize(ComponentModelHelper::InstallAction action) const;

    // The message is optional here, whereas markComponentUnstable() below requires one.
    void setUnstable(Component::UnstableError error, const QString &message = QString());
    void markComponentUnstable(Component::UnstableError error, const QString &errorMessage);

    PackageManagerCore *packageManagerCore() const;

    // Scripts, forms, translations and licences.
    void loadComponentScript(bool postLoad = false);
    void evaluateComponentScript(const QString &fileName, bool postLoad = false);
    QJSValue callScriptMethod(const QString &name, const QJSValueList &parameters = QJSValueList()) const;

    void loadUserInterfaces(const QDir &directory, const QStringList &uis);
    void loadTranslations(const QDir &directory, const QStringList &qms);
    void loadLicenses(const QString &directory, const QHash<QString, QVariant> &hash);

    QStringList userInterfaces() const;
    // ComponentPrivate tracks the widgets through QPointer, so an entry turns null by itself when
    // its widget is destroyed elsewhere. Callers should be ready for a null result.
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;
    QHash<QString, QVariantMap> licenses() const;

    // Operations.
    QStringList archives() const;
    // Called without an argument, the mask is UnpackGroup combined with InstallGroup; a caller
    // interested in one of the two has to pass it explicitly. The method is not const, and a flag
    // in ComponentPrivate guards it against being re-entered from a script hook.
    QList<LumoUpdater::UpdateOperation *> operations(
        LumoUpdater::UpdateOperation::OperationGroups mask
        = LumoUpdater::UpdateOperation::OperationGroups(LumoUpdater::UpdateOperation::UnpackGroup
            | LumoUpdater::UpdateOperation::InstallGroup));

    void addOperation(LumoUpdater::UpdateOperation *operation);
    bool addOperation(const QString &operation, const QStringList &parameters);
    // The script-facing overload. A script cannot pass a variable number of arguments to a C++
    // method, so ten optional ones are spelled out. Those left out arrive as undefined values: a
    // call with an operation name and two arguments fills p1 and p2 and leaves p3 to p10
    // undefined.
    Q_INVOKABLE bool addOperation(const QJSValue &operation, const QJSValue &p1 = QJSValue(),
        const QJSValue &p2 = QJSValue(), const QJSValue &p3 = QJSValue(),
        const QJSValue &p4 = QJSValue(), const QJSValue &p5 = QJSValue(),
        const QJSValue &p6 = QJSValue(), const QJSValue &p7 = QJSValue(),
        const QJSValue &p8 = QJSValue(), const QJSValue &p9 = QJSValue(),
        const QJSValue &p10 = QJSValue());

    void addElevatedOperation(LumoUpdater::UpdateOperation *operation);
    bool addElevatedOperation(const QString &operation, const QStringList &parameters);
    // Has the same shape as the script-facing addOperation(), so a script switches between the two
    // by changing the method name alone. Keep both parameter lists in step.
    Q_INVOKABLE bool addElevatedOperation(const QJSValue &operation, const QJSValue &p1 = QJSValue(),
        const QJSValue &p2 = QJSValue(), const QJSValue &p3 = QJSValue(),
        const QJSValue &p4 = QJSValue(), const QJSValue &p5 = QJSValue(),
        const QJSValue &p6 = QJSValue(), const QJSValue &p7 = QJSValue(),
        const QJSValue &p8 = QJSValue(), const QJSValue &p9 = QJSValue(),
        const QJSValue &p10 = QJSValue());

    LumoUpdater::UpdateOperation *createOperation(const QString &operation,
        const QStringList &parameters);
    // Omitted parameters are null strings, which differ from empty ones under isNull() but compare
    // equal to them with ==.
    LumoUpdater::UpdateOperation *createOperation(const QString &operation,
        const QString &parameter1 = QString(), const QString &parameter2 = QString(),
        const QString &parameter3 = QString(), const QString &parameter4 = QString(),
        const QString &parameter5 = QString(), const QString &parameter6 = QString(),
        const QString &parameter7 = QString(), const QString &parameter8 = QString(),
        const QString &parameter9 = QString(), const QString &parameter10 = QString());

    bool operationsCreatedSuccessfully() const;

    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);
    QList<QPair<QString, bool>> pathsForUninstallation() const;

    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);
    void addDownloadableArchives(const QString &archives);
    QStringList downloadableArchives();

    // Dependencies and states.
    Q_INVOKABLE void addDependency(const QString &newDependency);
    QStringList dependencies() const;
    QStringList localDependencies() const;
    QStringList currentDependencies() const;
    Q_INVOKABLE void addAutoDependOn(const QString &newDependOn);
    QStringList autoDependencies() const;
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;

    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE bool isDefault() const;
    Q_INVOKABLE bool isInstalled(const QString &version = QString()) const;
    Q_INVOKABLE bool installationRequested() const;
    bool isSelectedForInstallation() const;

    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;
    Q_INVOKABLE bool uninstallationRequested() const;

    Q_INVOKABLE bool isFromOnlineRepository() const;

    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    Q_INVOKABLE bool isUpdateAvailable() const;
    Q_INVOKABLE bool updateRequested() const;
    Q_INVOKABLE bool componentChangeRequested() const;
    Q_INVOKABLE bool isForcedUpdate() const;

    // None of these five is invokable, yet a script can still read isUnstable() through the
    // "unstable" property.
    bool isVirtual() const;
    bool isSelected() const;
    bool forcedInstallation() const;
    bool isEssential() const;
    bool isUnstable() const;

    void setValidatorCallbackName(const QString &name);
    bool validatePage();

    void setLocalTempPath(const QString &tempPath);
    QString localTempPath() const;
    // The package's "Script" entry: script file names by kind.
    QHash<QString, QVariant> scriptTable() const;
    void setScriptTable(const QHash<QString, QVariant> &scripts);

    void markAsPerformedInstallation();
    bool autoCreateOperations() const;

public Q_SLOTS:
    // Also the write accessor of the autoCreateOperations property, so a script may either assign
    // the property or call the slot. The property has no notify signal, hence a binding on it is
    // not re-evaluated.
    void setAutoCreateOperations(bool autoCreateOperations);

public:
    // These four are both virtual and invokable. A call from a script goes through virtual
    // dispatch, so it reaches the override of a C++ subclass if there is one.
    Q_INVOKABLE virtual void beginInstallation();
    Q_INVOKABLE virtual void createOperations();
    Q_INVOKABLE virtual void createOperationsForArchive(const QString &archive);
    Q_INVOKABLE virtual void createOperationsForPath(const QString &path);

    void languageChanged();

Q_SIGNALS:
    void loaded();
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

private Q_SLOTS:
    // Being a slot, it can be connected by name as well as by pointer; its parameters have to stay
    // compatible with those of valueChanged() for such a connection to work.
    void updateModelData(const QString &key, const QString &data);

private:
    // The flag separates elevated from ordinary operations, and the list can hold any number of
    // script values, unlike the fixed parameters of the public overloads.
    bool addScriptOperation(bool elevated, const QJSValueList &values);
    void scriptLoadingFailed(const QString &message, bool postLoad);
    QString componentFolder() const;
    void loadXMLOperations();
    void loadXMLExtractOperations();

    // The sole owner of the private data. It is released after the body of ~Component() has run
    // but before the base classes are destroyed.
    std::unique_ptr<ComponentPrivate> d;
};

// An exact match for Component pointers, so debug output picks it over Qt's overload for QObject
// pointers.
QDebug operator<<(QDebug dbg, Component *component);

} // namespace Tessel

// Has to stay outside the namespace, because the macro specialises a Qt template. It lets the
// pointer, and below it a list of pointers, travel in a QVariant.
Q_DECLARE_METATYPE(Tessel::Component *)
Q_DECLARE_METATYPE(QList<Tessel::Component *>)

#endif // TESSEL_COMPONENT_H
