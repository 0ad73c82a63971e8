// Runs the start-up sequence of the console application object with the given arguments and
// prints what the engine received as one JSON object. Carries its payload like an installer.

#include "errors.h"
#include "init.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "remoteclient.h"
#include "repository.h"
#include "sdkapp.h"
#include "settings.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdio>

// Throws out of event delivery, as a faulty slot or script handler would.
class Thrower : public QObject
{
public:
    // Only QEvent::User throws; other events still reach the base class.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::User)
            throw Tessel::Error(QStringLiteral("boom"));
        return QObject::event(event);
    }
};

// A QSet has no fixed order, so the texts are sorted to give the same output in each run; the
// compressed mark is added before the sort and takes part in it.
static QJsonArray urls(const QSet<Tessel::Repository> &repositories)
{
    QStringList list;
    for (const Tessel::Repository &repository : repositories)
        list.append(repository.url().toString() + (repository.isCompressed() ? QLatin1String(" (compressed)") : QString()));
    list.sort();
    return QJsonArray::fromStringList(list);
}

// Starts the application object, collects the engine's state if there is an engine, then runs the
// optional steps that the two environment variables ask for. The JSON is written last, also after
// a failed init(), so a caller can read the error from it.
int main(int argc, char *argv[])
{
    SDKApp<QCoreApplication> app(argc, argv);
    Tessel::init();
    QString error;
    const bool ok = app.init(error);

    QJsonObject state { { "ok", ok }, { "error", error } };
    // Without an engine the object holds just ok and error, so a reader must expect the other keys
    // to be absent.
    if (Tessel::PackageManagerCore *core = app.packageManagerCore()) {
        const Tessel::Settings &settings = core->settings();
        QJsonObject answers;
        const QHash<QString, QString> fileAnswers = core->fileDialogAutomaticAnswers();
        for (auto it = fileAnswers.cbegin(); it != fileAnswers.cend(); ++it)
            answers.insert(it.key(), it.value());
        state.insert("commandLine", core->isCommandLineInstance());
        state.insert("updater", core->isUpdater());
        state.insert("uninstaller", core->isUninstaller());
        state.insert("packageManager", core->isPackageManager());
        state.insert("uiLanguage", core->value("UILanguage"));
        state.insert("userValue", core->value("Custom"));
        state.insert("key", Tessel::RemoteClient::instance().authorizationKey());
        state.insert("cachePath", settings.localCachePath());
        state.insert("proxyType", int(settings.proxyType()));
        state.insert("userRepositories", urls(settings.userRepositories()));
        state.insert("temporaryRepositories", urls(settings.temporaryRepositories()));
        state.insert("virtualVisible", Tessel::PackageManagerCore::virtualComponentsVisible());
        state.insert("noForce", Tessel::PackageManagerCore::noForceInstallation());
        state.insert("noDefault", Tessel::PackageManagerCore::noDefaultInstallation());
        state.insert("localRepository", Tessel::PackageManagerCore::createLocalRepositoryFromBinary());
        state.insert("maxConcurrent", Tessel::PackageManagerCore::maxConcurrentOperations());
        state.insert("fileDialogAnswers", answers);
        state.insert("controlScript", app.controlScript());

        // ORVO_PROBE_ADMIN: a step of a run that needs administrator rights.
        if (qEnvironmentVariableIsSet("ORVO_PROBE_ADMIN")) {
            // The exception becomes a value in the output; left uncaught it would end the program
            // before the JSON is written.
            try {
                core->gainAdminRights();
                state.insert("admin", "granted");
            } catch (const Tessel::Error &error) {
                state.insert("admin", error.message());
            }
        }
        // A production client chooses the socket's place only when it starts a helper.
        state.insert("socket", Tessel::RemoteClient::instance().socketName());

        // ORVO_PROBE_THROW: "running" throws during a run, "idle" without one.
        const QByteArray throwMode = qgetenv("ORVO_PROBE_THROW");
        // Unset and empty both skip this part. A value other than running acts like idle, as only
        // running is compared.
        if (!throwMode.isEmpty()) {
            if (throwMode == "running")
                Tessel::PackageManagerCorePrivate::get(core)->setStatus(Tessel::PackageManagerCore::Running);
            Thrower thrower;
            QEvent event(QEvent::User);
            // sendEvent() delivers at once, on this stack, so the exception has to be stopped by
            // the application object for main() to go on. The two keys after it show the engine's
            // state once that has happened.
            state.insert("delivered", QCoreApplication::sendEvent(&thrower, &event));
            state.insert("status", int(core->status()));
            state.insert("engineError", core->error());
        }
    }
    const QByteArray json = QJsonDocument(state).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    // Reflects init() alone; a refused admin step or a thrown event does not change it.
    return ok ? 0 : 1;
}
