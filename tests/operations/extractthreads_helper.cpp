// Runs one Extract operation as the installation flows run it, each step in a
// concurrent runner of its own, and marks the start and end of the perform step
// with getppid() calls, so that a tracer can count the threads it starts.
#include "concurrentoperationrunner.h"
#include "extractarchiveoperation.h"
#include "init.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

#include <sys/syscall.h>
#include <unistd.h>

using namespace Tessel;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: %s archive target backup|perform-only\n", argv[0]);
        return 2;
    }
    Tessel::init();
    ExtractArchiveOperation operation;
    operation.setArguments({ arguments.at(1), arguments.at(2) });
    QList<Operation *> operations { &operation };
    if (arguments.at(3) == QLatin1String("backup")) {
        ConcurrentOperationRunner backup(&operations, Operation::Backup);
        backup.setMaxThreadCount(1);
        if (!backup.run().value(&operation))
            return 1;
    }
    bool performed = false;
    {
        ConcurrentOperationRunner perform(&operations, Operation::Perform);
        perform.setMaxThreadCount(1);
        ::syscall(SYS_getppid);
        performed = perform.run().value(&operation);
        ::syscall(SYS_getppid);
    }
    if (!performed)
        std::fprintf(stderr, "%s\n", qPrintable(operation.errorString()));
    return performed ? 0 : 1;
}
