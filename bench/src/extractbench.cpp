// Runs the Extract operation on one archive, backup and perform, as an install
// does, for bench/hotpaths.sh. Prints nothing on success.
//   extractbench <archive> <target directory>
#include <QtCore/QCoreApplication>

#include "extractarchiveoperation.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        fprintf(stderr, "usage: extractbench <archive> <target directory>\n");
        return 2;
    }
    Tessel::ExtractArchiveOperation operation;
    operation.setArguments({ args.at(1), args.at(2) });
    operation.backup();
    if (operation.error() == 0 && operation.performOperation())
        return 0;
    fprintf(stderr, "%s\n", qPrintable(operation.errorString()));
    return 1;
}
