// Extracts one archive through the archive factory's handler, as an install
// does, for bench/archive.sh and bench/hotpaths.sh. Prints nothing on success.
//   archivebench <archive> <target directory> [<entry count>]
// Without a count the handler counts the entries first, as a caller that
// does not know the count gets it. The Extract operation has a program of its
// own (extractbench.cpp): it needs the whole toolkit, this only the handler.
#include <QtCore/QCoreApplication>

#include "archivefactory.h"

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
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
