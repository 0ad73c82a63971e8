/*
 * Acts as soon as its page is entered: a needed hard restart accepts the wizard, otherwise the
 * restart signal is emitted from the event loop.
 */
#include "restartpage.h"

#include "packagemanagercore.h"

#include <QtWidgets/QAbstractButton>

namespace Tessel {

RestartPage::RestartPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("RestartPage"));
    setColoredTitle(tr("Finished"));
    setShowOnPageList(false);
}

// Leads back to the introduction instead of a following page.
int RestartPage::nextId() const
{
    return PackageManagerCore::Introduction;
}

void RestartPage::entering()
{
    if (packageManagerCore()->needsHardRestart()) {
        if (QWizard *w = wizard())
            w->accept();
        return;
    }
    // Hidden because the page moves on by itself.
    if (QWizard *w = wizard()) {
        if (QAbstractButton *finish = w->button(QWizard::FinishButton))
            finish->setVisible(false);
    }
    // After the page change has completed.
    QMetaObject::invokeMethod(this, "restart", Qt::QueuedConnection);
}

void RestartPage::leaving()
{
}

} // namespace Tessel
