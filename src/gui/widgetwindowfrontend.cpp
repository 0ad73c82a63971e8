/*
 * Puts the installer's questions to the user with Qt widgets and supplies the icons, colors, fonts
 * and forms its windows need. The static instance registers itself on construction, and calls then
 * arrive through the base interface. File choosers and credential questions first pass
 * nobodyToAsk(), which turns them into a cancel when the window is unattended. The font for
 * virtual components is shared state behind a mutex, and the PackageManagerCore functions defined
 * here read and write that same copy.
 */
#include "widgetwindowfrontend.h"

#include "globals.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtGui/QColor>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontMetrics>
#include <QtGui/QIcon>
#include <QtNetwork/QNetworkProxy>
#include <QtUiTools/QUiLoader>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace Tessel {

namespace {

// Registered at load: the module's users find it before they show anything.
WidgetWindowFrontend sFrontend;

// The one form loader of the process, alive as long as the application object.
QUiLoader *formLoader()
{
    // The guarded pointer turns null when the application object deletes its child, so a later
    // call makes a new loader instead of using a dangling one.
    static QPointer<QUiLoader> loader;
    if (!loader)
        loader = new QUiLoader(QCoreApplication::instance());
    return loader;
}

// Where nobody sees the window a dialog would wait for ever: it counts as
// canceled, and the log says what it asked.
bool nobodyToAsk(const QString &question)
{
    if (!MessageBoxHandler::instance()->unattendedWindow())
        return false;
    qCWarning(lcInstallerInstallLog).noquote() << "Nobody can answer the window here, so it is "
        "canceled:" << question;
    return true;
}

} // namespace

// Runs while the statics of the module are initialized, when there may be no application object
// yet, so no widget may be created here.
WidgetWindowFrontend::WidgetWindowFrontend()
{
    // Scripts receive the forms of their components as widgets.
    qRegisterMetaType<QWidget *>("QWidget*");
    setInstance(this);
}

WidgetWindowFrontend::~WidgetWindowFrontend() = default;

QWidget *WidgetWindowFrontend::currentBestSuitParent() const
{
    // An active modal dialog goes first because it blocks the windows behind it; the result is
    // null when the application has no active window either.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

int WidgetWindowFrontend::showMessageBox(int icon, QWidget *parent, const QString &title,
    const QString &text, int buttons, int defaultButton)
{
    const QMessageBox::StandardButtons offered(buttons);
    // Held by a guarded pointer: the parent may go away while the box runs, and
    // takes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Icon(icon), title, text,
        QMessageBox::NoButton, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Captures the guarded pointer by reference: if the parent has already deleted the box, the
    // pointer is null by then and the delete does nothing.
    const auto cleanup = qScopeGuard([&box] { delete box.data(); });

    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
        | Qt::LinksAccessibleByKeyboard);
    box->setTextFormat(Qt::RichText);

    // Each standard button is a single bit, so shifting the mask visits them in ascending value.
    // For Yes|No, Yes (0x4000) is added before No (0x10000), whatever order the caller wrote.
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
        const auto standardButton = QMessageBox::StandardButton(mask);
        if (!offered.testFlag(standardButton))
            continue;
        QPushButton *added = box->addButton(standardButton);
        if (box->defaultButton())
            continue;
        // Without a requested default, the first button with the accept role gets it: Ok|Cancel
        // makes Ok the default. Yes has a role of its own, so Yes|No leaves the choice to
        // QMessageBox.
        const bool isDefault = defaultButton != QMessageBox::NoButton
            ? defaultButton == standardButton
            : box->buttonRole(added) == QMessageBox::AcceptRole;
        if (isDefault)
            box->setDefaultButton(added);
    }

    // Set before exec(), which makes a box without a modality block the whole application rather
    // than its parent's window.
    box->setWindowModality(Qt::WindowModal);
    const int result = box->exec();
    // The box may have been destroyed during exec(), so this test has to come before
    // clickedButton() is read.
    if (result == -1 || !box)
        return QMessageBox::Cancel;
    return box->standardButton(box->clickedButton());
}

// An empty string stands for both a canceled dialog and an unattended window, so the caller has
// one case to handle.
QString WidgetWindowFrontend::existingDirectory(const QString &caption, const QString &directory)
{
    if (nobodyToAsk(caption))
        return QString();
    return QFileDialog::getExistingDirectory(nullptr, caption, directory, QFileDialog::ShowDirsOnly);
}

QString WidgetWindowFrontend::openFileName(const QString &caption, const QString &directory,
    const QString &filter)
{
    if (nobodyToAsk(caption))
        return QString();
    return QFileDialog::getOpenFileName(nullptr, caption, directory, filter);
}

// The widget is loaded without a parent, so the caller has to take ownership. The error is written
// only on failure, when the result is null, and its pointer must be valid then.
QWidget *WidgetWindowFrontend::loadForm(QIODevice *device, QString *error)
{
    QUiLoader *loader = formLoader();
    loader->setTranslationEnabled(true);
    // Lets a form already loaded translate itself again when the language changes.
    loader->setLanguageChangeEnabled(true);
    QWidget *const widget = loader->load(device, nullptr);
    if (!widget)
        *error = loader->errorString();
    return widget;
}

bool WidgetWindowFrontend::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool WidgetWindowFrontend::askServerCredentials(const QString &message, const QUrl &url,
    QString *user, QString *password)
{
    // This text goes to the log, so user info and query, which may carry credentials, are cut from
    // the address.
    if (nobodyToAsk(QStringLiteral("the user name and password for %1").arg(url.toDisplayString(
            QUrl::RemoveUserInfo | QUrl::RemoveQuery))))
        return false;
    return ServerAuthenticationDialog::askCredentials(message, url, user, password);
}

bool WidgetWindowFrontend::askProxyCredentials(const QNetworkProxy &proxy, QString *user,
    QString *password)
{
    if (nobodyToAsk(QStringLiteral("the user name and password for the proxy %1:%2")
            .arg(proxy.hostName()).arg(proxy.port())))
        return false;
    ProxyCredentialsDialog dialog(proxy);
    // On rejection the caller's strings keep their former values.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *user = dialog.userName();
    *password = dialog.password();
    return true;
}

QVariant WidgetWindowFrontend::icon(const QString &fileName) const
{
    return QIcon(fileName);
}

QVariant WidgetWindowFrontend::color(int globalColor) const
{
    // The cast checks nothing, so the number must be a Qt::GlobalColor value.
    return QColor(Qt::GlobalColor(globalColor));
}

QVariant WidgetWindowFrontend::componentFont(bool isVirtual) const
{
    // Components that are not virtual get the application's default font.
    return isVirtual ? virtualComponentsFont() : QFont();
}

void WidgetWindowFrontend::resetVirtualComponentsFont()
{
    setVirtualComponentsFont(QFont());
}

QFont WidgetWindowFrontend::virtualComponentsFont() const
{
    // The copy to return is made before the lock is released, so a caller never sees a font half
    // replaced by another thread.
    QMutexLocker locker(&m_fontMutex);
    return m_virtualComponentsFont;
}

void WidgetWindowFrontend::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker locker(&m_fontMutex);
    m_virtualComponentsFont = font;
}

// The engine's font setting, kept with the windows that use it.
QFont PackageManagerCore::virtualComponentsFont()
{
    // Goes to the static object directly, because the font accessors belong to this class.
    return sFrontend.virtualComponentsFont();
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    sFrontend.setVirtualComponentsFont(font);
}

int WidgetWindowFrontend::fontLength(bool em) const
{
    const QFontMetrics metrics(QGuiApplication::font());
    // The em is taken as the full height of the application font, the ex as the height of its
    // letter x.
    return em ? metrics.height() : metrics.xHeight();
}

} // namespace Tessel
