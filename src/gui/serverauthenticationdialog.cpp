/*
 * Asks for a server's user name and password in a modal dialog. askCredentials() is the way in
 * that also runs the dialog: it checks that widgets can exist, builds the dialog on the stack, and
 * copies the two fields out once it was accepted. The constructor lets setupUi() create the
 * widgets, then puts the message and the URL's credentials into them, so setupUi() has to run
 * before anything uses m_ui's pointers.
 */
#include "serverauthenticationdialog.h"

#include <QtCore/QUrl>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpacerItem>

namespace Tessel {

// The grid's row numbers decide where a widget appears, not the order of creation: the text is in
// row 0, the site in 1, the fields in 2 and 3, the buttons in 5. Creation order still sets the
// default tab order, so userEdit comes before passwordEdit.
void Ui_ServerAuthenticationDialog::setupUi(QDialog *dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("Tessel__ServerAuthenticationDialog"));
    dialog->resize(330, 137);
    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(false);
    gridLayout->addWidget(label, 0, 0, 1, 2);
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout->addWidget(label_2, 2, 0, 1, 1);
    userEdit = new QLineEdit(dialog);
    userEdit->setObjectName(QStringLiteral("userEdit"));
    gridLayout->addWidget(userEdit, 2, 1, 1, 1);
    label_3 = new QLabel(dialog);
    label_3->setObjectName(QStringLiteral("label_3"));
    gridLayout->addWidget(label_3, 3, 0, 1, 1);
    passwordEdit = new QLineEdit(dialog);
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    gridLayout->addWidget(passwordEdit, 3, 1, 1, 1);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    gridLayout->addWidget(buttonBox, 5, 0, 1, 2);
    label_4 = new QLabel(dialog);
    label_4->setObjectName(QStringLiteral("label_4"));
    gridLayout->addWidget(label_4, 1, 0, 1, 1);
    siteDescription = new QLabel(dialog);
    siteDescription->setObjectName(QStringLiteral("siteDescription"));
    QFont bold = siteDescription->font();
    bold.setWeight(QFont::Bold);
    siteDescription->setFont(bold);
    siteDescription->setWordWrap(true);
    gridLayout->addWidget(siteDescription, 1, 1, 1, 1);
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridLayout->addItem(verticalSpacer, 4, 0, 1, 1);

    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Matching goes by object name, so this has to follow the setObjectName() calls.
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_ServerAuthenticationDialog::retranslateUi(QDialog *dialog)
{
    dialog->setWindowTitle(ServerAuthenticationDialog::tr("Server Requires Authentication"));
    label->setText(ServerAuthenticationDialog::tr("You need to supply a username and password to access this site."));
    label_2->setText(ServerAuthenticationDialog::tr("Username:"));
    label_3->setText(ServerAuthenticationDialog::tr("Password:"));
    label_4->setText(QString());
    // Placeholder text, which the constructor overwrites with the caller's message. A later call
    // of retranslateUi() would bring it back.
    siteDescription->setText(ServerAuthenticationDialog::tr("%1 at %2"));
}

ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &message, const QUrl &url)
    : QDialog(nullptr)
    , m_ui(std::make_unique<Ui_ServerAuthenticationDialog>())
{
    setModal(true);
    m_ui->setupUi(this);
    // The caller's message names the realm and the server: the server's own
    // words, never markup.
    m_ui->siteDescription->setTextFormat(Qt::PlainText);
    m_ui->siteDescription->setText(message);
    // Changing window flags hides a widget that is already visible, so this is done before exec()
    // shows the dialog.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Credentials tried before are shown again.
    m_ui->userEdit->setText(url.userName(QUrl::FullyDecoded));
    // Decoded, because the fields show what a user would type: p%23q in the URL appears as p#q.
    m_ui->passwordEdit->setText(url.password(QUrl::FullyDecoded));
}

ServerAuthenticationDialog::~ServerAuthenticationDialog() = default;

QString ServerAuthenticationDialog::user() const
{
    return m_ui->userEdit->text();
}

QString ServerAuthenticationDialog::password() const
{
    return m_ui->passwordEdit->text();
}

bool ServerAuthenticationDialog::askCredentials(const QString &message, const QUrl &url,
    QString *user, QString *password)
{
    // A QWidget needs a QApplication; under a plain QCoreApplication the cast gives null and no
    // dialog is built.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    ServerAuthenticationDialog dialog(message, url);
    // exec() blocks in its own event loop. On cancel, *user and *password keep what the caller had
    // in them.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *user = dialog.user();
    *password = dialog.password();
    return true;
}

} // namespace Tessel
