#ifndef TESSEL_PERFORMINSTALLATIONPAGE_H
#define TESSEL_PERFORMINSTALLATIONPAGE_H

#include "packagemanagerpage.h"

#include <QtCore/QTimer>

namespace Tessel {

class PerformInstallationForm;

// Starts the prepared run and shows its progress.
class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PerformInstallationPage)

public:
    explicit PerformInstallationPage(PackageManagerCore *core);
    ~PerformInstallationPage() override;

    // Until the run has ended; its details may keep the page up after that.
    bool isInterruptible() const override { return !m_runEnded; }

Q_SIGNALS:
    void setAutomatedPageSwitchEnabled(bool request);

public Q_SLOTS:
    void setTitleMessage(const QString &title);
    void changeCurrentImage();

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();
    void updatePageListTitle();

private:
    PerformInstallationForm *m_performInstallationForm;
    QTimer m_imageChangeTimer;
    QString m_currentImage;
    bool m_runEnded = false;
};

} // namespace Tessel

#endif // TESSEL_PERFORMINSTALLATIONPAGE_H
