#include <QtCore/QCoreApplication>
#include <QtCore/QTextStream>

#include <cstdio>

#include "errors.h"

int main(int argc, char *argv[])
{
    try {
        QCoreApplication app(argc, argv);
        const QStringList args = app.arguments();
        if (args.contains(QLatin1String("--version")) || args.contains(QLatin1String("-v"))) {
            QTextStream out(stdout);
            out << "Orvo Version: " << ORVO_VERSION_STR << ", built with Qt " << QT_VERSION_STR
                << ".\n";
            return 0;
        }
        return 0;
    } catch (const Tessel::Error &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
    } catch (...) {
        std::fprintf(stderr, "Unknown exception caught.\n");
    }
    return 1;
}
