/*
 * Declares a category as a copyable value identified by its display name. Its repositories live in
 * a generic property hash instead of a typed list, so the stream operators can write them together
 * as one hash of variants. Changing the enabled flag here does not touch the flags of the
 * contained repositories.
 */
#ifndef TESSEL_REPOSITORYCATEGORY_H
#define TESSEL_REPOSITORYCATEGORY_H

#include "repository.h"

#include <QtCore/QMultiHash>
#include <QtCore/QSet>
#include <QtCore/QVariant>

namespace Tessel {

// A named group of repositories that the user switches on or off as a whole.
class RepositoryCategory
{
public:
    RepositoryCategory();
    RepositoryCategory(const RepositoryCategory &other);
    RepositoryCategory &operator=(const RepositoryCategory &other) = default;

    static void registerMetaType();

    QString displayname() const;
    void setDisplayName(const QString &displayname);

    QString tooltip() const;
    void setTooltip(const QString &tooltip);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    // Builds a new set on each call, so changing the result does not change the category; write it
    // back with setRepositories() and replace set to true.
    QSet<Repository> repositories() const;
    void setRepositories(const QSet<Repository> &repositories, bool replace = false);
    void addRepository(const Repository &repository);

    bool operator==(const RepositoryCategory &other) const;
    bool operator!=(const RepositoryCategory &other) const;

    friend QDataStream &operator<<(QDataStream &ostr, const RepositoryCategory &category);
    friend QDataStream &operator>>(QDataStream &istr, RepositoryCategory &category);

private:
    // A multi-hash, because the repositories share a single key; a plain hash would keep just the
    // last one inserted.
    QMultiHash<QString, QVariant> m_data;
    QString m_displayname;
    QString m_tooltip;
    bool m_enabled = false;
};

size_t qHash(const RepositoryCategory &category, size_t seed = 0) noexcept;

QDataStream &operator<<(QDataStream &ostr, const RepositoryCategory &category);
QDataStream &operator>>(QDataStream &istr, RepositoryCategory &category);

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::RepositoryCategory)

#endif // TESSEL_REPOSITORYCATEGORY_H
