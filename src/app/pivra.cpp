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
#include "wizardoutcome.h"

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
    PackageManagerGui *gui = nullptr;
    if (core->isInstaller())
        gui = new InstallerGui(core);
    else
        gui = new MaintenanceGui(core);
    controller.setGui(gui);
    WizardOutcome outcome(core, gui);

    emit core->guiElementsReady();

    const int initResult = controller.init();
    if (initResult != 0)
        return initResult;

    core->saveGivenArguments(parser().optionNames());

    // A shutdown, a logout or a closed terminal cancels a run as the Cancel button
    // does, and ends the wizard on any page once what ran has rolled back.
    const CancelSignals cancelSignals([&outcome] { outcome.interrupt(); });

    return outcome.finish(QCoreApplication::exec());
}
