/*
 * Builds the whole dialog in the constructor: title, icon, text and close button are created once
 * from the core's values and BuildInfo and are not refreshed later. The widgets are children of
 * the dialog and go with it.
 */
#include "aboutapplicationdialog.h"

#include "buildinfo.h"
#include "packagemanagercore.h"
#include "settings.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>

namespace Tessel {

AboutApplicationDialog::AboutApplicationDialog(PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutApplicationDialog"));
    const QString productName = core->value(QStringLiteral("ProductName"));
    setWindowTitle(core->isInstaller() ? tr("About %1 installer").arg(productName)
                                       : tr("About %1 Maintenance Tool").arg(productName));

    auto *const layout = new QGridLayout(this);
    // The dialog keeps the size its layout asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto *const iconLabel = new QLabel(this);
    QPixmap icon;
    // When the icon cannot be loaded the label stays empty but keeps its place in the grid.
    if (icon.load(core->settings().installerApplicationIcon()))
        iconLabel->setPixmap(icon);

    const QString buildDate = BuildInfo::buildDate();
    auto *const textLabel = new QLabel(this);
    textLabel->setWordWrap(true);
    textLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    textLabel->setText(QStringLiteral("<h3>%1</h3><br/>%2<br/><br/>%3<br/><br/>%4<br/><br/>"
        "Copyright (C) %5 The Orvo Project. All rights reserved.<br/><br/>"
        "The program is provided AS IS with NO WARRANTY OF ANY KIND, INCLUDING THE WARRANTY OF "
        "DESIGN, MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE.<br/>")
        .arg(QStringLiteral("Built with Orvokit %1").arg(QLatin1String(ORVO_VERSION_STR)),
             QStringLiteral("Based on Qt %1").arg(QLatin1String(QT_VERSION_STR)),
             QStringLiteral("Built on %1").arg(buildDate),
             QStringLiteral("From revision %1").arg(BuildInfo::sourceRevision()),
             buildDate.right(4)));

    auto *const buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the box reports it through rejected.
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    layout->addWidget(iconLabel, 0, 0, 1, 1);
    layout->addWidget(textLabel, 0, 1, 4, 4);
    // Row 4 lies below the text's four rows, and the five columns are the icon's one plus the
    // text's four.
    layout->addWidget(buttonBox, 4, 0, 1, 5);
}

AboutApplicationDialog::~AboutApplicationDialog() = default;

} // namespace Tessel
