/*
 * Implements the repository value: building it from typed text, comparing and hashing it, and
 * moving it through a QDataStream. fromUserInput() turns text into a URL, splits the credentials
 * off and fills a repository through the ordinary setters. The two stream operators form a pair
 * that shares one field order and one encoding, so a change to either must be made in both.
 */
#include "repository.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

namespace Tessel {

Repository::Repository() = default;

// A repository built from a URL starts enabled, while a default-constructed one starts disabled
// and with an empty, hence invalid, URL.
Repository::Repository(const QUrl &url, bool isDefault, bool compressed)
    : m_url(url)
    , m_default(isDefault)
    , m_enabled(true)
    , m_compressed(compressed)
{}

Repository Repository::fromUserInput(const QString &repositoryUrl, bool compressed,
    const QStringList &supportedSchemes)
{
    QUrl url = QUrl::fromUserInput(repositoryUrl, QDir::currentPath(), QUrl::DefaultResolution);
    // QUrl keeps schemes in lower case, so the entries of supportedSchemes must be lower case to
    // match. With the default empty list no scheme matches, and the path check runs for whatever
    // was typed.
    if (!supportedSchemes.contains(url.scheme(), Qt::CaseSensitive)) {
        const QString asPath = url.toString();
        if (QFileInfo::exists(asPath))
            url = QUrl(QStringLiteral("file:///") + asPath);
    }

    // Credentials live in their own fields, never in the kept URL.
    const QString username = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    // The user info is cleared after both parts have been read, since this call wipes them from
    // the URL. Left in place, they would show up in displayname(), which falls back to the URL
    // text.
    url.setUserInfo(QString());

    Repository repository(url, false, compressed);
    repository.setUsername(username);
    repository.setPassword(password);
    return repository;
}

void Repository::registerMetaType()
{
    // The name is registered without its namespace, so lookups by name must use plain
    // "Repository".
    qRegisterMetaType<Repository>("Repository");
}

bool Repository::isValid() const { return m_url.isValid(); }
bool Repository::isDefault() const { return m_default; }

QUrl Repository::url() const { return m_url; }
void Repository::setUrl(const QUrl &url) { m_url = url; }

bool Repository::isEnabled() const { return m_enabled; }
void Repository::setEnabled(bool enabled) { m_enabled = enabled; }

QString Repository::username() const { return m_username; }
void Repository::setUsername(const QString &username) { m_username = username; }

QString Repository::password() const { return m_password; }
void Repository::setPassword(const QString &password) { m_password = password; }

QString Repository::displayname() const
{
    return m_displayname.isEmpty() ? m_url.toString() : m_displayname;
}

void Repository::setDisplayName(const QString &displayname) { m_displayname = displayname; }

QString Repository::categoryname() const { return m_categoryname; }
void Repository::setCategoryName(const QString &categoryname) { m_categoryname = categoryname; }

QByteArray Repository::xmlChecksum() const { return m_xmlChecksum; }
void Repository::setXmlChecksum(const QByteArray &checksum) { m_xmlChecksum = checksum; }

bool Repository::isCompressed() const { return m_compressed; }

bool Repository::postLoadComponentScript() const { return m_postLoadComponentScript; }
void Repository::setPostLoadComponentScript(bool postLoad) { m_postLoadComponentScript = postLoad; }

bool Repository::operator==(const Repository &other) const
{
    // Category name and compression flag are not compared: two repositories that differ just in
    // these count as equal, and a QSet keeps one of them.
    return m_url == other.m_url && m_default == other.m_default && m_enabled == other.m_enabled
        && m_username == other.m_username && m_password == other.m_password
        && m_displayname == other.m_displayname && m_xmlChecksum == other.m_xmlChecksum
        && m_postLoadComponentScript == other.m_postLoadComponentScript;
}

bool Repository::operator!=(const Repository &other) const
{
    return !(*this == other);
}

size_t qHash(const Repository &repository, size_t seed) noexcept
{
    // Equal repositories have equal URLs, so hashing the URL alone agrees with operator==. Entries
    // that share a URL but differ in, say, the enabled flag collide here and are told apart by
    // operator==.
    return qHash(repository.url(), 0) ^ seed;
}

QDataStream &operator<<(QDataStream &ostr, const Repository &repository)
{
    // Texts go out as Base64 of their UTF-8 form, the URL as Base64 of its encoded form, and flags
    // as one byte each. operator>> reads by position, so order and widths are part of the format.
    ostr << repository.m_url.toEncoded().toBase64()
         << qint8(repository.m_default ? 1 : 0)
         << qint8(repository.m_enabled ? 1 : 0)
         << repository.m_username.toUtf8().toBase64()
         << repository.m_password.toUtf8().toBase64()
         << repository.m_displayname.toUtf8().toBase64()
         << repository.m_categoryname.toUtf8().toBase64()
         << repository.m_xmlChecksum.toBase64()
         << qint8(repository.m_postLoadComponentScript ? 1 : 0);
    return ostr;
}

QDataStream &operator>>(QDataStream &istr, Repository &repository)
{
    QByteArray url, username, password, displayname, categoryname, checksum;
    qint8 isDefault = 0, isEnabled = 0, postLoad = 0;
    // If the stream ends early, the values not read stay empty or zero, and the target is still
    // overwritten with them. The caller has to look at the stream's status to notice. The
    // compression flag is not in the record, so the target keeps its own.
    istr >> url >> isDefault >> isEnabled >> username >> password >> displayname
         >> categoryname >> checksum >> postLoad;

    repository.m_url = QUrl::fromEncoded(QByteArray::fromBase64(url), QUrl::TolerantMode);
    repository.m_default = isDefault != 0;
    repository.m_enabled = isEnabled != 0;
    repository.m_username = QString::fromUtf8(QByteArray::fromBase64(username));
    repository.m_password = QString::fromUtf8(QByteArray::fromBase64(password));
    repository.m_displayname = QString::fromUtf8(QByteArray::fromBase64(displayname));
    repository.m_categoryname = QString::fromUtf8(QByteArray::fromBase64(categoryname));
    repository.m_xmlChecksum = QByteArray::fromBase64(checksum);
    repository.m_postLoadComponentScript = postLoad != 0;
    return istr;
}

} // namespace Tessel
