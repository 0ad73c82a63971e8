/*
 * Declares the wizard page that decides, through the validation and next-page hooks of
 * QWizardPage, whether the wizard may move on and where it goes. Messages, progress and errors
 * come in through public slots, and a signal tells listeners that the core's type has changed. The
 * flags and child widgets are private state shared by the methods.
 */
#ifndef TESSEL_INTRODUCTIONPAGE_H
#define TESSEL_INTRODUCTIONPAGE_H

#include "packagemanagerpage.h"

// Forward declarations are enough here, as the class holds these widgets by pointer only.
QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QRadioButton;
QT_END_NAMESPACE

namespace Tessel {

// The first page: the installer's greeting or the maintenance tool's three
// actions; Next fetches the metadata the chosen mode needs.
class IntroductionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IntroductionPage)

public:
    explicit IntroductionPage(PackageManagerCore *core);

    void setText(const QString &text);

    void initializePage() override;
    // QWizard calls this on Next and stays on the page when it returns false.
    bool validatePage() override;
    int nextId() const override;

    void showAll();
    void hideAll();
    void showMetaInfoUpdate();
    void showMaintenanceTools();
    void setMaintenanceToolsEnabled(bool enable);
    void setMaintainerToolsEnabled(bool enable);
    void resetFetchedState();

Q_SIGNALS:
    void packageManagerCoreTypeChanged();

public Q_SLOTS:
    void onCoreNetworkSettingsChanged();
    void setMessage(const QString &msg);
    void onProgressChanged(int progress);
    void setTotalProgress(int totalProgress);
    void setErrorMessage(const QString &error);

private Q_SLOTS:
    void setUpdater(bool value);
    void setUninstaller(bool value);
    void setPackageManager(bool value);

protected:
    void entering() override;
    void leaving() override;

private:
    void showWidgets(bool show);
    void afterModeSwitch();
    void setButtonsByRepositories();

    // A new page starts with these flags false, so nothing counts as fetched or pending until a
    // method sets them.
    bool m_updatesFetched = false;
    bool m_allPackagesFetched = false;
    bool m_importantUpdatePending = false;
    bool m_repositoriesUnavailable = false;

    QLabel *m_msgLabel = nullptr;
    QLabel *m_label = nullptr;
    QLabel *m_errorLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QRadioButton *m_packageManager = nullptr;
    QRadioButton *m_updateComponents = nullptr;
    QRadioButton *m_removeAllComponents = nullptr;
};

} // namespace Tessel

#endif // TESSEL_INTRODUCTIONPAGE_H
