// Opens the metadata cache at argv[1]. Prints "locked" and holds the cache
// until a line arrives on standard input, or prints the cache's error text.
#include "metadatacache.h"

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    Tessel::MetadataCache cache(QString::fromLocal8Bit(argv[1]));
    if (!cache.isValid()) {
        std::fprintf(stdout, "error: %s\n", cache.errorString().toUtf8().constData());
        std::fflush(stdout);
        return 1;
    }
    std::fprintf(stdout, "locked\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}
