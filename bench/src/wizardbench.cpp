// Opens the wizard over a repository of N components and changes the page
// once, or builds the same engine without a window; see bench/wizard.sh.
// Usage: wizardbench N engine|window
// Prints "engine_ms E" or "engine_ms E open_ms O page_ms P".

#include "component.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"
#include "packagesource.h"
#include "performinstallationpage.h"
#include "update.h"
#include "updatefinder.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <memory>

using namespace Tessel;

namespace {

class Window : public PackageManagerGui
{
public:
    using PackageManagerGui::PackageManagerGui;
};

class Page : public PackageManagerPage
{
public:
    Page(PackageManagerCore *core, const QString &name)
        : PackageManagerPage(core)
    {
        setObjectName(name);
        setColoredTitle(name);
    }
};

// Watches one widget for its next paint.
class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

void waitForPaint(QWidget *widget)
{
    PaintWatch watch;
    widget->installEventFilter(&watch);
    widget->update();
    QElapsedTimer limit;
    limit.start();
    while (!watch.painted && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    widget->removeEventFilter(&watch);
}

// Ten top-level groups of components, three levels deep, every third one
// selected by default, each depending on an earlier one.
bool writeRepository(const QString &directory, int count)
{
    QByteArray xml = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion><Checksum>false</Checksum>";
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = i < 10 ? QStringLiteral("g%1").arg(i)
                                    : names.at(i / 10 - 1) + QStringLiteral(".c%1").arg(i);
        names.append(name);
        xml += "<PackageUpdate><Name>" + name.toUtf8() + "</Name><DisplayName>Package "
            + QByteArray::number(i) + "</DisplayName><Description>A package of the benchmark."
            "</Description><Version>1.0</Version><ReleaseDate>2026-12-21</ReleaseDate>"
            "<UpdateFile CompressedSize=\"1000\" UncompressedSize=\"3000\" OS=\"Any\"/>";
        if (i % 3 == 0)
            xml += "<Default>true</Default>";
        if (i > 0)
            xml += "<Dependencies>" + names.at(i / 2).toUtf8() + "</Dependencies>";
        xml += "</PackageUpdate>";
    }
    xml += "</Updates>";
    QFile file(directory + QStringLiteral("/Updates.xml"));
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    const bool window = argc > 2 && qstrcmp(argv[2], "window") == 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: wizardbench N engine|window\n");
        return 2;
    }
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    QTemporaryDir dir;
    if (!dir.isValid() || !writeRepository(dir.path(), count)) {
        std::fprintf(stderr, "cannot write the repository\n");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    PackageManagerCore core;
    core.setInstaller();
    core.disableWriteMaintenanceTool();
    core.setValue(QStringLiteral("TargetDir"), dir.filePath(QStringLiteral("target")));
    auto hub = std::make_shared<LumoUpdater::LocalPackageHub>();
    LumoUpdater::UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setPackageSources({ PackageSource(QUrl::fromLocalFile(dir.path()), 0) });
    finder.setLocalPackageHub(hub);
    finder.run();
    if (!core.fetchPackagesTree(finder.updates(), {})) {
        std::fprintf(stderr, "tree failed: %s\n", qPrintable(core.error()));
        return 1;
    }
    const int components = core.components(PackageManagerCore::AllComponents).size();
    const double engineMs = timer.nsecsElapsed() / 1e6;
    if (components != count) {
        std::fprintf(stderr, "expected %d components, got %d\n", count, components);
        return 1;
    }
    if (!window) {
        std::printf("engine_ms %.2f\n", engineMs);
        return 0;
    }

    // Opening: the window and its pages built, shown, the selection page
    // painted. The toolkit asks that page for its successor on every button
    // refresh, and each answer recalculates the whole selection.
    timer.restart();
    auto gui = std::make_unique<Window>(&core);
    gui->setPage(PackageManagerCore::Introduction, new Page(&core, QStringLiteral("IntroductionPage")));
    gui->setPage(PackageManagerCore::ComponentSelection,
        new Page(&core, QStringLiteral("ComponentSelectionPage")));
    gui->setPage(PackageManagerCore::LicenseCheck, new Page(&core, QStringLiteral("LicenseAgreementPage")));
    gui->setPage(PackageManagerCore::ReadyForInstallation,
        new Page(&core, QStringLiteral("ReadyForInstallationPage")));
    gui->setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(&core));
    gui->setStartId(PackageManagerCore::ComponentSelection);
    gui->show();
    waitForPaint(gui->currentPage());
    const double openMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    gui->next();
    waitForPaint(gui->currentPage());
    const double pageMs = timer.nsecsElapsed() / 1e6;
    if (gui->currentId() != PackageManagerCore::ReadyForInstallation) {
        std::fprintf(stderr, "page change went to %x\n", gui->currentId());
        return 1;
    }
    std::printf("engine_ms %.2f open_ms %.2f page_ms %.2f\n", engineMs, openMs, pageMs);
    return 0;
}
