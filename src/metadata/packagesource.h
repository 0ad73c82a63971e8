/*
 * Describes a package source as a plain value that can be compared, hashed for use in a QSet and
 * carried in a QVariant. URL and priority form its identity.
 */
#ifndef TESSEL_PACKAGESOURCE_H
#define TESSEL_PACKAGESOURCE_H

#include <QtCore/QMetaType>
#include <QtCore/QUrl>

namespace Tessel {

// One place that holds an Updates.xml, with its preference among others.
struct PackageSource
{
    PackageSource() = default;
    PackageSource(const QUrl &u, int p, bool pl = false)
        : url(u)
        , priority(p)
        , postLoadScript(pl)
    {}

    QUrl url;
    int priority = 0;
    bool postLoadScript = false;
};

inline bool operator==(const PackageSource &lhs, const PackageSource &rhs)
{
    // postLoadScript takes no part, so a QSet keeps one of two sources that differ just there.
    return lhs.url == rhs.url && lhs.priority == rhs.priority;
}

inline bool operator!=(const PackageSource &lhs, const PackageSource &rhs)
{
    return !(lhs == rhs);
}

size_t qHash(const PackageSource &source, size_t seed = 0) noexcept;

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::PackageSource)

#endif // TESSEL_PACKAGESOURCE_H
