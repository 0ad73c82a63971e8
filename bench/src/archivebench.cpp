// Extracts one archive through the archive factory's handler, as an install
// does, for bench/archive.sh. Prints nothing on success.
//   archivebench <archive> <target directory> [<entry count>]
// Without a count the handler counts the entries first, as a caller that
// does not know the count gets it.
//   archivebench --operation <archive> <target directory>
// runs the Extract operation instead, backup and perform, as an install does.
#include <QtCore/QCoreApplication>

#include "archivefactory.h"
#include "extractarchiveoperation.h"

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--operation")) {
        Tessel::ExtractArchiveOperation operation;
        operation.setArguments({ args.at(2), args.at(3) });
        operation.backup();
        if (operation.error() == 0 && operation.performOperation())
            return 0;
        fprintf(stderr, "%s\n", qPrintable(operation.errorString()));
        return 1;
    }
    if (args.size() != 3 && args.size() != 4) {
        fprintf(stderr, "usage: archivebench <archive> <target directory> [<entry count>]\n");
        return 2;
    }
    std::unique_ptr<Tessel::AbstractArchive> archive(Tessel::ArchiveFactory::instance().create(args.at(1)));
    if (!archive) {
        fprintf(stderr, "no handler for %s\n", qPrintable(args.at(1)));
        return 1;
    }
    quint64 completed = 0;
    QObject::connect(archive.get(), &Tessel::AbstractArchive::completedChanged,
        [&completed](quint64 done, quint64) { completed = done; });

    bool ok = archive->open(QIODevice::ReadOnly);
    if (ok)
        ok = args.size() == 4 ? archive->extract(args.at(2), args.at(3).toULongLong()) : archive->extract(args.at(2));
    if (!ok) {
        fprintf(stderr, "%s\n", qPrintable(archive->errorString()));
        return 1;
    }
    archive->close();
    return completed > 0 ? 0 : 1;
}
