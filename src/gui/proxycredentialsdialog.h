#ifndef TESSEL_PROXYCREDENTIALSDIALOG_H
#define TESSEL_PROXYCREDENTIALSDIALOG_H

#include <QtWidgets/QDialog>

QT_BEGIN_NAMESPACE
class QLineEdit;
class QNetworkProxy;
QT_END_NAMESPACE

namespace Tessel {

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
    QLineEdit *m_usernameLineEdit;
    QLineEdit *m_passwordLineEdit;
};

} // namespace Tessel

#endif // TESSEL_PROXYCREDENTIALSDIALOG_H
