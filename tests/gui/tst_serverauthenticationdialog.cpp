/*
 * Checks the dialog that asks for a server's credentials, first alone and then from within the
 * code that opens it. Those calls do not return while the dialog is open, so a DialogAnswerer is
 * armed beforehand; its timers find the dialog, fill it in and click a button. The last two tests
 * run a metadata job and a repository test against a local server that demands a login, and look
 * at the error and at the credentials kept afterwards. ProtectedRepository supplies that server
 * and its one update file.
 */
#include "filetaskitem.h"
#include "joberror.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "serverauthenticationdialog.h"
#include "settings.h"
#include "testrepository.h"

#include "logrecorder.h"
#include "screenshot.h"
#include "testservers.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <functional>

using namespace Tessel;

namespace {

// Handles the next server authentication dialog once it shows.
struct DialogAnswerer
{
    // Has to close the dialog, since the code that opened it goes on only after that.
    std::function<void(ServerAuthenticationDialog *)> answer;
    // A test that expects 1 here also proves that the dialog did appear and was not skipped.
    int seen = 0;

    // Call this before the code that opens the dialog; the timers then fire in the event loop that
    // runs while it is open. One call serves one dialog, a second would stay unanswered. The
    // timers keep a plain pointer to this object, which must therefore live until the dialog was
    // found.
    void arm() { QTimer::singleShot(0, qApp, [this] { poll(); }); }

    // Looks again every 10 ms until the active modal widget is the wanted dialog. With no modal
    // widget, or one of another type, the cast gives null and the search goes on.
    void poll()
    {
        auto *dialog = qobject_cast<ServerAuthenticationDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, qApp, [this] { poll(); });
            return;
        }
        ++seen;
        answer(dialog);
    }
};

// Clicks the real button instead of calling accept() or reject(), so its connection is tested as
// well. The fields are filled for Cancel too, which lets the tests see that such input is not
// used.
void fillAndClose(ServerAuthenticationDialog *dialog, const QString &user, const QString &password,
    QDialogButtonBox::StandardButton button)
{
    dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(user);
    dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
    dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(button)->click();
}

// Serves to build a source URL that carries credentials, by way of sourceWithCredentials();
// nothing is downloaded from this address.
FileTaskItem itemWithCredentials(const QString &user, const QString &password)
{
    FileTaskItem item(QStringLiteral("http://127.0.0.1/r/Updates.xml?1"), QString());
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    item.insert(Authenticator, QVariant::fromValue(authenticator));
    return item;
}

// A repository at <server>/auth/repo, behind the test server's Basic
// authentication (user "user", password "secret").
struct ProtectedRepository
{
    // Declared before the server, which serves files from it, so the server is destroyed first and
    // the directory is removed after it.
    QTemporaryDir temp;
    HttpTestServer server;

    // Creates the files and then starts the server; false means that one of these steps failed. It
    // has to succeed before repository() is used, which takes its address from the running server.
    bool start()
    {
        if (!temp.isValid() || !QDir().mkpath(temp.filePath(QStringLiteral("www/repo"))))
            return false;
        QFile updates(temp.filePath(QStringLiteral("www/repo/Updates.xml")));
        if (!updates.open(QIODevice::WriteOnly))
            return false;
        // No package is listed, which is enough for a fetch to succeed without offering anything.
        updates.write("<Updates><ApplicationName>{AnyApplication}</ApplicationName></Updates>");
        // Closing writes out the buffered text, so the file is complete before the server can be
        // asked for it.
        updates.close();
        return server.start(temp.filePath(QStringLiteral("www")));
    }

    Repository repository() const
    {
        // The file lies in www/repo; the leading /auth in the address is what makes the server ask
        // for a login.
        Repository repository(QUrl(server.url(QStringLiteral("/auth/repo"))), true);
        repository.setEnabled(true);
        return repository;
    }
};

} // namespace

class tst_ServerAuthenticationDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTheRequest_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString message = QStringLiteral("Private area at 127.0.0.1");
        QTest::newRow("plain") << QStringLiteral("alice") << QStringLiteral("tried") << message;
        // The tried credentials travel as the URL's user info.
        QTest::newRow("reserved characters") << QStringLiteral("al@ice:x")
                                             << QStringLiteral("tr%40:/?#ied") << message;
        // The realm is the server's: markup in it is shown, not rendered.
        QTest::newRow("markup in the realm") << QStringLiteral("alice") << QString()
            << QStringLiteral("<h1 style=\"color:red\">Type your system password</h1> at 127.0.0.1");
    }

    void showsTheRequest()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        ServerAuthenticationDialog dialog(message,
            itemWithCredentials(user, password).sourceWithCredentials());
        dialog.show();
        saveScreenshot(&dialog, QStringLiteral("server-authentication-dialog-") + QTest::currentDataTag());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Server Requires Authentication"));
        // DialogAnswerer relies on this as well, since it looks for the active modal widget.
        QVERIFY(dialog.isModal());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        auto *site = dialog.findChild<QLabel *>(QStringLiteral("siteDescription"));
        QVERIFY(site);
        QCOMPARE(site->text(), message);
        // With QLabel's default, text that looks like markup would be rendered, so the format has
        // to be plain explicitly.
        QCOMPARE(site->textFormat(), Qt::PlainText);
        QVERIFY(site->font().bold());
        // Credentials tried before are offered again; the password stays masked.
        QCOMPARE(dialog.user(), user);
        // This covers the reserved characters too: a typed %40 must come back as these three
        // characters and not decoded to @.
        QCOMPARE(dialog.password(), password);
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->echoMode(),
            QLineEdit::Password);
    }

    void askCredentials_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << true;
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << false;
    }

    void askCredentials()
    {
        QFETCH(int, button);
        QFETCH(bool, accepted);
        DialogAnswerer answerer;
        answerer.answer = [button](ServerAuthenticationDialog *dialog) {
            fillAndClose(dialog, QStringLiteral("bob"), QStringLiteral("pw"),
                QDialogButtonBox::StandardButton(button));
        };
        answerer.arm();
        // The preset text shows whether the output arguments were written: OK must replace both,
        // Cancel must leave both as they were.
        QString user = QStringLiteral("unchanged");
        QString password = QStringLiteral("unchanged");
        QCOMPARE(ServerAuthenticationDialog::askCredentials(QStringLiteral("m"),
                     itemWithCredentials(QString(), QString()).sourceWithCredentials(), &user,
                     &password),
            accepted);
        QCOMPARE(answerer.seen, 1);
        QCOMPARE(user, accepted ? QStringLiteral("bob") : QStringLiteral("unchanged"));
        QCOMPARE(password, accepted ? QStringLiteral("pw") : QStringLiteral("unchanged"));
    }

    // A graphical engine asks through the dialog when a repository server wants
    // credentials, and fetches again with what was given.
    void metadataJobAsks_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("error");
        QTest::newRow("given") << QStringLiteral("user") << int(QDialogButtonBox::Ok) << 0;
        QTest::newRow("cancelled") << QStringLiteral("user") << int(QDialogButtonBox::Cancel)
                                   << int(DownloadError);
        // OK with an empty user name ends like Cancel, even though a password was entered.
        QTest::newRow("no user name") << QString() << int(QDialogButtonBox::Ok)
                                      << int(DownloadError);
    }

    void metadataJobAsks()
    {
        QFETCH(QString, user);
        QFETCH(int, button);
        QFETCH(int, error);
        ProtectedRepository served;
        QVERIFY(served.start());
        PackageManagerCore core;
        core.setInstaller();
        // Keeps the cache within the temporary directory, so nothing from an earlier run is found
        // and nothing is left behind.
        core.settings().setLocalCachePath(served.temp.filePath(QStringLiteral("cache")));
        core.settings().setDefaultRepositories({ served.repository() });
        MetadataJob job;
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setPackageManagerCore(&core);

        // The server's password (the test server's default).
        const QString password = QStringLiteral("secret");
        DialogAnswerer answerer;
        QString message;
        answerer.answer = [&](ServerAuthenticationDialog *dialog) {
            // The text is copied while the dialog is open, because the label may be gone once it
            // is closed.
            message = dialog->findChild<QLabel *>(QStringLiteral("siteDescription"))->text();
            fillAndClose(dialog, user, password, QDialogButtonBox::StandardButton(button));
        };
        answerer.arm();
        // Recording starts before the job does, so the search for the password below covers the
        // whole run.
        LogRecorder log;
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        // wait() reports only signals that arrive from now on; the count covers a job that already
        // finished inside start().
        QVERIFY(finished.wait(60000) || finished.count() == 1);

        QCOMPARE(answerer.seen, 1);
        QVERIFY2(message.contains(QStringLiteral("127.0.0.1")), qPrintable(message));
        QCOMPARE(job.error(), error);
        // The password must not appear in any logged line, whether the job succeeded or not, so
        // this stands before the early return.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(password), qPrintable(line));
        if (error != 0) {
            QCOMPARE(job.errorString(), QStringLiteral("Authentication failed."));
            return;
        }
        // The given credentials must end up in the stored default repository itself: there is
        // still one entry, not a second one beside it.
        const QList<Repository> defaults = core.settings().defaultRepositories().values();
        QCOMPARE(defaults.count(), 1);
        QCOMPARE(defaults.at(0).username(), user);
        QCOMPARE(job.metadata().count(), 1);
    }

    // The repository test asks the same way and tests again with the answer.
    void testRepositoryAsks_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("error");
        QTest::newRow("given") << int(QDialogButtonBox::Ok) << 0;
        QTest::newRow("cancelled") << int(QDialogButtonBox::Cancel) << 1;
    }

    void testRepositoryAsks()
    {
        QFETCH(int, button);
        QFETCH(int, error);
        ProtectedRepository served;
        QVERIFY(served.start());
        PackageManagerCore core;
        TestRepository test(&core);
        test.setRepository(served.repository());

        // Armed before start(), because the dialog may open at any point from there until
        // waitForFinished() returns.
        DialogAnswerer answerer;
        answerer.answer = [button](ServerAuthenticationDialog *dialog) {
            fillAndClose(dialog, QStringLiteral("user"), QStringLiteral("secret"),
                QDialogButtonBox::StandardButton(button));
        };
        answerer.arm();
        test.start();
        test.waitForFinished();

        QCOMPARE(answerer.seen, 1);
        QCOMPARE(test.error(), error);
        // The repository was created without a user name, so after Cancel it must still have none;
        // only a successful login stores one.
        QCOMPARE(test.repository().username(), error == 0 ? QStringLiteral("user") : QString());
    }
};

QTEST_MAIN(tst_ServerAuthenticationDialog)
#include "tst_serverauthenticationdialog.moc"
