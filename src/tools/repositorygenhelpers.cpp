/*
 * Gives the repository code its file work: resolving paths, copying, packing, hashing and checking
 * names. The functions share no state and can be called in any order. Where the work cannot be
 * finished they throw Tessel::Error with the reason in its text, so callers have no status to
 * check.
 */
#include "repositorygenhelpers.h"

#include "archivefactory.h"
#include "binaryformat.h"
#include "errors.h"
#include "fileutils.h"
#include "pathutils.h"
#include "utils.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <memory>

namespace TesselTools {

QString makePathAbsolute(const QString &path)
{
    if (QFileInfo(path).isAbsolute())
        return path;
    return QDir::currentPath() + QLatin1Char('/') + path;
}

void copyWithException(const QString &source, const QString &target, const QString &kind)
{
    qDebug() << "Copying associated" << kind << "file" << source;

    // QFile::copy() creates no folders, so a missing parent would make the copy below fail.
    const QFileInfo targetInfo(target);
    if (!targetInfo.dir().exists())
        Tessel::mkpath(targetInfo.absolutePath());

    QFile sourceFile(source);
    if (!sourceFile.copy(target)) {
        qDebug() << "failed!\n";
        // exists() follows links and is false for a dangling one, which still occupies the name,
        // so the link itself is asked for too.
        const bool exists = targetInfo.exists() || targetInfo.isSymLink();
        throw Tessel::Error(QString::fromLatin1("Cannot copy the %1 file from \"%2\" to \"%3\": %4")
            .arg(kind, QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                exists ? QLatin1String("Target already exist.") : sourceFile.errorString()));
    }
    qDebug() << "done.";
}

void createArchive(const QString &archivePath, const QStringList &paths,
    Tessel::AbstractArchive::CompressionLevel level)
{
    std::unique_ptr<Tessel::AbstractArchive> archive(
        Tessel::ArchiveFactory::instance().create(archivePath));
    if (!archive) {
        throw Tessel::Error(QString::fromLatin1(
            "Could not create handler object for archive \"%1\": \"%2\".").arg(archivePath,
            QLatin1String("void TesselTools::createArchive(const QString &, const QStringList &, "
                          "Compression)")));
    }
    archive->setCompressionLevel(level);
    // The || stops at the first failure, so create() runs only on an archive that was opened.
    if (!archive->open(QIODevice::WriteOnly) || !archive->create(paths)) {
        throw Tessel::Error(QString::fromLatin1("Could not create archive \"%1\": %2")
            .arg(QDir::toNativeSeparators(archivePath), archive->errorString()));
    }
}

QByteArray fileSha1(const QString &path)
{
    QFile file(path);
    Tessel::openForRead(&file);
    const QByteArray digest = Tessel::calculateHash(&file, QCryptographicHash::Sha1);
    // A read error midway could still leave a digest of the bytes read so far, so the file's error
    // state is checked beside the empty digest.
    if (digest.isEmpty() || file.error() != QFile::NoError) {
        throw Tessel::Error(QString::fromLatin1("Cannot read file \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    return digest;
}

bool isArchiveOrChecksum(const QString &file)
{
    // Tested apart from the registered suffixes because the checksum of content.7z is
    // content.7z.sha1, which does not end in .7z. The comparison is case-sensitive.
    if (file.endsWith(QLatin1String(".sha1")))
        return true;
    const QStringList types = Tessel::ArchiveFactory::supportedTypes();
    for (const QString &type : types) {
        if (file.endsWith(type))
            return true;
    }
    return false;
}

void requirePlainSegment(const QString &name, const QString &message)
{
    if (!Tessel::isPlainPathSegment(name))
        throw Tessel::Error(message);
}

} // namespace TesselTools
