/*
 * Reports how a run ended and starts the program on request; the buttons it touches belong to the
 * wizard, so entering() and leaving() work as a pair.
 */
#ifndef TESSEL_FINISHEDPAGE_H
#define TESSEL_FINISHEDPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
QT_END_NAMESPACE

namespace Tessel {

class ClickableLabel;

// How the run ended and where the installation is; may start the product.
class FinishedPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FinishedPage)

public:
    explicit FinishedPage(PackageManagerCore *core);

public Q_SLOTS:
    void locationLinkActivated();
    void handleFinishClicked();
    void cleanupChangedConnects();

protected:
    void entering() override;
    void leaving() override;

private:
    QLabel *m_msgLabel = nullptr;
    ClickableLabel *m_locationLabel = nullptr;
    QLabel *m_finishText = nullptr;
    QCheckBox *m_runItCheckBox = nullptr;
    // Not owned by the page: points at the wizard button that closes the run, and is null until
    // entering() has chosen one.
    QAbstractButton *m_commitButton = nullptr;
};

} // namespace Tessel

#endif // TESSEL_FINISHEDPAGE_H
