// Runs one file operation and prints "OK" or "ERROR: <message>", so that the
// tests can run it as an unprivileged user.
#include "errors.h"
#include "fileguard.h"
#include "fileutils.h"

#include <QtCore/QCoreApplication>

#include <iostream>

// The exit status tells the outcomes apart: 0 after "OK", 1 after "ERROR: ...", and 2 with nothing
// printed when the operation is missing or unknown.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Dropping the program name makes the operation index 0. value() gives an empty string for an
    // absent argument, so a missing path reaches the operation as an empty one.
    const QStringList args = app.arguments().mid(1);
    const QString operation = args.value(0);
    const QString path = args.value(1);
    try {
        if (operation == QLatin1String("remove"))
            Tessel::removeDirectory(path, false);
        else if (operation == QLatin1String("remove-ignoring"))
            Tessel::removeDirectory(path, true);
        else if (operation == QLatin1String("remove-threaded"))
            Tessel::removeDirectoryThreaded(path, false);
        else if (operation == QLatin1String("mkpath"))
            Tessel::mkpath(path);
        else if (operation == QLatin1String("copy"))
            Tessel::copyDirectoryContents(path, args.value(2));
        else if (operation == QLatin1String("tempname"))
            Tessel::generateTemporaryFileName(path);
        else if (operation == QLatin1String("guard"))
            Tessel::DirectoryGuard(path).tryCreate();
        else
            return 2;
    } catch (const Tessel::Error &e) {
        std::cout << "ERROR: " << e.message().toLocal8Bit().constData() << std::endl;
        return 1;
    }
    // Reached only if nothing was thrown. The "guard" case's DirectoryGuard is a temporary, so it
    // is already destroyed here.
    std::cout << "OK" << std::endl;
    return 0;
}
