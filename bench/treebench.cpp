// Builds the component tree from a flat table of N components and runs its
// trial solve; prints the time of the build and the peak memory of the process.
// Usage: treebench N [flat]   (flat: every component a child of one root)

#include "component.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace Tessel;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const bool flat = argc > 2 && qstrcmp(argv[2], "flat") == 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: treebench N\n");
        return 2;
    }
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);

    PackageManagerCore core;
    core.setInstaller();
    // Groups of ten under a parent, three levels deep; each component depends
    // on one of an earlier group, so the solve walks real chains.
    QHash<QString, Component *> table;
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString name;
        if (flat)
            name = i == 0 ? QStringLiteral("root") : QStringLiteral("root.c%1").arg(i);
        else if (i < 10)
            name = QStringLiteral("g%1").arg(i);
        else
            name = names.at(i / 10 - 1) + QStringLiteral(".c%1").arg(i);
        names.append(name);
        auto *component = new Component(&core);
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        component->setValue(QStringLiteral("Checkable"), QStringLiteral("true"));
        component->setValue(QStringLiteral("SortingPriority"), QString::number(i % 7));
        if (i > 0) {
            component->setValue(QStringLiteral("Dependencies"),
                names.at(i / 2) + QStringLiteral(":>=1.0"));
        }
        if (i % 3 == 0)
            component->setValue(QStringLiteral("Default"), QStringLiteral("true"));
        table.insert(name, component);
    }

    QElapsedTimer timer;
    timer.start();
    const bool built = PackageManagerCorePrivate::get(&core)->buildComponentTree(table, false);
    const qint64 elapsed = timer.nsecsElapsed();
    if (!built) {
        std::fprintf(stderr, "tree build failed: %s\n", qPrintable(core.error()));
        return 1;
    }

    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s components %d build+solve_ms %.2f peak_kb %ld\n", flat ? "flat" : "nested", count, elapsed / 1e6,
        usage.ru_maxrss);
    return 0;
}
