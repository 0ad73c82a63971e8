/*
 * Fills a repository directory with the archives of the packages and enters them, with their SHA-1
 * files, in the package records. copyComponentData works in stages: it walks the data folders and
 * plans the archives, lets ArchiveBatch make and hash them, then goes through the results in plan
 * order to write the checksum files and change the records. An error met while planning is held
 * back until the work planned before it has been handled. Packages that already list archive files
 * are only copied. The command-line help for choosing packages and repositories is printed here
 * too.
 */
#include "repositorygen.h"

#include "archivebatch.h"
#include "archivefactory.h"
#include "binaryformat.h"
#include "errors.h"
#include "fileutils.h"
#include "pathutils.h"
#include "repositorygenhelpers.h"
#include "utils.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <iostream>
#include <memory>

namespace TesselTools {

namespace {

using Tessel::native;

// QFile::copy refuses to replace an existing file, so two sources that map to the same target name
// end in an error instead of the second one silently winning.
void copyNoOverwrite(const QString &source, const QString &target)
{
    QFile file(source);
    if (!file.copy(target)) {
        throw Tessel::Error(QString::fromLatin1("Cannot copy file \"%1\" to \"%2\": %3")
            .arg(native(source), native(target), file.errorString()));
    }
}

// The factory may return null for a path it has no handler for, so the pointer is tested before
// open(). A false result is no error: the caller packs the file as loose data instead.
bool isReadableArchive(const QString &path)
{
    std::unique_ptr<Tessel::AbstractArchive> archive(Tessel::ArchiveFactory::instance().create(path));
    return archive && archive->open(QIODevice::ReadOnly) && archive->isSupported();
}

// QSaveFile writes to a temporary file and renames it in commit(). When a step before that throws,
// a checksum file already at path stays as it was.
void writeChecksumFile(const QString &path, const QString &hex)
{
    QSaveFile file(path);
    Tessel::openForWrite(&file);
    Tessel::blockingWrite(&file, hex.toLatin1());
    if (!file.commit()) {
        throw Tessel::Error(QString::fromLatin1("Cannot write file \"%1\": %2")
            .arg(native(path), file.errorString()));
    }
}

} // namespace

// infos is input and output: name, version and archiveFiles steer the planning, and the records
// are changed only after batch.run(). When this throws, packages handled before the failing one
// keep their new entries, and files already copied or packed stay in repositoryDir.
void copyComponentData(const QStringList &packageDirectories, const QString &repositoryDir,
    PackageInfoVector *infos, const QString &archiveSuffix,
    Tessel::AbstractArchive::CompressionLevel compression)
{
    // Listing and copying go package by package; the archives are then made and
    // hashed in one batch on several threads, and the records and checksum
    // files are written in list order from the results, as one pass would.
    struct Planned
    {
        // Index into infos. It is stored because packages with ready-made archives get no plan, so
        // positions in planned and infos can differ.
        qsizetype record = 0;
        QStringList archives; // in the order made
        // Batch indexes, parallel to archives: results.at(i) belongs to archives.at(i), so both
        // lists must be appended to together.
        QList<qsizetype> results;
        QString error; // ended the listing after the archives above
    };
    ArchiveBatch batch(compression);
    QList<Planned> planned;

    for (qsizetype index = 0; index < infos->size(); ++index) {
        const PackageInfo package = infos->at(index);
        Planned plan;
        plan.record = index;
        const auto addArchive = [&](const QString &target, const QStringList &sources) {
            plan.archives.append(target);
            plan.results.append(batch.addArchive(target, sources));
        };
        // Errors are kept in the plan and not thrown at once, because archives planned earlier
        // have not been made yet and a failure among them must be reported first.
        try {
            qDebug() << "Copying component data for" << package.name;

            const QString packageDir = QString::fromLatin1("%1/%2").arg(repositoryDir, package.name);
            if (!QDir().mkpath(packageDir)) {
                throw Tessel::Error(QString::fromLatin1("Cannot create repository directory for "
                    "component \"%1\".").arg(package.name));
            }

            if (!package.archiveFiles.isEmpty()) {
                for (const QString &file : package.archiveFiles) {
                    const QString target = QString::fromLatin1("%1/%2").arg(packageDir,
                        QFileInfo(file).fileName());
                    qDebug() << "Copying file from" << file << "to" << target;
                    copyNoOverwrite(file, target);
                }
                // Leaves the loop before planned.append(), so this package gets no checksum files
                // and its record stays unchanged.
                continue;
            }

            QStringList looseFiles;
            for (const QString &packageDirectory : packageDirectories) {
                // A package directory without a data folder for this package yields an empty list
                // and simply adds nothing.
                const QDir dataDir(QString::fromLatin1("%1/%2/data").arg(packageDirectory, package.name));
                const QFileInfoList entries = dataDir.entryInfoList(QDir::Files | QDir::Dirs
                    | QDir::NoDotAndDotDot);
                for (const QFileInfo &entry : entries) {
                    const QString path = entry.absoluteFilePath();
                    // isFile() and isDir() follow links. A link to a file therefore fails this
                    // test and lands in looseFiles below, while a link to a folder takes the
                    // isDir() branch.
                    if (entry.isFile() && !entry.isSymLink()) {
                        if (isReadableArchive(path)) {
                            // The placeholders are out of order on purpose: version 1.0.0 and
                            // data.7z give "1.0.0data.7z".
                            const QString target = QString::fromLatin1("%1/%3%2").arg(packageDir,
                                entry.fileName(), package.version);
                            qDebug() << "Copying archive from" << path << "to" << target;
                            copyNoOverwrite(path, target);
                            plan.archives.append(target);
                            // The copy above is already complete, so the batch only has to hash
                            // it.
                            plan.results.append(batch.addFile(target));
                        } else {
                            looseFiles.append(path);
                        }
                    } else if (entry.isDir()) {
                        qDebug() << "Compressing data directory" << entry.fileName();
                        // A folder "bin" of version 1.0.0 with suffix "7z" becomes "1.0.0bin.7z".
                        addArchive(QString::fromLatin1("%1/%3%2.%4").arg(packageDir,
                            entry.fileName(), package.version, archiveSuffix), QStringList(path));
                    } else if (entry.isSymLink()) {
                        looseFiles.append(entry.filePath());
                    }
                }
            }

            // Loose files from all package directories share one archive, such as
            // "1.0.0content.7z", which is why this comes after the loop over the directories.
            if (!looseFiles.isEmpty()) {
                qDebug() << "Compressing files found in data directory:" << looseFiles;
                addArchive(QString::fromLatin1("%1/%2content.%3").arg(packageDir,
                    package.version, archiveSuffix), looseFiles);
            }
        } catch (const Tessel::Error &error) {
            plan.error = error.message();
        }
        // A plan with an error is appended too, so that the archives listed before the error are
        // still made and checked.
        planned.append(plan);
        if (!plan.error.isEmpty())
            break;
    }

    batch.run();

    for (const Planned &plan : std::as_const(planned)) {
        // Creation errors come first for the whole package, before its listing error and before
        // any digest is used, since a single pass would create all archives of a package before
        // hashing them.
        for (const qsizetype result : plan.results) {
            if (!batch.result(result).createError.isEmpty())
                throw Tessel::Error(batch.result(result).createError);
        }
        if (!plan.error.isEmpty())
            throw Tessel::Error(plan.error);

        PackageInfo &info = (*infos)[plan.record];
        for (qsizetype i = 0; i < plan.archives.size(); ++i) {
            const QString &archive = plan.archives.at(i);
            const ArchiveBatch::Result &result = batch.result(plan.results.at(i));
            info.archiveFiles.append(archive);
            const QString checksumFile = archive + QLatin1String(".sha1");
            qDebug() << "Hash is stored in" << checksumFile;
            qDebug() << "Creating hash of archive" << archive;
            if (!result.hashError.isEmpty())
                throw Tessel::Error(result.hashError);
            // An item is left undone only when an earlier one failed, and the error of that
            // earlier item has been thrown by now.
            Q_ASSERT(result.done);
            const QString hex = QString::fromLatin1(result.sha1.toHex());
            writeChecksumFile(checksumFile, hex);
            qDebug() << "Generated sha1 hash:" << hex.toLatin1();
            info.archiveFiles.append(checksumFile);
            // Assigned once per archive, so with several archives the digest of the last one
            // planned remains.
            if (info.writeContentSha1)
                info.contentSha1 = hex;
        }
    }
}

// Prints only the option lines, without a usage line or heading, to standard output.
void printRepositoryGenOptions()
{
    static const char *const lines[] = {
        "  -p|--packages dir         The directory containing the available packages.",
        "                            This entry can be given multiple times.",
        "  --repository dir          The directory containing the available repository.",
        "                            This entry can be given multiple times.",
        "  -e|--exclude p1,...,pn    Exclude the given packages.",
        "  -i|--include p1,...,pn    Include the given packages and their dependencies",
        "                            from the repository.",
        "  --ignore-translations     Do not use any translation",
        "  --ignore-invalid-packages Ignore all invalid packages instead of aborting.",
        "  --ignore-invalid-repositories Ignore all invalid repositories instead of aborting.",
        "  -s|--sha-update p1,...,pn List of packages which are updated using",
        "                            content sha1 instead of version number.",
    };
    for (const char *line : lines)
        std::cout << line << std::endl;
}

} // namespace TesselTools
