#ifndef COMMANDLINEINTERFACE_H
#define COMMANDLINEINTERFACE_H

#include "packagemanagercore.h"
#include "sdkapp.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

// The application object of a headless run: each console command is one operation that
// starts the engine, hands it the remaining positional arguments and returns the exit code.
class CommandLineInterface : public SDKApp<QCoreApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(CommandLineInterface)

public:
    CommandLineInterface(int &argc, char *argv[]);
    ~CommandLineInterface() override;

    int checkUpdates();
    int installPackages();
    int updatePackages();
    int uninstallPackages();
    int removeInstallation();
    int listInstalledPackages();
    int searchAvailablePackages();
    int createOfflineInstaller(Tessel::PackageManagerCore::HybridInstaller hybrid);
    int clearLocalCache();

    // The filters of option "filter-packages" ("element=regex,..."); bad parts are
    // skipped with a warning.
    QHash<QString, QString> parsePackageFilters() const;
    static QHash<QString, QString> parsePackageFilters(const QString &value);

private:
    class InterruptGuard;

    bool initialize();
    // The exit code of a command that did not get to its work: 3 after a signal, else 1.
    int notRun();
    // 3 once a signal came, else code.
    int canceledOr(int code);
    // initialize, then the refusal (a warning) when the program is an installer.
    bool initializeMaintenanceTool(const char *refusal);
    bool setTargetDir();

    QStringList m_positionalArguments;
    std::unique_ptr<InterruptGuard> m_interrupts;
};

#endif // COMMANDLINEINTERFACE_H
