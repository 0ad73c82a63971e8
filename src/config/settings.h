/*
 * Declares a value type that gathers the installer configuration behind typed getters and setters,
 * with a generic lookup by key beside them. All state sits in one Private object behind a
 * QSharedDataPointer, so copies share it until one of them is written to. Repositories come in
 * three sets, default, user and temporary, each with its own set and add calls, while categories
 * have a parallel group of calls. The update calls take a batch of changes and report whether
 * anything differed.
 */
#ifndef TESSEL_SETTINGS_H
#define TESSEL_SETTINGS_H

#include "repository.h"
#include "repositorycategory.h"

#include <QtCore/QMap>
#include <QtCore/QMultiHash>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QSharedDataPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtNetwork/QNetworkProxy>

namespace Tessel {

// The installer configuration (config.xml) as an implicitly shared value.
class Settings
{
public:
    enum ParseMode {
        Strict = 0,
        Tolerant = 1
    };

    enum ProxyType {
        NoProxy = 0,
        SystemProxy = 1,
        ManualProxy = 2
    };

    // Changed is 0, so a result used as a bool reads the wrong way round: compare with the
    // enumerators, as a plain if (result) is taken for Unchanged.
    enum RepositoryUpdateResult {
        Changed = 0,
        Unchanged = 1
    };

    // Action name ("replace", "remove", "add") to (first, second) repository.
    using RepositoryChanges = QMultiHash<QString, QPair<Repository, Repository>>;

    // These members are only declared here because Private is incomplete in this header:
    // QSharedDataPointer needs the full type to copy, detach or delete it, so their definitions
    // belong where Private is defined.
    Settings();
    // Declaring the copy operations and the destructor suppresses the implicit moves, so
    // std::move() on a Settings falls back to this copy.
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);
    ~Settings();

    // Strict applies unless the caller passes Tolerant. The result is a new value, so a caller
    // keeps its old settings until it assigns this one.
    static Settings fromFileAndPrefix(const QString &path, const QString &prefix,
                                      ParseMode parseMode = Strict);

    // Without a second argument the fallback is an invalid QVariant, which toInt() turns into 0
    // and toString() into an empty string; containsValue() is there to tell such a fallback from a
    // real entry.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QVariantList values(const QString &key, const QVariantList &defaultValue = QVariantList()) const;
    bool containsValue(const QString &key) const;

    QString applicationName() const;
    QString version() const;
    QString title() const;
    QString publisher() const;
    QString url() const;
    QString targetDir() const;
    QString adminTargetDir() const;
    QString startMenuDir() const;
    QString maintenanceToolName() const;
    QString maintenanceToolIniFile() const;
    QString maintenanceToolAlias() const;
    QString removeTargetDir() const;
    QString runProgram() const;
    QString runProgramDescription() const;
    QStringList runProgramArguments() const;
    QString wizardStyle() const;
    QString titleColor() const;
    QString configurationFileName() const;
    QString controlScript() const;

    QString logo() const;
    QString watermark() const;
    QString banner() const;
    QString background() const;
    QString pageListPixmap() const;
    QString styleSheet() const;
    QString aliasDefinitionsFile() const;
    QString installerWindowIcon() const;
    QString installerApplicationIcon() const;
    // Static, so it can be asked before any configuration has been read.
    static QString systemIconSuffix();

    bool wizardShowPageList() const;
    bool allowSpaceInPath() const;
    bool allowNonAsciiCharacters() const;
    bool allowRepositoriesForOfflineInstaller() const;
    bool disableAuthorizationFallback() const;
    bool disableCommandLineInterface() const;
    bool dependsOnLocalInstallerBinary() const;
    bool createLocalRepository() const;
    bool installActionColumnVisible() const;
    bool supportsModify() const;
    bool repositorySettingsPageVisible() const;
    bool persistentLocalCache() const;
    bool allowUnstableComponents() const;
    bool saveDefaultRepositories() const;

    int wizardDefaultWidth() const;
    int wizardDefaultHeight() const;
    int wizardMinimumWidth() const;
    int wizardMinimumHeight() const;

    QStringList translations() const;
    QMap<QString, QVariant> productImages() const;
    QString repositoryCategoryDisplayName() const;

    QString localCacheDir() const;
    QString localCachePath() const;
    // The cache path used when none is configured.
    QString defaultLocalCachePath() const;

    ProxyType proxyType() const;
    QNetworkProxy ftpProxy() const;
    QNetworkProxy httpProxy() const;

    bool hasReplacementRepos() const;

    void setTranslations(const QStringList &translations);
    void setRunProgramArguments(const QStringList &arguments);
    void setRepositoryCategoryDisplayName(const QString &displayName);
    void setRepositorySettingsPageVisible(bool visible);
    void setPersistentLocalCache(bool persistent);
    void setAllowUnstableComponents(bool allow);
    void setSaveDefaultRepositories(bool save);
    void setLocalCacheDir(const QString &dir);
    void setLocalCachePath(const QString &path);
    void setProxyType(ProxyType type);
    void setFtpProxy(const QNetworkProxy &proxy);
    void setHttpProxy(const QNetworkProxy &proxy);

    void setProductImages(const QMap<QString, QVariant> &images);

    // Repository sets and categories.
    QSet<Repository> repositories() const;
    // The sets come back by value: editing a returned set leaves the settings as they were until
    // it is handed to the matching setter. Repositories that compare equal take up one entry.
    QSet<Repository> defaultRepositories() const;
    QSet<Repository> userRepositories() const;
    QSet<Repository> temporaryRepositories() const;
    // Whether a repository or a proxy carries a password, in its fields or its URL.
    bool holdsSecret() const;

    void setDefaultRepositories(const QSet<Repository> &repositories);
    void addDefaultRepositories(const QSet<Repository> &repositories);
    void setUserRepositories(const QSet<Repository> &repositories);
    void addUserRepositories(const QSet<Repository> &repositories);
    // The replace flag has no default, here or in the add call, so each caller has to decide.
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);

    // One action may carry several pairs, since RepositoryChanges is a multi-hash. Its iteration
    // order between different actions is arbitrary, so a batch must not rely on, say, a remove
    // coming before an add.
    RepositoryUpdateResult updateDefaultRepositories(const RepositoryChanges &changes);
    RepositoryUpdateResult updateUserRepositories(const RepositoryChanges &changes);

    QSet<RepositoryCategory> repositoryCategories() const;
    // Unlike the unordered set above, this map iterates in ascending key order and holds one
    // category for a key.
    QMap<QString, RepositoryCategory> organizedRepositoryCategories() const;
    void setRepositoryCategories(const QSet<RepositoryCategory> &categories);
    void addRepositoryCategories(const QSet<RepositoryCategory> &categories);
    // Takes the same batch type as the repository updates, so the pairs hold Repository objects
    // even though categories are the target.
    RepositoryUpdateResult updateRepositoryCategories(const RepositoryChanges &changes);

private:
    class Private;
    // Const access reads the shared object, while the first non-const access on a shared one
    // clones it; a getter that is not const would therefore copy the whole configuration
    // needlessly.
    QSharedDataPointer<Private> d;
};

} // namespace Tessel

// Lets a Settings travel in a QVariant. The macro has to stand outside the namespace, and it needs
// the public default constructor, copy constructor and destructor.
Q_DECLARE_METATYPE(Tessel::Settings)

#endif // TESSEL_SETTINGS_H
