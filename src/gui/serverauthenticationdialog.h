#ifndef TESSEL_SERVERAUTHENTICATIONDIALOG_H
#define TESSEL_SERVERAUTHENTICATIONDIALOG_H

#include <QtWidgets/QDialog>

#include <memory>

QT_BEGIN_NAMESPACE
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QUrl;
QT_END_NAMESPACE

namespace Tessel {

// The widgets of the server authentication dialog.
struct Ui_ServerAuthenticationDialog
{
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *label_2 = nullptr;
    QLineEdit *userEdit = nullptr;
    QLabel *label_3 = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QLabel *label_4 = nullptr;
    QLabel *siteDescription = nullptr;
    QSpacerItem *verticalSpacer = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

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
    std::unique_ptr<Ui_ServerAuthenticationDialog> m_ui;
};

} // namespace Tessel

#endif // TESSEL_SERVERAUTHENTICATIONDIALOG_H
