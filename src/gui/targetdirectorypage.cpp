/*
 * Asks for the installation directory and lets the wizard go on only with an acceptable one. Text
 * changes start a short timer whose timeout makes the wizard call isComplete(), which shows the
 * core's warning or announces the path. Next leads to validatePage(), which repeats that check and
 * adds those on existing content, and leaving() finally stores the path in "TargetDir".
 */
#include "targetdirectorypage.h"

#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"

#include <QtCore/QDir>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("TargetDirectoryPage"));
    setColoredTitle(tr("Installation Folder"));

    auto *layout = new QVBoxLayout(this);
    if (core->settings().wizardShowPageList()) {
        const QMargins margins = layout->contentsMargins();
        layout->setContentsMargins(0, margins.top(), margins.right(), 0);
    }

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_msgLabel->setText(tr("Please specify the directory where %1 will be installed.").arg(productName()));
    layout->addWidget(m_msgLabel);

    auto *hlayout = new QHBoxLayout;

    // Each change restarts the 200 ms, so a path typed with 50 ms between keys is checked once,
    // 200 ms after the last key, and not at every letter.
    m_textChangeTimer.setSingleShot(true);
    m_textChangeTimer.setInterval(200);
    connect(&m_textChangeTimer, &QTimer::timeout, this, &QWizardPage::completeChanged);

    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    // qOverload<>() picks the start() without arguments, which keeps the interval set above.
    connect(m_lineEdit, &QLineEdit::textChanged, &m_textChangeTimer, qOverload<>(&QTimer::start));
    hlayout->addWidget(m_lineEdit);

    auto *browseButton = new QPushButton(this);
    browseButton->setObjectName(QStringLiteral("BrowseDirectoryButton"));
    connect(browseButton, &QAbstractButton::clicked, this, &TargetDirectoryPage::dirRequested);
    browseButton->setShortcut(QKeySequence(tr("Alt+R", "Browse file system to choose a file")));
    browseButton->setText(tr("B&rowse..."));
    browseButton->setToolTip(tr("Browse file system to choose the installation directory."));
    hlayout->addWidget(browseButton);

    layout->addLayout(hlayout);

    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::red);

    m_warningLabel = new QLabel(this);
    m_warningLabel->setPalette(palette);
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setObjectName(QStringLiteral("WarningLabel"));
    layout->addWidget(m_warningLabel);

    setLayout(layout);
}

QString TargetDirectoryPage::targetDir() const
{
    return m_lineEdit->text().trimmed();
}

void TargetDirectoryPage::setTargetDir(const QString &dirName)
{
    m_lineEdit->setText(dirName);
}

// Proposes a directory when "TargetDir" is empty. For a product "My App" and no spaces allowed,
// the home path "/home/user" gives "/home/user/MyApp", while "/home/some user" gives "/MyApp". A
// value already set is taken with its spaces, so the user's earlier choice comes back on a return
// to this page.
void TargetDirectoryPage::initializePage()
{
    PackageManagerCore *core = packageManagerCore();
    QString targetDir = core->value(QStringLiteral("TargetDir"));
    if (targetDir.isEmpty()) {
        targetDir = QDir::homePath() + QLatin1Char('/');
        if (!core->settings().allowSpaceInPath()) {
            // A home path with a space cannot hold the product; start at the root.
            if (targetDir.contains(QLatin1Char(' ')))
                targetDir = QDir::rootPath();
            targetDir += productName().remove(QLatin1Char(' '));
        } else {
            targetDir += productName();
        }
    }
    m_lineEdit->setText(QDir::toNativeSeparators(QDir(targetDir).absolutePath()));
    PackageManagerPage::initializePage();
}

// More than a query despite being const: it updates the warning label and, for an acceptable path,
// emits installDirectoryChanged, which SpaceWidget uses to refresh its figure. It emits on every
// successful call, even if the path is the same.
bool TargetDirectoryPage::isComplete() const
{
    const QString warning = packageManagerCore()->targetDirWarning(targetDir());
    if (warning.isEmpty())
        emit packageManagerCore()->installDirectoryChanged(targetDir());
    m_warningLabel->setText(warning);
    return warning.isEmpty();
}

bool TargetDirectoryPage::validatePage()
{
    // Next may be pressed before the 200 ms are over. The text is checked right here instead, so
    // the pending check is dropped.
    m_textChangeTimer.stop();
    if (!isComplete())
        return false;
    PackageManagerCore *core = packageManagerCore();
    const QString path = targetDir();
    // The value is a string: QVariant reads an empty one, "0" and "false" as false and other text
    // as true.
    if (isVisible() && QVariant(core->value(QStringLiteral("RemoveTargetDir"))).toBool())
        return core->installationAllowedToDirectory(path);

    // Neither a hidden wizard nor one that keeps the directory on removal may
    // install over a file or into another installation; only the question
    // about a non-empty directory is left out.
    QString identifier;
    const QString refusal = PackageManagerCorePrivate::get(core)->targetDirectoryRefusal(path,
        &identifier);
    // An empty refusal means that nothing stands against the directory.
    if (refusal.isEmpty())
        return true;
    // A hidden wizard has no window for a message box to belong to, so the reason goes to the log.
    // The page is refused either way.
    if (isVisible()) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), identifier,
            tr("Error"), refusal, QMessageBox::Ok, QMessageBox::NoButton);
    } else {
        qCWarning(lcInstallerInstallLog).noquote() << refusal;
    }
    return false;
}

void TargetDirectoryPage::entering()
{
    if (QAbstractButton *next = wizard()->button(QWizard::NextButton)) {
        // button() returns a QAbstractButton, which has no setDefault(), hence the cast. As the
        // default button, Next reacts to Enter.
        if (auto *push = qobject_cast<QPushButton *>(next))
            push->setDefault(true);
    }
}

// Until this point the edited path is known outside the page just through the signal from
// isComplete().
void TargetDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("TargetDir"), targetDir());
}

void TargetDirectoryPage::dirRequested()
{
    const QString newDirName = QFileDialog::getExistingDirectory(this,
        tr("Select Installation Folder"), targetDir());
    // The file dialog returns an empty string when cancelled, which must not wipe the current
    // path.
    if (newDirName.isEmpty() || newDirName == targetDir())
        return;
    // Native separators keep the text in the form that initializePage() gives it.
    m_lineEdit->setText(QDir::toNativeSeparators(newDirName));
}

} // namespace Tessel
