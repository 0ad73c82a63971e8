#include "component.h"

#include "component_p.h"
#include "archivefactory.h"
#include "consoleutils.h"
#include "errors.h"
#include "globals.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "scriptengine.h"
#include "settings.h"
#include "update.h"
#include "updateoperationfactory.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QMetaEnum>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QTranslator>
#include <QtGui/QFont>
#include <QtQml/QJSEngine>
#include <QtUiTools/QUiLoader>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <algorithm>
#include <memory>

using namespace LumoUpdater;

namespace Tessel {

static const QLatin1String scTrue("true");
static const QLatin1String scFalse("false");

namespace {

QString invalidFileNameMessage(const QString &fileName, const QString &component)
{
    return QCoreApplication::translate("Tessel::Component",
        "The file name \"%1\" of component \"%2\" is not a plain file name.")
        .arg(fileName, component);
}

QString clearCacheHint()
{
    return QCoreApplication::translate("Tessel::Component",
        "This may be solved by restarting the application after clearing the cache from:");
}

// Repository text is shown as text; only http and https addresses become links.
QString toTooltipHtml(const QString &text)
{
    static const QRegularExpression externalLink(QLatin1String("\\{external-link\\}='(.*?)'"));
    const QString escaped = text.toHtmlEscaped();
    QString result;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = externalLink.globalMatch(escaped);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += escaped.mid(last, match.capturedStart() - last);
        const QString address = match.captured(1);
        if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            || address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
            result += QString::fromLatin1("<a href=\"%1\">%1</a>").arg(address);
        } else {
            result += address;
        }
        last = match.capturedEnd();
    }
    result += escaped.mid(last);
    return result;
}

// The one form loader of the process, alive as long as the application object.
QUiLoader *formLoader()
{
    static QPointer<QUiLoader> loader;
    if (!loader)
        loader = new QUiLoader(QCoreApplication::instance());
    return loader;
}

bool privilegedHelperActive()
{
    // The privileged helper client does not exist yet; nothing runs elevated.
    return false;
}

} // namespace

Component::Component(PackageManagerCore *core)
    : d(new ComponentPrivate(core, this))
    , m_defaultArchivePath(QLatin1String("@TargetDir@"))
{
    qRegisterMetaType<QList<Tessel::Component *>>("QList<Tessel::Component*>");
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    setPrivate(d);
    connect(this, &Component::valueChanged, this, &Component::updateModelData);
}

Component::~Component()
{
    if (d->m_parentComponent) {
        // Both lists: a pointer left in the sorted list would dangle.
        d->m_parentComponent->d->m_allChildComponents.removeAll(this);
        d->m_parentComponent->d->m_childComponents.removeAll(this);
    }
    if (!d->m_newlyInstalled)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    const QList<Component *> children = d->m_allChildComponents;
    qDeleteAll(children);
    delete d;
    d = nullptr;
}

bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs,
    const Component *rhs) const
{
    const int lp = lhs->value(QLatin1String("SortingPriority")).toInt();
    const int rp = rhs->value(QLatin1String("SortingPriority")).toInt();
    if (lp != rp)
        return lp > rp;
    return lhs->displayName() < rhs->displayName();
}

void Component::loadDataFromPackage(const LocalPackage &package)
{
    setValue(QLatin1String("Name"), package.name);
    setValue(QLatin1String("DisplayName"), package.title);
    setValue(QLatin1String("Description"), package.description);
    setValue(QLatin1String("Version"), package.version);
    setValue(QLatin1String("inheritVersionFrom"), package.inheritVersionFrom);

    setInstalled();

    setValue(QLatin1String("InstalledVersion"), package.version);
    setValue(QLatin1String("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QLatin1String("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(QLatin1String("UncompressedSize"), QString::number(package.uncompressedSize));
    setValue(QLatin1String("Dependencies"), package.dependencies.join(QLatin1String(", ")));
    setValue(QLatin1String("AutoDependOn"), package.autoDependencies.join(QLatin1String(", ")));
    setValue(QLatin1String("SortingPriority"), QString::number(package.sortingPriority));

    setValue(QLatin1String("ForcedInstallation"), package.forcedInstallation ? scTrue : scFalse);
    setValue(QLatin1String("Virtual"), package.virtualComponent ? scTrue : scFalse);
    setValue(QLatin1String("Checkable"), package.checkable ? scTrue : scFalse);
    setValue(QLatin1String("ExpandedByDefault"), package.expandedByDefault ? scTrue : scFalse);

    setValue(QLatin1String("ContentSha1"), package.contentSha1);
    setValue(QLatin1String("TreeName"), package.treeName.first);
    d->m_treeNameMoveChildren = package.treeName.second;

    setValue(QLatin1String("LocalDependencies"), value(QLatin1String("Dependencies")));
}

void Component::loadDataFromPackage(const Update &update)
{
    const auto text = [&update](const char *key) {
        return update.data(QLatin1String(key)).toString();
    };

    static const char *const firstKeys[] = { "Name", "DisplayName", "Description", "Default",
        "AutoDependOn", "CompressedSize", "UncompressedSize", "Version", "inheritVersionFrom",
        "Dependencies", "DownloadableArchives", "Virtual", "SortingPriority", "Essential",
        "ForcedUpdate", "UpdateText", "NewComponent", "RequiresAdminRights" };
    for (const char *key : firstKeys)
        setValue(QLatin1String(key), text(key));

    d->m_scripts = update.data(QLatin1String("Script")).toHash();

    static const char *const secondKeys[] = { "Replaces", "ReleaseDate", "Checkable",
        "ExpandedByDefault" };
    for (const char *key : secondKeys)
        setValue(QLatin1String(key), text(key));

    QString forced = update.data(QLatin1String("ForcedInstallation"), scFalse).toString().toLower();
    if (PackageManagerCore::noForceInstallation())
        forced = scFalse;
    setValue(QLatin1String("ForcedInstallation"), forced);

    setValue(QLatin1String("ContentSha1"), text("ContentSha1"));

    const auto treeName = update.data(QLatin1String("TreeName")).value<QPair<QString, bool>>();
    setValue(QLatin1String("TreeName"), treeName.first);
    d->m_treeNameMoveChildren = treeName.second;

    if (d->m_core->isPackageViewer())
        return;

    setLocalTempPath(pathFromUrl(update.packageSource().url));

    const QStringList uis = text("UserInterfaces").split(commaRegExp(), Qt::SkipEmptyParts);
    if (!uis.isEmpty())
        loadUserInterfaces(QDir(componentFolder()), uis);

    const QStringList qms = text("Translations").split(commaRegExp(), Qt::SkipEmptyParts);
    if (!qms.isEmpty())
        loadTranslations(QDir(componentFolder()), qms);

    const QHash<QString, QVariant> licenses = update.data(QLatin1String("Licenses")).toHash();
    if (!licenses.isEmpty())
        loadLicenses(componentFolder(), licenses);

    const QVariant operations = update.data(QLatin1String("Operations"));
    if (operations.canConvert<QList<QPair<QString, QVariant>>>())
        m_operationsList = operations.value<QList<QPair<QString, QVariant>>>();
}

QString Component::componentFolder() const
{
    if (!isPlainPathSegment(name()))
        throw Error(invalidFileNameMessage(name(), name()));
    return QString::fromLatin1("%1/%2/").arg(d->m_localTempPath, name());
}

QHash<QString, QString> Component::variables() const
{
    return d->m_values;
}

void Component::setValue(const QString &key, const QString &value)
{
    QString normalizedValue = d->m_core->replaceVariables(value);
    if (key == QLatin1String("Default") && PackageManagerCore::noDefaultInstallation())
        normalizedValue = scFalse;
    if (d->m_values.value(key) == normalizedValue)
        return;

    if (key == QLatin1String("Name"))
        d->m_componentName = normalizedValue;
    if (key == QLatin1String("Checkable")) {
        setCheckable(normalizedValue.toLower() == scTrue || d->m_core->isUpdater());
    }
    if (key == QLatin1String("ExpandedByDefault"))
        setExpandedByDefault(normalizedValue.toLower() == scTrue);
    if (key == QLatin1String("ForcedInstallation")) {
        // Only the exact text locks the component; a script's TRUE does not.
        if (value == scTrue && !d->m_core->isUpdater()
            && !PackageManagerCore::noForceInstallation()) {
            setCheckable(false);
            setCheckState(Qt::Checked);
        }
    }
    if (key == QLatin1String("AutoDependOn")) {
        const QString oldValue = d->m_values[key];
        d->m_core->createAutoDependencyHash(name(), oldValue, normalizedValue);
    }
    if (key == QLatin1String("LocalDependencies"))
        d->m_core->createLocalDependencyHash(name(), normalizedValue);

    d->m_values[key] = normalizedValue;
    emit valueChanged(key, normalizedValue);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    if (key == QLatin1String("Default"))
        return isDefault() ? scTrue : scFalse;
    return d->m_values.value(key, defaultValue);
}

bool Component::removeValue(const QString &key)
{
    return d->m_values.remove(key) > 0;
}

QStringList Component::stopProcessForUpdateRequests() const
{
    QStringList result;
    for (const QString &process : std::as_const(d->m_stopProcessForUpdateRequests))
        result.append(QDir::toNativeSeparators(QDir::cleanPath(process)));
    return result;
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

QString Component::name() const
{
    return d->m_componentName;
}

QString Component::displayName() const
{
    return d->m_values.value(QLatin1String("DisplayName"));
}

QString Component::treeName() const
{
    const QString treeName = d->m_values.value(QLatin1String("TreeName"));
    if (d->m_values.contains(QLatin1String("TreeName")))
        return treeName;
    if (d->m_values.contains(QLatin1String("AutoTreeName")))
        return d->m_values.value(QLatin1String("AutoTreeName"));
    return name();
}

bool Component::treeNameMoveChildren() const
{
    return d->m_treeNameMoveChildren;
}

QUrl Component::repositoryUrl() const
{
    return d->m_repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->m_repositoryUrl = url;
}

Component *Component::parentComponent() const
{
    return d->m_parentComponent;
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->m_core;
}

void Component::appendComponent(Component *component)
{
    if (d->m_core->isUpdater()) {
        throw Error(QCoreApplication::translate("Tessel::Component",
            "Components cannot have children in updater mode."));
    }
    Q_ASSERT(component && component != this);

    // Detach first, so that re-appending to the same parent keeps one entry.
    if (Component *oldParent = component->d->m_parentComponent) {
        oldParent->d->m_childComponents.removeAll(component);
        oldParent->d->m_allChildComponents.removeAll(component);
        component->d->m_parentComponent = nullptr;
    }

    if (component->isVirtual()) {
        d->m_allChildComponents.append(component);
    } else {
        const QList<Component *> virtualChildren
            = d->m_allChildComponents.mid(d->m_childComponents.size());
        d->m_childComponents.append(component);
        std::stable_sort(d->m_childComponents.begin(), d->m_childComponents.end(),
            SortingPriorityGreaterThan());
        d->m_allChildComponents = d->m_childComponents + virtualChildren;
    }
    component->d->m_parentComponent = this;
    setTristate(!d->m_childComponents.isEmpty());
}

void Component::removeComponent(Component *component)
{
    if (!component || component->d->m_parentComponent != this)
        return;
    component->d->m_parentComponent = nullptr;
    d->m_childComponents.removeAll(component);
    d->m_allChildComponents.removeAll(component);
}

QList<Component *> Component::descendantComponents() const
{
    if (d->m_core->isUpdater())
        return QList<Component *>();

    QList<Component *> result = d->m_allChildComponents;
    for (const Component *child : std::as_const(d->m_allChildComponents))
        result.append(child->descendantComponents());
    return result;
}

quint64 Component::updateUncompressedSize()
{
    quint64 size = 0;
    const bool counts = installAction() == ComponentModelHelper::Install
        || installAction() == ComponentModelHelper::KeepInstalled;
    if (counts)
        size = d->m_values.value(QLatin1String("UncompressedSize")).toULongLong();

    for (Component *child : std::as_const(d->m_allChildComponents))
        size += child->updateUncompressedSize();

    setValue(QLatin1String("UncompressedSizeSum"), QString::number(size));
    if (size != 0 || counts)
        setData(humanReadableSize(qint64(size)), UncompressedSizeRole);
    else
        setData(QVariant(), UncompressedSizeRole);
    return size;
}

quint64 Component::uncompressedSize(ComponentModelHelper::InstallAction action) const
{
    quint64 size = 0;
    if (installAction() == action)
        size = d->m_values.value(QLatin1String("UncompressedSize")).toULongLong();
    for (const Component *child : std::as_const(d->m_allChildComponents))
        size += child->uncompressedSize(action);
    return size;
}

void Component::setUnstable(Component::UnstableError error, const QString &message)
{
    const QList<Component *> dependees = d->m_core->dependees(this);
    markComponentUnstable(error, message);

    const QString dependentMessage = QLatin1String("Dependent on unstable component");
    const QString descendantMessage = QLatin1String("Descendant of unstable component");
    for (Component *dependee : dependees) {
        dependee->markComponentUnstable(Component::DepencyToUnstable, dependentMessage);
        const QList<Component *> descendants = dependee->descendantComponents();
        for (Component *descendant : descendants)
            descendant->markComponentUnstable(Component::DescendantOfUnstable, descendantMessage);
    }
    const QList<Component *> descendants = descendantComponents();
    for (Component *descendant : descendants)
        descendant->markComponentUnstable(Component::DescendantOfUnstable, descendantMessage);
}

void Component::markComponentUnstable(Component::UnstableError error, const QString &errorMessage)
{
    setValue(QLatin1String("Default"), scFalse);
    if (d->m_core->isInstaller() || !isInstalled() || d->m_core->isUpdater())
        setCheckState(Qt::Unchecked);
    setValue(QLatin1String("Unstable"), scTrue);

    const QMetaEnum metaEnum = QMetaEnum::fromType<Component::UnstableError>();
    emit d->m_core->unstableComponentFound(QLatin1String(metaEnum.valueToKey(error)),
        errorMessage, name());

    updateModelData(QLatin1String("Description"), QString());
}

// -- scripts, forms, translations, licences

void Component::loadComponentScript(bool postLoad)
{
    const QString fileName = d->m_scripts.value(postLoad ? QLatin1String("postLoadScript")
                                                         : QLatin1String("installScript"))
                                 .toString();
    if (d->m_localTempPath.isEmpty() || fileName.isEmpty())
        return;

    if (!isPlainPathSegment(fileName) || !isPlainPathSegment(name())) {
        scriptLoadingFailed(invalidFileNameMessage(fileName, name()), postLoad);
        return;
    }
    evaluateComponentScript(
        QString::fromLatin1("%1/%2/%3").arg(d->m_localTempPath, name(), fileName), postLoad);
}

void Component::evaluateComponentScript(const QString &fileName, bool postLoad)
{
    try {
        const QJSValue context = d->scriptEngine()->loadInContext(QLatin1String("Component"),
            fileName,
            // The name comes from repository metadata: injected as a literal only.
            QString::fromLatin1("var component = installer.componentByName(%1); component.name;")
                .arg(ScriptEngine::stringLiteral(name())));
        if (postLoad)
            d->m_postLoadScriptContext = context;
        else
            d->m_scriptContext = context;
    } catch (const Error &error) {
        scriptLoadingFailed(error.message(), postLoad);
        return;
    }
    emit loaded();
    languageChanged();
}

void Component::scriptLoadingFailed(const QString &message, bool postLoad)
{
    qCWarning(lcDeveloperBuild).noquote() << message;
    setUnstable(Component::ScriptLoadingFailed, message);
    if (!postLoad && d->m_core->settings().allowUnstableComponents()) {
        emit loaded();
        languageChanged();
        return;
    }
    throw Error(message);
}

QJSValue Component::callScriptMethod(const QString &methodName, const QJSValueList &arguments) const
{
    QJSValue context = d->m_scriptContext;
    if (!d->m_postLoadScriptContext.isUndefined()
        && d->m_postLoadScriptContext.property(methodName).isCallable()) {
        context = d->m_postLoadScriptContext;
    }
    if (context.isUndefined())
        return QJSValue();
    return d->scriptEngine()->callScriptMethod(context, methodName, arguments);
}

void Component::languageChanged()
{
    callScriptMethod(QLatin1String("retranslateUi"));
}

void Component::loadUserInterfaces(const QDir &directory, const QStringList &uis)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;

    for (const QString &ui : uis) {
        if (!isPlainPathSegment(ui))
            throw Error(invalidFileNameMessage(ui, name()));
    }

    QDirIterator it(directory.path(), uis, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(QCoreApplication::translate("Tessel::Component",
                "Cannot open the requested UI file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(it.fileName(), file.errorString(), clearCacheHint(),
                    d->m_core->settings().localCachePath()));
        }

        QUiLoader *loader = formLoader();
        loader->setTranslationEnabled(true);
        loader->setLanguageChangeEnabled(true);
        QWidget *const widget = loader->load(&file, nullptr);
        if (!widget) {
            throw Error(QCoreApplication::translate("Tessel::Component",
                "Cannot load the requested UI file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(it.fileName(), loader->errorString(), clearCacheHint(),
                    d->m_core->settings().localCachePath()));
        }
        d->scriptEngine()->newQObject(widget, true);
        d->m_userInterfaces.insert(widget->objectName(), widget);
    }
}

void Component::loadTranslations(const QDir &directory, const QStringList &qms)
{
    const QStringList translations = d->m_core->settings().translations();
    QString lang = QLocale().uiLanguages().value(0, QLatin1String("en"));
    lang.replace(QLatin1Char('_'), QLatin1Char('-'));

    QStringList filters;
    for (const QString &qm : qms) {
        // This step never fails; a name that would leave the folder is dropped.
        if (isPlainPathSegment(qm))
            filters.append(qm);
        else
            qCWarning(lcInstallerInstallLog).noquote() << invalidFileNameMessage(qm, name());
    }
    if (filters.isEmpty())
        return;

    QDirIterator it(directory.path(), filters, QDir::Files);
    while (it.hasNext()) {
        const QString filePath = it.next();
        const QString base = it.fileInfo().baseName();
        bool use = false;
        if (!translations.isEmpty()) {
            for (const QString &translation : translations) {
                if (translation.startsWith(QLatin1String("orvo_") + base, Qt::CaseInsensitive)) {
                    use = true;
                    break;
                }
            }
        } else {
            use = lang.startsWith(base, Qt::CaseInsensitive);
        }
        if (!use)
            continue;

        auto *translator = new QTranslator(this);
        if (translator->load(filePath))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    QString folder = directory;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    for (auto it = licenseHash.cbegin(); it != licenseHash.cend(); ++it) {
        QVariantMap license = it.value().toMap();
        const QString fileName = license.value(QLatin1String("file")).toString();
        if (!isPlainPathSegment(fileName))
            throw Error(invalidFileNameMessage(fileName, name()));

        QString chosen = folder + fileName;
        const QString base = fileName.section(QLatin1Char('.'), 0, 0);
        const QString suffix = fileName.section(QLatin1Char('.'), 1);
        const QStringList languages = QLocale().uiLanguages();
        bool found = false;
        for (const QString &language : languages) {
            if (QLocale(language).language() == QLocale::English)
                break;
            const QStringList candidates = localeCandidates(QString(language).replace(
                QLatin1Char('_'), QLatin1Char('-')));
            for (const QString &candidate : candidates) {
                const QString path = QString::fromLatin1("%1%2_%3.%4")
                    .arg(folder, base, candidate, suffix);
                if (QFileInfo::exists(path)) {
                    chosen = path;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }

        QFile file(chosen);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(QCoreApplication::translate("Tessel::Component",
                "Cannot open the requested license file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(file.fileName(), file.errorString(), clearCacheHint(),
                    d->m_core->settings().localCachePath()));
        }
        license.insert(QLatin1String("content"), QString::fromUtf8(file.readAll()));
        d->m_licenses.insert(it.key(), license);
    }
}

QStringList Component::userInterfaces() const
{
    return d->m_userInterfaces.keys();
}

QWidget *Component::userInterface(const QString &name) const
{
    return d->m_userInterfaces.value(name).data();
}

QHash<QString, QVariantMap> Component::licenses() const
{
    return d->m_licenses;
}

// -- operations

void Component::beginInstallation()
{
    callScriptMethod(QLatin1String("beginInstallation"));
}

void Component::createOperations()
{
    if (callScriptMethod(QLatin1String("createOperations")).isUndefined()) {
        loadXMLExtractOperations();
        const QStringList list = archives();
        for (const QString &archive : list)
            createOperationsForArchive(archive);
        loadXMLOperations();
    }
    d->m_operationsCreated = true;
}

void Component::loadXMLExtractOperations()
{
    for (const auto &description : std::as_const(m_operationsList)) {
        if (description.first != QLatin1String("Extract"))
            continue;
        const QStringList arguments = description.second.toStringList();
        if (arguments.size() == 1) {
            m_defaultArchivePath = arguments.first();
        } else if (arguments.size() == 2) {
            const QString archive = QString::fromLatin1("installer://%1/%2%3")
                .arg(name(), value(QLatin1String("Version")), arguments.at(1));
            m_archivesTarget.insert(archive, arguments.first());
        }
    }
}

void Component::loadXMLOperations()
{
    for (const auto &description : std::as_const(m_operationsList)) {
        if (description.first == QLatin1String("Extract"))
            continue;
        if (UpdateOperation *operation
            = createOperation(description.first, description.second.toStringList())) {
            addOperation(operation);
        }
    }
}

QStringList Component::archives() const
{
    const QString prefix = QString::fromLatin1("installer://%1/").arg(name());
    const QString version = value(QLatin1String("Version"));
    const QStringList entries = QDir(prefix).entryList();
    QStringList result;
    for (const QString &entry : entries) {
        // Archive resources carry the version at the start of their names.
        if (version.isEmpty() || entry.startsWith(version))
            result.append(prefix + entry);
    }
    return result;
}

static bool isChecksumFileOfExistingFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.suffix() != QLatin1String("sha1"))
        return false;
    // isFile: the resource engine reports any unknown name inside a collection as
    // an existing directory.
    return QFileInfo(path.left(path.size() - 5)).isFile();
}

void Component::createOperationsForArchive(const QString &archive)
{
    if (isChecksumFileOfExistingFile(archive))
        return;
    if (!callScriptMethod(QLatin1String("createOperationsForArchive"), { QJSValue(archive) })
             .isUndefined()) {
        return;
    }

    std::unique_ptr<AbstractArchive> handler(ArchiveFactory::instance().create(archive));
    const bool isArchive = handler && handler->open(QIODevice::ReadOnly) && handler->isSupported();
    handler.reset();
    if (isArchive) {
        addOperation(QLatin1String("Extract"),
            QStringList { archive, m_archivesTarget.value(archive, m_defaultArchivePath) });
    } else {
        createOperationsForPath(archive);
    }
}

void Component::createOperationsForPath(const QString &path)
{
    if (isChecksumFileOfExistingFile(path))
        return;
    if (!callScriptMethod(QLatin1String("createOperationsForPath"), { QJSValue(path) })
             .isUndefined()) {
        return;
    }

    const QFileInfo info(path);
    const QString target = QLatin1String("@TargetDir@")
        + path.mid(int(qstrlen("installer://")) + name().size());
    if (info.isFile()) {
        if (UpdateOperation *operation = createOperation(QLatin1String("Copy"),
                QStringList { info.filePath(), target })) {
            addOperation(operation);
        }
    } else if (info.isDir()) {
        QCoreApplication::processEvents();
        if (UpdateOperation *operation = createOperation(QLatin1String("Mkdir"),
                QStringList { target })) {
            addOperation(operation);
        }
        QDirIterator it(info.filePath(),
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext())
            createOperationsForPath(it.next());
    }
}

QList<UpdateOperation *> Component::operations(UpdateOperation::OperationGroups mask)
{
    // A script hook may reach this again while the operations are being made.
    if (d->m_autoCreateOperations && !d->m_operationsCreated && !d->m_creatingOperations) {
        d->m_creatingOperations = true;
        const auto guard = qScopeGuard([this] { d->m_creatingOperations = false; });

        createOperations();
        d->m_operationsCreated = true;

        if (!d->m_minimumProgressOperation) {
            d->m_minimumProgressOperation = UpdateOperationFactory::instance()
                .create(QLatin1String("MinimumProgress"), d->m_core);
            if (d->m_minimumProgressOperation) {
                d->m_minimumProgressOperation->setValue(QLatin1String("component"), name());
                d->m_operations.append(d->m_minimumProgressOperation);
            }
        }

        if (!d->m_licenses.isEmpty() && !d->m_licenseOperation) {
            d->m_licenseOperation = UpdateOperationFactory::instance()
                .create(QLatin1String("License"), d->m_core);
            if (d->m_licenseOperation) {
                d->m_licenseOperation->setValue(QLatin1String("component"), name());
                QVariantMap licenses;
                for (const QVariantMap &license : std::as_const(d->m_licenses)) {
                    licenses.insert(license.value(QLatin1String("file")).toString(),
                        license.value(QLatin1String("content")));
                }
                d->m_licenseOperation->setValue(QLatin1String("licenses"), licenses);
                d->m_operations.append(d->m_licenseOperation);
            }
        }
    }

    QList<UpdateOperation *> result;
    for (UpdateOperation *operation : std::as_const(d->m_operations)) {
        const int group = int(operation->group());
        if (group == 0 ? int(mask) == 0 : (int(mask) & group) == group)
            result.append(operation);
    }
    return result;
}

UpdateOperation *Component::createOperation(const QString &operationName,
    const QStringList &parameters)
{
    UpdateOperation *operation = UpdateOperationFactory::instance().create(operationName,
        d->m_core);
    if (!operation) {
        const QMessageBox::StandardButton button = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("OperationDoesNotExistError"),
            QCoreApplication::translate("Tessel::Component", "Error"),
            QCoreApplication::translate("Tessel::Component", "Error: Operation %1 does not exist.")
                .arg(operationName),
            QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::Abort);
        if (button == QMessageBox::Abort)
            d->m_operationsCreatedSuccessfully = false;
        return nullptr;
    }

    if (operation->requiresUnreplacedVariables())
        operation->setArguments(parameters);
    else
        operation->setArguments(d->m_core->replaceVariables(parameters));
    operation->setValue(QLatin1String("component"), name());
    return operation;
}

UpdateOperation *Component::createOperation(const QString &operation, const QString &parameter1,
    const QString &parameter2, const QString &parameter3, const QString &parameter4,
    const QString &parameter5, const QString &parameter6, const QString &parameter7,
    const QString &parameter8, const QString &parameter9, const QString &parameter10)
{
    QStringList arguments;
    for (const QString *parameter : { &parameter1, &parameter2, &parameter3, &parameter4,
             &parameter5, &parameter6, &parameter7, &parameter8, &parameter9, &parameter10 }) {
        if (!parameter->isNull())
            arguments.append(*parameter);
    }
    return createOperation(operation, arguments);
}

void Component::addOperation(UpdateOperation *operation)
{
    d->m_operations.append(operation);
    if (privilegedHelperActive())
        operation->setValue(QLatin1String("admin"), true);
}

bool Component::addOperation(const QString &operation, const QStringList &parameters)
{
    if (UpdateOperation *op = createOperation(operation, parameters)) {
        addOperation(op);
        return true;
    }
    return false;
}

void Component::addElevatedOperation(UpdateOperation *operation)
{
    addOperation(operation);
    operation->setValue(QLatin1String("admin"), true);
}

bool Component::addElevatedOperation(const QString &operation, const QStringList &parameters)
{
    if (UpdateOperation *op = createOperation(operation, parameters)) {
        addElevatedOperation(op);
        return true;
    }
    return false;
}

static QJSValueList definedValues(std::initializer_list<const QJSValue *> values)
{
    QJSValueList result;
    for (const QJSValue *value : values) {
        if (value->isUndefined())
            break;
        result.append(*value);
    }
    return result;
}

bool Component::addOperation(const QJSValue &operation, const QJSValue &p1, const QJSValue &p2,
    const QJSValue &p3, const QJSValue &p4, const QJSValue &p5, const QJSValue &p6,
    const QJSValue &p7, const QJSValue &p8, const QJSValue &p9, const QJSValue &p10)
{
    return addScriptOperation(false,
        definedValues({ &operation, &p1, &p2, &p3, &p4, &p5, &p6, &p7, &p8, &p9, &p10 }));
}

bool Component::addElevatedOperation(const QJSValue &operation, const QJSValue &p1,
    const QJSValue &p2, const QJSValue &p3, const QJSValue &p4, const QJSValue &p5,
    const QJSValue &p6, const QJSValue &p7, const QJSValue &p8, const QJSValue &p9,
    const QJSValue &p10)
{
    return addScriptOperation(true,
        definedValues({ &operation, &p1, &p2, &p3, &p4, &p5, &p6, &p7, &p8, &p9, &p10 }));
}

bool Component::addScriptOperation(bool elevated, const QJSValueList &values)
{
    if (values.size() < 2)
        return false;

    const QString operationName = values.first().toString();
    QStringList arguments;
    for (int i = 1; i < values.size(); ++i) {
        const QJSValue &value = values.at(i);
        if (value.isArray()) {
            const int length = value.property(QLatin1String("length")).toInt();
            for (int j = 0; j < length; ++j)
                arguments.append(value.property(quint32(j)).toString());
        } else {
            arguments.append(value.toString());
        }
    }
    return elevated ? addElevatedOperation(operationName, arguments)
                    : addOperation(operationName, arguments);
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->m_operationsCreatedSuccessfully;
}

bool Component::autoCreateOperations() const
{
    return d->m_autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    d->m_autoCreateOperations = autoCreateOperations;
}

void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    d->m_pathsForUninstallation.append(qMakePair(path, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return d->m_pathsForUninstallation;
}

void Component::addDownloadableArchive(const QString &path)
{
    qCDebug(lcDeveloperBuild) << "addDownloadable" << path;
    const QString archive = value(QLatin1String("Version")) + path;
    // The name becomes a download path; it must stay one plain file name.
    if (!isPlainPathSegment(archive)) {
        qCWarning(lcInstallerInstallLog).noquote() << invalidFileNameMessage(archive, name());
        return;
    }
    d->m_downloadableArchives.append(archive);
}

void Component::removeDownloadableArchive(const QString &path)
{
    d->m_downloadableArchives.removeAll(path);
}

void Component::addDownloadableArchives(const QString &archives)
{
    d->m_downloadableArchivesValue = archives;
}

QStringList Component::downloadableArchives()
{
    const QStringList pending
        = d->m_downloadableArchivesValue.split(commaRegExp(), Qt::SkipEmptyParts);
    // Expanded once; a later call must not list the same archives again.
    d->m_downloadableArchivesValue.clear();
    const QString version = value(QLatin1String("Version"));
    for (const QString &archive : pending) {
        if (!d->m_downloadableArchives.contains(version + archive))
            addDownloadableArchive(archive);
    }
    return d->m_downloadableArchives;
}

// -- dependencies and states

static QStringList splitList(const QString &value)
{
    return value.split(commaRegExp(), Qt::SkipEmptyParts);
}

void Component::addDependency(const QString &newDependency)
{
    const QString oldDependencies = d->m_values.value(QLatin1String("Dependencies"));
    if (oldDependencies.isEmpty())
        setValue(QLatin1String("Dependencies"), newDependency);
    else
        setValue(QLatin1String("Dependencies"), oldDependencies + QLatin1String(", ") + newDependency);
}

QStringList Component::dependencies() const
{
    return splitList(d->m_values.value(QLatin1String("Dependencies")));
}

QStringList Component::localDependencies() const
{
    return splitList(d->m_values.value(QLatin1String("LocalDependencies")));
}

QStringList Component::currentDependencies() const
{
    if (!isInstalled() || updateRequested())
        return dependencies();
    return localDependencies();
}

void Component::addAutoDependOn(const QString &newDependOn)
{
    const QString oldDependOn = d->m_values.value(QLatin1String("AutoDependOn"));
    if (oldDependOn.isEmpty())
        setValue(QLatin1String("AutoDependOn"), newDependOn);
    else
        setValue(QLatin1String("AutoDependOn"), oldDependOn + QLatin1String(", ") + newDependOn);
}

QStringList Component::autoDependencies() const
{
    return splitList(d->m_values.value(QLatin1String("AutoDependOn")));
}

bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    QStringList autoDependOnList = autoDependencies();
    if (autoDependOnList.isEmpty())
        return false;

    if (d->m_core->foundEssentialUpdate()) {
        const QSet<QString> names(autoDependOnList.cbegin(), autoDependOnList.cend());
        for (const QString &name : names) {
            if (!componentsToInstall.contains(name))
                return false;
        }
        for (const QString &name : names) {
            const Component *component = d->m_core->componentByName(name);
            if (component && (component->isEssential() || component->isForcedUpdate()))
                return true;
        }
        return false;
    }

    // Every name it depends on is either being installed or installed already.
    const QMap<QString, LumoUpdater::LocalPackage> installed = d->m_core->localInstalledPackages();
    for (const QString &name : std::as_const(autoDependOnList)) {
        if (!componentsToInstall.contains(name) && !installed.contains(name))
            return false;
    }
    return true;
}

void Component::setInstalled()
{
    d->m_installState = 1;
}

bool Component::isDefault() const
{
    if (isVirtual())
        return false;

    const QString defaultValue = d->m_values.value(QLatin1String("Default"));
    if (defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) != 0)
        return defaultValue.compare(scTrue, Qt::CaseInsensitive) == 0;

    QJSValue result;
    try {
        result = callScriptMethod(QLatin1String("isDefault"));
    } catch (const Error &error) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("isDefaultError"),
            QCoreApplication::translate("Tessel::Component", "Cannot resolve isDefault in %1")
                .arg(name()),
            error.message(), QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    if (result.isError()) {
        const QString text = result.toString();
        qCWarning(lcDeveloperBuild).noquote() << "Value from script is not valid."
            << (text.isEmpty() ? QLatin1String("Unknown error.") : text);
        return false;
    }
    return result.toBool();
}

bool Component::isInstalled(const QString &version) const
{
    if (version.isEmpty())
        return d->m_installState == 1;
    return d->m_values.value(QLatin1String("InstalledVersion")) == version;
}

bool Component::installationRequested() const
{
    return installAction() == ComponentModelHelper::Install;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

void Component::setUninstalled()
{
    d->m_installState = 0;
}

bool Component::isUninstalled() const
{
    return d->m_installState == 0;
}

bool Component::uninstallationRequested() const
{
    if (d->m_core->isUpdater())
        return false;
    return isInstalled() && checkState() == Qt::Unchecked;
}

bool Component::isFromOnlineRepository() const
{
    return !repositoryUrl().isEmpty();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    d->m_updateAvailable = isUpdateAvailable;
}

bool Component::isUpdateAvailable() const
{
    return d->m_updateAvailable && !isUnstable();
}

bool Component::updateRequested() const
{
    return d->m_updateAvailable && isSelected() && !isUnstable();
}

bool Component::componentChangeRequested() const
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

bool Component::isForcedUpdate() const
{
    return isInstalled()
        && d->m_values.value(QLatin1String("ForcedUpdate"), scFalse).toLower() == scTrue;
}

bool Component::isVirtual() const
{
    return d->m_values.value(QLatin1String("Virtual"), scFalse).toLower() == scTrue;
}

bool Component::isSelected() const
{
    return checkState() != Qt::Unchecked;
}

bool Component::forcedInstallation() const
{
    return d->m_values.value(QLatin1String("ForcedInstallation"), scFalse).toLower() == scTrue;
}

bool Component::isEssential() const
{
    return d->m_values.value(QLatin1String("Essential"), scFalse).toLower() == scTrue;
}

bool Component::isUnstable() const
{
    return d->m_values.value(QLatin1String("Unstable")) == scTrue;
}

void Component::setValidatorCallbackName(const QString &name)
{
    m_validatorCallbackName = name;
}

bool Component::validatePage()
{
    if (m_validatorCallbackName.isEmpty())
        return true;
    return callScriptMethod(m_validatorCallbackName).toBool();
}

void Component::setLocalTempPath(const QString &tempPath)
{
    d->m_localTempPath = tempPath;
}

QString Component::localTempPath() const
{
    return d->m_localTempPath;
}

void Component::markAsPerformedInstallation()
{
    d->m_newlyInstalled = true;
}

// -- model data

void Component::updateModelData(const QString &key, const QString &data)
{
    if (key == QLatin1String("Virtual")) {
        setData(data.toLower() == scTrue ? PackageManagerCore::virtualComponentsFont() : QFont(),
            Qt::FontRole);
        if (Component *parent = d->m_parentComponent) {
            // Filed again, so that the child moves between the parent's two lists.
            parent->removeComponent(this);
            parent->appendComponent(this);
        }
        emit virtualStateChanged();
    }

    if (key == QLatin1String("RemoteDisplayVersion"))
        setData(data, NewVersionRole);
    if (key == QLatin1String("DisplayName"))
        setData(data, Qt::DisplayRole);
    if (key == QLatin1String("DisplayVersion"))
        setData(data, InstalledVersionRole);
    if (key == QLatin1String("ReleaseDate"))
        setData(data, ReleaseDateRole);

    if (key == QLatin1String("UncompressedSize")) {
        const quint64 size = d->m_values.value(QLatin1String("UncompressedSizeSum")).toULongLong();
        setData(humanReadableSize(qint64(size)), UncompressedSizeRole);
    }

    if (key == QLatin1String("Description") || key == QLatin1String("UpdateText")) {
        const QString description = d->m_values.value(QLatin1String("Description"));
        const QString updateText = d->m_values.value(QLatin1String("UpdateText"));
        QString tooltipText;
        if (d->m_core->isUpdater() && !updateText.isEmpty()) {
            tooltipText = toTooltipHtml(description) + QLatin1String("<br><br>")
                + QCoreApplication::translate("Tessel::Component", "Update Info: ")
                + toTooltipHtml(updateText);
        } else {
            tooltipText = QString::fromLatin1("<html><body>%1</body></html>")
                .arg(toTooltipHtml(description));
        }
        if (isUnstable()) {
            tooltipText += QLatin1String("<br>")
                + QCoreApplication::translate("Tessel::Component",
                    "There was an error loading the selected component. This component cannot be installed.");
        }
        setData(tooltipText, Qt::ToolTipRole);
    }
}

QDebug operator<<(QDebug dbg, Component *component)
{
    dbg << "component: " << component->name() << "\n";
    dbg << "\tisSelected: \t" << component->isSelected() << "\n";
    dbg << "\tisInstalled: \t" << component->isInstalled() << "\n";
    dbg << "\tisUninstalled: \t" << component->isUninstalled() << "\n";
    dbg << "\tupdateRequested: \t" << component->updateRequested() << "\n";
    dbg << "\tinstallationRequested: \t" << component->installationRequested() << "\n";
    dbg << "\tuninstallationRequested: \t" << component->uninstallationRequested() << "\n";
    return dbg;
}

} // namespace Tessel
