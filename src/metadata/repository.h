/*
 * Declares a copyable value that holds a repository's address, credentials, display texts and
 * state flags. It is handled by value: it goes into sets through operator== and qHash(), into
 * variants through its metatype, and into streams through the friend operators, which reach the
 * private fields directly. A new field therefore needs a decision in the comparison and in both
 * stream operators.
 */
#ifndef TESSEL_REPOSITORY_H
#define TESSEL_REPOSITORY_H

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

namespace Tessel {

// One repository: where packages come from and how to reach it.
class Repository
{
public:
    Repository();
    Repository(const QUrl &url, bool isDefault, bool compressed = false);
    Repository(const Repository &other) = default;
    Repository &operator=(const Repository &other) = default;

    // A text whose scheme is none of supportedSchemes (those a downloader exists for)
    // but that names an existing path becomes a file URL.
    static Repository fromUserInput(const QString &repositoryUrl, bool compressed = false,
        const QStringList &supportedSchemes = QStringList());
    static void registerMetaType();

    // Judges the URL alone; it does not test whether the repository can be reached or is enabled.
    bool isValid() const;
    bool isDefault() const;

    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    QString displayname() const;
    void setDisplayName(const QString &displayname);

    QString categoryname() const;
    void setCategoryName(const QString &categoryname);

    QByteArray xmlChecksum() const;
    void setXmlChecksum(const QByteArray &checksum);

    bool isCompressed() const;

    bool postLoadComponentScript() const;
    void setPostLoadComponentScript(bool postLoad);

    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const;

    friend QDataStream &operator<<(QDataStream &ostr, const Repository &repository);
    friend QDataStream &operator>>(QDataStream &istr, Repository &repository);

private:
    QUrl m_url;
    bool m_default = false;
    // Stays false for a default-constructed repository; the constructor that takes a URL sets it
    // to true.
    bool m_enabled = false;
    QString m_username;
    QString m_password;
    QString m_displayname;
    QString m_categoryname;
    // Fixed at construction or by assignment, as there is no setter.
    bool m_compressed = false;
    QByteArray m_xmlChecksum;
    bool m_postLoadComponentScript = false;
};

// Must stay in step with operator==: equal repositories have to give equal hashes.
size_t qHash(const Repository &repository, size_t seed = 0) noexcept;

QDataStream &operator<<(QDataStream &ostr, const Repository &repository);
QDataStream &operator>>(QDataStream &istr, Repository &repository);

} // namespace Tessel

// Lets RepositoryCategory wrap repositories with QVariant::fromValue().
Q_DECLARE_METATYPE(Tessel::Repository)

#endif // TESSEL_REPOSITORY_H
