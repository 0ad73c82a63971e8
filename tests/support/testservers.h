/*
 * Runs real network servers as child processes for tests and builds the URLs that reach them. The
 * base class owns the process and the port; the derived types put together arguments or a
 * configuration file and hand over to one of its two ways of starting. A script reports its port
 * on standard output, while a ready-made program gets a port picked beforehand and is probed until
 * it accepts a connection. A test calls start() and checks its result before it uses url(), which
 * reads the port and scheme stored there. The remaining helpers make a certificate for the TLS
 * servers and let this process accept it as a client.
 */
#ifndef TESTSERVERS_H
#define TESTSERVERS_H

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>

// Servers on 127.0.0.1 that a test starts on a free port and that stop with
// the object: the project's HTTP(S) server (tests/support/httptestserver.py),
// an FTP server on pyftpdlib and tinyproxy as an authenticating proxy.
class TestServer
{
public:
    TestServer() = default;
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;
    ~TestServer()
    {
        // The wait lets the killed process really end, so its port and files are released before
        // the test goes on; it gives up after 5 seconds.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts a Python server script of tests/support that prints "PORT <n>".
    bool startScript(const QString &script, const QStringList &arguments)
    {
        // Error output stays out of the channel that carries the port line and, later, the request
        // lines.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // The system's interpreter: it has the Debian packages (pyftpdlib).
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
            ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
        m_process.start(python,
            QStringList { QStringLiteral(ORVO_SOURCE_DIR "/tests/support/") + script } + arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        const QDeadlineTimer deadline(20000);
        // Waits for a whole line, as the port could otherwise be read half-written. A script that
        // ends early stops the wait at once instead of using up the 20 seconds.
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(200);
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("PORT "))
            return false;
        // Skips the five characters of "PORT ", so "PORT 8123" gives 8123. Text that is no number,
        // or one above 65535, converts to 0 and counts as a failed start.
        m_port = line.mid(5).toUShort();
        return m_port != 0;
    }

    // Starts a program that listens on the given port once it is ready.
    bool startProgram(const QString &program, const QStringList &arguments, quint16 port)
    {
        m_port = port;
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        const QDeadlineTimer deadline(20000);
        // The program says nothing when it is ready, so a connection attempt is the test. Each
        // round takes a new socket, and the pause between rounds ends early if the program exits.
        // The program must stay in the foreground, because one that detached itself would look
        // finished here.
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (socket.waitForConnected(200))
                return true;
            m_process.waitForFinished(100);
        }
        return false;
    }

    quint16 port() const { return m_port; }

    // The requests seen so far, one JSON object each (the HTTP server only).
    QList<QJsonObject> requests()
    {
        // Takes in output that has already arrived without blocking. An unfinished line stays in
        // the buffer for the next call, and a line that is no JSON object is added as an empty
        // one.
        m_process.waitForReadyRead(0);
        while (m_process.canReadLine())
            m_requests.append(QJsonDocument::fromJson(m_process.readLine()).object());
        return m_requests;
    }

    static quint16 freePort()
    {
        // Port 0 lets the system choose. The socket closes on return, so the number is not
        // reserved and should be used right away.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    // Reading takes the lines out of the process's output, so earlier ones are kept here and
    // requests() returns the whole list each time.
    QList<QJsonObject> m_requests;
};

struct HttpTestServer : TestServer
{
    // Serves root; with a certificate and key over TLS; on the given port, else a free one.
    bool start(const QString &root, const QString &cert = QString(), const QString &key = QString(),
        quint16 port = 0)
    {
        QStringList arguments { QStringLiteral("--root"), root };
        if (port != 0)
            arguments << QStringLiteral("--port") << QString::number(port);
        // The key is passed on only together with a certificate; alone it has no effect.
        if (!cert.isEmpty())
            arguments << QStringLiteral("--cert") << cert << QStringLiteral("--key") << key;
        m_tls = !cert.isEmpty();
        return startScript(QStringLiteral("httptestserver.py"), arguments);
    }

    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QString::fromLatin1("%1://%2:%3%4").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"),
                                                     host).arg(port()).arg(path);
    }

    bool m_tls = false;
};

struct FtpTestServer : TestServer
{
    bool start(const QString &root, bool anonymous)
    {
        QStringList arguments { QStringLiteral("--root"), root };
        if (anonymous)
            arguments << QStringLiteral("--anonymous");
        return startScript(QStringLiteral("ftptestserver.py"), arguments);
    }

    QString url(const QString &path) const
    {
        return QString::fromLatin1("ftp://127.0.0.1:%1%2").arg(port()).arg(path);
    }
};

// tinyproxy asking for Basic credentials user/secret.
struct ProxyTestServer : TestServer
{
    bool start(const QString &directory)
    {
        // The search covers PATH only, so the usual location is checked as well.
        if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty()
            && !QFile::exists(QStringLiteral("/usr/bin/tinyproxy"))) {
            return false;
        }
        const quint16 listenPort = freePort();
        QFile config(directory + QStringLiteral("/tinyproxy.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QString::fromLatin1("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                         "BasicAuth user secret\nLogLevel Critical\n")
                         .arg(listenPort).toLatin1());
        // Closing flushes the text to disk; the proxy, a separate process, could otherwise read an
        // incomplete file.
        config.close();
        const QString program = QFile::exists(QStringLiteral("/usr/bin/tinyproxy"))
            ? QStringLiteral("/usr/bin/tinyproxy") : QStringLiteral("tinyproxy");
        // With -d tinyproxy stays in the foreground, as startProgram() needs.
        return startProgram(program, { QStringLiteral("-d"), QStringLiteral("-c"), config.fileName() },
                            listenPort);
    }
};

// nginx serving root, optionally over TLS and behind Basic authentication; the
// password file is made with "openssl passwd". Everything nginx writes stays in
// directory.
struct NginxTestServer : TestServer
{
    bool start(const QString &directory, const QString &root, const QString &user = QString(),
        const QString &password = QString(), const QString &cert = QString(), const QString &key = QString())
    {
        // The fixed path comes first because /usr/sbin is often not in an ordinary user's PATH.
        const QString nginx = QFile::exists(QStringLiteral("/usr/sbin/nginx"))
            ? QStringLiteral("/usr/sbin/nginx") : QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (nginx.isEmpty() || !QDir().mkpath(directory + QStringLiteral("/logs")))
            return false;
        QByteArray authentication;
        if (!user.isEmpty()) {
            QProcess openssl;
            // The password goes on standard input, never in an argument list.
            openssl.start(QStringLiteral("openssl"), { QStringLiteral("passwd"), QStringLiteral("-apr1"),
                QStringLiteral("-stdin") });
            openssl.write(password.toUtf8() + '\n');
            // End of input lets openssl finish after the one password line.
            openssl.closeWriteChannel();
            if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
                return false;
            QFile htpasswd(directory + QStringLiteral("/htpasswd"));
            if (!htpasswd.open(QIODevice::WriteOnly))
                return false;
            // The hash already ends with a newline, which completes the "user:hash" line.
            htpasswd.write(user.toUtf8() + ':' + openssl.readAllStandardOutput());
            htpasswd.close();
            authentication = "auth_basic \"repository\"; auth_basic_user_file " + QFile::encodeName(htpasswd.fileName())
                + ";";
        }
        m_tls = !cert.isEmpty();
        const quint16 listenPort = freePort();
        QByteArray listen = "listen 127.0.0.1:" + QByteArray::number(listenPort);
        if (m_tls) {
            listen += " ssl; ssl_certificate " + QFile::encodeName(cert) + "; ssl_certificate_key "
                + QFile::encodeName(key);
        }
        // Paths go into the configuration unquoted, so the folders and the certificate files need
        // names without spaces or semicolons.
        const QByteArray prefix = QFile::encodeName(directory);
        QFile config(directory + QStringLiteral("/nginx.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        // One process, which the test's kill stops with everything it serves, and which
        // reads the test's own folders.
        config.write(QByteArray("master_process off;\npid " + prefix + "/nginx.pid;\nerror_log " + prefix + "/logs/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n access_log " + prefix + "/logs/access.log;\n"
            " client_body_temp_path " + prefix + "/body; proxy_temp_path " + prefix + "/proxy;\n"
            " fastcgi_temp_path " + prefix + "/fastcgi; uwsgi_temp_path " + prefix + "/uwsgi;\n"
            " scgi_temp_path " + prefix + "/scgi;\n"
            " server { " + listen + "; root " + QFile::encodeName(root) + "; " + authentication + " }\n}\n"));
        config.close();
        // The -e option covers the time before the configuration is read, when nginx would
        // otherwise open its built-in error log. "daemon off;" keeps the started process as the
        // server itself, so that killing it stops the serving.
        return startProgram(nginx, { QStringLiteral("-p"), directory, QStringLiteral("-c"), config.fileName(),
            QStringLiteral("-e"), directory + QStringLiteral("/logs/error.log"), QStringLiteral("-g"),
            QStringLiteral("daemon off;") }, listenPort);
    }

    QString url(const QString &path) const
    {
        return QString::fromLatin1("%1://127.0.0.1:%2%3").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(port()).arg(path);
    }

    bool m_tls = false;
};

// A self-signed certificate for 127.0.0.1, made with openssl in directory; an expired
// one was valid for one day in 2020 ("openssl req" makes only certificates valid from now).
inline bool makeCertificate(const QString &directory, QString *cert, QString *key, bool expired = false)
{
    *cert = directory + QStringLiteral("/cert.pem");
    *key = directory + QStringLiteral("/key.pem");
    const auto openssl = [](const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    // Shared by both ways below: a new key, left unencrypted so that a server can load it without
    // a passphrase.
    const QStringList subject { QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
        QStringLiteral("-keyout"), *key, QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1") };
    if (!expired) {
        // Clients compare an IP address with the subjectAltName entry, so the common name alone
        // would not match 127.0.0.1.
        return openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-out"), *cert,
            QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=IP:127.0.0.1") } + subject);
    }
    const QString request = directory + QStringLiteral("/request.pem");
    QFile config(directory + QStringLiteral("/ca.cnf"));
    QFile index(directory + QStringLiteral("/index.txt"));
    QFile serial(directory + QStringLiteral("/serial"));
    // "openssl ca" keeps a database: an empty index, which opening the file creates, and a serial
    // file with the next number. The 3 is the length of "01" and its newline.
    if (!config.open(QIODevice::WriteOnly) || !index.open(QIODevice::WriteOnly)
        || !serial.open(QIODevice::WriteOnly) || serial.write("01\n") != 3) {
        return false;
    }
    const QByteArray prefix = QFile::encodeName(directory);
    // The policy demands a common name, which the subject above supplies. CA:TRUE lets the
    // certificate serve as its own trust anchor.
    config.write("[ca]\ndefault_ca = self\n[self]\ndatabase = " + prefix + "/index.txt\nserial = " + prefix
        + "/serial\nnew_certs_dir = " + prefix + "\ndefault_md = sha256\npolicy = any\nx509_extensions = ext\n"
        "unique_subject = no\n[any]\ncommonName = supplied\n[ext]\nbasicConstraints = critical,CA:TRUE\n"
        "subjectAltName = IP:127.0.0.1\n");
    config.close();
    index.close();
    serial.close();
    // The order matters: the first command writes the key and the request that the second one
    // signs with that same key.
    return openssl(QStringList { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-out"), request }
               + subject)
        && openssl({ QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"), config.fileName(),
            QStringLiteral("-selfsign"), QStringLiteral("-keyfile"), *key, QStringLiteral("-in"), request,
            QStringLiteral("-out"), *cert, QStringLiteral("-notext"), QStringLiteral("-startdate"),
            QStringLiteral("20200101000000Z"), QStringLiteral("-enddate"), QStringLiteral("20200102000000Z") });
}

// Trusts the certificate in this process only, for as long as the object lives.
class TrustedCertificate
{
public:
    explicit TrustedCertificate(const QString &cert)
        : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration configuration = m_saved;
        // Adds to the authorities already known instead of replacing them. A file that yields no
        // certificate adds nothing, and no error is reported.
        configuration.addCaCertificates(QSslCertificate::fromPath(cert));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    // Puts back the whole saved configuration, including any other change made to the default
    // meanwhile, so nested objects must end in reverse order.
    ~TrustedCertificate() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    QSslConfiguration m_saved;
};

#endif // TESTSERVERS_H
