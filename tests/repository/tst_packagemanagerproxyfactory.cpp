/*
 * Checks how a proxy factory picks the proxy for a request and where the login for that proxy
 * comes from. Each test sets up the settings of a fresh core, builds a factory from them, or takes
 * one from the core, and inspects what queryProxy() returns. The manual proxy tests give the
 * configured HTTP proxy a login of its own, so an answer shows whether stored credentials were
 * applied or the configured ones stayed. Environment variables, std::cin and a modal dialog are
 * driven from inside the process, so no network or user is needed.
 */
#include "logrecorder.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "proxycredentialsdialog.h"
#include "settings.h"

#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <iostream>
#include <memory>
#include <sstream>

using namespace Tessel;

namespace {

const QString proxyHost = QStringLiteral("proxy.example");
const QString ftpProxyHost = QStringLiteral("ftpproxy.example");

// The defaults equal the HTTP proxy that setManualProxies() configures, so httpProxy() without
// arguments names exactly that proxy when credentials are stored. The result carries no user or
// password.
QNetworkProxy httpProxy(const QString &host = proxyHost, quint16 port = 3128)
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, host, port);
}

// Builds a URL request query, where the scheme can decide the proxy. The QNetworkProxyQuery
// constructor taking host and port makes a TCP socket query instead, and the tests use both kinds.
QNetworkProxyQuery urlQuery(const char *url)
{
    return QNetworkProxyQuery(QUrl(QString::fromLatin1(url)));
}

// Feeds std::cin from a string while it lives.
class ConsoleInput
{
public:
    explicit ConsoleInput(const std::string &text)
        : m_input(text), m_previous(std::cin.rdbuf(m_input.rdbuf())) {}
    // The old buffer goes back before m_input is destroyed, so std::cin never points at a dead
    // buffer. Clearing the state keeps an end of file reached in one test from failing reads in a
    // later one.
    ~ConsoleInput() { std::cin.rdbuf(m_previous); std::cin.clear(); }

private:
    // Must stay declared before m_previous: members are initialized in declaration order, and the
    // initializer of m_previous already hands this stream's buffer to std::cin.
    std::istringstream m_input;
    std::streambuf *m_previous;
};

// Both spellings are listed because environment variable names are case sensitive on Unix. A
// variable that a new test sets belongs here too, since init() clears just these names.
const char *const proxyVariables[] = { "http_proxy", "https_proxy", "ftp_proxy", "no_proxy",
    "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "NO_PROXY", "ALL_PROXY" };

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the test of
// the same name, which then runs once per row, with init() before and cleanup() after each row.
class tst_PackageManagerProxyFactory : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PackageManagerCore> m_core;

    // Configures two proxies that differ in type, host and port, so a mix-up between them shows in
    // the result. The "configured" login is what a test sees when no stored credentials match.
    void setManualProxies()
    {
        Settings &settings = m_core->settings();
        settings.setProxyType(Settings::ManualProxy);
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, proxyHost, 3128,
                                            QStringLiteral("configured"), QStringLiteral("configured")));
        settings.setFtpProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy, ftpProxyHost, 2121));
    }

private slots:
    void init()
    {
        // Removes both the variables of the calling shell and those a previous row set with
        // qputenv(), which cleanup() leaves in place.
        for (const char *name : proxyVariables)
            qunsetenv(name);
        m_core = std::make_unique<PackageManagerCore>();
    }

    void cleanup()
    {
        m_core.reset();
    }

    void manualProxyByScheme_data()
    {
        // The proxy type travels as int, so the enum needs no metatype declaration to be used as a
        // column.
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        QTest::newRow("http") << "http://repo.example/Updates.xml" << int(QNetworkProxy::HttpProxy)
                              << proxyHost << 3128;
        QTest::newRow("https") << "https://repo.example/" << int(QNetworkProxy::HttpProxy)
                               << proxyHost << 3128;
        QTest::newRow("ftp") << "ftp://repo.example/" << int(QNetworkProxy::FtpCachingProxy)
                             << ftpProxyHost << 2121;
        // Schemes without a configured proxy expect DefaultProxy with an empty host and port 0,
        // not NoProxy and not the HTTP proxy.
        QTest::newRow("file") << "file:///tmp/repo" << int(QNetworkProxy::DefaultProxy)
                              << QString() << 0;
        QTest::newRow("other scheme") << "sftp://repo.example/" << int(QNetworkProxy::DefaultProxy)
                                      << QString() << 0;
    }

    void manualProxyByScheme()
    {
        QFETCH(QString, url);
        QFETCH(int, type);
        QFETCH(QString, host);
        QFETCH(int, port);

        setManualProxies();
        PackageManagerProxyFactory factory(m_core->settings(), m_core->isCommandLineInstance());
        const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(url)));
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(int(proxies.first().type()), type);
        QCOMPARE(proxies.first().hostName(), host);
        QCOMPARE(int(proxies.first().port()), port);
    }

    void socketQueriesGetTheDefaultProxy()
    {
        setManualProxies();
        PackageManagerProxyFactory factory(m_core->settings(), m_core->isCommandLineInstance());
        // A default proxy has an empty host and port 0, just like the answer expected below. The
        // login is thus stored under the very key that answer would match, and the test proves
        // that it is still not applied.
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::DefaultProxy), QStringLiteral("u"),
                                    QStringLiteral("p"));

        const QList<QNetworkProxy> proxies = factory.queryProxy(
            QNetworkProxyQuery(QStringLiteral("repo.example"), 443));
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(proxies.first().type(), QNetworkProxy::DefaultProxy);
        QVERIFY(proxies.first().hostName().isEmpty());
        QVERIFY2(proxies.first().user().isEmpty(), "credentials applied to a socket query");
    }

    void noProxyModeIgnoresEverything()
    {
        setManualProxies();
        qputenv("http_proxy", "http://sysproxy.example:8080");
        // Must follow setManualProxies(), which selects ManualProxy. By now a configured proxy and
        // an environment variable are present, and a login is stored next; all of them must be
        // ignored.
        m_core->settings().setProxyType(Settings::NoProxy);
        PackageManagerProxyFactory factory(m_core->settings(), m_core->isCommandLineInstance());
        factory.setProxyCredentials(httpProxy(), QStringLiteral("u"), QStringLiteral("p"));

        const QNetworkProxyQuery queries[] = { urlQuery("http://repo.example/"),
            urlQuery("ftp://repo.example/"), QNetworkProxyQuery(QStringLiteral("repo.example"), 80) };
        for (const QNetworkProxyQuery &query : queries) {
            const QList<QNetworkProxy> proxies = factory.queryProxy(query);
            QCOMPARE(proxies.size(), 1);
            QCOMPARE(proxies.first().type(), QNetworkProxy::NoProxy);
            QVERIFY(proxies.first().hostName().isEmpty());
            QVERIFY(proxies.first().user().isEmpty());
        }
    }

    void credentialsMatchHostAndPortExactly_data()
    {
        QTest::addColumn<QString>("storedHost");
        QTest::addColumn<int>("storedPort");
        QTest::addColumn<bool>("applied");

        QTest::newRow("same host and port") << proxyHost << 3128 << true;
        // Differs from the configured host only in case. The comparison is expected to be exact,
        // so the configured login stays.
        QTest::newRow("host in other case") << QStringLiteral("Proxy.Example") << 3128 << false;
        QTest::newRow("other port") << proxyHost << 3129 << false;
        QTest::newRow("other host") << ftpProxyHost << 3128 << false;
    }

    void credentialsMatchHostAndPortExactly()
    {
        QFETCH(QString, storedHost);
        QFETCH(int, storedPort);
        QFETCH(bool, applied);

        setManualProxies();
        PackageManagerProxyFactory factory(m_core->settings(), m_core->isCommandLineInstance());
        factory.setProxyCredentials(httpProxy(storedHost, quint16(storedPort)),
                                    QStringLiteral("alice"), QStringLiteral("secret"));

        // An https request is answered with the HTTP proxy at port 3128, so only a login stored
        // for proxy.example:3128 can apply.
        const QNetworkProxy proxy = factory.queryProxy(urlQuery("https://repo.example/")).first();
        // Stored credentials replace the configured ones; without a match those stay.
        QCOMPARE(proxy.user(), applied ? QStringLiteral("alice") : QStringLiteral("configured"));
        QCOMPARE(proxy.password(), applied ? QStringLiteral("secret") : QStringLiteral("configured"));
    }

    void storingAgainReplacesAndClonesAreIndependent()
    {
        setManualProxies();
        PackageManagerProxyFactory factory(m_core->settings(), m_core->isCommandLineInstance());
        // Cloned before anything is stored, so it must go on returning the configured login
        // whatever the original learns later.
        std::unique_ptr<PackageManagerProxyFactory> before(factory.clone());

        factory.setProxyCredentials(httpProxy(), QStringLiteral("first"), QStringLiteral("one"));
        factory.setProxyCredentials(httpProxy(proxyHost, 3129), QStringLiteral("other"),
                                    QStringLiteral("port"));
        // Same host and port as the first call, so "second" replaces "first", while the entry for
        // port 3129 is kept beside it.
        factory.setProxyCredentials(httpProxy(), QStringLiteral("second"), QStringLiteral("two"));
        std::unique_ptr<PackageManagerProxyFactory> after(factory.clone());
        // Stored after the second clone was taken: the original now answers "third", the clone
        // still "second".
        factory.setProxyCredentials(httpProxy(), QStringLiteral("third"), QStringLiteral("three"));

        const QNetworkProxyQuery query = urlQuery("http://repo.example/");
        QCOMPARE(factory.queryProxy(query).first().user(), QStringLiteral("third"));
        QCOMPARE(before->queryProxy(query).first().user(), QStringLiteral("configured"));
        QCOMPARE(after->queryProxy(query).first().user(), QStringLiteral("second"));
        QCOMPARE(after->queryProxy(query).first().password(), QStringLiteral("two"));

        // The clone follows the live settings while keeping its own credentials. With the port
        // changed from 3128 to 3129, its lookup hits the other stored entry and yields "other".
        m_core->settings().setHttpProxy(httpProxy(proxyHost, 3129));
        QCOMPARE(after->queryProxy(query).first().user(), QStringLiteral("other"));
    }

    void systemProxyFromEnvironment_data()
    {
        // The list is flat and alternates names and values. An empty host in a row means that no
        // proxy is expected.
        QTest::addColumn<QByteArrayList>("environment");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        QTest::newRow("http_proxy") << QByteArrayList{ "http_proxy", "http://sys.example:3128" }
                                    << "http://repo.example/" << "sys.example" << 3128;
        QTest::newRow("HTTP_PROXY") << QByteArrayList{ "HTTP_PROXY", "http://sys.example:3129" }
                                    << "http://repo.example/" << "sys.example" << 3129;
        // The plain and the scheme specific variable name different hosts and ports, so picking
        // the wrong one fails the comparison.
        QTest::newRow("https_proxy") << QByteArrayList{ "http_proxy", "http://plain.example:1",
                                                        "https_proxy", "http://tls.example:2" }
                                     << "https://repo.example/" << "tls.example" << 2;
        QTest::newRow("HTTPS_PROXY") << QByteArrayList{ "HTTPS_PROXY", "http://tls.example:3" }
                                     << "https://repo.example/" << "tls.example" << 3;
        QTest::newRow("ftp_proxy") << QByteArrayList{ "http_proxy", "http://plain.example:1",
                                                      "ftp_proxy", "http://ftp.example:4" }
                                   << "ftp://repo.example/" << "ftp.example" << 4;
        QTest::newRow("FTP_PROXY") << QByteArrayList{ "FTP_PROXY", "http://ftp.example:5" }
                                   << "ftp://repo.example/" << "ftp.example" << 5;
        // The matching host is the second entry, so the whole comma separated list has to be
        // searched.
        QTest::newRow("no_proxy host") << QByteArrayList{ "http_proxy", "http://sys.example:3128",
                                                          "no_proxy", "other.example,repo.example" }
                                       << "http://repo.example/" << QString() << 0;
        // An entry with a leading dot covers the hosts below that domain: ".example" excludes
        // repo.example.
        QTest::newRow("no_proxy domain") << QByteArrayList{ "http_proxy", "http://sys.example:3128",
                                                            "no_proxy", ".example" }
                                         << "http://repo.example/" << QString() << 0;
        QTest::newRow("NO_PROXY") << QByteArrayList{ "HTTP_PROXY", "http://sys.example:3128",
                                                     "NO_PROXY", "repo.example" }
                                  << "http://repo.example/" << QString() << 0;
        QTest::newRow("nothing set") << QByteArrayList{} << "http://repo.example/" << QString() << 0;
    }

    void systemProxyFromEnvironment()
    {
        QFETCH(QByteArrayList, environment);
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(int, port);

        // Steps over name and value pairs: four elements give i = 0 and 2, and an empty list sets
        // nothing.
        for (int i = 0; i + 1 < environment.size(); i += 2)
            qputenv(environment.at(i).constData(), environment.at(i + 1));
        m_core->settings().setProxyType(Settings::SystemProxy);
        PackageManagerProxyFactory factory(m_core->settings(), m_core->isCommandLineInstance());
        // Stored under the address the row expects, so the login appears in the answer only if the
        // proxy from the environment has exactly that host and port.
        factory.setProxyCredentials(httpProxy(host, quint16(port)), QStringLiteral("alice"),
                                    QStringLiteral("secret"));

        const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(url)));
        // Unlike the manual mode tests, this one does not fix the number of proxies returned; only
        // the first is examined.
        QVERIFY(!proxies.isEmpty());
        const QNetworkProxy &proxy = proxies.first();
        if (host.isEmpty()) {
            QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
            return;
        }
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), host);
        QCOMPARE(int(proxy.port()), port);
        QCOMPARE(proxy.user(), QStringLiteral("alice"));
        QCOMPARE(proxy.password(), QStringLiteral("secret"));
    }

    void askOnConsole_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("user");

        // The password contains the fragment "s3cr3t", which the test searches for in the recorded
        // lines to make sure the input is never logged.
        QTest::newRow("user and password") << QByteArray("alice\ns3cr3t-pw\n") << "alice";
        QTest::newRow("end of input") << QByteArray() << QString();
    }

    void askOnConsole()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, user);

        setManualProxies();
        // Has to happen before the factory is built, since the flag is passed to its constructor.
        // It selects the console prompt instead of the dialog.
        m_core->setCommandLineInstance(true);
        PackageManagerProxyFactory factory(m_core->settings(), m_core->isCommandLineInstance());

        bool asked = false;
        QStringList messages;
        {
            // The inner block limits the redirected input and the recording to the one call under
            // test. The lines are copied out before the recorder goes away, and the checks run
            // with std::cin restored.
            ConsoleInput console(input.toStdString());
            LogRecorder collector;
            asked = factory.askProxyCredentials(httpProxy());
            messages = collector.lines();
        }

        // An empty user in the row stands for a prompt that got no answer: the call must return
        // false, log no retry and leave the configured login in force.
        QCOMPARE(asked, !user.isEmpty());
        QVERIFY2(messages.contains(QStringLiteral("The proxy proxy.example:3128 requires a username and password")),
                 qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(messages.contains(QStringLiteral("Retrying with new credentials ...")), asked);
        for (const QString &message : messages)
            QVERIFY2(!message.contains(QStringLiteral("s3cr3t")), qPrintable(message));

        const QNetworkProxy proxy = factory.queryProxy(urlQuery("http://repo.example/")).first();
        QCOMPARE(proxy.user(), asked ? user : QStringLiteral("configured"));
        if (asked)
            QCOMPARE(proxy.password(), QStringLiteral("s3cr3t-pw"));
    }

    void askInDialog_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("result");

        QTest::newRow("accepted") << "bob" << true << true;
        // Accepting the dialog is not enough: without a user name the call reports false and
        // stores nothing, even though a password was entered.
        QTest::newRow("accepted without user name") << QString() << true << false;
        QTest::newRow("canceled") << "bob" << false << false;
    }

    void askInDialog()
    {
        QFETCH(QString, user);
        QFETCH(bool, accept);
        QFETCH(bool, result);

        setManualProxies();
        PackageManagerProxyFactory factory(m_core->settings(), m_core->isCommandLineInstance());
        QNetworkProxy proxy = httpProxy();
        // These values differ from the "configured" ones, so the check of the shown text proves
        // that the dialog is prefilled from the proxy passed in, not from the settings.
        proxy.setUser(QStringLiteral("tried"));
        proxy.setPassword(QStringLiteral("before"));

        QString title;
        QString info;
        QString shownUser;
        QString shownPassword;
        // Queued before the call that opens the dialog, because that call blocks until the dialog
        // closes. The zero timer fires inside the dialog's own event loop. Capturing by reference
        // works since this function is still waiting in the call meanwhile.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<ProxyCredentialsDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            // The children are found by object name, so renaming them in the dialog breaks this
            // lookup.
            info = dialog->findChild<QLabel *>(QStringLiteral("infotext"))->text();
            auto *userEdit = dialog->findChild<QLineEdit *>(QStringLiteral("usernameLineEdit"));
            auto *passwordEdit = dialog->findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
            shownUser = userEdit->text();
            shownPassword = passwordEdit->text();
            QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);
            userEdit->setText(user);
            passwordEdit->setText(QStringLiteral("pw"));
            if (accept)
                dialog->accept();
            else
                dialog->reject();
        });

        QCOMPARE(factory.askProxyCredentials(proxy), result);
        QCOMPARE(title, QStringLiteral("Proxy Credentials"));
        QCOMPARE(info, QStringLiteral("The proxy proxy.example:3128 requires a username and password."));
        QCOMPARE(shownUser, QStringLiteral("tried"));
        QCOMPARE(shownPassword, QStringLiteral("before"));

        // The outcome must also show in later queries: the typed user after success, the
        // configured one after a cancel or an empty name.
        const QNetworkProxy answer = factory.queryProxy(urlQuery("http://repo.example/")).first();
        QCOMPARE(answer.user(), result ? user : QStringLiteral("configured"));
    }

    void engineHandsOutCopies()
    {
        setManualProxies();
        const QNetworkProxyQuery query = urlQuery("http://repo.example/");

        // proxyFactory() returns an object the caller owns, hence the smart pointer here and for
        // each later call.
        std::unique_ptr<PackageManagerProxyFactory> fresh(m_core->proxyFactory());
        QVERIFY(fresh);
        fresh->setProxyCredentials(httpProxy(), QStringLiteral("alice"), QStringLiteral("secret"));
        // release() gives up ownership, so the core holds the factory from here on and the test
        // must not delete it.
        m_core->setProxyFactory(fresh.release());

        std::unique_ptr<PackageManagerProxyFactory> copy(m_core->proxyFactory());
        QCOMPARE(copy->queryProxy(query).first().user(), QStringLiteral("alice"));
        // Altering a handed out copy must not reach the core, so the next one taken still answers
        // "alice".
        copy->setProxyCredentials(httpProxy(), QStringLiteral("changed"), QString());
        std::unique_ptr<PackageManagerProxyFactory> second(m_core->proxyFactory());
        QCOMPARE(second->queryProxy(query).first().user(), QStringLiteral("alice"));

        // A null factory drops the stored login: the next one handed out works from the settings
        // alone and returns "configured" again.
        m_core->setProxyFactory(nullptr);
        std::unique_ptr<PackageManagerProxyFactory> reset(m_core->proxyFactory());
        QCOMPARE(reset->queryProxy(query).first().user(), QStringLiteral("configured"));
    }
};

// With the widgets module in use, this macro creates a QApplication, which the dialog test needs.
// The moc include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_PackageManagerProxyFactory)

#include "tst_packagemanagerproxyfactory.moc"
