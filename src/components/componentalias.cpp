/*
 * Turns alias definition files into ComponentAlias objects and resolves the names they refer to.
 * AliasFinder::run() reads the sources in a fixed order, collects each definition as a key/value
 * map in m_aliasData, then keeps one winner per name, chosen by version and then by source
 * priority. Both parsers reduce their format to the same strings, so later steps need not know
 * where a definition came from. References are resolved later, when components() or aliases() is
 * called on an alias; the core must know the referenced items by then. A required reference that
 * fails marks the alias unstable, while an optional one is skipped.
 */
#include "componentalias.h"

#include "component.h"
#include "consoleutils.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "versioncompare.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMetaEnum>
#include <QtXml/QDomDocument>

#include <algorithm>

namespace Tessel {

// These strings serve both as keys in the definition files and as keys in the value maps, and they
// are matched case-sensitively. Changing one stops existing files from being understood.
static const QString scName = QStringLiteral("Name");
static const QString scDisplayName = QStringLiteral("DisplayName");
static const QString scDescription = QStringLiteral("Description");
static const QString scVersion = QStringLiteral("Version");
static const QString scVirtual = QStringLiteral("Virtual");
static const QString scRequiredComponents = QStringLiteral("RequiredComponents");
static const QString scRequiredAliases = QStringLiteral("RequiredAliases");
static const QString scOptionalComponents = QStringLiteral("OptionalComponents");
static const QString scOptionalAliases = QStringLiteral("OptionalAliases");
static const QString scReleaseDate = QStringLiteral("ReleaseDate");
// Not a file key: the parsers store the AliasSource under it so that the choice between
// definitions can look at path and priority.
static const QString scSource = QStringLiteral("source");

// The keys a definition file may use. scSource is left out, so an entry of that name in a file is
// rejected and cannot replace the source the parser stored.
static const QStringList &aliasKeys()
{
    static const QStringList keys = { scName, scDisplayName, scDescription, scVersion, scVirtual,
        scRequiredComponents, scRequiredAliases, scOptionalComponents, scOptionalAliases,
        scReleaseDate };
    return keys;
}

// Keys whose value is a list: an array in JSON, held as one comma-separated string in the value
// maps.
static bool isListKey(const QString &key)
{
    return key == scRequiredComponents || key == scRequiredAliases
        || key == scOptionalComponents || key == scOptionalAliases;
}

static QStringList splitList(const QString &value)
{
    return splitCommaList(value);
}

// -- AliasSource

AliasSource::AliasSource() = default;

AliasSource::AliasSource(SourceFileFormat format, const QString &path, int priority)
    : format(format)
    , path(path)
    , priority(priority)
{
}

// Compares all three fields, so the same path with another priority or format counts as a separate
// source in the set.
bool operator==(const AliasSource &lhs, const AliasSource &rhs)
{
    return lhs.format == rhs.format && lhs.path == rhs.path && lhs.priority == rhs.priority;
}

// Leaves out the format, which is allowed: equal sources still get equal hashes. Two sources that
// differ in format alone collide, and operator== tells them apart. A priority of -1 becomes a
// value with all bits set, which is well defined for the XOR.
size_t qHash(const AliasSource &key, size_t seed)
{
    return qHash(key.path, seed) ^ size_t(qint64(key.priority));
}

// -- AliasFinder

AliasFinder::AliasFinder(PackageManagerCore *core)
    : m_core(core)
{
}

AliasFinder::~AliasFinder()
{
    clear();
}

// Deletes the aliases, so pointers obtained earlier from aliases() dangle afterwards. The sources
// stay, which lets run() start from here.
void AliasFinder::clear()
{
    qDeleteAll(m_aliases);
    m_aliases.clear();
    m_aliasData.clear();
}

// Results of the previous sources are dropped at once; aliases() stays empty until run() is called
// again.
void AliasFinder::setAliasSources(const AliasSourceSet &sources)
{
    clear();
    m_sources = sources;
}

// The finder keeps ownership of the returned objects, and their order is that of the hash, thus
// unspecified.
QList<ComponentAlias *> AliasFinder::aliases() const
{
    return m_aliases.values();
}

// Returns whether at least one alias came out. The results of the parsers are not looked at, so a
// file that cannot be opened does not keep the others from being used.
bool AliasFinder::run()
{
    clear();
    if (m_sources.isEmpty())
        return false;

    // The set has no order; reading in a fixed order keeps ties between equal
    // definitions deterministic from run to run.
    QList<AliasSource> sources = m_sources.values();
    // Covers the same three fields as operator==, so two different sources never tie and the order
    // is total. For one path, Xml (0) comes before Json (1).
    std::sort(sources.begin(), sources.end(), [](const AliasSource &a, const AliasSource &b) {
        if (a.path != b.path)
            return a.path < b.path;
        if (a.format != b.format)
            return a.format < b.format;
        return a.priority < b.priority;
    });

    for (const AliasSource &source : std::as_const(sources)) {
        switch (source.format) {
        case AliasSource::Json:
            parseJson(source);
            break;
        case AliasSource::Xml:
            parseXml(source);
            break;
        // Reached for Unsupported, the format of a default-constructed source. The entry is
        // skipped and the remaining sources are still read.
        default:
            qCWarning(lcInstallerInstallLog) << "Unknown alias source format for file:" << source.path;
            break;
        }
    }

    // QMultiHash hands out the values of one key newest first; the choice below
    // goes through them in the order they were read.
    const QStringList names = m_aliasData.uniqueKeys();
    for (const QString &name : names) {
        QList<AliasData> definitions = m_aliasData.values(name);
        std::reverse(definitions.begin(), definitions.end());
        checkPriorityAndVersion(name, definitions);
    }
    return !m_aliases.isEmpty();
}

// Walks the definitions once and keeps the best so far: a higher version wins, and priority counts
// only between equal versions. Take 1.0 with priority 5, then 2.0 with priority 1, then 2.0 with
// priority 3. The second replaces the first by version, the third replaces the second by priority,
// and the priority 5 of the first no longer matters. On a full tie the definition read earlier
// stays.
void AliasFinder::checkPriorityAndVersion(const QString &name, const QList<AliasData> &definitions)
{
    if (definitions.isEmpty())
        return;

    const AliasData *candidate = &definitions.first();
    for (qsizetype i = 1; i < definitions.size(); ++i) {
        const AliasData &next = definitions.at(i);
        // The source is part of the map, so this can match only for a definition repeated within
        // the same source.
        if (next == *candidate)
            continue;
        const QString candidateVersion = candidate->value(scVersion).toString();
        const QString nextVersion = next.value(scVersion).toString();
        const AliasSource candidateSource = candidate->value(scSource).value<AliasSource>();
        const AliasSource nextSource = next.value(scSource).value<AliasSource>();
        // The new version is the first argument, so a positive result means that it is the higher
        // one.
        const int result = LumoUpdater::compareVersion(nextVersion, candidateVersion);
        if (result > 0) {
            qCDebug(lcDeveloperBuild).nospace() << "Remove Alias 'Name: " << name
                << ", Version: " << candidateVersion << ", Source: " << candidateSource.path
                << "' found an alias with higher version 'Name: " << name
                << ", Version: " << nextVersion << ", Source: " << nextSource.path << "'";
            candidate = &next;
        } else if (result == 0 && nextSource.priority > candidateSource.priority) {
            qCDebug(lcDeveloperBuild).nospace() << "Remove Alias 'Name: " << name
                << ", Priority: " << candidateSource.priority << ", Source: " << candidateSource.path
                << "' found an alias with higher priority 'Name: " << name
                << ", Priority: " << nextSource.priority << ", Source: " << nextSource.path << "'";
            candidate = &next;
        }
    }

    auto *alias = new ComponentAlias(m_core);
    for (auto it = candidate->cbegin(); it != candidate->cend(); ++it) {
        // The source only served the choice above; it is not a string value of the alias.
        if (it.key() == scSource)
            continue;
        alias->setValue(it.key(), it.value().toString());
    }
    // Cannot overwrite and leak an older alias: run() has cleared the hash and passes each name
    // once.
    m_aliases.insert(name, alias);
}

bool AliasFinder::parseXml(const AliasSource &source)
{
    QFile file(source.path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open alias definition for reading:"
            << file.errorString();
        return false;
    }

    QString error;
    int errorLine = 0;
    int errorColumn = 0;
    QDomDocument document;
    if (!document.setContent(&file, &error, &errorLine, &errorColumn)) {
        qCWarning(lcInstallerInstallLog) << "Cannot read alias definition document:" << error
            << "line:" << errorLine << "column:" << errorColumn;
        return false;
    }
    file.close();

    // The root element's name is not checked. Child nodes include XML comments, which toElement()
    // turns into null elements; these end up in the warning with an empty name and are skipped.
    const QDomNodeList children = document.documentElement().childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        if (element.isNull() || element.tagName() != QLatin1String("Alias")) {
            qCWarning(lcInstallerInstallLog) << "Unexpected element name:" << element.tagName();
            continue;
        }
        AliasData data;
        data.insert(scSource, QVariant::fromValue(source));
        const QDomNodeList keys = element.childNodes();
        for (int j = 0; j < keys.count(); ++j) {
            const QDomElement keyElement = keys.at(j).toElement();
            if (keyElement.isNull() || !aliasKeys().contains(keyElement.tagName())) {
                qCWarning(lcInstallerInstallLog) << "Unexpected element name:" << keyElement.tagName();
                continue;
            }
            // A tag that occurs twice keeps its last text. List values are taken as written, in
            // the comma-separated form that parseJson() builds from arrays.
            data.insert(keyElement.tagName(), keyElement.text());
        }
        // Adds to a multi-hash, so definitions of the same name from different files sit side by
        // side until run() picks one.
        m_aliasData.insert(data.value(scName).toString(), data);
    }
    return true;
}

// Produces the same string map as parseXml(), converting booleans and arrays on the way, so both
// formats can compete for one name.
bool AliasFinder::parseJson(const AliasSource &source)
{
    QFile file(source.path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open alias definition for reading:"
            << file.errorString();
        return false;
    }

    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonArray definitions = document.object().value(QLatin1String("alias-packages")).toArray();
    for (const QJsonValue &definition : definitions) {
        AliasData data;
        data.insert(scSource, QVariant::fromValue(source));
        const QJsonObject object = definition.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            if (!aliasKeys().contains(key)) {
                qCWarning(lcInstallerInstallLog) << "Unexpected element name:" << key;
                continue;
            }
            // Only a real JSON boolean counts: toBool() falls back to false for other types, so
            // the string "true" is stored as "false".
            if (key == scVirtual) {
                data.insert(key, it.value().toBool(false) ? QStringLiteral("true")
                                                           : QStringLiteral("false"));
            } else if (isListKey(key)) {
                // An array of "a" and "b" is stored as "a,b" and split again when the references
                // are resolved. An entry that itself contains a comma would come back as two
                // names.
                QStringList entries;
                const QJsonArray array = it.value().toArray();
                for (const QJsonValue &entry : array)
                    entries.append(entry.toString());
                data.insert(key, entries.join(QLatin1Char(',')));
            } else {
                // toString() does not convert other types, so a bare number such as 2 yields an
                // empty string; versions have to be quoted in the file.
                data.insert(key, it.value().toString());
            }
        }
        m_aliasData.insert(data.value(scName).toString(), data);
    }
    return true;
}

// -- ComponentAlias

ComponentAlias::ComponentAlias(PackageManagerCore *core)
    : m_core(core)
{
}

ComponentAlias::~ComponentAlias() = default;

QString ComponentAlias::name() const
{
    return m_values.value(scName);
}

QString ComponentAlias::displayName() const
{
    return m_values.value(scDisplayName);
}

QString ComponentAlias::description() const
{
    return m_values.value(scDescription);
}

QString ComponentAlias::version() const
{
    return m_values.value(scVersion);
}

// A missing key counts as false. Upper and lower case are treated alike, so "True" from an XML
// file works too.
bool ComponentAlias::isVirtual() const
{
    return m_values.value(scVirtual, QStringLiteral("false")).toLower() == QLatin1String("true");
}

bool ComponentAlias::isSelected() const
{
    return m_selected;
}

// Selecting an unstable or virtual alias is silently ignored, so a caller that needs to know has
// to ask isSelected() afterwards. Deselecting is always accepted, which setUnstable() relies on.
void ComponentAlias::setSelected(bool selected)
{
    if (selected && (isUnstable() || isVirtual()))
        return;
    m_selected = selected;
}

// Resolves the names on the first call and returns the stored list from then on, so later changes
// to the values have no effect on it. Resolving can mark this alias unstable, so isUnstable() may
// change through this call.
QList<Component *> ComponentAlias::components()
{
    if (!m_components.isEmpty())
        return m_components;

    // An empty result is not remembered and leads to a new lookup on the next call. Without this
    // reset, the same messages would pile up in the error text.
    m_componentErrorMessage.clear();
    m_missingOptionalComponents = false;
    addRequiredComponents(splitList(m_values.value(scRequiredComponents)), false);
    addRequiredComponents(splitList(m_values.value(scOptionalComponents)), true);
    return m_components;
}

// Cached like components(), but failures go to the log and the unstable signal, not to
// componentErrorMessage().
QList<ComponentAlias *> ComponentAlias::aliases()
{
    if (!m_aliases.isEmpty())
        return m_aliases;

    addRequiredAliases(splitList(m_values.value(scRequiredAliases)), false);
    addRequiredAliases(splitList(m_values.value(scOptionalAliases)), true);
    return m_aliases;
}

QString ComponentAlias::componentErrorMessage() const
{
    return m_componentErrorMessage;
}

bool ComponentAlias::missingOptionalComponents() const
{
    return m_missingOptionalComponents;
}

// Variables are expanded before the comparison, so the stored text is the expanded one. Setting an
// empty value for an absent key stores nothing, because the lookup also gives an empty string;
// keys() will not list it and value() still returns the caller's default.
void ComponentAlias::setValue(const QString &key, const QString &value)
{
    const QString normalized = m_core ? m_core->replaceVariables(value) : value;
    if (m_values.value(key) == normalized)
        return;
    m_values.insert(key, normalized);
}

QString ComponentAlias::value(const QString &key, const QString &defaultValue) const
{
    return m_values.value(key, defaultValue);
}

QStringList ComponentAlias::keys() const
{
    return m_values.keys();
}

bool ComponentAlias::isUnstable() const
{
    return m_unstable;
}

// Deselects first, so an unstable alias is never left selected. Nothing in this class resets the
// flag. The signal goes out on each call, so an alias with two missing components reports twice.
void ComponentAlias::setUnstable(UnstableError error, const QString &message)
{
    setSelected(false);
    m_unstable = true;
    if (m_core) {
        // Sends the enumerator's name, not its number; MissingAlias arrives as the text
        // "MissingAlias".
        const QMetaEnum metaEnum = QMetaEnum::fromType<UnstableError>();
        emit m_core->unstableComponentFound(QLatin1String(metaEnum.valueToKey(error)), message,
            name());
    }
}

// Puts the line break before each further message, so the text never ends with an empty line.
void ComponentAlias::appendComponentError(const QString &message)
{
    if (!m_componentErrorMessage.isEmpty())
        m_componentErrorMessage.append(QLatin1Char('\n'));
    m_componentErrorMessage.append(message);
}

// Continues after a failure, so each broken reference is reported and the usable ones are still
// added. Without a core, no name can be found.
void ComponentAlias::addRequiredAliases(const QStringList &aliases, bool optional)
{
    for (const QString &aliasName : aliases) {
        ComponentAlias *alias = m_core ? m_core->aliasByName(aliasName) : nullptr;
        if (!alias) {
            if (optional)
                continue;
            const QString message = name() + QLatin1String(" alias requires alias ") + aliasName
                + QLatin1String(", that is not found");
            qCWarning(lcInstallerInstallLog) << message;
            setUnstable(MissingAlias, message);
            continue;
        }
        // Looks at the flag as it stands now; the references of the other alias are not resolved
        // here.
        if (alias->isUnstable()) {
            if (optional)
                continue;
            const QString message = name() + QLatin1String(" alias requires alias ") + aliasName
                + QLatin1String(", that is marked unstable");
            qCWarning(lcInstallerInstallLog) << message;
            setUnstable(ReferenceToUnstable, message);
            continue;
        }
        m_aliases.append(alias);
    }
}

// With "a,b" required and b unknown, a is still added, the message for b is recorded and this
// alias becomes unstable. A non-empty list from components() is therefore no proof that the alias
// is complete.
void ComponentAlias::addRequiredComponents(const QStringList &components, bool optional)
{
    for (const QString &componentName : components) {
        Component *component = m_core ? m_core->componentByName(componentName) : nullptr;
        if (!component) {
            if (optional) {
                // Set for optional components that are not found at all; those found but unstable
                // or uncheckable are skipped without setting it.
                m_missingOptionalComponents = true;
                continue;
            }
            const QString message = name() + QLatin1String(" alias requires component ")
                + componentName + QLatin1String(", that is not found");
            appendComponentError(message);
            setUnstable(MissingComponent, message);
            continue;
        }
        if (component->isUnstable() || !component->isCheckable()) {
            if (optional)
                continue;
            const QString message = name() + QLatin1String(" alias requires component ")
                + componentName + QLatin1String(", that is uncheckable or unstable");
            appendComponentError(message);
            setUnstable(UnselectableComponent, message);
            continue;
        }
        m_components.append(component);
    }
}

} // namespace Tessel
