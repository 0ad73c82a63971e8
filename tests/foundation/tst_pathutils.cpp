/*
 * Checks path helpers that range from pure text rules to questions of ownership on a real file
 * tree. Rows from a _data slot feed the slot of the same name. The text tests need no files, while
 * the others build a small tree in a temporary folder. The ownership tests describe that tree as
 * strings, create it below a resolved base path, hand some entries to a second user and compare
 * which entry is reported. Giving entries away takes root rights, so those tests are skipped for
 * other users.
 */
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "pathutils.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace Tessel;

// The slots carry the names of the functions they test. Inside the class an unqualified call would
// find the slot, so calls need the Tessel:: prefix despite the using directive.
class tst_PathUtils : public QObject
{
    Q_OBJECT

private slots:
    void isPlainPathSegment_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("name") << "archive.7z" << true;
        QTest::newRow("hidden name") << ".config" << true;
        // Only one and two dots have a special meaning in a path. Three dots are an ordinary name.
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("leading slash") << "/etc" << false;
        // A backslash is refused too, even though Unix allows it within a file name.
        QTest::newRow("backslash") << "a\\b" << false;
        // Built from parts because a plain C string would end at the NUL, and the row would then
        // test just "a".
        QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << false;
    }

    void isPlainPathSegment()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(Tessel::isPlainPathSegment(name), plain);
    }

    void isPathInside_data()
    {
        // Nothing creates the paths in these rows. The expected values follow from the text alone,
        // after "." and ".." parts and repeated separators have been resolved.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("strictly");  // inclusive = false
        QTest::addColumn<bool>("inclusive"); // inclusive = true

        QTest::newRow("child") << "/opt/app/bin" << "/opt/app" << true << true;
        QTest::newRow("deep child") << "/opt/app/a/b/c" << "/opt/app" << true << true;
        // "/opt/app2" starts with the text "/opt/app" but is a different folder. A match has to
        // end at a separator.
        QTest::newRow("same name prefix") << "/opt/app2" << "/opt/app" << false << false;
        QTest::newRow("same name prefix child") << "/opt/app2/bin" << "/opt/app" << false << false;
        QTest::newRow("directory itself") << "/opt/app" << "/opt/app" << false << true;
        QTest::newRow("trailing separators") << "/opt/app/" << "/opt/app//" << false << true;
        QTest::newRow("parent") << "/opt" << "/opt/app" << false << false;
        QTest::newRow("sibling") << "/opt/other" << "/opt/app" << false << false;
        // Resolves to "/opt/app2/x", so comparing the uncleaned text would wrongly find it inside.
        QTest::newRow("dot dot leaves") << "/opt/app/../app2/x" << "/opt/app" << false << false;
        // Resolves to "/opt/app", the directory itself, and so counts only in the inclusive case.
        QTest::newRow("dot dot back to itself") << "/opt/app/x/.." << "/opt/app" << false << true;
        QTest::newRow("dot dot stays inside") << "/opt/app/x/../y" << "/opt/app" << true << true;
        QTest::newRow("dot and doubled separators") << "//opt/./app///bin" << "/opt/app" << true << true;
        QTest::newRow("unclean directory") << "/opt/app/bin" << "/opt/x/../app/." << true << true;
        // The root already ends in a separator. Adding another one before comparing would give
        // "//" and miss "/x".
        QTest::newRow("below root") << "/x" << "/" << true << true;
        QTest::newRow("root itself") << "/" << "/" << false << true;
        QTest::newRow("root in child") << "/" << "/x" << false << false;
        QTest::newRow("relative child") << "a/b" << "a" << true << true;
        QTest::newRow("relative prefix") << "ab" << "a" << false << false;
        // Resolves to "../b", which lies outside "a".
        QTest::newRow("relative leaves") << "a/../../b" << "a" << false << false;
        QTest::newRow("resource") << ":/qt-project.org/x" << ":/qt-project.org" << true << true;
        QTest::newRow("resource prefix") << ":/qt-project.orgx" << ":/qt-project.org" << false << false;
        // An empty path or directory is inside nothing, even in the inclusive case.
        QTest::newRow("empty path") << "" << "/opt/app" << false << false;
        QTest::newRow("empty directory") << "/opt/app" << "" << false << false;
        QTest::newRow("letter case counts") << "/opt/App/bin" << "/opt/app" << false << false;
    }

    void isPathInside()
    {
        QFETCH(QString, path);
        QFETCH(QString, directory);
        QFETCH(bool, strictly);
        QFETCH(bool, inclusive);
        // Each row is checked in both modes. They may differ only where path and directory are the
        // same place.
        QCOMPARE(Tessel::isPathInside(path, directory, false), strictly);
        QCOMPARE(Tessel::isPathInside(path, directory, true), inclusive);
    }

    void entryExists_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        // What counts is the entry itself and not what it leads to. A link exists even if its
        // target is missing or it points to itself, while QFile::exists() follows links and would
        // say no.
        QTest::newRow("file") << "file" << true;
        QTest::newRow("directory") << "dir" << true;
        QTest::newRow("link to file") << "fileLink" << true;
        QTest::newRow("dangling link") << "dangling" << true;
        QTest::newRow("link loop") << "loop" << true;
        QTest::newRow("missing") << "missing" << false;
        // A file can't have entries below it, so this lookup fails and means "no".
        QTest::newRow("below a file") << "file/x" << false;
        // Links before the last part of the path still have to be followed, and this one leads
        // nowhere.
        QTest::newRow("through a dangling link") << "dangling/x" << false;
        QTest::newRow("empty") << "" << false;
    }

    void entryExists()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        file.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir")));
        // Link targets are relative to the folder that holds the link, so "file" means the file
        // created above. "gone" is not created at all, and "loop" names itself.
        QVERIFY(QFile::link(QStringLiteral("file"), dir.filePath(QStringLiteral("fileLink"))));
        QVERIFY(QFile::link(QStringLiteral("gone"), dir.filePath(QStringLiteral("dangling"))));
        QVERIFY(QFile::link(QStringLiteral("loop"), dir.filePath(QStringLiteral("loop"))));

        // An empty name is passed as an empty path, because dir.filePath("") would name the
        // temporary folder, which exists.
        QCOMPARE(Tessel::entryExists(name.isEmpty() ? QString() : dir.filePath(name)), exists);
    }

    // Folders ("d <path> <owner> <mode>") and links ("l <path> <owner> <target>") below
    // a fresh folder of the running user; "other" is another user. The reason names
    // the entry that gives the other user control.
    void foreignControlOfDirectory_data()
    {
        // An empty refusal means that the folder is accepted. "@" stands for the base folder,
        // whose path is known only at run time.
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("refusal");

        QTest::newRow("own folder") << QStringList { "d cache self 0755" } << "cache" << "";
        // The checked folder need not exist yet. The part that does exist is the running user's
        // alone, so nothing is refused.
        QTest::newRow("missing rest") << QStringList { "d home self 0700" } << "home/.cache/orvokit/x" << "";
        // The sticky bit in 1777 keeps users from renaming or removing entries of others, so an
        // own folder in there stays under its owner's control.
        QTest::newRow("own folder in a sticky shared one")
            << QStringList { "d tmp self 1777", "d tmp/cache self 0700" } << "tmp/cache" << "";
        QTest::newRow("another user's folder") << QStringList { "d cache other 0755" } << "cache"
                                               << "\"@/cache\" belongs to user nobody.";
        // Owning the last folder isn't enough, since the owner of the folder above can rename it
        // and put another in its place.
        QTest::newRow("own folder in another user's")
            << QStringList { "d home other 0755", "d home/cache self 0755" } << "home/cache"
            << "\"@/home\" belongs to user nobody.";
        QTest::newRow("missing in another user's folder")
            << QStringList { "d home other 0755" } << "home/.cache/x" << "\"@/home\" belongs to user nobody.";
        // The same sharing as in the sticky row but without that bit, and the folder is refused.
        QTest::newRow("in a folder everybody may change")
            << QStringList { "d shared self 0777" } << "shared/cache" << "\"@/shared\" is writable by other users.";
        // A link as the last entry is refused even if it's one's own. The next row shows that an
        // own link further up is accepted.
        QTest::newRow("own link in place of the folder")
            << QStringList { "d real self 0755", "l cache self real" } << "cache" << "\"@/cache\" is a symbolic link.";
        QTest::newRow("own link above")
            << QStringList { "d real self 0755", "l home self real" } << "home/cache" << "";
        // The target is taken from the link's folder: b/../a/real is a/real.
        QTest::newRow("own relative link above through ..")
            << QStringList { "d a self 0755", "d a/real self 0755", "d b self 0755", "l b/home self ../a/real" }
            << "b/home/cache" << "";
        // The ".." applies after the link has been followed: mine/hop leads to other/sub, and its
        // parent is other. Shortening the text first would give mine/cache and accept it.
        QTest::newRow("own link into another user's folder, then ..")
            << QStringList { "d other other 0755", "d other/sub self 0755", "d mine self 0755",
                   "l mine/hop self ../other/sub" }
            << "mine/hop/../cache" << "\"@/other\" belongs to user nobody.";
        // Here the target is the user's own. The owner of the link itself is judged as well, and
        // the message names the link.
        QTest::newRow("another user's link above")
            << QStringList { "d real self 0755", "l home other real" } << "home/cache"
            << "The symbolic link \"@/home\" belongs to user nobody.";
        QTest::newRow("own link to another user's folder")
            << QStringList { "d real other 0755", "l home self real" } << "home/cache"
            << "\"@/real\" belongs to user nobody.";
        // Follows home to hop to other/real. The last folder is the user's own, but it lies in
        // another user's folder, which is the one named.
        QTest::newRow("own link chain into another user's folder")
            << QStringList { "d other other 0755", "d other/real self 0755", "l hop self other/real",
                   "l home self hop" }
            << "home/cache" << "\"@/other\" belongs to user nobody.";
    }

    void foreignControlOfDirectory()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, checked);
        QFETCH(QString, refusal);
        if (::geteuid() != 0)
            QSKIP("needs root to give entries to another user");

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        // Links in the path of the temporary folder are resolved first, because the messages are
        // compared with full paths below base.
        const QString base = QDir(dir.path()).canonicalPath();
        for (const QString &entry : layout) {
            const QStringList field = entry.split(QLatin1Char(' '));
            const QString at = base + QLatin1Char('/') + field.at(1);
            // The expected messages call this user "nobody", so the system's user database must
            // know 65534 by that name.
            const uid_t owner = field.at(2) == QLatin1String("other") ? 65534 : ::geteuid();
            const QByteArray encoded = QFile::encodeName(at);
            if (field.at(0) == QLatin1String("d")) {
                // Doesn't create parents, so a layout has to list a folder before its entries.
                QVERIFY(QDir().mkdir(at));
                // Set separately, since the mode given at creation is cut by the umask. The field
                // is read as octal: "1777" includes the sticky bit.
                QCOMPARE(::chmod(encoded.constData(), mode_t(field.at(3).toUInt(nullptr, 8))), 0);
            } else {
                QCOMPARE(::symlink(QFile::encodeName(field.at(3)).constData(), encoded.constData()), 0);
            }
            // Changes the owner of a link itself, where chown() would change its target. Root can
            // still add entries to a folder that has been given away.
            QCOMPARE(::lchown(encoded.constData(), owner, owner), 0);
        }
        QCOMPARE(Tessel::foreignControlOfDirectory(base + QLatin1Char('/') + checked),
            QString(refusal).replace(QLatin1Char('@'), base));
    }

    // The walk over a folder with all it holds, or over a file: folders, links and files
    // ("f <path> <owner> <mode>") as above. changeable is the entry the walk returns.
    // "d|f <path> self|other <mode>" or "l <path> self|other <target>", below base.
    static void makeLayout(const QString &base, const QStringList &layout)
    {
        // QTest doesn't run this as a test, since it takes parameters. A failed check returns only
        // from here, so callers have to ask QTest::currentTestFailed() before going on.
        for (const QString &entry : layout) {
            const QStringList field = entry.split(QLatin1Char(' '));
            const QString at = base + QLatin1Char('/') + field.at(1);
            const uid_t owner = field.at(2) == QLatin1String("other") ? 65534 : ::geteuid();
            const QByteArray encoded = QFile::encodeName(at);
            if (field.at(0) == QLatin1String("l")) {
                QCOMPARE(::symlink(QFile::encodeName(field.at(3)).constData(), encoded.constData()), 0);
            } else {
                // Opening the temporary QFile creates an empty file, which is closed again at the
                // end of the statement.
                QVERIFY(field.at(0) == QLatin1String("d") ? QDir().mkdir(at) : QFile(at).open(QIODevice::WriteOnly));
                // Left out for links, because chmod() would follow them and change the target.
                QCOMPARE(::chmod(encoded.constData(), mode_t(field.at(3).toUInt(nullptr, 8))), 0);
            }
            QCOMPARE(::lchown(encoded.constData(), owner, owner), 0);
        }
    }

    void entryOthersCanChangeWithin_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("changeable");

        // A tree that passes by itself. The rows add single entries to it, so the reported entry
        // can only come from the addition.
        const QStringList tree { "d repo self 0755", "d repo/A self 0755", "f repo/A/meta.7z self 0644",
            "f repo/Updates.xml self 0644" };
        QTest::newRow("own tree") << tree << "repo" << "";
        QTest::newRow("another user's file deep inside")
            << tree + QStringList { "f repo/A/data.7z other 0644" } << "repo" << "repo/A/data.7z";
        QTest::newRow("a file all may write") << tree + QStringList { "f repo/A/data.7z self 0666" } << "repo"
                                              << "repo/A/data.7z";
        QTest::newRow("a folder all may write inside") << tree + QStringList { "d repo/B self 0777" } << "repo"
                                                       << "repo/B";
        QTest::newRow("another user's file, judged alone") << QStringList { "f script.qs other 0644" } << "script.qs"
                                                           << "script.qs";
        // In 0646 the last digit gives write access to everybody else, while the group may only
        // read.
        QTest::newRow("own file all may write, judged alone") << QStringList { "f script.qs self 0646" }
                                                              << "script.qs" << "script.qs";
        // The file itself is fine. The walk also looks at the folders above the checked path and
        // returns the one that belongs to the other user.
        QTest::newRow("own file in another user's folder")
            << QStringList { "d atk other 0755", "f atk/script.qs self 0644" } << "atk/script.qs" << "atk";
        // From repo/A the target ../../atk is atk beside the repo, so the walk has to follow links
        // out of the tree.
        QTest::newRow("own link inside into another user's folder")
            << tree + QStringList { "d atk other 0755", "l repo/A/data.7z self ../../atk" } << "repo" << "atk";
        // The target is the user's own file. It's the link that belongs to the other user, so the
        // link's path is returned.
        QTest::newRow("another user's link inside")
            << tree + QStringList { "f real self 0644", "l repo/A/data.7z other ../../real" } << "repo"
            << "repo/A/data.7z";
        // The file is reached by walking through the link and is reported as repo/B/x, the path of
        // the walk, and not as elsewhere/x.
        QTest::newRow("own link inside to an own folder holding another user's file")
            << tree + QStringList { "d elsewhere self 0755", "f elsewhere/x other 0644", "l repo/B self ../elsewhere" }
            << "repo" << "repo/B/x";
        // repo/A/up leads back to repo, so the walk has to notice folders it has already seen in
        // order to end. The dangling link must count neither as a find nor as an error.
        QTest::newRow("own links in a circle, and a dangling one")
            << tree + QStringList { "l repo/A/up self ..", "l repo/gone self missing" } << "repo" << "";
    }

    void entryOthersCanChangeWithin()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, checked);
        QFETCH(QString, changeable);
        if (::geteuid() != 0)
            QSKIP("needs root to give entries to another user");

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString base = QDir(dir.path()).canonicalPath();
        makeLayout(base, layout);
        // makeLayout() can't end this function by itself, and a half-built tree would only produce
        // misleading failures below.
        if (QTest::currentTestFailed())
            return;
        QString owner;
        // Starts at a value other than 0, so the check for 0 also proves that the call has set it.
        int error = -1;
        const QString found = Tessel::entryOthersCanChangeWithin(base + QLatin1Char('/') + checked,
            uint(::geteuid()), &owner, &error);
        QCOMPARE(error, 0);
        // An empty expectation stands for "nothing found". QString compares null and empty strings
        // as equal.
        QCOMPARE(found, changeable.isEmpty() ? QString() : base + QLatin1Char('/') + changeable);
        // The system's null device is written by all and is nobody's to change.
        QCOMPARE(Tessel::entryOthersCanChange(QStringLiteral("/dev/null"), uint(::geteuid()), &owner), QString());
    }

    // The first entry the walk finds missing, where it would go into a folder all may write.
    void missingInSharedFolder_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("missing");

        // In a sticky folder others can't replace an existing entry, but they can create a missing
        // one first. That is why a missing name in such a folder is reported separately.
        const QString shared = QStringLiteral("d shared self 1777");
        // Only shared/new would go directly into the shared folder. The parts below it are not
        // reported.
        QTest::newRow("folders missing in a sticky folder") << QStringList { shared } << "shared/new/sub/x"
                                                            << "shared/new";
        QTest::newRow("last entry missing in a sticky folder") << QStringList { shared } << "shared/x"
                                                               << "shared/x";
        // The link is resolved in the answer: way/new comes back as shared/new.
        QTest::newRow("through an own link to a sticky folder")
            << QStringList { shared, "l way self shared" } << "way/new/x" << "shared/new";
        // The missing entry would go into shared/app, where 0755 lets only the owner create it, so
        // there is nothing to report.
        QTest::newRow("missing in an own folder in a sticky folder")
            << QStringList { shared, "d shared/app self 0755" } << "shared/app/new/x" << "";
        QTest::newRow("all there") << QStringList { shared, "d shared/app self 0755" } << "shared/app" << "";
    }

    void missingInSharedFolder()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, checked);
        QFETCH(QString, missing);
        if (::geteuid() != 0)
            QSKIP("needs root to give entries to another user");

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString base = QDir(dir.path()).canonicalPath();
        makeLayout(base, layout);
        if (QTest::currentTestFailed())
            return;
        QString owner;
        int error = -1;
        // A text no row expects, so the rows with an empty result prove that the call resets the
        // variable.
        QString found = QStringLiteral("unset");
        // The return value stays empty because no existing entry can be changed by others. The
        // missing entry comes back only through the last argument.
        QCOMPARE(Tessel::entryOthersCanChange(base + QLatin1Char('/') + checked, uint(::geteuid()), &owner, &error,
                     &found), QString());
        QCOMPARE(error, 0);
        QCOMPARE(found, missing.isEmpty() ? QString() : base + QLatin1Char('/') + missing);
    }
};

// Sets up a QCoreApplication without a GUI, so the tests run without a display. The class is
// declared in a source file, so its moc output has to be included here as well.
QTEST_GUILESS_MAIN(tst_PathUtils)

#include "tst_pathutils.moc"
