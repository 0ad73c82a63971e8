/*
 * Keeps the settings of a maintenance tool in two files of the target directory: an INI file with
 * the variables, the default repositories and the files to delete later, and network.xml with the
 * proxies, the user's repositories and the cache path. Writing moves the passwords to the
 * credential store and leaves the user names, from which reading finds them again. The list of
 * files to delete is the state shared between calls: read() fills it, processDelayedDeletions()
 * works it off and keeps what failed, and write() stores the rest.
 */
#include "maintenancesettingsfile.h"

#include "adminauthorization.h"
#include "atomicfile.h"
#include "credentialstore.h"
#include "errors.h"
#include "globals.h"
#include "packagemanagercoredata.h"
#include "pathutils.h"
#include "permissions.h"
#include "qsettingswrapper.h"
#include "repository.h"
#include "settings.h"
#include "updateoperation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>
#include <QtNetwork/QNetworkProxy>

#include <algorithm>

namespace Tessel {

namespace {

// Writes no password. The element names must match those that readProxy() looks for.
void writeProxy(QXmlStreamWriter &writer, const QString &element, const QNetworkProxy &proxy)
{
    writer.writeStartElement(element);
    writer.writeTextElement(QLatin1String("Host"), proxy.hostName());
    writer.writeTextElement(QLatin1String("Port"), QString::number(proxy.port()));
    writer.writeTextElement(QLatin1String("Username"), proxy.user());
    writer.writeEndElement();
}

// The password of a proxy leaves the files for the credential store.
void keepProxyPassword(const QString &kind, const QNetworkProxy &proxy)
{
    // An empty password leaves the store as it is; an entry made earlier is not erased by it.
    if (proxy.password().isEmpty())
        return;
    // Kind, host, port and user together name the entry, and restoreProxyPassword() must build the
    // same name to find it. The second text only describes it, such as "HTTP proxy host:8080
    // (user)".
    CredentialStore::store(CredentialStore::proxyEntry(kind, proxy.hostName(), proxy.port(),
        proxy.user()), QStringLiteral("%1 proxy %2:%3 (%4)").arg(kind.toUpper(), proxy.hostName(),
        QString::number(proxy.port()), proxy.user()), proxy.password());
}

void restoreProxyPassword(const QString &kind, QNetworkProxy *proxy)
{
    // Without a user no password can have been meant, and one that came from the file itself is
    // kept.
    if (proxy->user().isEmpty() || !proxy->password().isEmpty())
        return;
    proxy->setPassword(CredentialStore::lookup(CredentialStore::proxyEntry(kind,
        proxy->hostName(), proxy->port(), proxy->user())));
}

// The repository as the files hold it: the passwords of its address and of its
// fields go to the credential store. For one user the fields' password, set
// last when a server asked again, is the one kept.
Repository withoutPasswords(Repository repository)
{
    // Works on its own copy, so the repository in the settings keeps its passwords for the rest of
    // the run.
    QUrl url = repository.url();
    // The address without user and password is the key of the entry. restorePasswords() forms it
    // the same way, so the key does not change when the password is taken out.
    const QString address = url.toString(QUrl::RemoveUserInfo);
    const auto keep = [&address](const QString &user, const QString &password) {
        CredentialStore::store(CredentialStore::repositoryEntry(address, user),
            QStringLiteral("Repository %1 (%2)").arg(address, user), password);
    };
    if (!url.password().isEmpty()) {
        keep(url.userName(), url.password());
        // Only the password goes; the user name stays in the address, as it is needed for the
        // lookup.
        url.setPassword(QString());
        repository.setUrl(url);
    }
    if (!repository.password().isEmpty()) {
        keep(repository.username(), repository.password());
        repository.setPassword(QString());
    }
    return repository;
}

// A password that the files still hold wins over the credential store.
void restorePasswords(Repository *repository)
{
    QUrl url = repository->url();
    const QString address = url.toString(QUrl::RemoveUserInfo);
    // The fields and the address may name different users, so each is looked up by itself.
    if (!repository->username().isEmpty() && repository->password().isEmpty()) {
        repository->setPassword(CredentialStore::lookup(
            CredentialStore::repositoryEntry(address, repository->username())));
    }
    if (!url.userName().isEmpty() && url.password().isEmpty()) {
        const QString password = CredentialStore::lookup(
            CredentialStore::repositoryEntry(address, url.userName()));
        // When the store has no password the address stays exactly as it was read.
        if (!password.isEmpty()) {
            // Decoded mode takes the password literally: a "%41" in it stays these three
            // characters and is not read as "A".
            url.setPassword(password, QUrl::DecodedMode);
            repository->setUrl(url);
        }
    }
}

QList<Repository> sortedRepositories(const QSet<Repository> &set)
{
    // A set has no fixed order, and it may differ from one start to the next. Sorted by address,
    // the same repositories are written in the same order each time.
    QList<Repository> list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end(), [](const Repository &a, const Repository &b) {
        return a.url().toString() < b.url().toString();
    });
    return list;
}

// A settings file that someone other than its owner (or root) may change cannot
// tell a process with raised rights what to delete.
bool trustedForRaisedRights(const QString &path)
{
    // Without raised rights the deletions can reach no further than the user's own rights do, so
    // the file is not examined.
    if (!AdminAuthorization::hasAdminRights())
        return true;
    const QFileInfo info(path);
    // A file that is not there has nothing to say.
    if (!info.exists())
        return true;
    if (info.isSymLink())
        return false;
    // Mode 0644 passes, while 0664 and 0666 do not.
    if (info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
        return false;
    // In a folder that everyone may write to, the file could be replaced whatever its own mode
    // says, so the folder counts as well.
    const QFileInfo dir(info.absolutePath());
    // Read before the start judges the installation's files: its owner counts here too.
    return !(dir.permissions() & QFileDevice::WriteOther) && untrustedEntryRefusal(path, false).isEmpty();
}

} // namespace

MaintenanceSettingsFile::MaintenanceSettingsFile(PackageManagerCoreData &data)
    : m_data(data)
{
}

// The INI file goes first and its failure throws, so network.xml is then not written. A failure of
// network.xml itself is only logged.
void MaintenanceSettingsFile::write(const QString &targetDir) const
{
    writeIniFile(targetDir);
    writeNetworkFile(targetDir);
}

void MaintenanceSettingsFile::writeIniFile(const QString &target) const
{
    Settings &settings = m_data.settings();
    const QString iniPath = target + QLatin1Char('/') + settings.maintenanceToolIniFile();
    QList<Repository> defaults;
    // Done even if the list is dropped below: the passwords reach the credential store either way.
    for (const Repository &repo : sortedRepositories(settings.defaultRepositories()))
        defaults.append(withoutPasswords(repo));
    // An empty list is still written, which replaces one stored earlier; readIniFile() then leaves
    // the defaults of the settings in place.
    if (!settings.saveDefaultRepositories())
        defaults.clear();
    {
        // The block ends the life of this object, and with it its hold on the file, before the
        // permissions are set.
        QSettingsWrapper cfg(iniPath, QSettings::IniFormat);
        QVariantHash variables;
        const QStringList keys = m_data.keys();
        for (const QString &key : keys) {
            // These three do not go into the file, so a later start does not get them from there.
            if (key == QLatin1String("RunProgram") || key == QLatin1String("RunProgramArguments")
                || key == QLatin1String("RunProgramDescription")) {
                continue;
            }
            QVariant value = m_data.value(key);
            // Values that can be text are stored as text, with the target directory taken out of
            // paths that lie in it. readIniFile() reverses this with rebasePath().
            if (value.canConvert<QString>()) {
                // Whole components only: /opt/app2 is not inside /opt/app.
                value = relocatePath(value.toString(), target, true);
            }
            variables.insert(key, value);
        }
        cfg.setValue(QLatin1String("Variables"), variables);

        QVariantList repos;
        for (const Repository &repo : std::as_const(defaults))
            repos.append(QVariant::fromValue(repo));
        cfg.setValue(QLatin1String("DefaultRepositories"), repos);
        // By now this holds what processDelayedDeletions() could not delete, so those files are
        // tried again next time.
        cfg.setValue(QLatin1String("FilesForDelayedDeletion"), m_filesForDelayedDeletion);
        // Settings are kept in memory until they are synced, so a failed write shows in the status
        // only after this.
        cfg.sync();
        if (cfg.status() != QSettings::NoError) {
            const QString reason = cfg.status() == QSettings::AccessError
                ? tr("Access error") : tr("Format error");
            throw Error(tr("Cannot write installer configuration to %1: %2").arg(iniPath,
                reason));
        }
    }
    // Has to follow the write, which may have made the file anew with other permissions.
    setDefaultFilePermissions(iniPath, RegularFile);
}

void MaintenanceSettingsFile::writeNetworkFile(const QString &target) const
{
    Settings &settings = m_data.settings();
    const QString networkPath = target + QLatin1String("/network.xml");
    // The passwords are stored from the settings' own proxies, since writeProxy() below leaves
    // them out.
    keepProxyPassword(QLatin1String("ftp"), settings.ftpProxy());
    keepProxyPassword(QLatin1String("http"), settings.httpProxy());
    QByteArray document;
    {
        // The document is first built in memory, so nothing half written reaches the file. The
        // block closes the writer before the bytes are used.
        QXmlStreamWriter writer(&document);
        writer.setAutoFormatting(true);
        writer.setAutoFormattingIndent(4);
        writer.writeStartDocument();
        writer.writeStartElement(QLatin1String("Network"));
        writer.writeTextElement(QLatin1String("ProxyType"),
            QString::number(int(settings.proxyType())));
        writeProxy(writer, QLatin1String("Ftp"), settings.ftpProxy());
        writeProxy(writer, QLatin1String("Http"), settings.httpProxy());
        writer.writeStartElement(QLatin1String("Repositories"));
        const QList<Repository> userRepos = sortedRepositories(settings.userRepositories());
        for (const Repository &userRepo : userRepos) {
            // Needed before the address is written: toString() would print a password that is part
            // of it.
            const Repository repo = withoutPasswords(userRepo);
            writer.writeStartElement(QLatin1String("Repository"));
            writer.writeTextElement(QLatin1String("Host"), repo.url().toString());
            writer.writeTextElement(QLatin1String("Username"), repo.username());
            writer.writeTextElement(QLatin1String("Enabled"),
                QString::number(repo.isEnabled() ? 1 : 0));
            writer.writeEndElement();
        }
        writer.writeEndElement();
        writer.writeTextElement(QLatin1String("LocalCachePath"), settings.localCachePath());
        writer.writeEndElement();
        writer.writeEndDocument();
    }
    QString error;
    // A failure is only logged: the installation works without this file, and a later start goes
    // on with the network settings it has.
    if (!writeFileAtomically(networkPath, document, QFileDevice::Permissions(int(RegularFile)),
            &error)) {
        qCWarning(lcInstallerInstallLog) << "Cannot write" << networkPath << ":" << error;
    }
}

QNetworkProxy MaintenanceSettingsFile::readProxy(QXmlStreamReader &reader, QString *error)
{
    // The reader stands on the start of the proxy's element; the loop ends at the matching end, so
    // the caller can go on with the next sibling.
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        if (name == QLatin1String("Host")) {
            proxy.setHostName(reader.readElementText());
        } else if (name == QLatin1String("Port")) {
            const QString text = reader.readElementText();
            bool ok = false;
            const int port = text.toInt(&ok);
            // "8080" is taken. Empty text and "0", which writeProxy() writes for a proxy without a
            // port, leave the port unset and are no error. "70000" and "abc" are reported. The
            // range also makes the cast to 16 bits lossless.
            if (ok && port >= 1 && port <= 65535) {
                proxy.setPort(quint16(port));
            } else if (!text.isEmpty() && text != QLatin1String("0") && error) {
                *error = tr("Invalid proxy port \"%1\".").arg(text);
            }
        } else if (name == QLatin1String("Username")) {
            proxy.setUser(reader.readElementText());
        } else if (name == QLatin1String("Password")) {
            // writeProxy() writes no such element, but a password found in a file is still read,
            // and restoreProxyPassword() then leaves it alone.
            proxy.setPassword(reader.readElementText());
        } else {
            // Steps over the whole unknown element, so its children are not taken for fields of
            // the proxy.
            reader.skipCurrentElement();
        }
    }
    return proxy;
}

void MaintenanceSettingsFile::read(const QString &targetDir)
{
    readIniFile(targetDir);
    readNetworkFile(targetDir);
}

void MaintenanceSettingsFile::readIniFile(const QString &targetDir)
{
    Settings &settings = m_data.settings();
    const QString iniPath = targetDir + QLatin1Char('/') + settings.maintenanceToolIniFile();
    {
        QSettingsWrapper cfg(iniPath, QSettings::IniFormat);
        const QVariantHash variables = cfg.value(QLatin1String("Variables")).toHash();
        for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
            // A value that is already set wins over the stored one, with "StartMenuDir" as the
            // exception: there the file wins.
            const QVariant current = m_data.value(it.key());
            if (current.isNull() || it.key() == QLatin1String("StartMenuDir")) {
                // The target directory of this start is put in, not the one known when the file
                // was written, so the values still fit after the folder was moved.
                m_data.setValue(it.key(), rebasePath(it.value().toString(), targetDir, true));
            }
        }

        QSet<Repository> repos;
        const QVariantList stored = cfg.value(QLatin1String("DefaultRepositories")).toList();
        for (const QVariant &variant : stored) {
            Repository repo = variant.value<Repository>();
            // Has to happen before the insert, as an element of the set cannot be changed
            // afterwards.
            restorePasswords(&repo);
            repos.insert(repo);
        }
        // An empty list means that none were saved, and must not wipe out the defaults the
        // settings already have.
        if (!repos.isEmpty())
            settings.setDefaultRepositories(repos);

        m_filesForDelayedDeletion
            = cfg.value(QLatin1String("FilesForDelayedDeletion")).toStringList();
        // Only this list is held to the test; the variables and repositories of the same file are
        // used in any case.
        if (!m_filesForDelayedDeletion.isEmpty() && !trustedForRaisedRights(iniPath)) {
            qCWarning(lcInstallerInstallLog) << "Ignoring the files for delayed deletion in"
                << iniPath << "since others can change that file.";
            // Cleared here, the list gives processDelayedDeletions() nothing to do, and the next
            // write stores it empty.
            m_filesForDelayedDeletion.clear();
        }
    }
}

void MaintenanceSettingsFile::readNetworkFile(const QString &targetDir)
{
    QFile file(targetDir + QLatin1String("/network.xml"));
    // Without the file the settings stay as they are.
    if (!file.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            break;
        // readNetworkElement() consumes everything up to the end of this element, and the loop
        // then goes on behind it.
        if (reader.isStartElement() && reader.name() == QLatin1String("Network"))
            readNetworkElement(reader);
    }
    // What was read before the error has already gone into the settings and stays there.
    if (reader.hasError())
        qCWarning(lcInstallerInstallLog).noquote() << reader.errorString();
}

void MaintenanceSettingsFile::readNetworkElement(QXmlStreamReader &reader)
{
    Settings &settings = m_data.settings();
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        if (name == QLatin1String("Ftp") || name == QLatin1String("Http")) {
            // Noted before readProxy() moves the reader on: the name is only a view into the
            // reader's own data and may not outlive the next read.
            const bool ftp = name == QLatin1String("Ftp");
            QString error;
            QNetworkProxy proxy = readProxy(reader, &error);
            // One bad port discards the whole proxy, and the settings keep the one they had.
            if (!error.isEmpty()) {
                qCWarning(lcInstallerInstallLog).noquote() << error;
            } else if (ftp) {
                // Possible only after the whole element was read, since host, port and user may
                // come in any order and all three are part of the entry's name.
                restoreProxyPassword(QLatin1String("ftp"), &proxy);
                settings.setFtpProxy(proxy);
            } else {
                restoreProxyPassword(QLatin1String("http"), &proxy);
                settings.setHttpProxy(proxy);
            }
        } else if (name == QLatin1String("Repositories")) {
            QSet<Repository> repos;
            while (reader.readNextStartElement()) {
                if (reader.name() != QLatin1String("Repository")) {
                    reader.skipCurrentElement();
                    continue;
                }
                Repository repo(QUrl(), false);
                // Holds for a repository without an "Enabled" element.
                repo.setEnabled(true);
                while (reader.readNextStartElement()) {
                    const QStringView child = reader.name();
                    if (child == QLatin1String("Host")) {
                        // Accepts an address as a person would type it and adds a missing scheme.
                        repo.setUrl(QUrl::fromUserInput(reader.readElementText()));
                    } else if (child == QLatin1String("Username")) {
                        repo.setUsername(reader.readElementText());
                    } else if (child == QLatin1String("Password")) {
                        repo.setPassword(reader.readElementText());
                    } else if (child == QLatin1String("DisplayName")) {
                        repo.setDisplayName(reader.readElementText());
                    } else if (child == QLatin1String("Enabled")) {
                        // "1" switches it on; "0" and text that is no number, such as "yes",
                        // switch it off.
                        repo.setEnabled(reader.readElementText().toInt() != 0);
                    } else {
                        reader.skipCurrentElement();
                    }
                }
                // Needs the address and the user name, so it waits until the children have been
                // read.
                restorePasswords(&repo);
                repos.insert(repo);
            }
            settings.addUserRepositories(repos);
        } else if (name == QLatin1String("LocalCachePath")) {
            settings.setLocalCachePath(reader.readElementText());
        } else if (name == QLatin1String("ProxyType")) {
            const int type = reader.readElementText().toInt();
            // A number outside the known range falls back to no proxy, so the cast only sees
            // values of the enumeration. Text that is no number is read as 0 and goes through the
            // same test.
            settings.setProxyType(type >= Settings::NoProxy && type <= Settings::ManualProxy
                ? Settings::ProxyType(type) : Settings::NoProxy);
        } else {
            reader.skipCurrentElement();
        }
    }
}

void MaintenanceSettingsFile::processDelayedDeletions(const QString &target)
{
    if (m_filesForDelayedDeletion.isEmpty())
        return;
    // The list is copied and emptied first, so that the loop can put back the files it fails to
    // delete while it walks the copy.
    const QStringList files = m_filesForDelayedDeletion;
    m_filesForDelayedDeletion.clear();

    // Empty when the target does not exist; each entry is then refused below.
    const QString canonicalTarget = QFileInfo(target).canonicalFilePath();
    for (const QString &path : files) {
        // A relative path counts from the current directory, and ".." is resolved in the text
        // before the folder is looked up on disk.
        const QFileInfo entry(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        // Resolve the parent, never the entry itself: a link in the list is
        // removed as a link, and a link on the way cannot lead out of the target.
        const QString parent = QFileInfo(entry.absolutePath()).canonicalFilePath();
        // The folder is gone, and the file with it, so the entry is dropped without a word.
        if (parent.isEmpty())
            continue;
        // With the target "/opt/app" and a link "/opt/app/data" that leads to "/srv/data", the
        // entry "/opt/app/data/x" becomes "/srv/data/x" and is refused as lying outside.
        const QString real = parent + QLatin1Char('/') + entry.fileName();
        if (canonicalTarget.isEmpty() || !isPlainPathSegment(entry.fileName())
            || !isPathInside(real, canonicalTarget, false)) {
            qCWarning(lcInstallerInstallLog).noquote() << "Not deleting" << path
                << "since it is not inside the target directory.";
            // A refused entry is not put back on the list, so the warning does not return at each
            // start.
            continue;
        }
        // Already gone, which is as good as deleted.
        if (!entryExists(real))
            continue;
        QFile file(real);
        // Removes a file or a link, but not a folder; a folder in the list fails here and stays
        // listed.
        if (!file.remove()) {
            qCWarning(lcInstallerInstallLog).noquote().nospace() << "Cannot delete file "
                << path << ": " << file.errorString();
            // Keeps the path as it was listed, not the resolved one, so the next attempt checks
            // again where it leads.
            m_filesForDelayedDeletion.append(path);
        }
    }
}

} // namespace Tessel
