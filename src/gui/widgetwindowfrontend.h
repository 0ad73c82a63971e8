/*
 * Declares the widget implementation of the window frontend, through which code outside the window
 * module opens dialogs and gets fonts, icons and colors. Constructing an object installs it as the
 * frontend, so a second one would replace the first. Its only own state is a font guarded by a
 * mutex.
 */
#ifndef TESSEL_WIDGETWINDOWFRONTEND_H
#define TESSEL_WIDGETWINDOWFRONTEND_H

#include "windowfrontend.h"

#include <QtCore/QMutex>
#include <QtGui/QFont>

namespace Tessel {

// The window frontend on the toolkit's widgets. Its one instance registers itself
// when the window module is loaded (or linked, as the tests link it).
class WidgetWindowFrontend : public WindowFrontend
{
public:
    WidgetWindowFrontend();
    ~WidgetWindowFrontend() override;

    QWidget *currentBestSuitParent() const override;
    // Icon, buttons and default button are QMessageBox enum values passed as int; the result is
    // the chosen standard button.
    int showMessageBox(int icon, QWidget *parent, const QString &title, const QString &text,
        int buttons, int defaultButton) override;
    QString existingDirectory(const QString &caption, const QString &directory) override;
    QString openFileName(const QString &caption, const QString &directory,
        const QString &filter) override;
    QWidget *loadForm(QIODevice *device, QString *error) override;
    bool openUrl(const QUrl &url) override;
    bool askServerCredentials(const QString &message, const QUrl &url, QString *user,
        QString *password) override;
    bool askProxyCredentials(const QNetworkProxy &proxy, QString *user,
        QString *password) override;

    QVariant icon(const QString &fileName) const override;
    QVariant color(int globalColor) const override;
    QVariant componentFont(bool isVirtual) const override;
    void resetVirtualComponentsFont() override;

    // This getter and its setter are no overrides, so they need the concrete type.
    QFont virtualComponentsFont() const;
    void setVirtualComponentsFont(const QFont &font);
    int fontLength(bool em) const override;

private:
    // Mutable, so that the const getter can lock it too.
    mutable QMutex m_fontMutex;
    QFont m_virtualComponentsFont;
};

} // namespace Tessel

#endif // TESSEL_WIDGETWINDOWFRONTEND_H
