#include <QtCore/QCoreApplication>

#include <cstdio>

// The least a console program on the toolkit does before it answers --version.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("coreversion on Qt %s\n", qVersion());
    return 0;
}
