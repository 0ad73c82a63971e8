// GLib's headers name struct members "signals": they come before the toolkit's
// keyword macros.
#include <libsecret/secret.h>

#include "credentialstore.h"

#include "globals.h"
#include "libraryentry.h"

#include <QtCore/QByteArrayList>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>

#include <utility>

namespace Tessel {

namespace {

// Every entry is of this schema. Attributes: "kind" is "repository", "ftp-proxy"
// or "http-proxy"; a repository has "url" and "user", a proxy "host", "port"
// and "user".
const SecretSchema *schema()
{
    // The lambda fills the schema once, on the first call. Callers pass its address to libsecret,
    // so it has to be static.
    static const SecretSchema schema = [] {
        SecretSchema result {};
        result.name = "org.orvo.Password";
        result.flags = SECRET_SCHEMA_NONE;
        const char *const names[] = { "kind", "url", "host", "port", "user" };
        // The five names take the first five slots. The slots after them stay zeroed from the
        // braces above, and libsecret ends the attribute list at the first null name.
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
            result.attributes[i] = { names[i], SECRET_SCHEMA_ATTRIBUTE_STRING };
        return result;
    }();
    return &schema;
}

// libsecret and the GLib calls made on its objects, resolved through libsecret's
// own dependencies: the program itself links neither.
struct SecretLibrary
{
    // Each pointer takes its type from the declaration in the library's header. Naming a function
    // inside decltype does not call or link it, so only the headers are needed to build.
    decltype(&secret_service_get_sync) service_get_sync = nullptr;
    decltype(&secret_service_store_sync) service_store_sync = nullptr;
    decltype(&secret_service_search_sync) service_search_sync = nullptr;
    decltype(&secret_collection_for_alias_sync) collection_for_alias_sync = nullptr;
    decltype(&secret_collection_get_locked) collection_get_locked = nullptr;
    decltype(&secret_item_get_secret) item_get_secret = nullptr;
    decltype(&secret_value_new) value_new = nullptr;
    decltype(&secret_value_get_text) value_get_text = nullptr;
    decltype(&secret_value_unref) value_unref = nullptr;
    decltype(&g_hash_table_new) hash_table_new = nullptr;
    decltype(&g_hash_table_insert) hash_table_insert = nullptr;
    decltype(&g_hash_table_unref) hash_table_unref = nullptr;
    decltype(&g_str_hash) str_hash = nullptr;
    decltype(&g_str_equal) str_equal = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_list_free_full) list_free_full = nullptr;

    // Fills the table, or returns false with the reason in error when the library cannot be opened
    // or an entry is not found. No pointer may be called before this has returned true.
    bool load(QString *error)
    {
        // The ABI of libsecret-1; it stays loaded for the life of the process.
        QLibrary library(QStringLiteral("secret-1"), 0);
        if (!library.load()) {
            *error = library.errorString();
            return false;
        }
        bool complete = true;
        // The resolving call stands left of the &&, so the remaining names are still tried after
        // one has failed, and a single failure keeps complete false to the end.
        const auto resolve = [&library, &complete](auto &entry, const char *name) {
            complete = resolveLibraryEntry(library, entry, name) && complete;
        };
        resolve(service_get_sync, "secret_service_get_sync");
        resolve(service_store_sync, "secret_service_store_sync");
        resolve(service_search_sync, "secret_service_search_sync");
        resolve(collection_for_alias_sync, "secret_collection_for_alias_sync");
        resolve(collection_get_locked, "secret_collection_get_locked");
        resolve(item_get_secret, "secret_item_get_secret");
        resolve(value_new, "secret_value_new");
        resolve(value_get_text, "secret_value_get_text");
        resolve(value_unref, "secret_value_unref");
        resolve(hash_table_new, "g_hash_table_new");
        resolve(hash_table_insert, "g_hash_table_insert");
        resolve(hash_table_unref, "g_hash_table_unref");
        resolve(str_hash, "g_str_hash");
        resolve(str_equal, "g_str_equal");
        resolve(error_free, "g_error_free");
        resolve(object_unref, "g_object_unref");
        resolve(list_free_full, "g_list_free_full");
        if (!complete)
            *error = library.errorString();
        return complete;
    }
};

// Shared by the functions below: openService fills library, service and reason, and the others use
// the library table only after it has given them a service.
struct StoreState
{
    SecretLibrary library;
    SecretService *service = nullptr;
    QString reason;
    // Tells that an opening was tried, not that it succeeded; service tells that.
    bool opened = false;
    bool warned = false;
};

StoreState &state()
{
    static StoreState store;
    return store;
}

// Only a graphical run can show the keyring's own prompt; a console run must
// never wait for one.
bool promptsAllowed()
{
    // No application object, or a plain QCoreApplication, counts as a console run. The class is
    // tested by its name, so the GUI module is not needed here.
    const QCoreApplication *application = QCoreApplication::instance();
    return application && application->inherits("QGuiApplication");
}

// Without an address GLib would try to start a bus of its own.
bool sessionBusKnown()
{
    // Either the variable holds an address or the runtime directory has the usual socket: with
    // XDG_RUNTIME_DIR at /run/user/1000, that is /run/user/1000/bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1String("/bus"));
}

// Takes over the error: its message is copied before it is freed, so the caller must not touch it
// afterwards. The library table has to be loaded, since freeing goes through it.
QString takeMessage(GError *error)
{
    if (!error)
        return QStringLiteral("unknown error");
    const QString text = QString::fromUtf8(error->message);
    state().library.error_free(error);
    return text;
}

// Returns the one service of the process, or null with the cause in state().reason. Only the first
// call does any work.
SecretService *openService()
{
    StoreState &store = state();
    // The flag is set before the attempt, so a failure is final too: later calls get the stored
    // null and the first reason instead of trying again.
    if (std::exchange(store.opened, true))
        return store.service;
    // Asked before the library is loaded, so that a run without a session bus never maps
    // libsecret.
    if (!sessionBusKnown()) {
        store.reason = QStringLiteral("there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
        return nullptr;
    }
    QString error;
    if (!store.library.load(&error)) {
        store.reason = QStringLiteral("libsecret cannot be opened (%1)").arg(error);
        return nullptr;
    }
    GError *failure = nullptr;
    // Kept for the life of the process.
    store.service = store.library.service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure);
    if (!store.service) {
        store.reason = QStringLiteral("no Secret Service answers on the session bus (%1)")
            .arg(takeMessage(failure));
    }
    return store.service;
}

// What keeps a console run from storing into the default keyring without a prompt.
QString promptNeeded(SecretService *service)
{
    // An empty text means that nothing stands in the way; a graphical run can answer the prompt
    // itself.
    if (promptsAllowed())
        return QString();
    const SecretLibrary &library = state().library;
    GError *failure = nullptr;
    SecretCollection *collection = library.collection_for_alias_sync(service,
        SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &failure);
    if (!collection) {
        // Null comes back in two cases: with an error the query failed, without one the default
        // alias names no collection.
        if (failure) {
            return QStringLiteral("the default keyring cannot be read (%1)").arg(takeMessage(failure));
        }
        return QStringLiteral("there is no default keyring, and making one needs a prompt, "
                              "which a console run does not show");
    }
    // The flag is read before the reference is given back, as the collection may be gone after
    // that.
    const bool locked = library.collection_get_locked(collection);
    library.object_unref(collection);
    if (locked) {
        return QStringLiteral("the default keyring is locked, and unlocking it needs a prompt, "
                              "which a console run does not show");
    }
    return QString();
}

// The entry as GLib's attribute table; its texts live as long as the object.
class Attributes
{
    Q_DISABLE_COPY(Attributes)

public:
    // Each key and value is turned into UTF-8, kept in m_texts, and entered in the table as a bare
    // pointer. A repository entry thus makes six texts for three pairs. The table is created
    // without free functions and owns none of them, so this object must outlive each call that is
    // given table(). The library must be loaded first.
    explicit Attributes(const CredentialStore::Entry &entry)
    {
        const SecretLibrary &library = state().library;
        m_table = library.hash_table_new(library.str_hash, library.str_equal);
        for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
            m_texts.append(it.key().toUtf8());
            const char *key = m_texts.constLast().constData();
            m_texts.append(it.value().toUtf8());
            library.hash_table_insert(m_table, const_cast<char *>(key),
                const_cast<char *>(m_texts.constLast().constData()));
        }
    }
    // Members are destroyed after this body, so the texts are still there while the table lets go
    // of them.
    ~Attributes() { state().library.hash_table_unref(m_table); }

    GHashTable *table() const { return m_table; }

private:
    // QList keeps the byte arrays' data in place when it grows.
    QByteArrayList m_texts;
    GHashTable *m_table = nullptr;
};

// Only the first reason of the process reaches the log; a later one is dropped even when it
// differs.
void warnOnce(const QString &reason)
{
    if (std::exchange(state().warned, true))
        return;
    qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot keep passwords: %1. "
        "They are written to no file and are asked for again when needed.").arg(reason);
}

} // namespace

// Kind "http" and port 8080 give the texts "http-proxy" and "8080": the schema declares its
// attributes as strings, so the port is stored as one.
CredentialStore::Entry CredentialStore::proxyEntry(const QString &kind, const QString &host,
    int port, const QString &user)
{
    return { { QStringLiteral("kind"), kind + QLatin1String("-proxy") },
        { QStringLiteral("host"), host }, { QStringLiteral("port"), QString::number(port) },
        { QStringLiteral("user"), user } };
}

// The address goes in as given. Storing and looking up must spell it the same way, since entries
// are matched by the text of their attributes.
CredentialStore::Entry CredentialStore::repositoryEntry(const QString &url, const QString &user)
{
    return { { QStringLiteral("kind"), QStringLiteral("repository") },
        { QStringLiteral("url"), url }, { QStringLiteral("user"), user } };
}

// Returns true only when the service accepted the password. Each other way out ends in warnOnce
// and false.
bool CredentialStore::store(const Entry &entry, const QString &label, const QString &password)
{
    SecretService *service = openService();
    // Empty when the service is open; otherwise the reason from the first attempt, which
    // openService keeps for later calls.
    QString reason = state().reason;
    if (service)
        reason = promptNeeded(service);
    if (reason.isEmpty()) {
        const SecretLibrary &library = state().library;
        const Attributes attributes(entry);
        const QByteArray secret = password.toUtf8();
        // The value keeps its own copy of the bytes. The content type matters to lookup(), which
        // reads the secret back as text.
        SecretValue *value = library.value_new(secret.constData(), secret.size(), "text/plain");
        GError *failure = nullptr;
        const bool stored = library.service_store_sync(service, schema(), attributes.table(),
            SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), value, nullptr, &failure);
        // Released before the result is judged, so that success and failure both give it back.
        library.value_unref(value);
        if (stored)
            return true;
        reason = QStringLiteral("the Secret Service did not keep one (%1)").arg(takeMessage(failure));
    }
    warnOnce(reason);
    return false;
}

// A missing service, a failed search, a locked item and an unknown entry all end in the same empty
// text, so the caller cannot tell them apart.
QString CredentialStore::lookup(const Entry &entry)
{
    SecretService *service = openService();
    if (!service)
        return QString();
    const SecretLibrary &library = state().library;
    const Attributes attributes(entry);
    // Secrets have to be asked for with the search, or the items would come without them.
    // Unlocking may open a prompt and is therefore left out in a console run.
    const SecretSearchFlags flags = SecretSearchFlags(SECRET_SEARCH_LOAD_SECRETS
        | (promptsAllowed() ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE));
    GError *failure = nullptr;
    GList *items = library.service_search_sync(service, schema(), attributes.table(), flags,
        nullptr, &failure);
    if (failure) {
        qCDebug(lcInstallerInstallLog).noquote() << "Cannot look up a password in the Secret Service:"
            << takeMessage(failure);
    }
    QString password;
    // Stops at the first password that is not empty; an item holding an empty one is passed over.
    for (GList *item = items; item && password.isEmpty(); item = item->next) {
        // Null while the item is locked.
        SecretValue *value = library.item_get_secret(static_cast<SecretItem *>(item->data));
        if (!value)
            continue;
        // Null when the secret is not plain text, as another program's item may be; the item is
        // then skipped.
        if (const char *text = library.value_get_text(value))
            password = QString::fromUtf8(text);
        library.value_unref(value);
    }
    // Drops the reference to each item along with the list. After a failed search the list is
    // null, which GLib takes as an empty one.
    library.list_free_full(items, library.object_unref);
    return password;
}

} // namespace Tessel
