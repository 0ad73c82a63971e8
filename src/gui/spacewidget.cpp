/*
 * Shows the disk space a run needs or frees beside the space left on the target's volume, with
 * optional warning labels after them. Two signals of the core drive it: a new install directory
 * refreshes the available figure, and a new space status refreshes the required figure and picks
 * the warning. After a figure's text is set, and on each resize, arrangeFigures() decides between
 * one row and a stack.
 */
#include "spacewidget.h"

#include "horizontalruler.h"
#include "labelwithpixmap.h"
#include "sysinfo.h"
#include "utils.h"
#include "wrappinglabel.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QVBoxLayout>

namespace Tessel {

namespace {

// Both limits just fill in message texts below; which message applies comes in as the status from
// the core.
constexpr qint64 ExecutableLimit = 4294967295LL; // 2^32 - 1
// The product is 53687091200, too large for a 32-bit int, so the LL suffix makes the
// multiplication 64 bits wide.
constexpr qint64 RecommendedLimit = 50LL * 1024 * 1024 * 1024;

// A function and not a constant, so that tr() runs at each call with the translation installed by
// then.
QString notEnoughSpaceText()
{
    return SpaceWidget::tr("There is not enough disk space for the installation");
}

} // namespace

SpaceWidget::SpaceWidget(PackageManagerCore *core, bool warningsEnabled, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
    , m_warningsEnabled(warningsEnabled)
{
    setObjectName(QStringLiteral("SpaceItem"));

    auto *vertical = new QVBoxLayout(this);
    auto *horizontal = new QHBoxLayout;
    vertical->setContentsMargins(0, 0, 0, 0);
    horizontal->setContentsMargins(0, 0, 0, 0);
    vertical->addWidget(new HorizontalRuler(this));
    vertical->addLayout(horizontal);

    // In a column too narrow for the line the figures stand one above the other,
    // and wrap only where even one of them does not fit.
    m_figures = horizontal;
    m_spaceRequiredLabel = new WrappingLabel(this);
    m_spaceAvailableLabel = new WrappingLabel(this);
    m_separator = new QLabel(QStringLiteral("|"), this);
    horizontal->addWidget(m_spaceRequiredLabel);
    horizontal->addWidget(m_separator);
    horizontal->addWidget(m_spaceAvailableLabel);

    if (m_warningsEnabled) {
        // The text is a placeholder: availableSpaceChanged() sets the real one before it shows
        // either label.
        m_warningLabel = new LabelWithPixmap(notEnoughSpaceText(),
            QStringLiteral(":/Notification-Type.png"), this);
        horizontal->addWidget(m_warningLabel);
        m_warningLabel->hide();
        m_warningLabel->setObjectName(QStringLiteral("SpaceWarning"));

        m_recommendationLabel = new LabelWithPixmap(notEnoughSpaceText(),
            QStringLiteral(":/warning.png"), this);
        horizontal->addWidget(m_recommendationLabel);
        m_recommendationLabel->hide();
        m_recommendationLabel->setObjectName(QStringLiteral("SpaceRecommendation"));
    }
    horizontal->addStretch();

    // Fills the available figure at once, since the signal connected below reports later changes
    // only. It relies on the labels and m_figures set above. The required figure stays empty until
    // updateSpaceRequiredText() first runs.
    installDirectoryChanged(m_core->value(QStringLiteral("TargetDir")));

    connect(m_core, &PackageManagerCore::installDirectoryChanged,
        this, &SpaceWidget::installDirectoryChanged);
    connect(m_core, &PackageManagerCore::availableSpaceChanged,
        this, &SpaceWidget::availableSpaceChanged);
}

void SpaceWidget::installDirectoryChanged(const QString &newDirectory)
{
    if (!m_spaceAvailableLabel)
        return;
    // Without a target, or on a volume the system does not list, there is no
    // figure to show; a zero would read as a full disk.
    const LumoUpdater::VolumeInfo volume = newDirectory.isEmpty()
        ? LumoUpdater::VolumeInfo() : LumoUpdater::VolumeInfo::fromPath(newDirectory);
    if (volume.mountPath().isEmpty()) {
        m_spaceAvailableLabel->clear();
        return;
    }
    m_spaceAvailableLabel->setText(tr("Space available: %1")
        .arg(humanReadableSize(qint64(volume.availableSize()))));
    arrangeFigures();
}

void SpaceWidget::updateSpaceRequiredText()
{
    if (!m_spaceRequiredLabel)
        return;
    // A negative requirement means the run frees space: -4096 picks the "freed" text, while 0
    // still counts as required.
    const qint64 required = m_core->requiredDiskSpace();
    m_spaceRequiredLabel->setText(required < 0
        ? tr("Space freed: %1").arg(humanReadableSize(required))
        : tr("Space required: %1").arg(humanReadableSize(required)));
    arrangeFigures();
}

void SpaceWidget::availableSpaceChanged(PackageManagerCore::SpaceInfo spaceStatus)
{
    // Comes before the check for warnings, so that a widget built without them still follows the
    // status.
    updateSpaceRequiredText();
    if (!m_warningsEnabled || !m_warningLabel || !m_recommendationLabel)
        return;

    // With both labels hidden first, at most one shows afterwards, and a status without its own
    // case leaves none.
    m_warningLabel->hide();
    m_recommendationLabel->hide();
    switch (spaceStatus) {
    case PackageManagerCore::SpaceInsufficient:
        // Set each time, because the same label also carries the text about the executable limit.
        m_warningLabel->setWarningText(notEnoughSpaceText());
        m_warningLabel->show();
        break;
    case PackageManagerCore::SpaceAboveRecommendation:
        m_recommendationLabel->setWarningText(
            tr("Space required on your hard drive is more than %1")
                .arg(humanReadableSize(RecommendedLimit)));
        m_recommendationLabel->show();
        break;
    case PackageManagerCore::SpaceExceedsExecutableLimit:
        m_warningLabel->setWarningText(
            tr("Space exceeds the supported executable size %1 in Windows")
                .arg(humanReadableSize(ExecutableLimit)));
        m_warningLabel->show();
        break;
    default:
        break;
    }
    arrangeFigures();
}

void SpaceWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeFigures();
}

// Compares the width the figures need side by side with the width at hand. With hints of 150 and
// 140, a separator of 4 and a spacing of 6, two figures need 150 + 140 + 4 + 2 * 6 = 306, so a
// width of 305 stacks them and 306 keeps the row.
void SpaceWidget::arrangeFigures()
{
    if (!m_figures)
        return;
    int needed = 0;
    int shown = 0;
    const QList<QWidget *> figures { m_spaceRequiredLabel, m_spaceAvailableLabel, m_warningLabel,
        m_recommendationLabel };
    for (QWidget *figure : figures) {
        // isHidden() asks about the label itself, whereas isVisible() would also be false while a
        // parent is hidden. The warning labels are null when warnings are off.
        if (figure && !figure->isHidden()) {
            needed += figure->sizeHint().width();
            ++shown;
        }
    }
    // The separator counts even while the stack hides it, so the threshold is the same in both
    // directions.
    if (shown > 1)
        needed += m_separator->sizeHint().width() + shown * m_figures->spacing();
    const bool stacked = width() < needed;
    // Resizes come often, so the layout is touched only when the arrangement flips.
    if (stacked == m_stacked)
        return;
    m_stacked = stacked;
    m_separator->setVisible(!stacked);
    m_figures->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

// A QWidget subclass shows a style sheet's background and border only if it draws PE_Widget
// itself.
void SpaceWidget::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace Tessel
