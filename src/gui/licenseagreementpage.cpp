/*
 * Shows the licences of the components to be installed and keeps Next disabled until the accept
 * box is ticked. On each entry the page gathers the texts through the core, turns them into list
 * items that carry their own text, and selects the first, which fills the browser through the
 * current-item signal. Ticking the box, directly or by a click on the label, makes the wizard ask
 * isComplete again. ClickForwarder is declared with Q_OBJECT in a source file, hence the moc
 * include at the end.
 */
#include "licenseagreementpage.h"

#include "component.h"
#include "packagemanagercore.h"
#include "settings.h"

#include <QtCore/QCollator>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontDatabase>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace Tessel {

// Lets a click on the accept text act on the box beside it.
class LicenseAgreementPage::ClickForwarder : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClickForwarder)

public:
    // The button becomes the parent, so the filter lives as long as the button it points to.
    explicit ClickForwarder(QAbstractButton *button)
        : QObject(button)
        , m_abstractButton(button)
    {}

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // A release of any mouse button counts. click() toggles the box as a real click would, and
        // returning true keeps the release from the label itself.
        if (event->type() == QEvent::MouseButtonRelease) {
            m_abstractButton->click();
            return true;
        }
        return QObject::eventFilter(object, event);
    }

private:
    QAbstractButton *m_abstractButton;
};

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("LicenseAgreementPage"));
    setColoredTitle(tr("License Agreement"));

    m_licenseInfoLabel = new QLabel(this);
    m_licenseInfoLabel->setWordWrap(true);
    m_licenseInfoLabel->setObjectName(QStringLiteral("LicenseInfoLabel"));
    m_licenseInfoLabel->hide();

    m_licenseListWidget = new QListWidget(this);
    m_licenseListWidget->setObjectName(QStringLiteral("LicenseListWidget"));
    m_licenseListWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_licenseListWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_licenseListWidget->hide();
    connect(m_licenseListWidget, &QListWidget::currentItemChanged,
        this, &LicenseAgreementPage::currentItemChanged);

    m_textBrowser = new QTextBrowser(this);
    m_textBrowser->setReadOnly(true);
    // The browser opens no link itself; it only emits anchorClicked, and openLicenseUrl hands the
    // address to the desktop.
    m_textBrowser->setOpenLinks(false);
    m_textBrowser->setOpenExternalLinks(true);
    m_textBrowser->setObjectName(QStringLiteral("LicenseTextBrowser"));
    m_textBrowser->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    connect(m_textBrowser, &QTextBrowser::anchorClicked, this, &LicenseAgreementPage::openLicenseUrl);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(m_licenseListWidget);
    splitter->addWidget(m_textBrowser);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);

    m_acceptCheckBox = new QCheckBox(this);
    m_acceptCheckBox->setShortcut(QKeySequence(tr("Alt+A", "Agree license")));
    m_acceptCheckBox->setObjectName(QStringLiteral("AcceptLicenseCheckBox"));
    // The wizard reads isComplete again on completeChanged; without this Next would not follow the
    // box.
    connect(m_acceptCheckBox, &QCheckBox::toggled, this, &QWizardPage::completeChanged);

    m_acceptLabel = new QLabel(this);
    m_acceptLabel->setWordWrap(true);
    m_acceptLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_acceptLabel->setObjectName(QStringLiteral("AcceptLicenseLabel"));
    m_acceptLabel->installEventFilter(new ClickForwarder(m_acceptCheckBox));

    auto *gridLayout = new QGridLayout;
    gridLayout->setColumnStretch(1, 1);
    gridLayout->addWidget(m_acceptCheckBox, 0, 0);
    gridLayout->addWidget(m_acceptLabel, 0, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_licenseInfoLabel);
    layout->addWidget(splitter);
    layout->addLayout(gridLayout);
    removeLeftMarginBesidePageList(core, layout);
}

void LicenseAgreementPage::entering()
{
    // Clearing the list can report a null current item, which currentItemChanged ignores, so the
    // browser is emptied separately.
    m_licenseListWidget->clear();
    m_textBrowser->setHtml(QString());
    m_licenseListWidget->setVisible(false);

    PackageManagerCore *const core = packageManagerCore();
    const QList<Component *> components = core->orderedComponentsToInstall();
    for (const Component *component : components)
        core->addLicenseItem(component->licenses());

    createLicenseWidgets();

    const int licenseWidgetCount = m_licenseListWidget->count();
    if (licenseWidgetCount > 0) {
        // A single licence hides the list, but its item is still made current, because that signal
        // is what puts the text in the browser.
        m_licenseListWidget->setVisible(licenseWidgetCount > 1);
        m_licenseListWidget->setCurrentItem(m_licenseListWidget->item(0));
    }

    // The items hold their texts by now, so the core's collection can go; the next entry gathers
    // it anew.
    core->clearLicenses();
    updateUi();
}

bool LicenseAgreementPage::isComplete() const
{
    return m_acceptCheckBox->isChecked();
}

// This is what first reveals the label, which the constructor hides.
void LicenseAgreementPage::setInfoText(const QString &text)
{
    m_licenseInfoLabel->setText(text);
    m_licenseInfoLabel->show();
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    if (current)
        m_textBrowser->setText(current->data(Qt::UserRole).toString());
}

// Groups go from the last priority key to the first, compared as strings: with keys "a" and "b",
// the licences under "b" are listed first. Names within a group are sorted without regard to case,
// so "alpha" precedes "Beta", which the map's own key order would reverse.
void LicenseAgreementPage::createLicenseWidgets()
{
    const QHash<QString, QMap<QString, QString>> priorityHash = packageManagerCore()->sortedLicenses();
    QStringList priorities = priorityHash.keys();
    priorities.sort(Qt::CaseSensitive);

    for (auto priority = priorities.crbegin(); priority != priorities.crend(); ++priority) {
        const QMap<QString, QString> licenses = priorityHash.value(*priority);
        QStringList names = licenses.keys();
        names.sort(Qt::CaseInsensitive);
        for (const QString &name : std::as_const(names)) {
            // The constructor adds the item to the list, which then owns it.
            auto *item = new QListWidgetItem(name, m_licenseListWidget);
            item->setData(Qt::UserRole, licenses.value(name));
        }
    }
}

// Relies on the filled list: exactly one item gives the singular wording, and none or several the
// plural.
void LicenseAgreementPage::updateUi()
{
    QString subTitleText;
    QString acceptText;
    if (m_licenseListWidget->count() == 1) {
        subTitleText = tr("Please read the following license agreement. You must accept the terms "
                          "contained in this agreement before continuing with the installation.");
        acceptText = tr("I accept the license.");
    } else {
        subTitleText = tr("Please read the following license agreements. You must accept the terms "
                          "contained in these agreements before continuing with the installation.");
        acceptText = tr("I accept the licenses.");
    }
    m_licenseListWidget->adjustSize();
    setColoredSubTitle(subTitleText);
    m_acceptLabel->setText(acceptText);
}

} // namespace Tessel

#include "licenseagreementpage.moc"
