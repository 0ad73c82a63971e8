/*
 * Steps an index through a ready-made list of names; it starts before the first, so next() must
 * run once before there is a current entry.
 */
#include "remotefileengineiterator.h"

namespace Tessel {

RemoteFileEngineIterator::RemoteFileEngineIterator(QDir::Filters filters,
        const QStringList &nameFilters, const QStringList &entryNames)
    : QAbstractFileEngineIterator(filters, nameFilters)
    , m_entryNames(entryNames)
{
}

bool RemoteFileEngineIterator::hasNext() const
{
    // With three names this holds for indexes -1 to 1; an empty list compares -1 with -1 and ends
    // at once.
    return m_current < m_entryNames.size() - 1;
}

QString RemoteFileEngineIterator::next()
{
    if (!hasNext())
        return QString();
    ++m_current;
    return currentFilePath();
}

QString RemoteFileEngineIterator::currentFileName() const
{
    if (m_current < 0 || m_current >= m_entryNames.size())
        return QString();
    return m_entryNames.at(m_current);
}

} // namespace Tessel
