#ifndef TESSEL_REMOTEFILEENGINEITERATOR_H
#define TESSEL_REMOTEFILEENGINEITERATOR_H

#include <QtCore/QStringList>
#include <QtCore/private/qabstractfileengine_p.h>

namespace Tessel {

// Walks the entry names the helper listed when the iterator was made.
class RemoteFileEngineIterator : public QAbstractFileEngineIterator
{
    Q_DISABLE_COPY(RemoteFileEngineIterator)

public:
    RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters,
        const QStringList &entryNames);

    bool hasNext() const override;
    QString next() override;
    QString currentFileName() const override;

private:
    int m_current = -1;
    QStringList m_entryNames;
};

} // namespace Tessel

#endif // TESSEL_REMOTEFILEENGINEITERATOR_H
