#ifndef TESSEL_SERVERAUTHENTICATIONDIALOG_H
#define TESSEL_SERVERAUTHENTICATIONDIALOG_H

#include <QtWidgets/QDialog>

QT_BEGIN_NAMESPACE
class QLineEdit;
class QUrl;
QT_END_NAMESPACE

namespace Tessel {

// Asks for the user name and password a repository server demands. The
// dialog stores nothing; the caller reads the two fields after exec(). The
// URL is the address that asked; its user info, the credentials tried
// before, fills the two fields.
class ServerAuthenticationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerAuthenticationDialog)

public:
    ServerAuthenticationDialog(const QString &message, const QUrl &url);
    ~ServerAuthenticationDialog() override;

    QString user() const;
    QString password() const;

    // Shows the dialog; true with both fields when it was accepted. Without a
    // widget application there is nobody to ask: false.
    static bool askCredentials(const QString &message, const QUrl &url, QString *user,
        QString *password);

private:
    QLineEdit *m_userEdit;
    QLineEdit *m_passwordEdit;
};

} // namespace Tessel

#endif // TESSEL_SERVERAUTHENTICATIONDIALOG_H
