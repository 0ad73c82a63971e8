// Opens the wizard over a repository of N components and changes the page
// once, or builds the same engine without a window, or works the component
// selection page (search keystrokes, select all); see bench/wizard.sh.
// Usage: wizardbench N engine|window|selection
// Prints "engine_ms E", "engine_ms E open_ms O page_ms P" or
// "engine_ms E keystroke_ms K selectall_ms A".

#include "clickablelabel.h"
#include "component.h"
#include "componentmodel.h"
#include "componentselectionpage.h"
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
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeView>

#include <algorithm>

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

// The real component selection page: each keystroke of a search until the
// tree has repainted (the slowest one counts), then "All" until the required
// space is written again and the tree has repainted.
int selectionPage(PackageManagerCore *core, double engineMs)
{
    // The models are made on first use; this engine fetched before any existed.
    core->defaultComponentModel()->reset(core->components(PackageManagerCore::RootComponents));
    auto gui = std::make_unique<Window>(core);
    auto *page = new ComponentSelectionPage(core);
    gui->setPage(PackageManagerCore::ComponentSelection, page);
    gui->setPage(PackageManagerCore::ReadyForInstallation,
        new Page(core, QStringLiteral("ReadyForInstallationPage")));
    gui->show();
    auto *tree = page->findChild<QTreeView *>(QStringLiteral("ComponentsTreeView"));
    auto *search = page->findChild<QLineEdit *>(QStringLiteral("SearchLineEdit"));
    auto *all = page->findChild<ClickableLabel *>(QStringLiteral("SelectAll"));
    if (!tree || !search || !all) {
        std::fprintf(stderr, "the page lacks its widgets\n");
        return 1;
    }
    waitForPaint(tree->viewport());

    QElapsedTimer timer;
    double keystrokeMs = 0;
    const QString pattern = QStringLiteral("Package 12");
    for (const QChar character : pattern) {
        timer.restart();
        search->insert(QString(character));
        waitForPaint(tree->viewport());
        keystrokeMs = std::max(keystrokeMs, timer.nsecsElapsed() / 1e6);
    }
    search->clear();
    waitForPaint(tree->viewport());

    QWidget *space = page->findChild<QWidget *>(QStringLiteral("SpaceItem"));
    const auto spaceText = [space] {
        QString text;
        const QList<QLabel *> labels = space ? space->findChildren<QLabel *>() : QList<QLabel *>();
        for (const QLabel *label : labels)
            text += label->text();
        return text;
    };
    const QString before = spaceText();
    timer.restart();
    emit all->clicked();
    waitForPaint(tree->viewport());
    const double selectAllMs = timer.nsecsElapsed() / 1e6;
    if (spaceText() == before) {
        std::fprintf(stderr, "the required space was not recalculated\n");
        return 1;
    }
    std::printf("engine_ms %.2f keystroke_ms %.2f selectall_ms %.2f\n", engineMs, keystrokeMs,
        selectAllMs);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    const bool window = argc > 2 && qstrcmp(argv[2], "window") == 0;
    const bool selection = argc > 2 && qstrcmp(argv[2], "selection") == 0;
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
    if (selection)
        return selectionPage(&core, engineMs);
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
