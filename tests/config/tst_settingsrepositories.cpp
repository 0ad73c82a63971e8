/*
 * Checks how Settings stores, combines and updates its repositories and repository categories. The
 * table-driven test fills a fresh Settings from a row, applies the row's changes and compares the
 * reported result with what is left in the store. The other two tests walk one Settings object
 * through a series of calls, so each step there depends on the state left by the steps before it.
 * Two views of the store are compared: the sets, which merge equal repositories, and the raw list
 * behind a key, which can hold duplicates.
 */
#include "settings.h"

#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// One requested change in plain strings. updateRepositories() turns both URLs into repositories,
// so a second left empty becomes a repository with an empty URL; the add and remove rows rely on
// that.
struct Change
{
    QString action;
    QString first;
    QString second;
};

Repository repo(const QString &url)
{
    return Repository(QUrl(url), true);
}

// Gives the set a fixed order, since QSet iteration order is unspecified. The expected column must
// therefore be written in ascending order. Credentials are not compared, just URLs.
QStringList sortedUrls(const QSet<Repository> &repositories)
{
    QStringList urls;
    for (const Repository &repository : repositories)
        urls.append(repository.url().toString());
    urls.sort();
    return urls;
}

} // namespace

// addColumn() and QFETCH pass values through QMetaType, which is why these types are declared to
// it; the macro belongs outside any namespace.
Q_DECLARE_METATYPE(QList<Change>)
Q_DECLARE_METATYPE(Settings::RepositoryUpdateResult)

class tst_SettingsRepositories : public QObject
{
    Q_OBJECT

private slots:
    void updateRepositories_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QList<Change>>("changes");
        QTest::addColumn<Settings::RepositoryUpdateResult>("result");
        QTest::addColumn<QStringList>("expected");

        const QString a = QStringLiteral("http://example.com/a");
        const QString b = QStringLiteral("http://example.com/b");
        const QString c = QStringLiteral("http://example.com/c");

        QTest::newRow("no changes, empty store") << QStringList() << QList<Change>()
            << Settings::Unchanged << QStringList();
        QTest::newRow("no changes") << QStringList { a } << QList<Change>()
            << Settings::Unchanged << QStringList { a };
        QTest::newRow("remove unknown") << QStringList { a } << QList<Change> { { "remove", b, {} } }
            << Settings::Unchanged << QStringList { a };
        // Matching sees through the "." path segment: "/./a" removes the stored "/a".
        QTest::newRow("remove through ./ segment") << QStringList { a, b }
            << QList<Change> { { "remove", "http://example.com/./a", {} } }
            << Settings::Changed << QStringList { b };
        // A trailing slash makes a different repository: "/a/" does not match the stored "/a".
        QTest::newRow("remove with trailing slash differs") << QStringList { a }
            << QList<Change> { { "remove", a + '/', {} } } << Settings::Unchanged << QStringList { a };
        QTest::newRow("add present") << QStringList { a } << QList<Change> { { "add", a, {} } }
            << Settings::Unchanged << QStringList { a };
        QTest::newRow("add to empty") << QStringList() << QList<Change> { { "add", a, {} } }
            << Settings::Changed << QStringList { a };
        QTest::newRow("replace") << QStringList { a, b } << QList<Change> { { "replace", a, c } }
            << Settings::Changed << QStringList { b, c };
        QTest::newRow("replace through ./ segment") << QStringList { a, b }
            << QList<Change> { { "replace", "http://example.com/./a", c } }
            << Settings::Changed << QStringList { b, c };
        // A replacement whose old repository is not stored must not add the new one, so c stays
        // out.
        QTest::newRow("replace unknown") << QStringList { a } << QList<Change> { { "replace", b, c } }
            << Settings::Unchanged << QStringList { a };
        // The order shows in the outcome: replacing first turns a into b, which the removal then
        // takes away. Removing first would find no b and leave b behind after the replacement.
        QTest::newRow("replace runs before remove") << QStringList { a }
            << QList<Change> { { "remove", b, {} }, { "replace", a, b } }
            << Settings::Changed << QStringList();
        // Removing first empties the store and the add puts a back. Adding first would do nothing,
        // as a is present, and the removal would leave the store empty. The result is Changed
        // although the final set equals the initial one.
        QTest::newRow("remove runs before add") << QStringList { a }
            << QList<Change> { { "add", a, {} }, { "remove", a, {} } }
            << Settings::Changed << QStringList { a };
        QTest::newRow("unknown action") << QStringList { a } << QList<Change> { { "rename", a, b } }
            << Settings::Unchanged << QStringList { a };
        // One removal has to drop both stored entries; a single leftover would still show up in
        // the set.
        QTest::newRow("stored twice, removed once") << QStringList { a, a }
            << QList<Change> { { "remove", a, {} } } << Settings::Changed << QStringList();
    }

    void updateRepositories()
    {
        QFETCH(QStringList, stored);
        QFETCH(QList<Change>, changes);
        QFETCH(Settings::RepositoryUpdateResult, result);
        QFETCH(QStringList, expected);

        Settings::RepositoryChanges hash;
        for (const Change &change : changes)
            hash.insert(change.action, { repo(change.first), repo(change.second) });

        // Default and user repositories must behave alike, so each row runs once for either kind
        // on a new Settings.
        for (const bool user : { false, true }) {
            Settings settings;
            const QString key = user ? QStringLiteral("UserRepositories") : QStringLiteral("Repositories");
            for (const QString &url : stored) {
                if (user)
                    settings.addUserRepositories({ repo(url) });
                else
                    settings.addDefaultRepositories({ repo(url) });
            }
            // Taken before the update because the set view hides duplicates: adding a present URL
            // a second time would still read as one member, but the raw count would go from 1 to
            // 2.
            const int storedCount = settings.values(key).size();
            const auto actual = user ? settings.updateUserRepositories(hash)
                                     : settings.updateDefaultRepositories(hash);
            QCOMPARE(actual, result);
            QCOMPARE(sortedUrls(user ? settings.userRepositories() : settings.defaultRepositories()), expected);
            if (result == Settings::Unchanged)
                QCOMPARE(settings.values(key).size(), storedCount);
            QVERIFY2(user ? settings.defaultRepositories().isEmpty() : settings.userRepositories().isEmpty(),
                     "an update touches only its own set");
        }
    }

    void combinedSets()
    {
        const Repository a = repo(QStringLiteral("http://example.com/a"));
        const Repository b = repo(QStringLiteral("http://example.com/b"));
        const Repository t = repo(QStringLiteral("http://example.com/t"));
        Settings settings;
        settings.setDefaultRepositories({ a });
        settings.addUserRepositories({ b });
        // The repeated add is kept in the raw list, giving 2 entries, while the set view shows 1.
        settings.addUserRepositories({ b });
        QCOMPARE(settings.values(QStringLiteral("UserRepositories")).size(), 2);
        QCOMPARE(settings.userRepositories().size(), 1);

        // An empty temporary set still switches replacement on, which hides the stored a and b
        // from repositories().
        settings.addTemporaryRepositories({}, true);
        QVERIFY(settings.hasReplacementRepos());
        QVERIFY(settings.repositories().isEmpty());

        // Passing false switches replacement off again, so the result is the union of default,
        // user and temporary repositories.
        settings.addTemporaryRepositories({ t }, false);
        QVERIFY(!settings.hasReplacementRepos());
        QCOMPARE(settings.repositories(), QSet<Repository>({ a, b, t }));

        // Setting drops the earlier temporary t, and replacement hides the user's b, leaving a
        // alone.
        settings.setTemporaryRepositories({ a }, true);
        QCOMPARE(settings.repositories(), QSet<Repository>({ a }));
        QCOMPARE(settings.temporaryRepositories(), QSet<Repository>({ a }));

        settings.setDefaultRepositories({});
        QVERIFY(settings.defaultRepositories().isEmpty());

        // One URL, different credentials: two members.
        Repository withUser = b;
        withUser.setUsername(QStringLiteral("someone"));
        settings.setUserRepositories({ b, withUser });
        QCOMPARE(settings.userRepositories().size(), 2);
    }

    void categories()
    {
        Repository member = repo(QStringLiteral("http://example.com/m"));
        member.setPassword(QStringLiteral("secret"));
        const Repository replacement = repo(QStringLiteral("http://example.com/n"));

        // The display name is the key of the organized categories. Keys sort by case-sensitive
        // comparison, so "Zeta" comes before "alpha".
        RepositoryCategory upper;
        upper.setDisplayName(QStringLiteral("Zeta"));
        upper.addRepository(member);
        RepositoryCategory lower;
        lower.setDisplayName(QStringLiteral("alpha"));
        lower.setTooltip(QStringLiteral("old"));

        Settings settings;
        settings.addRepositoryCategories({ upper, lower });
        // Same display name, new tooltip: the later category takes the place of the earlier one,
        // so the count stays at 2.
        RepositoryCategory newer = lower;
        newer.setTooltip(QStringLiteral("new"));
        settings.addRepositoryCategories({ newer });
        QCOMPARE(settings.repositoryCategories().size(), 2);
        QCOMPARE(settings.organizedRepositoryCategories().keys(), QStringList({ "Zeta", "alpha" }));
        QCOMPARE(settings.organizedRepositoryCategories().value("alpha").tooltip(), QStringLiteral("new"));

        QVERIFY(settings.updateRepositoryCategories({}) == Settings::Unchanged);

        // Equality includes the password, so a replacement naming the right URL with another
        // password finds no member.
        Repository differentPassword = member;
        differentPassword.setPassword(QStringLiteral("other"));
        Settings::RepositoryChanges changes;
        changes.insert(QStringLiteral("replace"), { differentPassword, replacement });
        QVERIFY(settings.updateRepositoryCategories(changes) == Settings::Unchanged);
        // An add alone leaves categories unchanged, since it does not say which category should
        // receive the repository.
        Settings::RepositoryChanges onlyAdd;
        onlyAdd.insert(QStringLiteral("add"), { member, Repository() });
        QVERIFY(settings.updateRepositoryCategories(onlyAdd) == Settings::Unchanged);

        // Only the most recent replacement is used for categories.
        changes.insert(QStringLiteral("replace"), { member, replacement });
        QVERIFY(settings.updateRepositoryCategories(changes) == Settings::Changed);
        const auto organized = settings.organizedRepositoryCategories();
        // The replacement goes where the old member was; "alpha" never held it and stays empty.
        QCOMPARE(organized.value("Zeta").repositories(), QSet<Repository>({ replacement }));
        QVERIFY(organized.value("alpha").repositories().isEmpty());
        // The raw list has one entry per category after the update, so no outdated copy remains
        // beside the changed one.
        QCOMPARE(settings.values(QStringLiteral("RepositoryCategories")).size(), 2);

        // Setting discards the previous categories instead of merging with them, so "alpha" is
        // gone.
        settings.setRepositoryCategories({ upper });
        QCOMPARE(settings.repositoryCategories().size(), 1);
    }
};

// Runs the tests on a QCoreApplication, without a display. The moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_SettingsRepositories)
#include "tst_settingsrepositories.moc"
