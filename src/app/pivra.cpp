#include "pivra.h"

#include "cancelsignals.h"
#include "commandlineoptions.h"
#include "commandlineparser.h"
#include "globals.h"
#include "init.h"
#include "installergui.h"
#include "maintenancegui.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "tabcontroller.h"

#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>

using namespace Tessel;

Pivra::Pivra(int &argc, char *argv[])
    : SDKApp<QApplication>(argc, argv)
{
    Tessel::init();
}

// The start-up sequence owns the engine and deletes it with the base.
Pivra::~Pivra() = default;

int Pivra::run()
{
    // Nobody sees a window on these platforms: a box would wait for ever, so it
    // takes the console's unattended answer unless an answer option says otherwise,
    // and a wizard that cannot go on without a person ends.
    const QString platform = QGuiApplication::platformName();
    MessageBoxHandler *const boxes = MessageBoxHandler::instance();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        boxes->setUnattendedWindow(true);
        if (boxes->defaultAction() == MessageBoxHandler::NoDefaultAction)
            boxes->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    QString errorMessage;
    if (!init(errorMessage)) {
        qCWarning(lcInstallerInstallLog) << errorMessage;
        MessageBoxHandler::information(nullptr, QStringLiteral("UnableToStart"),
            tr("Unable to start installer"), errorMessage, QMessageBox::Ok, QMessageBox::NoButton);
        return 1;
    }
    PackageManagerCore *const core = packageManagerCore();

    if (parser().isSet(CommandLineOptions::scShowVirtualComponentsLong)) {
        QFont font;
        font.setItalic(true);
        PackageManagerCore::setVirtualComponentsFont(font);
    }

    const QStringList languages = QLocale().uiLanguages();
    qCDebug(lcInstallerInstallLog).noquote() << "Language:"
        << (languages.isEmpty() ? QStringLiteral("No UI language set") : languages.first());

    const QFileInfoList fonts = QDir(QStringLiteral(":/fonts")).entryInfoList(QDir::Files);
    for (const QFileInfo &fontFile : fonts) {
        qCDebug(lcDeveloperBuild) << "Registering custom font" << fontFile.filePath();
        if (QFontDatabase::addApplicationFont(fontFile.filePath()) == -1)
            qCWarning(lcDeveloperBuild) << "Failed to register font!";
    }

    TabController controller(nullptr);
    controller.setManager(core);
    controller.setControlScript(controlScript());
    if (core->isInstaller())
        controller.setGui(new InstallerGui(core));
    else
        controller.setGui(new MaintenanceGui(core));

    emit core->guiElementsReady();

    const int initResult = controller.init();
    if (initResult != 0)
        return initResult;

    core->saveGivenArguments(parser().optionNames());

    // A shutdown, a logout or a closed terminal cancels a run as the Cancel button
    // does, and the wizard closes once the run has rolled back; without a run it closes.
    bool interrupted = false;
    const CancelSignals cancelSignals([core, &interrupted] {
        interrupted = true;
        qCWarning(lcInstallerInstallLog) << "Interrupted, canceling.";
        if (core->status() != PackageManagerCore::Running) {
            core->setCanceled();
            // Not quit(): that closes the wizard first, and a page that asks "Do you
            // want to quit?" would keep it open.
            QCoreApplication::exit(0);
            return;
        }
        for (const auto finished : { &PackageManagerCore::installationFinished,
                 &PackageManagerCore::uninstallationFinished,
                 &PackageManagerCore::offlineGenerationFinished }) {
            QObject::connect(core, finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        core->interrupt();
    });

    const int loopResult = QCoreApplication::exec();
    if (loopResult != 0)
        return loopResult;
    // Stopped from outside: what was rolled back is no success, whatever is left to write.
    if (interrupted && core->status() == PackageManagerCore::Canceled)
        return 3;
    if (core->finishedWithSuccess())
        return 0;
    switch (core->status()) {
    case PackageManagerCore::Success:
        return 0;
    case PackageManagerCore::Canceled:
        return 3;
    default:
        return 1;
    }
}
