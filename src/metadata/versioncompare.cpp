/*
 * Compares two version strings part by part from the left until one pair decides. Two numbers
 * compare by value; two texts first lose the beginning they share and are looked at again, which
 * may leave numbers; other pairs compare as text.
 */
#include "versioncompare.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace LumoUpdater {

static bool isNumeric(const QString &part)
{
    // An empty part or a number beyond 64 bits is not numeric and counts as text.
    bool ok = false;
    part.toLongLong(&ok, 10);
    return ok;
}

static bool isWildcard(const QString &part, bool numeric)
{
    return !numeric && part == QLatin1String("x");
}

int compareVersion(const QString &first, const QString &second)
{
    if (first == second)
        return 0;

    static const QRegularExpression separators(QStringLiteral("\\.|-|_"));
    QStringList a = first.split(separators);
    QStringList b = second.split(separators);

    for (qsizetype i = 0;; ++i) {
        const bool hasA = i < a.size();
        const bool hasB = i < b.size();
        if (!hasA && !hasB)
            return 0;
        // Only the first surplus part decides: a numeric one makes its
        // side higher (1.0.0 > 1.0), anything else lower (1.0-beta < 1.0).
        if (!hasA)
            return isNumeric(b.at(i)) ? -1 : 1;
        if (!hasB)
            return isNumeric(a.at(i)) ? 1 : -1;

        QString &partA = a[i];
        QString &partB = b[i];
        for (;;) {
            bool numericA = false;
            bool numericB = false;
            const qlonglong valueA = partA.toLongLong(&numericA, 10);
            const qlonglong valueB = partB.toLongLong(&numericB, 10);
            // A wildcard ends the whole comparison, not this part alone: 1.x.5 against 1.2.9 gives
            // 0.
            if (isWildcard(partA, numericA) || isWildcard(partB, numericB))
                return 0;
            if (numericA && numericB) {
                if (valueA != valueB)
                    return valueA < valueB ? -1 : 1;
                break;
            }
            if (!numericA && !numericB) {
                // rc10 against rc9 is decided by 10 against 9.
                qsizetype common = 0;
                const qsizetype shorter = qMin(partA.size(), partB.size());
                while (common < shorter && partA.at(common) == partB.at(common))
                    ++common;
                // Both parts get shorter each round, so the loop ends; equal texts end up empty
                // and leave through the compare below.
                if (common > 0) {
                    partA.remove(0, common);
                    partB.remove(0, common);
                    continue;
                }
            }
            // For 1.1 against 1.beta the digit sorts before the letter, which gives -1.
            const int result = partA.compare(partB, Qt::CaseSensitive);
            if (result != 0)
                return result < 0 ? -1 : 1;
            break;
        }
    }
}

} // namespace LumoUpdater
