/*
 * Extracts an archive into the target directory and reports the outcome through the future. The
 * handler comes from ArchiveFactory; failure to find it, to open the file or to extract is stored
 * as an UnzipArchiveException. With checksums wanted, doTask collects the path of each entry while
 * extract() runs, and writeChecksumMarkers then hashes those files and fills m_checksums. The
 * archive is closed and, if asked, deleted only after that.
 */
#include "unziparchivetask.h"

#include "archivefactory.h"
#include "utils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <memory>

namespace Tessel {

namespace {

// The context is MetadataJob's, so these texts are looked up among that class's translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("Tessel::MetadataJob", text);
}

// The first failure of the marker step, or an empty text. The files are those the
// extraction wrote: the archive is not read a second time for its entry list.
QString writeChecksumMarkers(const QStringList &written, QHash<QString, QByteArray> *checksums)
{
    for (const QString &path : written) {
        // A link is no file the archive brought: it gets no marker, and its
        // target, wherever it points, is not read.
        const QFileInfo info(path);
        // Also skips directories and a path reported twice, whose hash is already stored.
        if (info.isSymLink() || !info.isFile() || checksums->contains(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return tr("Cannot open extracted file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        }
        const QByteArray hash = calculateHash(&file, QCryptographicHash::Sha1).toHex();
        if (hash.isEmpty()) {
            return tr("Cannot open extracted file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        }
        // Only the marker's name carries the hash. Two files of equal content in one directory
        // share a marker; the same content in another directory gets its own.
        QFile marker(info.absolutePath() + QLatin1Char('/') + QString::fromLatin1(hash)
            + QLatin1String(".sha1"));
        if (!marker.open(QIODevice::WriteOnly)) {
            return tr("Cannot open file \"%1\" for writing: %2")
                .arg(QDir::toNativeSeparators(marker.fileName()), marker.errorString());
        }
        marker.close();
        checksums->insert(path, hash);
    }
    return QString();
}

} // namespace

UnzipArchiveTask::UnzipArchiveTask(const QString &archive, const QString &target)
    : m_archive(archive)
    , m_targetDirectory(target)
{
}

void UnzipArchiveTask::doTask(QFutureInterface<void> &future)
{
    future.reportStarted();
    future.setExpectedResultCount(1);
    if (future.isCanceled()) {
        future.reportFinished();
        return;
    }

    std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(m_archive));
    if (!archive) {
        const QString fileName = QFileInfo(m_archive).fileName();
        // The suffix is what follows the last dot: "meta.tar.gz" gives "gz", a name without a dot
        // gives an empty one.
        const int dot = fileName.lastIndexOf(QLatin1Char('.'));
        future.reportException(UnzipArchiveException(tr("Unsupported archive \"%1\": no handler "
            "registered for file suffix \"%2\".").arg(m_archive, dot < 0 ? QString() : fileName.mid(dot + 1))));
        return;
    }
    if (!archive->open(QIODevice::ReadOnly)) {
        future.reportException(UnzipArchiveException(tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(m_archive), archive->errorString())));
        return;
    }
    QStringList written;
    if (m_storeChecksums) {
        // A direct connection runs the lambda inside the signal's emission, so the list is
        // complete when extract() returns. Cleaned paths make the keys of m_checksums uniform.
        connect(archive.get(), &AbstractArchive::currentEntryChanged, archive.get(),
            [&written](const QString &destination) { written.append(QDir::cleanPath(destination)); },
            Qt::DirectConnection);
    }
    if (!archive->extract(m_targetDirectory)) {
        future.reportException(UnzipArchiveException(tr("Error while extracting archive \"%1\": %2")
            .arg(QDir::toNativeSeparators(m_archive), archive->errorString())));
        return;
    }

    if (m_storeChecksums) {
        const QString error = writeChecksumMarkers(written, &m_checksums);
        if (!error.isEmpty())
            future.reportException(UnzipArchiveException(error));
    }

    // Closed before removal, since Windows may refuse to delete an open file.
    archive->close();
    if (m_removeArchive)
        QFile::remove(m_archive);
    future.reportFinished();
}

} // namespace Tessel
