#ifndef COMMANDLINEINTERFACE_H
#define COMMANDLINEINTERFACE_H

#include "packagemanagercore.h"
#include "sdkapp.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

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
    bool initialize();
    // initialize, then the refusal (a warning) when the program is an installer.
    bool initializeMaintenanceTool(const char *refusal);
    bool setTargetDir();

    QStringList m_positionalArguments;
};

#endif // COMMANDLINEINTERFACE_H
