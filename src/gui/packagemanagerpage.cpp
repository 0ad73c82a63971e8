/*
 * Shared behaviour of the wizard pages: title colour, pixmaps, completeness, page order and
 * widgets added from outside. The constructor reads the settings through the core and sets the
 * pixmaps; later the wizard asks isComplete, validatePage and nextId, which answer from what the
 * setters stored. setComplete and setShowOnPageList also emit a signal, so that the window can
 * follow the change.
 */
#include "packagemanagerpage.h"

#include "component.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "settings.h"
#include "utils.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>

namespace Tessel {

// The core must be valid here, since its settings are read at once. The watermark and the page
// list both take the left side of the wizard, so the watermark is set only when there is no page
// list.
PackageManagerPage::PackageManagerPage(PackageManagerCore *core)
    : QWizardPage(nullptr)
    , m_core(core)
{
    const Settings &settings = m_core->settings();
    if (!settings.titleColor().isEmpty())
        m_titleColor = settings.titleColor();

    // Still the base's wizardPixmap here, also for derived pages.
    if (!settings.wizardShowPageList())
        setPixmap(QWizard::WatermarkPixmap, wizardPixmap(QStringLiteral("Watermark")));
    setPixmap(QWizard::BannerPixmap, wizardPixmap(QStringLiteral("Banner")));
    setPixmap(QWizard::LogoPixmap, wizardPixmap(QStringLiteral("Logo")));

    // The cast gives null when the core has no such window as its gui object. The page then works
    // without telling a page list about changes.
    if (auto *gui = qobject_cast<PackageManagerGui *>(m_core->guiObject())) {
        connect(this, &PackageManagerPage::showOnPageListChanged,
            gui, &PackageManagerGui::updatePageListWidget);
    }
}

QString PackageManagerPage::productName() const
{
    return m_core->value(QStringLiteral("ProductName"));
}

// Looks up the image path under the key pixmapType and loads it. A missing or unreadable image
// yields a null pixmap.
QPixmap PackageManagerPage::wizardPixmap(const QString &pixmapType) const
{
    QString path = m_core->value(pixmapType);
    replaceHighDpiImage(path);
    QPixmap pixmap(path);
    // Only a banner is scaled, keeping its proportions: 1000x100 with a default width of 500
    // becomes 500x50. Without that setting the page's current width counts.
    if (pixmapType == QLatin1String("Banner") && !pixmap.isNull()) {
        const Settings &settings = m_core->settings();
        const int width = settings.containsValue(QStringLiteral("WizardDefaultWidth"))
            ? settings.wizardDefaultWidth() : this->width();
        pixmap = pixmap.scaledToWidth(width, Qt::SmoothTransformation);
    }
    return pixmap;
}

QString PackageManagerPage::coloredText(const QString &text) const
{
    // One substitution pass: a "%1" inside the text stays as it is.
    return QString::fromLatin1("<font color=\"%1\">%2</font>").arg(m_titleColor, text);
}

void PackageManagerPage::setColoredTitle(const QString &title)
{
    setTitle(coloredText(title));
}

void PackageManagerPage::setColoredSubTitle(const QString &subTitle)
{
    setSubTitle(coloredText(subTitle));
}

void PackageManagerPage::setPageListTitle(const QString &title)
{
    m_pageListTitle = title;
}

QString PackageManagerPage::pageListTitle() const
{
    return m_pageListTitle;
}

void PackageManagerPage::setShowOnPageList(bool show)
{
    // The signal makes the window update its page list, so setting the same value again stays
    // silent.
    if (m_showOnPageList == show)
        return;
    m_showOnPageList = show;
    emit showOnPageListChanged();
}

bool PackageManagerPage::showOnPageList() const
{
    return m_showOnPageList;
}

void PackageManagerPage::setWantsSettingsButton(bool wants)
{
    m_wantsSettingsButton = wants;
}

bool PackageManagerPage::wantsSettingsButton() const
{
    return m_wantsSettingsButton;
}

bool PackageManagerPage::isComplete() const
{
    return m_complete;
}

void PackageManagerPage::setComplete(bool complete)
{
    // Store first: QWizard asks isComplete() again on completeChanged and must find the new value.
    // A page outside a wizard has no Next button to focus.
    m_complete = complete;
    if (QWizard *const w = wizard()) {
        if (QAbstractButton *const next = w->button(QWizard::NextButton))
            next->setFocus(Qt::OtherFocusReason);
    }
    emit completeChanged();
}

// A component set here decides alone whether the page may be left. The page does not own it, and
// passing null to setValidatePageComponent restores the default.
bool PackageManagerPage::validatePage()
{
    if (m_validatePageComponent)
        return m_validatePageComponent->validatePage();
    return true;
}

void PackageManagerPage::setValidatePageComponent(Component *component)
{
    m_validatePageComponent = component;
}

// The offset counts from the sibling's index: with the sibling at 2, offset 0 inserts before it
// and 1 right after it. Without a sibling directly in a box layout nothing is inserted.
void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    QWidget *const sibling = findWidget(siblingName);
    QWidget *const parent = sibling ? sibling->parentWidget() : nullptr;
    auto *const layout = parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
    // A sibling inside a nested layout has no index in its parent's layout.
    const int index = layout ? layout->indexOf(sibling) : -1;
    if (index >= 0)
        layout->insertWidget(index + offset, widget);
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    return findChild<QWidget *>(objectName);
}

// Drops each entry of the widget, whatever its position, and does not delete the widget. erase()
// returns the following entry, so the loop advances by itself only when it keeps one.
void PackageManagerPage::removeCustomWidget(const QWidget *widget)
{
    for (auto it = m_customWidgets.begin(); it != m_customWidgets.end();) {
        if (it.value() == widget)
            it = m_customWidgets.erase(it);
        else
            ++it;
    }
}

// Steps over the license page when there is nothing to accept. Any other successor from
// QWizardPage passes through unchanged.
int PackageManagerPage::nextId() const
{
    const int next = QWizardPage::nextId();
    if (next != PackageManagerCore::LicenseCheck)
        return next;

    // -1 tells QWizard that no page follows. It stays when the license page is the last id or the
    // page has no wizard.
    int afterLicense = -1;
    if (const QWizard *const w = wizard()) {
        const QList<int> ids = w->pageIds();
        const int at = ids.indexOf(PackageManagerCore::LicenseCheck);
        if (at >= 0 && at + 1 < ids.size())
            afterLicense = ids.at(at + 1);
    }
    if (m_core->isUninstaller())
        return afterLicense;

    // The licenses depend on which components will be installed, so recalculate before asking for
    // them.
    m_core->recalculateAllComponents();
    return m_core->hasLicenses() ? int(PackageManagerCore::LicenseCheck) : afterLicense;
}

void removeLeftMarginBesidePageList(const PackageManagerCore *core, QLayout *layout)
{
    if (!core->settings().wizardShowPageList())
        return;
    QMargins margins = layout->contentsMargins();
    margins.setLeft(0);
    layout->setContentsMargins(margins);
}

} // namespace Tessel
