#include "proxycredentialsdialog.h"

#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent)
    , m_usernameLineEdit(new QLineEdit(this))
    , m_passwordLineEdit(new QLineEdit(this))
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("Tessel__ProxyCredentialsDialog"));
    setModal(true);
    resize(262, 114);

    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    auto *infotext = new QLabel(this);
    infotext->setObjectName(QStringLiteral("infotext"));
    infotext->setText(tr("The proxy %1 requires a username and password.")
        .arg(QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port())));
    verticalLayout->addWidget(infotext);

    auto *formLayout = new QFormLayout;
    formLayout->setObjectName(QStringLiteral("formLayout"));
    auto *usernameLabel = new QLabel(tr("Username:"), this);
    usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    m_usernameLineEdit->setObjectName(QStringLiteral("usernameLineEdit"));
    m_usernameLineEdit->setPlaceholderText(tr("Username"));
    formLayout->addRow(usernameLabel, m_usernameLineEdit);

    auto *passwordLabel = new QLabel(tr("Password:"), this);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    m_passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    m_passwordLineEdit->setPlaceholderText(tr("Password"));
    m_passwordLineEdit->setEchoMode(QLineEdit::Password);
    formLayout->addRow(passwordLabel, m_passwordLineEdit);
    verticalLayout->addLayout(formLayout);

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                           Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setWindowTitle(tr("Proxy Credentials"));
    // Credentials tried before are shown again.
    m_usernameLineEdit->setText(proxy.user());
    m_passwordLineEdit->setText(proxy.password());
}

ProxyCredentialsDialog::~ProxyCredentialsDialog() = default;

QString ProxyCredentialsDialog::userName() const
{
    return m_usernameLineEdit->text();
}

void ProxyCredentialsDialog::setUserName(const QString &username)
{
    m_usernameLineEdit->setText(username);
}

QString ProxyCredentialsDialog::password() const
{
    return m_passwordLineEdit->text();
}

void ProxyCredentialsDialog::setPassword(const QString &password)
{
    m_passwordLineEdit->setText(password);
}

} // namespace Tessel
