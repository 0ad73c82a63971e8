#include "packagesource.h"
#include "repositorycategory.h"

#include <QtCore/QSet>
#include <QtTest/QtTest>

using namespace Tessel;

class tst_RepositoryCategory : public QObject
{
    Q_OBJECT

private:
    static Repository repo(const QString &url)
    {
        return Repository(QUrl(url), true);
    }

private slots:
    void defaults()
    {
        const RepositoryCategory category;
        QVERIFY(!category.isEnabled());
        QVERIFY(category.repositories().isEmpty());
        QVERIFY(QMetaType::fromName("RepositoryCategory").isValid());
        QVERIFY(QMetaType::fromName("Repository").isValid());
    }

    void identityByDisplayName()
    {
        RepositoryCategory a;
        a.setDisplayName(QStringLiteral("Extras"));
        RepositoryCategory b = a;
        b.setTooltip(QStringLiteral("tip"));
        b.setEnabled(true);
        b.addRepository(repo(QStringLiteral("http://example.com/a")));
        QVERIFY(a == b);
        QCOMPARE(qHash(a, 3), qHash(b, 3));
        QCOMPARE(QSet<RepositoryCategory>({ a, b }).size(), 1);
        b.setDisplayName(QStringLiteral("Other"));
        QVERIFY(a != b);
    }

    void setRepositories()
    {
        const Repository a = repo(QStringLiteral("http://example.com/a"));
        const Repository b = repo(QStringLiteral("http://example.com/b"));
        RepositoryCategory category;
        category.addRepository(a);

        category.setRepositories({ a, b }, false);
        QCOMPARE(category.repositories(), QSet<Repository>({ a, b }));

        category.setRepositories({ b }, true);
        QCOMPARE(category.repositories(), QSet<Repository>({ b }));

        category.setRepositories({}, true);
        QVERIFY(category.repositories().isEmpty());
    }

    void streamRoundTrip()
    {
        RepositoryCategory written;
        written.setDisplayName(QStringLiteral("Überkategorie"));
        written.setTooltip(QStringLiteral("not streamed"));
        Repository a = repo(QStringLiteral("http://example.com/a"));
        a.setCategoryName(written.displayname());
        a.setUsername(QStringLiteral("user"));
        a.setPassword(QStringLiteral("secret"));
        const Repository b = repo(QStringLiteral("https://example.com/b"));
        written.setRepositories({ a, b });

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_6_4);
            out << QVariant::fromValue(written);
        }
        QVERIFY2(!bytes.contains("secret"), "a member's password must not travel in plain text");

        QVariant variant;
        {
            QDataStream in(bytes);
            in.setVersion(QDataStream::Qt_6_4);
            in >> variant;
            QCOMPARE(in.status(), QDataStream::Ok);
        }
        const RepositoryCategory viaVariant = variant.value<RepositoryCategory>();
        QCOMPARE(viaVariant.displayname(), written.displayname());
        QCOMPARE(viaVariant.repositories(), QSet<Repository>({ a, b }));

        // Direct reading replaces members but keeps the target's tooltip and flag.
        QByteArray direct;
        {
            QDataStream out(&direct, QIODevice::WriteOnly);
            out << written;
        }
        RepositoryCategory target;
        target.setTooltip(QStringLiteral("kept"));
        target.setEnabled(true);
        target.addRepository(repo(QStringLiteral("http://example.com/old")));
        QDataStream in(direct);
        in >> target;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(target.displayname(), written.displayname());
        QCOMPARE(target.tooltip(), QStringLiteral("kept"));
        QVERIFY(target.isEnabled());
        QCOMPARE(target.repositories(), QSet<Repository>({ a, b }));
        const QSet<Repository> members = target.repositories();
        for (const Repository &member : members) {
            if (member == a) {
                QCOMPARE(member.password(), QStringLiteral("secret"));
                QCOMPARE(member.categoryname(), written.displayname());
            }
        }
    }

    void packageSourceIdentity()
    {
        const QUrl url(QStringLiteral("file:///repo"));
        const PackageSource plain(url, 0, false);
        const PackageSource postLoad(url, 0, true);
        const PackageSource preferred(url, 2, false);
        QVERIFY(plain == postLoad);
        QCOMPARE(qHash(plain, 5), qHash(postLoad, 5));
        QVERIFY(plain != preferred);
        QCOMPARE(QSet<PackageSource>({ plain, postLoad, preferred }).size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_RepositoryCategory)
#include "tst_repositorycategory.moc"
