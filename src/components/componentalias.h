/*
 * Declares how alias definitions are described, read and represented. A set of AliasSource values
 * goes into AliasFinder, whose run() replaces its earlier results with one ComponentAlias per
 * name. The finder owns those objects, while an alias merely refers to the components and other
 * aliases it lists. Those references are looked up by name through the core when they are first
 * asked for.
 */
#ifndef TESSEL_COMPONENTALIAS_H
#define TESSEL_COMPONENTALIAS_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QMultiHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

namespace Tessel {

class Component;
class ComponentAlias;
class PackageManagerCore;

// One alias definition file to read.
class AliasSource
{
public:
    // A default-constructed source is Unsupported, and AliasFinder::run() skips it with a warning.
    enum SourceFileFormat {
        Unsupported = -1,
        Xml = 0,
        Json = 1
    };

    AliasSource();
    AliasSource(SourceFileFormat format, const QString &path, int priority);

    SourceFileFormat format = Unsupported;
    QString path;
    int priority = -1;
};

bool operator==(const AliasSource &lhs, const AliasSource &rhs);
// AliasSourceSet needs both functions, and they have to agree: whatever compares equal must hash
// equal.
size_t qHash(const AliasSource &key, size_t seed = 0);

using AliasSourceSet = QSet<AliasSource>;

// Reads the alias definition files and keeps one alias per name.
class AliasFinder
{
    // A copy would share the raw pointers in m_aliases, and both finders would delete them.
    Q_DISABLE_COPY(AliasFinder)

public:
    using AliasData = QMap<QString, QVariant>;

    explicit AliasFinder(PackageManagerCore *core);
    ~AliasFinder();

    bool run();
    void clear();

    void setAliasSources(const AliasSourceSet &sources);
    QList<ComponentAlias *> aliases() const;

private:
    bool parseXml(const AliasSource &source);
    bool parseJson(const AliasSource &source);
    void checkPriorityAndVersion(const QString &name, const QList<AliasData> &definitions);

    PackageManagerCore *m_core;
    AliasSourceSet m_sources;
    // Definitions as read, possibly several per name; m_aliases below holds the chosen and owned
    // ones.
    QMultiHash<QString, AliasData> m_aliasData;
    QHash<QString, ComponentAlias *> m_aliases;
};

// A named, selectable set of components and other aliases.
class ComponentAlias : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentAlias)

public:
    // The enumerator names leave the class as text in the core's unstableComponentFound() signal,
    // so renaming one changes what receivers see.
    enum UnstableError {
        ReferenceToUnstable = 0,
        MissingComponent,
        UnselectableComponent,
        MissingAlias,
        ComponentNameConfict
    };
    Q_ENUM(UnstableError)

    explicit ComponentAlias(PackageManagerCore *core);
    ~ComponentAlias() override;

    QString name() const;
    QString displayName() const;
    QString description() const;
    QString version() const;

    bool isVirtual() const;

    bool isSelected() const;
    void setSelected(bool selected);

    // Neither is const, because the first call fills the stored list and may mark the alias
    // unstable.
    QList<Component *> components();
    QList<ComponentAlias *> aliases();

    // Filled while components() resolves its names, as is the flag below; before that call both
    // are at their defaults.
    QString componentErrorMessage() const;
    bool missingOptionalComponents() const;

    void setValue(const QString &key, const QString &value);
    QString value(const QString &key, const QString &defaultValue = QString()) const;
    QStringList keys() const;

    bool isUnstable() const;
    void setUnstable(UnstableError error, const QString &message = QString());

private:
    void addRequiredAliases(const QStringList &aliases, bool optional);
    void addRequiredComponents(const QStringList &components, bool optional);
    void appendComponentError(const QString &message);

    // May be null: values are then stored without variable replacement, and no reference can be
    // resolved.
    PackageManagerCore *m_core;
    QHash<QString, QString> m_values;
    bool m_selected = false;
    bool m_unstable = false;
    bool m_missingOptionalComponents = false;
    // Both lists hold borrowed pointers, which the alias never deletes.
    QList<Component *> m_components;
    QList<ComponentAlias *> m_aliases;
    QString m_componentErrorMessage;
};

} // namespace Tessel

// Required for storing an AliasSource in a QVariant, as the parsers do; has to stand at global
// scope.
Q_DECLARE_METATYPE(Tessel::AliasSource)

#endif // TESSEL_COMPONENTALIAS_H
