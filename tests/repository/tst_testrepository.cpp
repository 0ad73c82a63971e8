/*
 * Runs a TestRepository job to its end and compares the error code and text it leaves behind. The
 * job gets its repository before start(), and waitForFinished() has to return before error() and
 * errorString() are read. The answers() cases are table rows served from a temporary directory,
 * while inputErrors() needs no server and timeout() uses a bare listening socket.
 */
#include "joberror.h"
#include "packagemanagercore.h"
#include "testrepository.h"

#include "archivetestutils.h"
#include "testservers.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpServer>
#include <QtTest/QtTest>

// The repository test against the test server on 127.0.0.1 and against a
// listener that never answers.
using namespace Tessel;

class tst_TestRepository : public QObject
{
    Q_OBJECT

    static Repository repository(const QString &url)
    {
        // The second argument also keeps this a variable: with QUrl(url) alone the line would
        // declare a function.
        Repository repository(QUrl(url), true);
        repository.setEnabled(true);
        return repository;
    }

private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        // The last column is a prefix of the expected message, so rows that leave it empty with a
        // nonzero code check the code alone.
        QTest::newRow("valid") << "/files/good" << QString() << 0 << QString();
        QTest::newRow("not xml") << "/files/bad" << QString() << int(AuthenticationError)
                                 << "Cannot parse Updates.xml: ";
        // answers() pairs this user with the password "secret".
        QTest::newRow("credentials given") << "/auth/good" << "user" << 0 << QString();
        // Without a widget application there is nobody to ask.
        QTest::newRow("credentials asked") << "/auth/good" << QString() << 1 << "Download canceled.";
        QTest::newRow("missing") << "/files/none" << QString() << int(DownloadError) << QString();
    }

    void answers()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(int, error);
        QFETCH(QString, text);
        QTemporaryDir temp;
        QVERIFY(ArchiveTest::writeFile(temp.filePath(QLatin1String("good/Updates.xml")),
            "<Updates><ApplicationName>A</ApplicationName></Updates>"));
        // The html element is never closed, so the answer arrives but is not well-formed XML.
        QVERIFY(ArchiveTest::writeFile(temp.filePath(QLatin1String("bad/Updates.xml")),
            "<html><body>Sign in</body>"));
        HttpTestServer server;
        QVERIFY(server.start(temp.path()));
        PackageManagerCore core;
        TestRepository test(&core);
        Repository tested = repository(server.url(path));
        if (!user.isEmpty()) {
            tested.setUsername(user);
            tested.setPassword(QLatin1String("secret"));
        }
        test.setRepository(tested);
        test.start();
        test.waitForFinished();
        QCOMPARE(test.error(), error);
        // Every string starts with an empty prefix, so success needs the separate check for an
        // empty message below.
        QVERIFY2(test.errorString().startsWith(text), qPrintable(test.errorString()));
        if (error == 0)
            QVERIFY(test.errorString().isEmpty());
        // The job must not change the user name; in the "credentials asked" row it stays empty.
        QCOMPARE(test.repository().username(), user);
    }

    void inputErrors()
    {
        TestRepository withoutEngine;
        // Nothing has to listen on this port, because the expected message is about the engine and
        // not about a connection.
        withoutEngine.setRepository(repository(QLatin1String("http://127.0.0.1:1/r")));
        withoutEngine.start();
        withoutEngine.waitForFinished();
        QCOMPARE(withoutEngine.error(), 1);
        QCOMPARE(withoutEngine.errorString(), QLatin1String("Missing package manager core engine."));

        PackageManagerCore core;
        TestRepository empty(&core);
        // Started without setRepository(), so the job sees a default repository with no URL.
        empty.start();
        empty.waitForFinished();
        QCOMPARE(empty.error(), int(InvalidInput));
        QCOMPARE(empty.errorString(), QLatin1String("Empty repository URL."));
    }

    void timeout_data()
    {
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("display name") << QString() << "Silent" << "Silent";
        // Named by its address, without the credentials it carries.
        QTest::newRow("address with credentials") << "bob:s3cr3t@" << QString() << "http://127.0.0.1:%1/r";
    }

    void timeout()
    {
        QFETCH(QString, userInfo);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QTcpServer silent;
        // Port 0 lets the system pick a free port. The system completes the connection for a
        // listening socket, but no code here accepts it or replies.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        PackageManagerCore core;
        TestRepository test(&core);
        Repository tested = repository(QLatin1String("http://") + userInfo
            + QString::fromLatin1("127.0.0.1:%1/r").arg(silent.serverPort()));
        if (!name.isEmpty())
            tested.setDisplayName(name);
        test.setRepository(tested);
        test.setAttemptTimeout(300);
        // The spy has to exist before start() to count every finished signal.
        QSignalSpy finished(&test, &Job::finished);
        test.start();
        test.waitForFinished();
        QCOMPARE(test.error(), 1);
        QCOMPARE(test.errorString(), QString::fromLatin1("Timeout while testing repository \"%1\".")
            .arg(shown.contains(QLatin1String("%1")) ? shown.arg(silent.serverPort()) : shown));
        // The canceled download's late end changes nothing.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        // A second finished signal from the canceled download would make this 2.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(test.error(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_TestRepository)
#include "tst_testrepository.moc"
