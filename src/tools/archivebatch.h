#ifndef TESSELTOOLS_ARCHIVEBATCH_H
#define TESSELTOOLS_ARCHIVEBATCH_H

#include "abstractarchive.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace TesselTools {

// Writes independent archives and takes their SHA-1 digests on several threads
// at once. Callers read the results in the order they added the work and write
// their records from them, so that the output equals one made item by item.
class ArchiveBatch
{
    Q_DISABLE_COPY(ArchiveBatch)

public:
    struct Result
    {
        bool done = false; // false: not reached, an earlier item failed
        QString createError;
        QString hashError;
        QByteArray sha1;
    };

    explicit ArchiveBatch(
        Tessel::AbstractArchive::CompressionLevel level = Tessel::AbstractArchive::Normal);

    // Returns the index of the result: createArchive(path, sources), then its digest.
    qsizetype addArchive(const QString &path, const QStringList &sources);
    // Returns the index of the result: the digest of an existing file.
    qsizetype addFile(const QString &path);
    qsizetype count() const { return m_items.size(); }

    // Runs every item and returns when all have ended; after the first failure,
    // items added later are not started.
    void run();
    const Result &result(qsizetype index) const { return m_results.at(index); }

    // "ORVO_ARCHIVE_WORKERS" when set to a positive number, else one per
    // processor as far as the available memory holds an encoder for each; never
    // more than items.
    static int workerCount(qsizetype items,
        Tessel::AbstractArchive::CompressionLevel level = Tessel::AbstractArchive::Normal);

private:
    struct Item
    {
        QString path;
        QStringList sources;
        bool create = false;
    };

    void runItem(qsizetype index);

    const Tessel::AbstractArchive::CompressionLevel m_level;
    QList<Item> m_items;
    QList<Result> m_results;
};

} // namespace TesselTools

#endif // TESSELTOOLS_ARCHIVEBATCH_H
