/*
 * Builds and fills a modal dialog that asks for a proxy's user name and password. The constructor
 * has setupUi() create the widgets and their texts, then copies in the proxy's current credentials
 * and puts its address into the message. The accessors work directly on the two line edits, which
 * are the one place the values are held.
 */
#include "proxycredentialsdialog.h"

#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

void Ui_ProxyCredentialsDialog::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("Tessel__ProxyCredentialsDialog"));
    dialog->resize(262, 114);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    infotext = new QLabel(dialog);
    infotext->setObjectName(QStringLiteral("infotext"));
    verticalLayout->addWidget(infotext);

    // Created without a parent; addLayout() below hands it to the vertical layout.
    formLayout = new QFormLayout;
    formLayout->setObjectName(QStringLiteral("formLayout"));
    usernameLabel = new QLabel(dialog);
    usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    usernameLineEdit = new QLineEdit(dialog);
    usernameLineEdit->setObjectName(QStringLiteral("usernameLineEdit"));
    formLayout->addRow(usernameLabel, usernameLineEdit);
    passwordLabel = new QLabel(dialog);
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    passwordLineEdit = new QLineEdit(dialog);
    passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
    passwordLineEdit->setEchoMode(QLineEdit::Password);
    formLayout->addRow(passwordLabel, passwordLineEdit);
    verticalLayout->addLayout(formLayout);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);

    // Needs the labels and line edits created above, since it writes to them through the struct's
    // pointers.
    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Connects slots named on_<object name>_<signal>, so it has to come after the object names are
    // set.
    QMetaObject::connectSlotsByName(dialog);
}

// Leaves the %1 in the message for the constructor to fill. Calling this again later would bring
// the bare placeholder back.
void Ui_ProxyCredentialsDialog::retranslateUi(QDialog *)
{
    infotext->setText(ProxyCredentialsDialog::tr("The proxy %1 requires a username and password."));
    usernameLabel->setText(ProxyCredentialsDialog::tr("Username:"));
    usernameLineEdit->setPlaceholderText(ProxyCredentialsDialog::tr("Username"));
    passwordLabel->setText(ProxyCredentialsDialog::tr("Password:"));
    passwordLineEdit->setPlaceholderText(ProxyCredentialsDialog::tr("Password"));
}

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui_ProxyCredentialsDialog>())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);
    m_ui->setupUi(this);
    setWindowTitle(tr("Proxy Credentials"));
    // Credentials tried before are shown again.
    m_ui->usernameLineEdit->setText(proxy.user());
    m_ui->passwordLineEdit->setText(proxy.password());
    // The inner string is completed first, so localhost and port 8080 become localhost:8080, which
    // then replaces the %1 that setupUi() left in the label.
    m_ui->infotext->setText(m_ui->infotext->text()
        .arg(QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port())));
}

ProxyCredentialsDialog::~ProxyCredentialsDialog() = default;

// Returns the current text of the field, also after Cancel, so the result of exec() has to tell
// whether the input was confirmed.
QString ProxyCredentialsDialog::userName() const
{
    return m_ui->usernameLineEdit->text();
}

void ProxyCredentialsDialog::setUserName(const QString &username)
{
    m_ui->usernameLineEdit->setText(username);
}

QString ProxyCredentialsDialog::password() const
{
    return m_ui->passwordLineEdit->text();
}

void ProxyCredentialsDialog::setPassword(const QString &password)
{
    m_ui->passwordLineEdit->setText(password);
}

} // namespace Tessel
