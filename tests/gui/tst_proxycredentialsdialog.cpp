/*
 * Checks the dialog that asks for a proxy's user name and password, partly through its accessors
 * and partly through child widgets found by object name. One test builds it from a proxy that
 * already carries credentials and reads the texts back, the other clicks a button and reads the
 * dialog's result. The object names are part of the contract here, so a widget renamed in the
 * dialog has to be renamed in these lookups too.
 */
#include "proxycredentialsdialog.h"

#include "screenshot.h"

#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace Tessel;

class tst_ProxyCredentialsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Credentials tried before are offered again, the password masked; the
    // label names the proxy as host and port.
    void showsTheProxy()
    {
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128,
            QStringLiteral("alice"), QStringLiteral("tried"));
        ProxyCredentialsDialog dialog(proxy);
        dialog.show();
        saveScreenshot(&dialog, QStringLiteral("proxy-credentials-dialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Credentials"));
        QCOMPARE(dialog.objectName(), QStringLiteral("Tessel__ProxyCredentialsDialog"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("infotext"))->text(),
            QStringLiteral("The proxy proxy.test:3128 requires a username and password."));
        QCOMPARE(dialog.userName(), QStringLiteral("alice"));
        QCOMPARE(dialog.password(), QStringLiteral("tried"));
        auto *const password = dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("usernameLineEdit"))->placeholderText(),
            QStringLiteral("Username"));
    }

    void buttons_data()
    {
        // The enum values travel as plain int, which Qt Test can store and print, and are cast
        // back where they are used.
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }

    void buttons()
    {
        QFETCH(int, button);
        QFETCH(int, result);
        ProxyCredentialsDialog dialog(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("p"), 1));
        dialog.setUserName(QStringLiteral("bob"));
        dialog.setPassword(QStringLiteral("pw"));
        dialog.show();
        // click() runs the connected slots before it returns, so result() can be read right away
        // without exec() or an event loop.
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::StandardButton(button))->click();
        QCOMPARE(dialog.result(), result);
        // After Cancel, too, the accessors still return what was entered, so only result() tells
        // the two cases apart.
        QCOMPARE(dialog.userName(), QStringLiteral("bob"));
        QCOMPARE(dialog.password(), QStringLiteral("pw"));
    }
};

QTEST_MAIN(tst_ProxyCredentialsDialog)

#include "tst_proxycredentialsdialog.moc"
