#ifndef TESSEL_CREDENTIALSTORE_H
#define TESSEL_CREDENTIALSTORE_H

#include <QtCore/QMap>
#include <QtCore/QString>

namespace Tessel {

// The passwords that the installation's own files never carry, kept in the
// desktop's Secret Service through libsecret, which is opened on first use: a
// run that keeps and looks up no password never maps it. An entry is named by
// its attributes (see the schema in the source). Main thread only.
class CredentialStore
{
public:
    using Entry = QMap<QString, QString>;

    // The entry of the FTP or HTTP proxy (kind "ftp" or "http") on host and port
    // for user: a password is never offered to another proxy than its own.
    static Entry proxyEntry(const QString &kind, const QString &host, int port, const QString &user);
    // The entry of a repository address (its user information left out) and user.
    static Entry repositoryEntry(const QString &url, const QString &user);

    // Keeps the password under the entry. Without a store, the first failure of
    // the process warns once, naming what is missing; the password is then not
    // kept anywhere.
    static bool store(const Entry &entry, const QString &label, const QString &password);
    // The password kept under the entry, or an empty text. Never prompts in a
    // console run: a locked keyring then holds nothing.
    static QString lookup(const Entry &entry);
};

} // namespace Tessel

#endif // TESSEL_CREDENTIALSTORE_H
