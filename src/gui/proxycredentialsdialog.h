#ifndef TESSEL_PROXYCREDENTIALSDIALOG_H
#define TESSEL_PROXYCREDENTIALSDIALOG_H

#include <QtWidgets/QDialog>

#include <memory>

QT_BEGIN_NAMESPACE
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QNetworkProxy;
class QVBoxLayout;
QT_END_NAMESPACE

namespace Tessel {

// The widgets of the proxy credentials dialog.
struct Ui_ProxyCredentialsDialog
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *infotext = nullptr;
    QFormLayout *formLayout = nullptr;
    QLabel *usernameLabel = nullptr;
    QLineEdit *usernameLineEdit = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog);
    void retranslateUi(QDialog *dialog);
};

// Asks for the user name and password of a proxy that demanded them. The
// dialog stores nothing; the caller reads the two fields after exec().
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ProxyCredentialsDialog)

public:
    explicit ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent = nullptr);
    ~ProxyCredentialsDialog() override;

    QString userName() const;
    void setUserName(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

private:
    std::unique_ptr<Ui_ProxyCredentialsDialog> m_ui;
};

} // namespace Tessel

#endif // TESSEL_PROXYCREDENTIALSDIALOG_H
