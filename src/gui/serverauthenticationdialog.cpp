#include "serverauthenticationdialog.h"

#include <QtCore/QUrl>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpacerItem>

namespace Tessel {

ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &message,
    const QUrl &url)
    : QDialog(nullptr)
    , m_userEdit(nullptr)
    , m_passwordEdit(nullptr)
{
    setObjectName(QStringLiteral("Tessel__ServerAuthenticationDialog"));
    setModal(true);
    resize(330, 137);

    auto *gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    auto *label = new QLabel(tr("You need to supply a username and password to access this site."),
        this);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(false);
    gridLayout->addWidget(label, 0, 0, 1, 2);

    auto *userLabel = new QLabel(tr("Username:"), this);
    userLabel->setObjectName(QStringLiteral("label_2"));
    m_userEdit = new QLineEdit(this);
    m_userEdit->setObjectName(QStringLiteral("userEdit"));

    auto *passwordLabel = new QLabel(tr("Password:"), this);
    passwordLabel->setObjectName(QStringLiteral("label_3"));
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
        Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));

    auto *emptyLabel = new QLabel(this);
    emptyLabel->setObjectName(QStringLiteral("label_4"));
    auto *siteDescription = new QLabel(this);
    siteDescription->setObjectName(QStringLiteral("siteDescription"));
    QFont bold = siteDescription->font();
    bold.setWeight(QFont::Bold);
    siteDescription->setFont(bold);
    siteDescription->setWordWrap(true);
    // The caller's message names the realm and the server.
    siteDescription->setText(message);

    gridLayout->addWidget(emptyLabel, 1, 0, 1, 1);
    gridLayout->addWidget(siteDescription, 1, 1, 1, 1);
    gridLayout->addWidget(userLabel, 2, 0, 1, 1);
    gridLayout->addWidget(m_userEdit, 2, 1, 1, 1);
    gridLayout->addWidget(passwordLabel, 3, 0, 1, 1);
    gridLayout->addWidget(m_passwordEdit, 3, 1, 1, 1);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding),
        4, 0, 1, 1);
    gridLayout->addWidget(buttonBox, 5, 0, 1, 2);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setWindowTitle(tr("Server Requires Authentication"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Credentials tried before are shown again.
    m_userEdit->setText(url.userName(QUrl::FullyDecoded));
    m_passwordEdit->setText(url.password(QUrl::FullyDecoded));
}

ServerAuthenticationDialog::~ServerAuthenticationDialog() = default;

QString ServerAuthenticationDialog::user() const
{
    return m_userEdit->text();
}

QString ServerAuthenticationDialog::password() const
{
    return m_passwordEdit->text();
}

bool ServerAuthenticationDialog::askCredentials(const QString &message, const QUrl &url,
    QString *user, QString *password)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    ServerAuthenticationDialog dialog(message, url);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *user = dialog.user();
    *password = dialog.password();
    return true;
}

} // namespace Tessel
