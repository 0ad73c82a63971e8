#ifndef TESSEL_PACKAGEMANAGERPAGE_H
#define TESSEL_PACKAGEMANAGERPAGE_H

#include <QtCore/QMultiMap>
#include <QtGui/QPixmap>
#include <QtWidgets/QWizardPage>

class QLayout;

namespace Tessel {

class Component;
class PackageManagerCore;
class PackageManagerGui;

// What every page of the installer and maintenance wizards shares.
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PackageManagerPage)

public:
    explicit PackageManagerPage(PackageManagerCore *core);

    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    virtual QString productName() const;
    virtual QPixmap wizardPixmap(const QString &pixmapType) const;
    virtual bool isInterruptible() const { return false; }
    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset);
    virtual QWidget *findWidget(const QString &objectName) const;

    PackageManagerCore *packageManagerCore() const { return m_core; }

    void setColoredTitle(const QString &title);
    void setColoredSubTitle(const QString &subTitle);

    void setPageListTitle(const QString &title);
    QString pageListTitle() const;

    void setShowOnPageList(bool show);
    bool showOnPageList() const;

    void setWantsSettingsButton(bool wants);
    bool wantsSettingsButton() const;

    void setComplete(bool complete);
    void setValidatePageComponent(Tessel::Component *component);

    void removeCustomWidget(const QWidget *widget);
    // Laid out by the wizard in ascending position, the latest among equal
    // positions first.
    QMultiMap<int, QWidget *> m_customWidgets;

Q_SIGNALS:
    void entered();
    void left();
    void showOnPageListChanged();

protected:
    // The wizard calls these around a page change.
    virtual void entering() {}
    virtual void leaving() {}

private:
    friend class PackageManagerGui;

    QString coloredText(const QString &text) const;

    bool m_complete = true;
    QString m_titleColor;
    QString m_pageListTitle;
    bool m_showOnPageList = true;
    bool m_wantsSettingsButton = false;
    PackageManagerCore *m_core;
    Component *m_validatePageComponent = nullptr;
};

// The page list stands left of the pages: a page's own layout then starts without
// a left margin.
void removeLeftMarginBesidePageList(const PackageManagerCore *core, QLayout *layout);

} // namespace Tessel

#endif // TESSEL_PACKAGEMANAGERPAGE_H
