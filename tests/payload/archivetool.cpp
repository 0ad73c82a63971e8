// Runs one archive operation in a process of its own, so that tests can give
// it resource limits (a full disk through RLIMIT_FSIZE).
//   archivetool extract <archive> <directory>
//   archivetool create <archive> <path>...
#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

#include "libarchivearchive.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return 2;

    Tessel::LibArchiveArchive archive(args.at(1));
    bool ok = false;
    if (args.at(0) == QLatin1String("extract") && args.size() == 3) {
        ok = archive.open(QIODevice::ReadOnly) && archive.extract(args.at(2));
    } else if (args.at(0) == QLatin1String("create")) {
        ok = archive.open(QIODevice::WriteOnly) && archive.create(args.mid(2));
    } else {
        return 2;
    }
    archive.close();
    if (!ok)
        fprintf(stderr, "%s\n", qPrintable(archive.errorString()));
    return ok ? 0 : 1;
}
