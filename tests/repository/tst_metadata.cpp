/*
 * Checks when a directory counts as a sound Metadata item and how such items relate to
 * repositories and to each other. An item is a directory with an Updates.xml and one subdirectory
 * per package; each meta file named in the XML must exist and be vouched for by a marker file
 * named after its SHA-1. Further tests cover the checksum, the stored repository path, which
 * cached items a newly fetched one makes obsolete, and how MetadataJob reads a single
 * PackageUpdate element. Reasons for rejection are visible only in the log, so the tests record it
 * and search it for fragments.
 */
#include "metadatacache.h"
#include "metadatafixture.h"
#include "metadatajob.h"

#include "logrecorder.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtTest/QtTest>

using namespace Tessel;
using namespace MetadataFixture;

// Tests build their directories from scratch and often construct a new Metadata for a second look,
// so that the answer comes from the disk and not from an object used before.
class tst_Metadata : public QObject
{
    Q_OBJECT

private slots:
    void validity_data()
    {
        QTest::addColumn<QByteArray>("packages");
        QTest::addColumn<QStringList>("files"); // package-relative files: "name=content", "!name=content" without marker
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("warning");

        // Names every kind of meta file. The License without a file attribute and the empty
        // Translation refer to no file, and the first row expects them to be passed over without
        // harm.
        const QByteArray full = "<PackageUpdate><Name>p</Name>"
                                "<Script>a.qs</Script><Script>b.qs</Script>"
                                "<Licenses><License file=\"l.txt\"/><License name=\"no file\"/></Licenses>"
                                "<UserInterfaces><UserInterface>f.ui</UserInterface></UserInterfaces>"
                                "<Translations><Translation>de.qm</Translation><Translation></Translation></Translations>"
                                "</PackageUpdate>";
        const QStringList all = { "a.qs=a", "b.qs=b", "l.txt=l", "f.ui=f", "de.qm=d" };
        QTest::newRow("every meta file vouched for") << full << all << true << QString();
        // One row for each of the five files, with just that file's marker left out, so a kind of
        // meta file that escaped the check would fail its own row.
        for (const QString &file : all) {
            QStringList unmarked = all;
            // The entry is escaped and anchored so that it matches itself as a whole and its dot
            // is taken literally: "a.qs=a" becomes "!a.qs=a" and the other four entries stay as
            // they are.
            unmarked.replaceInStrings(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(file) + QLatin1Char('$')),
                QLatin1Char('!') + file);
            QTest::newRow(qPrintable(QLatin1String("no marker for ") + file.section(QLatin1Char('='), 0, 0)))
                << full << unmarked << false << QString::fromLatin1("Unexpected checksum for file");
        }
        // The list lacks l.txt, which the XML names, so reading the file fails before there is a
        // checksum to look for.
        QTest::newRow("meta file missing") << full << QStringList { "a.qs=a", "b.qs=b", "f.ui=f", "de.qm=d" }
                                           << false << QString::fromLatin1("for reading:");
        // With no meta files named there is nothing to vouch for, so the item is valid. The same
        // holds for a document without packages.
        QTest::newRow("no meta elements") << QByteArray("<PackageUpdate><Name>p</Name><Version>1</Version></PackageUpdate>")
                                          << QStringList() << true << QString();
        QTest::newRow("no packages") << QByteArray() << QStringList() << true << QString();
        QTest::newRow("package name leaves the item")
            << QByteArray("<PackageUpdate><Name>../p</Name><Script>a.qs</Script></PackageUpdate>")
            << QStringList() << false << QString::fromLatin1("Invalid package name");
        // 40 nested elements exceed the limit of 32. The script and its marker are in order, so
        // depth is the one thing wrong.
        QTest::newRow("nested beyond the bound")
            << QByteArray("<PackageUpdate><Name>p</Name><Script>a.qs</Script>" + QByteArray("<a>").repeated(40)
                   + QByteArray("</a>").repeated(40) + "</PackageUpdate>")
            << QStringList { "a.qs=a" } << false << QString::fromLatin1("Elements nested deeper than 32 levels.");
        // Seen from p, this name resolves to a file one level above the item's directory. It has
        // to be refused as a name, whatever may exist there.
        QTest::newRow("file name leaves the package")
            << QByteArray("<PackageUpdate><Name>p</Name><Script>../../Updates.xml</Script></PackageUpdate>")
            << QStringList() << false << QString::fromLatin1("Invalid meta file name");
    }

    void validity()
    {
        QFETCH(QByteArray, packages);
        QFETCH(QStringList, files);
        QFETCH(bool, valid);
        QFETCH(QString, warning);

        QTemporaryDir temp;
        writeFile(temp.filePath(QLatin1String("Updates.xml")), updatesXml(packages));
        for (const QString &entry : files) {
            // For "!l.txt=l" this gives marked = false, name "l.txt" and content "l"; without the
            // "!" the name starts at the first character.
            const bool marked = !entry.startsWith(QLatin1Char('!'));
            const QString name = entry.mid(marked ? 0 : 1).section(QLatin1Char('='), 0, 0);
            const QByteArray content = entry.section(QLatin1Char('='), 1).toUtf8();
            writeFile(temp.filePath(QLatin1String("p/") + name), content);
            // The marker is an empty file beside the meta file. Its name alone carries the
            // information: the hex SHA-1 of the content followed by ".sha1".
            if (marked)
                writeFile(temp.filePath(QLatin1String("p/") + QString::fromLatin1(sha1Hex(content)) + QLatin1String(".sha1")), {});
        }

        // Must exist before the item, so that nothing logged during construction or validation is
        // missed.
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        const Metadata item(temp.path());
        QCOMPARE(item.isValid(), valid);
        // An empty warning column means the log isn't examined; it doesn't demand that nothing was
        // logged.
        if (!warning.isEmpty())
            QVERIFY2(log.lines().join(QLatin1Char('\n')).contains(warning), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    void editedMetaFileInvalidatesTheItem()
    {
        QTemporaryDir temp;
        makeItem(temp.path(), { QLatin1String("pkg") });
        QVERIFY(Metadata(temp.path()).isValid());
        // The marker for the old content is still there, but the new content hashes to another
        // name, for which no marker exists.
        writeFile(temp.filePath(QLatin1String("pkg/license.txt")), "changed after unpacking");
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QVERIFY(!Metadata(temp.path()).isValid());
        QVERIFY(log.lines().join(QLatin1Char('\n')).contains(QLatin1String("Unexpected checksum for file")));
    }

    void missingOrBrokenUpdatesXml()
    {
        QTemporaryDir temp;
        {
            LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
            // With no Updates.xml, the queries give empty or false results instead of failing
            // harder, and the log says what could not be opened.
            const Metadata item(temp.path());
            QVERIFY(!item.isValid());
            QVERIFY(item.checksum().isEmpty());
            QVERIFY(!item.containsRepositoryUpdates());
            QVERIFY(item.updatesDocument().isNull());
            QVERIFY(log.lines().join(QLatin1Char('\n')).contains(QLatin1String("Cannot open")));
        }
        writeFile(temp.filePath(QLatin1String("Updates.xml")), "<Updates><PackageUpdate>");
        // A new recorder, so that lines from the first half can't satisfy the check for the parse
        // error.
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QVERIFY(!Metadata(temp.path()).isValid());
        QVERIFY(log.lines().join(QLatin1Char('\n')).contains(QLatin1String("Cannot set document content:")));
    }

    void checksumIsRememberedOrComputed()
    {
        QTemporaryDir temp;
        const QByteArray expected = makeItem(temp.path(), { QLatin1String("pkg") });
        Metadata computed(temp.path());
        QCOMPARE(computed.checksum(), expected);
        Metadata set(temp.path());
        // A checksum set by hand is returned as it is, even though it doesn't match the files.
        set.setChecksum(QByteArray(40, 'e'));
        QCOMPARE(set.checksum(), QByteArray(40, 'e'));
        QVERIFY(Metadata::isValidChecksum(expected));
        // Both strings keep the full length of 40, so length alone isn't enough: one ends in a
        // letter that is no hex digit, the other starts with a path step.
        QVERIFY(!Metadata::isValidChecksum(expected.left(39) + 'g'));
        QVERIFY(!Metadata::isValidChecksum("../" + expected.left(37)));
    }

    // A start tag is found after any mix of line end, blank and tab shown here. The self-closing
    // form has to give false, although the element is present.
    void containsRepositoryUpdates_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("contains");
        QTest::newRow("indented") << QByteArray("<Updates>\n \t <RepositoryUpdate>\n</RepositoryUpdate></Updates>") << true;
        QTest::newRow("none") << QByteArray("<Updates>\n<PackageUpdate/>\n</Updates>") << false;
        QTest::newRow("empty element form") << QByteArray("<Updates>\n<RepositoryUpdate/>\n</Updates>") << false;
    }

    void containsRepositoryUpdates()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, contains);
        QTemporaryDir temp;
        writeFile(temp.filePath(QLatin1String("Updates.xml")), xml);
        QCOMPARE(Metadata(temp.path()).containsRepositoryUpdates(), contains);
    }

    void persistentRepositoryPath()
    {
        QTemporaryDir temp;
        Metadata item(temp.path());
        QVERIFY(item.persistentRepositoryPath().isEmpty());
        // Only the path part of the URL is stored, in encoded form: the host is dropped and the
        // blank becomes %20.
        item.setPersistentRepositoryPath(QUrl(QLatin1String("https://one.example/repo/a b/")));
        QCOMPARE(readFile(temp.filePath(QLatin1String("repository.txt"))), QByteArray("/repo/a%20b/"));
        // Same path on another host: the same repository path, nothing written again.
        QVERIFY(QFile::remove(temp.filePath(QLatin1String("repository.txt"))));
        // The file was removed just before, so a second write would bring it back. Its absence
        // shows that an unchanged path is not written again.
        item.setPersistentRepositoryPath(QUrl(QLatin1String("https://two.example/repo/a b/")));
        QVERIFY(!QFileInfo::exists(temp.filePath(QLatin1String("repository.txt"))));

        writeFile(temp.filePath(QLatin1String("repository.txt")), "  /stored/path \n");
        // Uses a new item because the one above already has a path. The text from the file is
        // trimmed of blanks and line end.
        QCOMPARE(Metadata(temp.path()).persistentRepositoryPath(), QLatin1String("/stored/path"));
    }

    void obsolescence()
    {
        QTemporaryDir temp;
        const QString cachePath = temp.filePath(QLatin1String("cache"));
        // Cached earlier: two copies of /repo (one by its URL path only), one of /other.
        QByteArray older;
        QByteArray olderToo;
        QByteArray unrelated;
        {
            // The inner scope ends this cache, which writes the manifest and releases the lock.
            // The one opened below therefore holds items loaded from disk, not fetched in this
            // run.
            MetadataCache cache(cachePath);
            older = makeItem(temp.filePath(QLatin1String("f1")), { QLatin1String("a") }, "/repo", "1");
            olderToo = makeItem(temp.filePath(QLatin1String("f2")), { QLatin1String("a") }, "/mirror/repo", "2");
            unrelated = makeItem(temp.filePath(QLatin1String("f3")), { QLatin1String("a") }, "/other", "3");
            // Registration without replace refuses a known checksum, so the three items must all
            // differ in theirs.
            for (const char *dir : { "f1", "f2", "f3" })
                QVERIFY(cache.registerItem(new Metadata(temp.filePath(QLatin1String(dir))), false, MetadataCache::Move));
        }
        MetadataCache cache(cachePath);
        QCOMPARE(cache.items().size(), 3);
        QVERIFY(cache.obsoleteItems().isEmpty()); // nothing active: nothing obsoletes anything

        // Fetched in this run from /repo, with its path recorded as the mirror's.
        const QByteArray fresh = makeItem(temp.filePath(QLatin1String("f4")), { QLatin1String("a") }, QByteArray(), "4");
        auto *current = new Metadata(temp.filePath(QLatin1String("f4")));
        // Assigning a repository marks the item as fetched in this run, which the reopened items
        // are not. Its URL path /repo matches the first cached item, while the recorded path set
        // below, /mirror/repo, matches the second. Hosts play no part in the match.
        current->setRepository(Repository(QUrl(QLatin1String("http://host/repo")), true, false));
        QVERIFY(cache.registerItem(current, false, MetadataCache::Move));
        current->setPersistentRepositoryPath(QUrl(QLatin1String("http://mirror.example/mirror/repo")));

        QList<QByteArray> obsolete;
        for (Metadata *item : cache.obsoleteItems())
            obsolete.append(item->checksum());
        // The order of obsoleteItems() isn't fixed by this test, so both lists are sorted before
        // they are compared.
        std::sort(obsolete.begin(), obsolete.end());
        QList<QByteArray> expected { older, olderToo };
        std::sort(expected.begin(), expected.end());
        QCOMPARE(obsolete, expected);

        Metadata *old = cache.itemByChecksum(older);
        // The relation runs one way, from the active item to the older one. An item never
        // obsoletes itself, and a null argument gives false.
        QVERIFY(current->obsoletes(old));
        QVERIFY(!old->obsoletes(current));
        QVERIFY(!current->obsoletes(current));
        QVERIFY(!current->obsoletes(cache.itemByChecksum(unrelated)));
        QVERIFY(!current->obsoletes(nullptr));
        Q_UNUSED(fresh);
    }

    void parsePackageUpdate_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("testChecksum");
        QTest::addColumn<bool>("meta");
        QTest::addColumn<QStringList>("values"); // name, version, sha1

        // Name occurs twice and the last one wins, so "b" is expected. With online and
        // testChecksum both off, version and checksum stay empty although the XML has them. The
        // Licenses element makes the function report meta data even without children.
        const QByteArray package = "<PackageUpdate><Name>a</Name><Version>1</Version><SHA1>abc</SHA1>"
                                   "<Name>b</Name><Licenses/></PackageUpdate>";
        QTest::newRow("online, with checksum") << package << true << true << true << QStringList { "b", "1", "abc" };
        QTest::newRow("local, no checksum") << package << false << false << true << QStringList { "b", "", "" };
        // The comment and the loose text are child nodes too, and have to be skipped because they
        // are not elements.
        QTest::newRow("no meta") << QByteArray("<PackageUpdate><Name>a</Name><!--x-->text</PackageUpdate>")
                                 << true << true << false << QStringList { "a", "", "" };
        QTest::newRow("empty") << QByteArray("<PackageUpdate/>") << true << true << false << QStringList { "", "", "" };
    }

    void parsePackageUpdate()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, online);
        QFETCH(bool, testChecksum);
        QFETCH(bool, meta);
        QFETCH(QStringList, values);
        QDomDocument document;
        QVERIFY(document.setContent(xml));
        QString name;
        QString version;
        QString sha1;
        // The return value tells whether there is meta data; name, version and checksum come back
        // through the three strings. Qt treats a null QString as equal to an empty one, so "" in a
        // row also matches a string that was never assigned.
        QCOMPARE(MetadataJob::parsePackageUpdate(document.documentElement().childNodes(), name, version, sha1,
            online, testChecksum), meta);
        QCOMPARE(QStringList({ name, version, sha1 }), values);
    }
};

// Runs without a GUI as well, since the items need just files and XML.
QTEST_GUILESS_MAIN(tst_Metadata)

#include "tst_metadata.moc"
