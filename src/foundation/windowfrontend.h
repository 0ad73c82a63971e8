#ifndef TESSEL_WINDOWFRONTEND_H
#define TESSEL_WINDOWFRONTEND_H

#include <QtCore/QString>
#include <QtCore/QVariant>

QT_BEGIN_NAMESPACE
class QIODevice;
class QNetworkProxy;
class QUrl;
class QWidget;
QT_END_NAMESPACE

namespace Tessel {

// What the layers below the windows need of them: boxes, dialogs, forms and
// the looks of the component tree. The window module fills it in when it is
// loaded; a console run has none and never maps a window library.
class WindowFrontend
{
    Q_DISABLE_COPY_MOVE(WindowFrontend)

public:
    virtual ~WindowFrontend();

    // Null while the window module is not loaded.
    static WindowFrontend *instance();
    static void setInstance(WindowFrontend *frontend);
    // True when windows can be shown: the module is loaded and the application
    // object is a widget application.
    static bool widgetsAvailable();

    virtual QWidget *currentBestSuitParent() const = 0;
    // Icon, buttons and answer are the values of the toolkit's message box.
    virtual int showMessageBox(int icon, QWidget *parent, const QString &title,
        const QString &text, int buttons, int defaultButton) = 0;
    virtual QString existingDirectory(const QString &caption, const QString &directory) = 0;
    virtual QString openFileName(const QString &caption, const QString &directory,
        const QString &filter) = 0;
    // A form from a Designer file, without a parent; null and error filled in on failure.
    virtual QWidget *loadForm(QIODevice *device, QString *error) = 0;
    virtual bool openUrl(const QUrl &url) = 0;
    // True with both fields when the user gave them.
    virtual bool askServerCredentials(const QString &message, const QUrl &url, QString *user,
        QString *password) = 0;
    virtual bool askProxyCredentials(const QNetworkProxy &proxy, QString *user,
        QString *password) = 0;

    // Data of the component tree's roles.
    virtual QVariant icon(const QString &fileName) const = 0;
    virtual QVariant color(int globalColor) const = 0;
    virtual QVariant componentFont(bool isVirtual) const = 0;
    // Back to the default font for virtual components, as each engine leaves it.
    virtual void resetVirtualComponentsFont() = 0;
    // The application font's height (em) or x-height (ex) in pixels.
    virtual int fontLength(bool em) const = 0;

protected:
    WindowFrontend() = default;
};

} // namespace Tessel

#endif // TESSEL_WINDOWFRONTEND_H
