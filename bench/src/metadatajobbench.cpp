// Benchmark program for bench/metadatajob.sh; not a test.
//   metadatajobbench make <www> <repositories> <packages>
//       writes repositories <www>/r0 ... with <packages> packages each: an
//       Updates.xml and one meta archive (a script) per package
//   metadatajobbench urls <base-url> <repositories> <packages> <out>
//       prints a curl configuration fetching the same files into <out>
//   metadatajobbench fetch <cache> <base-url> <repositories> <packages>
//       runs the metadata job of an installer over those repositories into a
//       new cache at <cache>; prints the time to the job's end on standard
//       error and exits 1 unless every repository and package arrived
#include "job.h"
#include "metadata.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "settings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>
#include <QtXml/QDomDocument>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>

using namespace Tessel;

namespace {

// Builds repositories of tiny script packages, lists their files for curl, and times a metadata
// job that fetches them. make packs this script once per package and puts the hash of each archive
// into the repository's Updates.xml; fetch later looks for the unpacked scripts in the cache. No
// list of packages is handed from one mode to the next: each rebuilds names and paths from the
// repository and package numbers. The modes therefore have to be run with the same two counts, and
// make has to come before the others' downloads.
const QByteArray scScript("function Component() {}\n");

// Repository 2, package 15 gives org.bench.r2.p15. The repository number keeps names distinct
// across repositories, and fetch finds the scripts by this same name.
QString packageName(int repository, int package)
{
    return QStringLiteral("org.bench.r%1.p%2").arg(repository).arg(package);
}

// Creates the missing parent directories first, since opening a QFile for writing doesn't. An
// existing file is replaced, and a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A 7z archive in memory holding <name>/installscript.qs.
QByteArray metaArchive(const QString &name)
{
    // A fixed limit: libarchive can't grow this buffer, so an archive that doesn't fit makes a
    // call below fail. A much larger script would need more room here.
    QByteArray buffer(64 * 1024, '\0');
    size_t used = 0;
    // The writer keeps pointers to buffer and used, so it is declared after them and thus freed
    // before them. The deleters also cover the early return.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
        archive_write_free);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
        archive_entry_free);
    const QByteArray path = name.toUtf8() + "/installscript.qs";
    archive_entry_set_pathname(entry.get(), path.constData());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size has to be known before the header is written, as libarchive takes no more data for
    // an entry than its header announces.
    archive_entry_set_size(entry.get(), scScript.size());
    // The order is fixed: format, output, header, data, close. The chain stops at the first
    // failure, so the message printed is that call's. archive_write_data returns a byte count and
    // is therefore compared with the script's size. Closing belongs to the check because the 7z
    // headers are written only then.
    if (archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK
        || archive_write_open_memory(writer.get(), buffer.data(), size_t(buffer.size()), &used)
            != ARCHIVE_OK
        || archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK
        || archive_write_data(writer.get(), scScript.constData(), size_t(scScript.size()))
            != scScript.size()
        || archive_write_close(writer.get()) != ARCHIVE_OK) {
        std::fprintf(stderr, "metadatajobbench: %s\n", archive_error_string(writer.get()));
        return QByteArray();
    }
    // Cuts off the unused zero bytes, which would otherwise end up in the file and in its hash.
    buffer.resize(qsizetype(used));
    return buffer;
}

int make(const QString &www, int repositories, int packages)
{
    for (int r = 0; r < repositories; ++r) {
        const QString directory = www + QStringLiteral("/r%1").arg(r);
        QByteArray xml = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>\n";
        for (int p = 0; p < packages; ++p) {
            const QString name = packageName(r, p);
            const QByteArray archive = metaArchive(name);
            // An empty array is how metaArchive reports a failure. The path becomes, for example,
            // r0/org.bench.r0.p0/1.0meta.7z, its 1.0 being the version given in the XML below.
            if (archive.isEmpty()
                || !writeFile(directory + QLatin1Char('/') + name + QLatin1String("/1.0meta.7z"),
                    archive)) {
                return 1;
            }
            // The hash is taken over the same bytes that were just written. The names consist of
            // letters, digits and dots, so they need no XML escaping.
            xml += "<PackageUpdate><Name>" + name.toUtf8() + "</Name><Version>1.0</Version>"
                "<Script>installscript.qs</Script><SHA1>"
                + QCryptographicHash::hash(archive, QCryptographicHash::Sha1).toHex()
                + "</SHA1></PackageUpdate>\n";
        }
        xml += "</Updates>\n";
        // Written last, when the archives it lists are in place.
        if (!writeFile(directory + QLatin1String("/Updates.xml"), xml))
            return 1;
    }
    return 0;
}

int urls(const QString &base, int repositories, int packages, const QString &out)
{
    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly))
        return 1;
    // Declared after output and so destroyed before it, which flushes the remaining text while the
    // device is still open.
    QTextStream stream(&output);
    for (int r = 0; r < repositories; ++r) {
        const QString repository = base + QStringLiteral("/r%1").arg(r);
        const QString target = out + QStringLiteral("/r%1").arg(r);
        stream << "url = \"" << repository << "/Updates.xml\"\noutput = \"" << target
               << "/Updates.xml\"\n";
        for (int p = 0; p < packages; ++p) {
            const QString name = packageName(r, p);
            // The saved name differs from the one in the URL: the package's directory becomes a
            // prefix, so one directory per repository is enough for curl's output.
            stream << "url = \"" << repository << '/' << name << "/1.0meta.7z\"\noutput = \""
                   << target << '/' << name << "-1.0-meta.7z\"\n";
        }
    }
    return 0;
}

int fetch(const QString &cache, const QString &base, int repositories, int packages)
{
    PackageManagerCore core;
    core.setInstaller();
    core.settings().setLocalCachePath(cache);
    core.settings().setPersistentLocalCache(true);
    QSet<Repository> configured;
    for (int r = 0; r < repositories; ++r) {
        Repository repository(QUrl(base + QStringLiteral("/r%1").arg(r)), true);
        repository.setEnabled(true);
        configured.insert(repository);
    }
    core.settings().setDefaultRepositories(configured);

    MetadataJob job;
    // The job is on the stack, so it must not delete itself when it ends.
    job.setAutoDelete(false);
    job.setPackageManagerCore(&core);
    // Queued, because a job that finished inside start() would otherwise call quit before exec()
    // runs. That call would have no effect and the loop would never end.
    QObject::connect(&job, &Job::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    job.start();
    QCoreApplication::exec();
    const qint64 elapsed = timer.elapsed();

    if (job.error() != 0) {
        std::fprintf(stderr, "metadatajobbench: %d %s\n", job.error(),
            qPrintable(job.errorString()));
        return 1;
    }
    const QList<Metadata *> items = job.metadata();
    int scripts = 0;
    for (const Metadata *item : items) {
        // The repository number is taken from the URL, not from the position in the list: a URL
        // ending in /r12 has the file name r12, which gives 12.
        const int r = item->repository().url().fileName().mid(1).toInt();
        for (int p = 0; p < packages; ++p) {
            // Counts a package only if its script lies unpacked in the cache, so a downloaded but
            // unextracted archive doesn't pass.
            if (QFile::exists(item->path() + QLatin1Char('/') + packageName(r, p)
                    + QLatin1String("/installscript.qs"))) {
                ++scripts;
            }
        }
    }
    std::fprintf(stderr, "metadatajobbench: %lld items, %d scripts, job ended after %lld ms\n",
        qint64(items.count()), scripts, elapsed);
    // Identical for every run, so that the runner can compare runs.
    std::printf("%lld repositories, %d packages\n", qint64(items.count()), scripts);
    // With 3 repositories of 100 packages, 3 items and 300 scripts are needed.
    return items.count() == repositories && scripts == repositories * packages ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The size includes the program name and the mode, so 5 means three values after make.
    if (args.size() == 5 && args.at(1) == QLatin1String("make"))
        return make(args.at(2), args.at(3).toInt(), args.at(4).toInt());
    if (args.size() == 6 && args.at(1) == QLatin1String("urls"))
        return urls(args.at(2), args.at(3).toInt(), args.at(4).toInt(), args.at(5));
    if (args.size() == 6 && args.at(1) == QLatin1String("fetch"))
        return fetch(args.at(2), args.at(3), args.at(4).toInt(), args.at(5).toInt());
    std::fprintf(stderr, "usage: metadatajobbench make|urls|fetch ...\n");
    // 2 marks a wrong command line, while a mode that failed exits with 1.
    return 2;
}
