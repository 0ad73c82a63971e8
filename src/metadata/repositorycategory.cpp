/*
 * Implements a category that keeps its repositories as variants under one key of a multi-hash.
 * Adding inserts another value under that key, and repositories() unpacks the values into a set.
 * Both constructors register the metatypes, so the types are known by name before a category's
 * variants are streamed.
 */
#include "repositorycategory.h"

namespace Tessel {

static const QString scRepositories = QStringLiteral("Repositories");

RepositoryCategory::RepositoryCategory()
{
    registerMetaType();
}

// Written out by hand so that copying registers the types too; a new member must be added to this
// list or copies lose it.
RepositoryCategory::RepositoryCategory(const RepositoryCategory &other)
    : m_data(other.m_data)
    , m_displayname(other.m_displayname)
    , m_tooltip(other.m_tooltip)
    , m_enabled(other.m_enabled)
{
    registerMetaType();
}

void RepositoryCategory::registerMetaType()
{
    // Members travel as variants of "Repository" inside the properties.
    Repository::registerMetaType();
    qRegisterMetaType<RepositoryCategory>("RepositoryCategory");
}

QString RepositoryCategory::displayname() const { return m_displayname; }
void RepositoryCategory::setDisplayName(const QString &displayname) { m_displayname = displayname; }

QString RepositoryCategory::tooltip() const { return m_tooltip; }
void RepositoryCategory::setTooltip(const QString &tooltip) { m_tooltip = tooltip; }

bool RepositoryCategory::isEnabled() const { return m_enabled; }
void RepositoryCategory::setEnabled(bool enabled) { m_enabled = enabled; }

QSet<Repository> RepositoryCategory::repositories() const
{
    // Equal repositories stored more than once collapse here, because the set compares them with
    // Repository's operator==.
    QSet<Repository> set;
    const QList<QVariant> values = m_data.values(scRepositories);
    for (const QVariant &value : values)
        set.insert(value.value<Repository>());
    return set;
}

void RepositoryCategory::setRepositories(const QSet<Repository> &repositories, bool replace)
{
    // Without replace the given repositories join those already stored. With it the old values go
    // first, so an empty set then empties the category.
    if (replace)
        m_data.remove(scRepositories);
    for (const Repository &repository : repositories)
        m_data.insert(scRepositories, QVariant::fromValue(repository));
}

void RepositoryCategory::addRepository(const Repository &repository)
{
    m_data.insert(scRepositories, QVariant::fromValue(repository));
}

bool RepositoryCategory::operator==(const RepositoryCategory &other) const
{
    // The display name alone identifies a category; two with the same name but different
    // repositories are equal, and qHash() follows the same rule.
    return m_displayname == other.m_displayname;
}

bool RepositoryCategory::operator!=(const RepositoryCategory &other) const
{
    return !(*this == other);
}

size_t qHash(const RepositoryCategory &category, size_t seed) noexcept
{
    return qHash(category.displayname(), 0) ^ seed;
}

QDataStream &operator<<(QDataStream &ostr, const RepositoryCategory &category)
{
    // Only the name and the property hash are written, so reading leaves the target's tooltip and
    // enabled flag as they were.
    ostr << category.m_displayname.toUtf8().toBase64() << category.m_data;
    return ostr;
}

QDataStream &operator>>(QDataStream &istr, RepositoryCategory &category)
{
    QByteArray displayname;
    QMultiHash<QString, QVariant> data;
    istr >> displayname >> data;
    category.m_displayname = QString::fromUtf8(QByteArray::fromBase64(displayname));
    category.m_data = data;
    return istr;
}

} // namespace Tessel
