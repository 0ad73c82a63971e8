#include "packagemanagercore.h"
#include "serverauthenticationdialog.h"
#include "settings.h"
#include "settingsdialog.h"

#include "archivetestutils.h"
#include "logrecorder.h"
#include "screenshot.h"
#include "testservers.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <functional>

using namespace Tessel;

namespace {

template<typename T>
T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

Repository repository(const QString &url, bool isDefault = false)
{
    Repository repository(QUrl(url), isDefault);
    repository.setEnabled(true);
    return repository;
}

// Answers the next modal window of type T once it shows.
template<typename T>
void answerNext(std::function<void(T *)> answer)
{
    QTimer::singleShot(10, qApp, [answer] {
        if (auto *window = qobject_cast<T *>(QApplication::activeModalWidget()))
            answer(window);
        else
            answerNext<T>(answer);
    });
}

struct TestBox
{
    QString text;
    QString informative;
    QString detailed;
    QMessageBox::StandardButtons buttons;
};

// Runs the Test button on the current row and closes the box it shows with button.
TestBox runTest(SettingsDialog *dialog, QMessageBox::StandardButton button)
{
    TestBox seen;
    answerNext<QMessageBox>([&seen, button](QMessageBox *box) {
        seen = { box->text(), box->informativeText(), box->detailedText(), box->standardButtons() };
        box->button(button) ? box->button(button)->click() : box->reject();
    });
    child<QPushButton>(dialog, "m_testRepository")->click();
    return seen;
}

} // namespace

class tst_SettingsDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    void configure(PackageManagerCore *core)
    {
        Settings &settings = core->settings();
        settings.setLocalCachePath(m_dir.filePath(QStringLiteral("cache")));
        settings.setDefaultRepositories({ repository(QStringLiteral("http://127.0.0.1:1/default"), true) });
        settings.setUserRepositories({ repository(QStringLiteral("http://127.0.0.1:1/user")) });
    }

    static QTreeWidgetItem *group(SettingsDialog *dialog, int index)
    {
        return child<QTreeWidget>(dialog, "m_repositoriesView")->topLevelItem(index);
    }

private Q_SLOTS:
    void emissions_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("emitted");
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("cache path") << "cache path" << true;
        QTest::newRow("cache cleared") << "cache cleared" << true;
        QTest::newRow("system proxy") << "system proxy" << true;
        QTest::newRow("repository switched off") << "switch off" << true;
        QTest::newRow("switched off and on again") << "switch off and on" << false;
        QTest::newRow("user repository removed") << "remove" << true;
        QTest::newRow("cancel after a change") << "cancel" << false;
    }

    // OK emits the new settings only when a field the dialog manages differs;
    // Cancel never does.
    void emissions()
    {
        QFETCH(QString, change);
        QFETCH(bool, emitted);
        PackageManagerCore core;
        configure(&core);
        SettingsDialog dialog(&core);
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        QSignalSpy clear(&dialog, &SettingsDialog::clearLocalCacheClicked);
        auto *const user = static_cast<RepositoryItem *>(group(&dialog, 2)->child(0));

        if (change == QLatin1String("cache path") || change == QLatin1String("cancel"))
            child<QLineEdit>(&dialog, "m_cachePathLineEdit")->setText(m_dir.filePath(QStringLiteral("other")));
        if (change == QLatin1String("cache cleared")) {
            auto *clearButton = child<QPushButton>(&dialog, "m_clearPushButton");
            clearButton->setEnabled(true);
            clearButton->click();
            QCOMPARE(clear.count(), 1);
            QVERIFY(!clearButton->isEnabled());
        }
        if (change == QLatin1String("system proxy"))
            child<QRadioButton>(&dialog, "m_systemProxySettings")->setChecked(true);
        if (change.startsWith(QLatin1String("switch off")))
            user->setCheckState(1, Qt::Unchecked);
        if (change == QLatin1String("switch off and on"))
            user->setCheckState(1, Qt::Checked);
        if (change == QLatin1String("remove")) {
            child<QTreeWidget>(&dialog, "m_repositoriesView")->setCurrentItem(user);
            child<QPushButton>(&dialog, "m_removeRepository")->click();
        }

        if (change == QLatin1String("cancel"))
            dialog.reject();
        else
            dialog.accept();
        QCOMPARE(changed.count(), emitted ? 1 : 0);
        if (!emitted)
            return;
        const Settings sent = changed.first().first().value<Settings>();
        QCOMPARE(sent.localCachePath(), child<QLineEdit>(&dialog, "m_cachePathLineEdit")->text());
        QCOMPARE(sent.defaultRepositories(), core.settings().defaultRepositories());
        QCOMPARE(sent.userRepositories().size(), change == QLatin1String("remove") ? 0 : 1);
        if (change.startsWith(QLatin1String("switch off")))
            QVERIFY(!sent.userRepositories().begin()->isEnabled());
    }

    // The manual fields are usable only in manual mode; leaving it drops the
    // typed proxies instead of keeping them.
    void manualProxy()
    {
        PackageManagerCore core;
        configure(&core);
        core.settings().setProxyType(Settings::ManualProxy);
        core.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128));
        SettingsDialog dialog(&core);
        auto *const manual = child<QRadioButton>(&dialog, "m_manualProxySettings");
        QVERIFY(manual->isChecked());
        QCOMPARE(child<QLineEdit>(&dialog, "m_httpProxy")->text(), QStringLiteral("proxy.test"));
        QCOMPARE(child<QSpinBox>(&dialog, "m_httpProxyPort")->value(), 3128);
        const char *fields[] = { "m_httpProxyLabel", "m_httpProxy", "m_httpProxyPortLabel", "m_httpProxyPort",
            "m_httpAuthWidget", "m_ftpProxyLabel", "m_ftpProxy", "m_ftpProxyPortLabel", "m_ftpProxyPort",
            "m_ftpAuthWidget" };
        for (const char *name : fields)
            QVERIFY2(child<QWidget>(&dialog, name)->isEnabled(), name);

        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        child<QSpinBox>(&dialog, "m_httpProxyPort")->setValue(8080);
        child<QRadioButton>(&dialog, "m_noProxySettings")->setChecked(true);
        for (const char *name : fields)
            QVERIFY2(!child<QWidget>(&dialog, name)->isEnabled(), name);
        dialog.accept();
        QCOMPARE(changed.count(), 1);
        const Settings sent = changed.first().first().value<Settings>();
        QCOMPARE(sent.proxyType(), Settings::NoProxy);
        QCOMPARE(sent.httpProxy(), QNetworkProxy());
        QCOMPARE(sent.ftpProxy(), QNetworkProxy());
    }

    // A password shows as the same mask whatever its length until Show
    // Passwords; the address column never shows the URL's user info.
    void passwordColumn()
    {
        PackageManagerCore core;
        Repository secret = repository(QStringLiteral("http://alice:urlsecret@127.0.0.1:1/r"));
        secret.setUsername(QStringLiteral("alice"));
        secret.setPassword(QStringLiteral("pw"));
        core.settings().setUserRepositories({ secret });
        SettingsDialog dialog(&core);
        auto *const view = child<QTreeWidget>(&dialog, "m_repositoriesView");
        QTreeWidgetItem *const row = group(&dialog, 2)->child(0);
        const QModelIndex password = view->model()->index(0, 3, view->model()->index(2, 0));
        const auto shown = [&] {
            return static_cast<QStyledItemDelegate *>(view->itemDelegateForColumn(3))->displayText(password.data(), QLocale());
        };
        auto *const tabs = child<QTabWidget>(&dialog, "tabWidget");
        dialog.show();
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            saveScreenshot(&dialog, QStringLiteral("settings-dialog-%1").arg(tab));
        }
        QCOMPARE(row->text(0), QStringLiteral(" "));
        QCOMPARE(row->text(2), QStringLiteral("alice"));
        QCOMPARE(shown(), QString(8, QChar(0x25CF)));
        QCOMPARE(row->text(4), QStringLiteral("http://127.0.0.1:1/r"));

        auto *const toggle = child<QPushButton>(&dialog, "m_showPasswords");
        toggle->click();
        QCOMPARE(shown(), QStringLiteral("pw"));
        QCOMPARE(toggle->text(), QStringLiteral("Hide Passwords"));
        toggle->click();
        QCOMPARE(toggle->text(), QStringLiteral("Show Passwords"));
        QVERIFY(!shown().contains(QLatin1String("pw")));

        // Typed into the tree, the credentials reach the repository.
        row->setData(3, Qt::EditRole, QStringLiteral("typed"));
        QCOMPARE(static_cast<RepositoryItem *>(row)->repository().password(), QStringLiteral("typed"));
        QCOMPARE(shown(), QString(8, QChar(0x25CF)));

        // The address column shows no user info; an edit there keeps it.
        row->setData(4, Qt::EditRole, QStringLiteral("http://127.0.0.1:1/moved"));
        const QUrl edited = static_cast<RepositoryItem *>(row)->repository().url();
        QCOMPARE(edited.toString(QUrl::RemoveUserInfo), QStringLiteral("http://127.0.0.1:1/moved"));
        QCOMPARE(edited.userInfo(), QStringLiteral("alice:urlsecret"));
        QCOMPARE(row->text(4), QStringLiteral("http://127.0.0.1:1/moved"));
    }

    // Add, Remove and Test follow the current row; the replacement flag greys
    // the other groups until the last temporary repository goes.
    void treeButtons()
    {
        PackageManagerCore core;
        configure(&core);
        core.settings().setTemporaryRepositories({ repository(QStringLiteral("http://127.0.0.1:1/tmp")) }, true);
        SettingsDialog dialog(&core);
        auto *const view = child<QTreeWidget>(&dialog, "m_repositoriesView");
        auto *const add = child<QPushButton>(&dialog, "m_addRepository");
        auto *const remove = child<QPushButton>(&dialog, "m_removeRepository");
        auto *const test = child<QPushButton>(&dialog, "m_testRepository");
        auto *const tmpOnly = child<QCheckBox>(&dialog, "m_useTmpRepositories");
        QCOMPARE(view->currentItem(), group(&dialog, 1));
        QVERIFY(tmpOnly->isChecked() && tmpOnly->isEnabled());
        QVERIFY(!(group(&dialog, 0)->flags() & Qt::ItemIsEnabled));
        QVERIFY(!(group(&dialog, 2)->flags() & Qt::ItemIsEnabled));
        view->setCurrentItem(group(&dialog, 1)->child(0));
        remove->click();
        QCOMPARE(group(&dialog, 1)->childCount(), 0);
        QVERIFY(!tmpOnly->isChecked() && !tmpOnly->isEnabled());
        QVERIFY(group(&dialog, 0)->flags() & Qt::ItemIsEnabled);
        QVERIFY(group(&dialog, 2)->flags() & Qt::ItemIsEnabled);

        view->setCurrentItem(group(&dialog, 0)->child(0));
        QVERIFY(!add->isEnabled() && !remove->isEnabled() && test->isEnabled());
        view->setCurrentItem(group(&dialog, 2));
        QVERIFY(add->isEnabled() && !remove->isEnabled() && !test->isEnabled());
        add->click();
        QCOMPARE(group(&dialog, 2)->childCount(), 2);
        QCOMPARE(view->currentItem(), group(&dialog, 2)->child(0));
        QVERIFY(add->isEnabled() && remove->isEnabled() && test->isEnabled());
        // Adding above a repository row puts the new one in its place.
        add->click();
        QCOMPARE(group(&dialog, 2)->childCount(), 3);
        QCOMPARE(group(&dialog, 2)->indexOfChild(view->currentItem()), 0);
    }

    void hiddenRepositoryTab()
    {
        PackageManagerCore core;
        configure(&core);
        core.settings().setRepositorySettingsPageVisible(false);
        SettingsDialog dialog(&core);
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        auto *const tabs = child<QTabWidget>(&dialog, "tabWidget");
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Network"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Local cache"));
        dialog.accept();
        QCOMPARE(changed.count(), 0);
    }

    // The Test button against a file URL and a real web server behind Basic
    // authentication; wrong credentials end in a box that offers to switch the
    // repository off and quotes none of them, neither does the log.
    void testButton_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("failed");
        QTest::newRow("file url") << "file" << QString() << false;
        QTest::newRow("basic authentication") << "http" << "s3cr3t-pw" << false;
        QTest::newRow("wrong password") << "http" << "wr0ng-pw" << true;
        // Masked as a token: the letter stays in the words around it.
        QTest::newRow("one-letter wrong password") << "http" << "e" << true;
    }

    void testButton()
    {
        QFETCH(QString, where);
        QFETCH(QString, password);
        QFETCH(bool, failed);
        QTemporaryDir temp;
        QVERIFY(ArchiveTest::writeFile(temp.filePath(QStringLiteral("www/repo/Updates.xml")),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName></Updates>"));
        NginxTestServer server;
        QString url = QUrl::fromLocalFile(temp.filePath(QStringLiteral("www/repo"))).toString();
        if (where == QLatin1String("http")) {
            QVERIFY(server.start(temp.filePath(QStringLiteral("nginx")), temp.filePath(QStringLiteral("www")),
                QStringLiteral("bob"), QStringLiteral("s3cr3t-pw")));
            url = server.url(QStringLiteral("/repo"));
        }
        PackageManagerCore core;
        Repository tested = repository(url);
        if (!password.isEmpty()) {
            tested.setUsername(QStringLiteral("bob"));
            tested.setPassword(password);
        }
        core.settings().setUserRepositories({ tested });
        SettingsDialog dialog(&core);
        dialog.show();
        child<QTreeWidget>(&dialog, "m_repositoriesView")->setCurrentItem(group(&dialog, 2)->child(0));

        int asked = 0;
        if (failed) {
            // The server refuses the typed password and the test asks again; giving up cancels it.
            answerNext<ServerAuthenticationDialog>([&asked](ServerAuthenticationDialog *ask) {
                ++asked;
                ask->reject();
            });
        }
        LogRecorder log;
        const TestBox box = runTest(&dialog, failed ? QMessageBox::No : QMessageBox::Close);
        QCOMPARE(asked, failed ? 1 : 0);
        QCOMPARE(box.text, failed ? QStringLiteral("An error occurred while testing this repository.")
                                  : QStringLiteral("The repository was tested successfully."));
        QCOMPARE(box.buttons, failed ? QMessageBox::Yes | QMessageBox::No : QMessageBox::StandardButtons(QMessageBox::Close));
        QCOMPARE(box.informative, failed ? QStringLiteral("Do you want to disable the repository?") : QString());
        if (password.size() > 1) {
            QVERIFY2(!box.detailed.contains(password), qPrintable(box.detailed));
            QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(password));
        }
        // None of these texts quotes a password, so nothing in them is masked.
        QVERIFY2(!box.detailed.contains(QChar(0x25CF)), qPrintable(box.detailed));
        QVERIFY(child<QTabWidget>(&dialog, "tabWidget")->isEnabled());
        QVERIFY(child<QDialogButtonBox>(&dialog, "buttonBox")->isEnabled());
        // No, so the repository stays switched on.
        QCOMPARE(group(&dialog, 2)->child(0)->checkState(1), Qt::Checked);
    }

    // Yes on the offer switches the repository as the box said.
    void testOffersToEnable()
    {
        QTemporaryDir temp;
        QVERIFY(ArchiveTest::writeFile(temp.filePath(QStringLiteral("repo/Updates.xml")),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName></Updates>"));
        PackageManagerCore core;
        Repository off = repository(QUrl::fromLocalFile(temp.filePath(QStringLiteral("repo"))).toString());
        off.setEnabled(false);
        core.settings().setUserRepositories({ off });
        SettingsDialog dialog(&core);
        child<QTreeWidget>(&dialog, "m_repositoriesView")->setCurrentItem(group(&dialog, 2)->child(0));
        const TestBox box = runTest(&dialog, QMessageBox::Yes);
        QCOMPARE(box.informative, QStringLiteral("Do you want to enable the repository?"));
        QCOMPARE(group(&dialog, 2)->child(0)->checkState(1), Qt::Checked);
        QVERIFY(static_cast<RepositoryItem *>(group(&dialog, 2)->child(0))->repository().isEnabled());
    }
};

QTEST_MAIN(tst_SettingsDialog)

#include "tst_settingsdialog.moc"
