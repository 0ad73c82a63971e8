#ifndef TESSEL_TABCONTROLLER_H
#define TESSEL_TABCONTROLLER_H

#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace Tessel {

class IntroductionPage;
class PackageManagerCore;
class PackageManagerGui;
class Settings;

// Owns the wizard window of a graphical run: loads the control script once,
// shows the window, opens the Settings and About dialogs, clears the cache
// and starts the wizard again after a restart or changed settings.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    ~TabController() override;

    void setManager(PackageManagerCore *core);
    void setControlScript(const QString &path);
    // Takes ownership of the window.
    void setGui(PackageManagerGui *gui);

public Q_SLOTS:
    int init();

private Q_SLOTS:
    void restartWizard();
    void onSettingsButtonClicked();
    void onAboutApplicationClicked();
    void onClearCacheClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(const Tessel::Settings &settings);

private:
    // Empties the introduction page's texts; null when there is none.
    IntroductionPage *clearIntroductionPage() const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Tessel

#endif // TESSEL_TABCONTROLLER_H
