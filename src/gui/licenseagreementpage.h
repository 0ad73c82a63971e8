/*
 * Declares the page that shows licence texts and holds the wizard until they are accepted;
 * entering() rebuilds its content, while the child widgets last for the page's lifetime.
 */
#ifndef TESSEL_LICENSEAGREEMENTPAGE_H
#define TESSEL_LICENSEAGREEMENTPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;
QT_END_NAMESPACE

namespace Tessel {

// The licences of the components about to be installed; Next waits for the
// accept box.
class LicenseAgreementPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LicenseAgreementPage)

    class ClickForwarder;

public:
    explicit LicenseAgreementPage(PackageManagerCore *core);

    bool isComplete() const override;

    // Q_INVOKABLE lets callers reach this by name through the meta-object system.
    Q_INVOKABLE void setInfoText(const QString &text);

protected:
    void entering() override;

private Q_SLOTS:
    void openLicenseUrl(const QUrl &url);
    // current is null when the list has no current item, as after clearing.
    void currentItemChanged(QListWidgetItem *current);

private:
    void createLicenseWidgets();
    void updateUi();

    QLabel *m_licenseInfoLabel = nullptr;
    QListWidget *m_licenseListWidget = nullptr;
    QTextBrowser *m_textBrowser = nullptr;
    QCheckBox *m_acceptCheckBox = nullptr;
    QLabel *m_acceptLabel = nullptr;
};

} // namespace Tessel

#endif // TESSEL_LICENSEAGREEMENTPAGE_H
