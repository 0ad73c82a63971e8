#include "repository.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace Tessel;

class tst_Repository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Repository::registerMetaType(); }

    void constructors()
    {
        QVERIFY(!Repository().isEnabled());
        QVERIFY(!Repository().isValid());
        const Repository fromUrl(QUrl(QStringLiteral("http://example.com/repo")), true, true);
        QVERIFY(fromUrl.isEnabled());
        QVERIFY(fromUrl.isDefault());
        QVERIFY(fromUrl.isCompressed());
        QVERIFY(Repository::fromUserInput(QStringLiteral("http://example.com")).isEnabled());
    }

    void fromUserInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");

        QTest::newRow("https with credentials")
            << QStringLiteral("https://us%40er:p%3Ass@example.com/repo")
            << QUrl(QStringLiteral("https://example.com/repo"))
            << QStringLiteral("us@er") << QStringLiteral("p:ss");
        QTest::newRow("no credentials")
            << QStringLiteral("http://example.com/repo")
            << QUrl(QStringLiteral("http://example.com/repo")) << QString() << QString();
        QTest::newRow("user only")
            << QStringLiteral("ftp://anon@example.com/")
            << QUrl(QStringLiteral("ftp://example.com/")) << QStringLiteral("anon") << QString();
    }

    void fromUserInput()
    {
        QFETCH(QString, input);
        QFETCH(QUrl, url);
        QFETCH(QString, username);
        QFETCH(QString, password);

        const Repository repository = Repository::fromUserInput(input);
        QCOMPARE(repository.url(), url);
        QVERIFY2(repository.url().userInfo().isEmpty(), "credentials must not stay in the URL");
        QCOMPARE(repository.username(), username);
        QCOMPARE(repository.password(), password);
        QVERIFY(!repository.isDefault());
        QVERIFY(!repository.isCompressed());
        QVERIFY(Repository::fromUserInput(input, true).isCompressed());
    }

    void fromUserInputLocalDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Repository repository = Repository::fromUserInput(dir.path());
        QVERIFY(repository.url().isLocalFile());
        QCOMPARE(repository.url().toLocalFile(), dir.path());
    }

    void equality()
    {
        Repository a(QUrl(QStringLiteral("http://example.com/repo")), false);
        Repository b = a;
        b.setCategoryName(QStringLiteral("Other"));
        Repository c(a.url(), false, true);
        QVERIFY(a == b);
        QVERIFY(a == c);
        QCOMPARE(qHash(a, 7), qHash(b, 7));
        QCOMPARE(QSet<Repository>({ a, b, c }).size(), 1);

        // A stored display name differs from the URL fallback, even when the texts match.
        Repository named = a;
        named.setDisplayName(a.url().toString());
        QCOMPARE(named.displayname(), a.displayname());
        QVERIFY(named != a);

        Repository other = a;
        other.setPassword(QStringLiteral("secret"));
        QVERIFY(other != a);
        other = a;
        other.setXmlChecksum("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QVERIFY(other != a);
        other = a;
        other.setPostLoadComponentScript(true);
        QVERIFY(other != a);
        other = a;
        other.setEnabled(false);
        QVERIFY(other != a);
        QVERIFY(a != Repository(a.url(), true));
    }

    void streamRoundTrip()
    {
        Repository written = Repository::fromUserInput(
            QStringLiteral("https://user:pa%20ss@example.com/r%C3%A9po?x=1"));
        written.setDisplayName(QStringLiteral("Dépôt Ünïcode ✓"));
        written.setCategoryName(QStringLiteral("Catégorie"));
        written.setXmlChecksum("0123456789abcdef0123456789abcdef01234567");
        written.setPostLoadComponentScript(true);

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_6_4);
            out << written;
        }
        Repository read(QUrl(QStringLiteral("file:///tmp")), true, true);
        {
            QDataStream in(bytes);
            in.setVersion(QDataStream::Qt_6_4);
            in >> read;
            QCOMPARE(in.status(), QDataStream::Ok);
            QVERIFY(in.atEnd());
        }
        QCOMPARE(read, written);
        QCOMPARE(read.displayname(), written.displayname());
        QCOMPARE(read.categoryname(), written.categoryname());
        QCOMPARE(read.password(), QStringLiteral("pa ss"));
        QVERIFY2(read.isCompressed(), "reading must keep the target's compressed flag");

        // The password is Base64-encoded on the wire, never in plain text.
        QVERIFY(!bytes.contains("pa ss"));
        QVERIFY(bytes.contains(QByteArray("pa ss").toBase64()));
    }

    void streamThroughVariant()
    {
        Repository written(QUrl(QStringLiteral("http://example.com")), true);
        written.setDisplayName(QStringLiteral("Main"));
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << QVariant::fromValue(written);
        }
        QVariant read;
        QDataStream in(bytes);
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(read.value<Repository>(), written);
    }
};

QTEST_GUILESS_MAIN(tst_Repository)
#include "tst_repository.moc"
