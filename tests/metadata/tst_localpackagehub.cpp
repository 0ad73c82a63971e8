/*
 * Tests how LocalPackageHub keeps its package record on disk, using real files in a temporary
 * directory that is new for each test run. The tests follow one path: fill a hub, write it whole
 * or as a checkpoint, then let a second hub read the same file name and compare what it finds.
 * Some tests damage the file, restore an old journal or limit file size between those steps. A hub
 * allocated with new and left undeleted stands for a killed process, because the destructor of a
 * hub would otherwise save its changes. Order matters throughout, since several checks hold only
 * while a change is still unsaved.
 */
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "localpackagehub.h"

#include <csignal>
#include <sys/resource.h>

using namespace LumoUpdater;

// Gives an empty array for a file that cannot be opened as well as for an empty one. Comparing two
// reads therefore also succeeds when the file is absent both times, which journalFoldsIn uses for
// the first-install rows.
static QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. A short write counts as failure because the number of bytes
// taken must equal the size of the content.
static bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

// Sets nothing but name and version, for tests where the other fields do not matter. Calling it
// for a listed name acts as an update, as addExistingUpdatesOnlyVersion shows.
static void addPlain(LocalPackageHub &hub, const QString &name, const QString &version)
{
    hub.addPackage(name, version, QString(), {}, QString(), 0, {}, {}, false, false, 0, QString(),
        false, false, QString());
}

// Adds two opposite cases: "b" leaves nearly everything empty, zero or false, while "A" gives
// every argument a value of its own. "b" goes in first although "A" sorts before it, so the
// written order cannot simply be the order of adding. The titles hold quotes, an ampersand and
// angle brackets to exercise XML escaping.
static void addSample(LocalPackageHub &hub)
{
    hub.addPackage(QLatin1String("b"), QLatin1String("2.0"), QLatin1String("Title \"q\""),
        { QString(), false }, QString(), 0, {}, {}, false, false, 0, QString(), false, false,
        QString());
    hub.addPackage(QLatin1String("A"), QLatin1String("1.0"), QLatin1String("T & <t>"),
        { QLatin1String("tree"), true }, QLatin1String("D"), -3,
        { QLatin1String("x"), QLatin1String("y") }, { QLatin1String("z") }, true, true, 123,
        QLatin1String("base"), true, true, QLatin1String("abc"));
}

// Qt Test runs the private slots as tests, so a new test has to be declared among them. A slot
// whose name ends in _data supplies the rows for the test of the same name, which then runs once
// per row.
class tst_LocalPackageHub : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Only the path is set before a test; the file itself does not exist until the test or a hub
    // creates it.
    QString m_file;

private slots:
    // Qt Test calls this before each test function and each data row. Assigning the new directory
    // destroys the old one with its contents, so no record or journal reaches the next run.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
        m_file = m_dir->filePath(QLatin1String("components.xml"));
    }

    // Pins the written XML character by character, then checks that reading it gives back equal
    // packages. A deliberate change of the format has to be made in the expected text too.
    void writeAndReadBack()
    {
        QMap<QString, LocalPackage> written;
        {
            // The hub lives in its own scope so that it is gone before the file is examined. The
            // copy in "written" outlives it and serves as the reference for the second half.
            LocalPackageHub hub;
            hub.setFileName(m_file);
            hub.setApplicationName(QLatin1String("App"));
            hub.setApplicationVersion(QLatin1String("1.0"));
            addSample(hub);
            written = hub.localPackages();
            QVERIFY(hub.writeToDisk());
        }

        const QString today = QDate::currentDate().toString(Qt::ISODate);
        // Both %1 markers are filled by the single arg() call, as the hub stamps the install date
        // itself. In text, & and < are escaped while > and quotes stay as they are. Package "b"
        // shows which elements are left out when empty or false, such as Dependencies and Virtual,
        // and which are written regardless, such as Description and Size.
        const QString expected = QLatin1String(
            "<Packages>\n"
            "    <ApplicationName>App</ApplicationName>\n"
            "    <ApplicationVersion>1.0</ApplicationVersion>\n"
            "    <Package>\n"
            "        <Name>A</Name>\n"
            "        <Title>T &amp; &lt;t></Title>\n"
            "        <Description>D</Description>\n"
            "        <SortingPriority>-3</SortingPriority>\n"
            "        <TreeName moveChildren=\"true\">tree</TreeName>\n"
            "        <Version inheritVersionFrom=\"base\">1.0</Version>\n"
            "        <LastUpdateDate></LastUpdateDate>\n"
            "        <InstallDate>%1</InstallDate>\n"
            "        <Size>123</Size>\n"
            "        <Dependencies>x,y</Dependencies>\n"
            "        <AutoDependOn>z</AutoDependOn>\n"
            "        <ForcedInstallation>true</ForcedInstallation>\n"
            "        <Virtual>true</Virtual>\n"
            "        <Checkable>true</Checkable>\n"
            "        <ExpandedByDefault>true</ExpandedByDefault>\n"
            "        <ContentSha1>abc</ContentSha1>\n"
            "    </Package>\n"
            "    <Package>\n"
            "        <Name>b</Name>\n"
            "        <Title>Title \"q\"</Title>\n"
            "        <Description></Description>\n"
            "        <SortingPriority>0</SortingPriority>\n"
            "        <TreeName moveChildren=\"false\"></TreeName>\n"
            "        <Version>2.0</Version>\n"
            "        <LastUpdateDate></LastUpdateDate>\n"
            "        <InstallDate>%1</InstallDate>\n"
            "        <Size>0</Size>\n"
            "    </Package>\n"
            "</Packages>\n").arg(today);
        QCOMPARE(QString::fromUtf8(readFile(m_file)), expected);
        // In Qt's permission flags this is read and write for the owner, who is also the current
        // user, and read for group and others, which is mode 0644 on Unix.
        QCOMPARE(QFile::permissions(m_file),
            QFileDevice::Permissions(QFileDevice::Permissions::fromInt(0x6644)));

        LocalPackageHub hub;
        hub.setFileName(m_file);
        QCOMPARE(hub.error(), LocalPackageHub::NoError);
        QVERIFY(hub.errorString().isEmpty());
        QCOMPARE(hub.applicationName(), QLatin1String("App"));
        QCOMPARE(hub.applicationVersion(), QLatin1String("1.0"));
        QCOMPARE(hub.packageNames(), QStringList({ QLatin1String("A"), QLatin1String("b") }));
        QCOMPARE(hub.localPackages().size(), written.size());
        // The sizes were compared first, so looking up each written name is enough to show that
        // the two maps match. The key is printed to tell which package differs.
        for (auto it = written.cbegin(); it != written.cend(); ++it)
            QVERIFY2(hub.packageInfo(it.key()) == it.value(), qPrintable(it.key()));
    }

    // A missing file is a valid starting state, not a failure: isValid() holds although the error
    // code stays at NotYetReadError. The second half finds out which calls count as a change worth
    // writing.
    void missingFileAndChangeTracking()
    {
        LocalPackageHub hub;
        QCOMPARE(hub.error(), LocalPackageHub::NotYetReadError);
        hub.setFileName(m_file);
        QVERIFY(hub.isValid());
        QCOMPARE(hub.error(), LocalPackageHub::NotYetReadError);
        QCOMPARE(hub.errorString(), QString::fromLatin1("The file %1 does not exist.").arg(m_file));
        QCOMPARE(hub.packageInfoCount(), 0);

        hub.writeToDisk();
        hub.clearPackageInfos();
        QVERIFY(hub.writeToDisk());
        QVERIFY2(!QFile::exists(m_file), "no empty file for an empty record");

        addSample(hub);
        QVERIFY(hub.writeToDisk());
        // With the file deleted behind the hub's back, its return or absence after writeToDisk()
        // shows whether the hub believed it had something to write.
        QVERIFY(QFile::remove(m_file));
        QVERIFY(!hub.removePackage(QLatin1String("none")));
        hub.writeToDisk();
        QVERIFY2(!QFile::exists(m_file), "a failed removal is no change");
        // A removal that succeeds is a change, so the next write creates the file again.
        QVERIFY(hub.removePackage(QLatin1String("b")));
        hub.writeToDisk();
        QVERIFY(QFile::exists(m_file));
    }

    // Adding a listed name is treated as an update: "A" goes from 1.0 to 3.0 and gets today as its
    // last update date, while the title, tree name, priority and other arguments of the second
    // call are ignored.
    void addExistingUpdatesOnlyVersion()
    {
        LocalPackageHub hub;
        hub.setFileName(m_file);
        addSample(hub);
        const LocalPackage before = hub.packageInfo(QLatin1String("A"));
        hub.addPackage(QLatin1String("A"), QLatin1String("3.0"), QLatin1String("other"),
            { QLatin1String("other"), false }, QLatin1String("other"), 9, {}, {}, false, false,
            1, QString(), false, false, QString());
        LocalPackage expected = before;
        expected.version = QLatin1String("3.0");
        expected.lastUpdateDate = QDate::currentDate();
        QVERIFY(hub.packageInfo(QLatin1String("A")) == expected);
        // A first add leaves the update date unset, so the date found above can only come from the
        // second add.
        QVERIFY(!before.lastUpdateDate.isValid());
    }

    // Fixes how lenient reading is: unknown elements, odd values and missing parts do not make the
    // file invalid, they are skipped or fall back to defaults.
    void readingRules()
    {
        QVERIFY(writeFile(m_file,
            "<?xml version=\"1.0\"?>\n<Packages><!-- c --><ApplicationName>App</ApplicationName>"
            "<Unknown/><Package/>"
            "<Package><Name>p</Name><Version>1</Version></Package>"
            "<Package><Version>2</Version><Name>p</Name><Name>q</Name><Extra>e</Extra>"
            "<Dependencies>a, b,,c</Dependencies><SortingPriority>99999999999</SortingPriority>"
            "<Size>big</Size><InstallDate>2026-13-01</InstallDate>"
            "<LastUpdateDate>2026-02-03</LastUpdateDate><Virtual>TRUE</Virtual>"
            "<Checkable>yes</Checkable><TreeName moveChildren=\"1\">t</TreeName></Package>"
            "<Package><Name>r</Name><TreeName moveChildren=\"yes\"/></Package>"
            "<Package><Name>s</Name><TreeName moveChildren=\"FALSE\"/></Package>"
            "<Package><Name>u</Name><TreeName moveChildren=\"0\"/></Package>"
            "</Packages>"));
        LocalPackageHub hub;
        hub.setFileName(m_file);
        QCOMPARE(hub.error(), LocalPackageHub::NoError);
        QCOMPARE(hub.applicationName(), QLatin1String("App"));
        QVERIFY(hub.applicationVersion().isEmpty());
        // The empty Package has no name and is dropped. The third one names itself p and then q,
        // and the later name counts, so it becomes q.
        QCOMPARE(hub.packageNames(), QStringList({ QLatin1String("p"), QLatin1String("q"),
            QLatin1String("r"), QLatin1String("s"), QLatin1String("u") }));

        // Still 1: the package that first called itself p, with version 2, did not overwrite the
        // real p. Its Version element stood before its Name elements and was kept for q all the
        // same.
        QCOMPARE(hub.packageInfo(QLatin1String("p")).version, QLatin1String("1"));
        const LocalPackage q = hub.packageInfo(QLatin1String("q"));
        QCOMPARE(q.version, QLatin1String("2"));
        // The list is split at commas, with blanks trimmed and empty entries dropped, so "a, b,,c"
        // gives three names.
        QCOMPARE(q.dependencies,
            QStringList({ QLatin1String("a"), QLatin1String("b"), QLatin1String("c") }));
        // 99999999999 does not fit an int and "big" is no number; both give 0 instead of a cut-off
        // value or an error. Month 13 likewise leaves the install date invalid.
        QCOMPARE(q.sortingPriority, 0);
        QCOMPARE(q.uncompressedSize, quint64(0));
        QVERIFY(!q.installDate.isValid());
        QCOMPARE(q.lastUpdateDate, QDate(2026, 2, 3));
        // Elements and the moveChildren attribute follow different rules. For elements, TRUE
        // counts as true regardless of case, but "yes" does not. For the attribute, both "1" and
        // "yes" are true, while "FALSE", "0" and a missing TreeName give false.
        QVERIFY(q.virtualComponent);
        QVERIFY(!q.checkable);
        QCOMPARE(q.treeName, std::make_pair(QString(QLatin1String("t")), true));
        QVERIFY(hub.packageInfo(QLatin1String("r")).treeName.second);
        QVERIFY(!hub.packageInfo(QLatin1String("s")).treeName.second);
        QVERIFY(!hub.packageInfo(QLatin1String("u")).treeName.second);
        QVERIFY(!hub.packageInfo(QLatin1String("p")).treeName.second);
    }

    // The error column holds the start of the expected message, with %1 standing for the file path
    // that readErrors fills in. Matching only the start leaves the parser's own wording and the
    // exact column open.
    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");

        QTest::newRow("not well-formed")
            << QByteArray("<Packages><Package><Name>a</Name></Packages>")
            << int(LocalPackageHub::InvalidXmlError) << "Parse error in %1 at 1, ";
        QTest::newRow("cut file")
            << QByteArray("<Packages><Package><Name>a</Name></Package>")
            << int(LocalPackageHub::InvalidXmlError) << "Parse error in %1 at ";
        QTest::newRow("lower-case root")
            << QByteArray("<packages><Package><Name>a</Name></Package></packages>")
            << int(LocalPackageHub::InvalidContentError)
            << "%1 contains invalid content: Root element packages unexpected, should be 'Packages'.";
        // The content is unused in this row, because readErrors creates a directory at the path
        // instead of writing a file.
        QTest::newRow("directory in its place") << QByteArray() << int(LocalPackageHub::CouldNotReadPackageFileError)
                                                << "Cannot open %1.";
    }

    // A damaged record stays as it is: refused, never replaced by what
    // little was read of it.
    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QFETCH(QString, error);

        // A directory at the path makes opening fail whatever rights the user running the test
        // has, which taking away read permission would not do for root.
        if (code == LocalPackageHub::CouldNotReadPackageFileError)
            QVERIFY(QDir().mkdir(m_file));
        else
            QVERIFY(writeFile(m_file, content));

        {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            QCOMPARE(int(hub.error()), code);
            QVERIFY(!hub.isValid());
            QVERIFY2(hub.errorString().startsWith(error.arg(m_file)), qPrintable(hub.errorString()));
            QCOMPARE(hub.packageInfoCount(), 0);

            // Gives the hub a change to save, so that the refusal below comes from the failed read
            // and not from having nothing to write.
            hub.addPackage(QLatin1String("new"), QLatin1String("1"), QString(), {}, QString(),
                0, {}, {}, false, false, 0, QString(), false, false, QString());
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Not writing ")));
            QVERIFY(!hub.writeToDisk());
            // Each ignoreMessage() call covers one message and fails the test if that message does
            // not come. This second one is for the destructor at the closing brace, which must try
            // to save, be refused and warn again.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Not writing ")));
        }
        // The file must match byte for byte after both the explicit write and the destructor's
        // attempt.
        if (code != LocalPackageHub::CouldNotReadPackageFileError)
            QCOMPARE(readFile(m_file), content);
        else
            QVERIFY(QFileInfo(m_file).isDir());
    }

    // Setting the same name again must not throw away unsaved changes, whereas a different name
    // loads that file.
    void setFileNameRereadsOnlyOnChange()
    {
        {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            addSample(hub);
        } // the destructor writes what is unsaved
        QVERIFY(QFile::exists(m_file));

        LocalPackageHub hub;
        hub.setFileName(m_file);
        QVERIFY(hub.removePackage(QLatin1String("A")));
        // The removal of "A" is still only in memory. Reading the file again here would bring "A"
        // back and give a count of 2.
        hub.setFileName(m_file);
        QCOMPARE(hub.packageInfoCount(), 1);
        const QString other = m_dir->filePath(QLatin1String("other.xml"));
        // The copy is taken from a file that still lists both packages, which is why reading it
        // gives 2.
        QVERIFY(QFile::copy(m_file, other));
        hub.setFileName(other);
        QCOMPARE(hub.packageInfoCount(), 2);
    }

    void journalFoldsIn_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QByteArray>("tornTail");
        QTest::newRow("update of a record") << true << QByteArray();
        QTest::newRow("update, last record torn") << true << QByteArray("\0\0\1\0\x12\x34partial");
        QTest::newRow("update, last length torn") << true << QByteArray("\0\0");
        QTest::newRow("first install, no file yet") << false << QByteArray();
        QTest::newRow("first install, last record torn") << false << QByteArray("\0\0\0\5\0\0ab");
    }

    // Checkpoints append what changed to the journal and leave the file as it
    // was. A process killed then (here: a hub left without its destructor,
    // which would write the file whole) leaves a record that the next read
    // folds in whole, a torn last record left out; the next checkpoint
    // continues after the last whole record, and the next whole write takes
    // the journal in and away.
    void journalFoldsIn()
    {
        QFETCH(bool, withFile);
        QFETCH(QByteArray, tornTail);
        // The hub keeps its journal beside the record under this name; the tests have to use the
        // same suffix to find it.
        const QString journal = m_file + QLatin1String(".journal");
        if (withFile) {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            hub.setApplicationName(QLatin1String("App"));
            addSample(hub);
            QVERIFY(hub.writeToDisk());
        }
        const QByteArray fileBefore = readFile(m_file);

        auto *killed = new LocalPackageHub; // never deleted, as a kill leaves it
        killed->setFileName(m_file);
        if (!withFile) {
            killed->clearPackageInfos();
            // With no file yet, the journal is the sole place from which a later reader can learn
            // the application name, which is checked further down.
            killed->setApplicationName(QLatin1String("App"));
        }
        // Together with the block below, the first checkpoint covers an addition, a removal and an
        // update: C is new, b goes and A moves from 1.0 to 3.0. Without a file only the addition
        // applies.
        addPlain(*killed, QLatin1String("C"), QLatin1String("1.0"));
        if (withFile) {
            QVERIFY(killed->removePackage(QLatin1String("b")));
            addPlain(*killed, QLatin1String("A"), QLatin1String("3.0"));
        }
        QVERIFY(killed->writeChanges());
        QVERIFY(killed->writeChanges()); // nothing new: nothing written
        // D goes out in a checkpoint of its own, so the reader has to apply more than one in turn.
        // The expected names are A, C and D with a file, C and D without.
        addPlain(*killed, QLatin1String("D"), QLatin1String("1.0"));
        QVERIFY(killed->writeChanges());
        QMap<QString, LocalPackage> expected = killed->localPackages();
        QCOMPARE(readFile(m_file), fileBefore);
        QVERIFY(writeFile(journal, readFile(journal) + tornTail));

        // Each call builds a new hub, so the result comes from disk and not from the memory of an
        // earlier one. That hub changes nothing, and the file comparison below confirms that
        // reading does not rewrite the file.
        const auto readBack = [this] {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            return std::make_pair(hub.localPackages(), hub.applicationName());
        };
        // Comparing the names first gives a readable message when a package is lost or extra; the
        // next check compares all the fields.
        QCOMPARE(readBack().first.keys(), expected.keys());
        QVERIFY(readBack().first == expected);
        QCOMPARE(readBack().second, QLatin1String("App"));
        QCOMPARE(readFile(m_file), fileBefore);

        {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            addPlain(hub, QLatin1String("E"), QLatin1String("1.0"));
            QVERIFY(hub.writeChanges());
            expected = hub.localPackages();
            // Read while the hub is still alive, before its whole write, so E can only have come
            // from the journal.
            QCOMPARE(readBack().first.keys(), expected.keys());
            QVERIFY(hub.writeToDisk());
        }
        QVERIFY2(!QFile::exists(journal), "a whole write takes the journal away");
        // With the journal gone, the file alone must now hold everything the checkpoints had
        // added.
        QVERIFY(readBack().first == expected);
    }

    // Killed after the whole file was put in place and before its journal
    // went: the journal belongs to the earlier file and is never applied again
    // (here it would bring back a removed package).
    void staleJournalIsIgnored()
    {
        const QString journal = m_file + QLatin1String(".journal");
        const QString aside = m_dir->filePath(QLatin1String("aside"));
        {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            addPlain(hub, QLatin1String("A"), QLatin1String("1.0"));
            QVERIFY(hub.writeToDisk());
            addPlain(hub, QLatin1String("B"), QLatin1String("1.0"));
            QVERIFY(hub.writeChanges());
            // Saves the journal while it still records the addition of B; the whole write below
            // would take it away.
            QVERIFY(QFile::copy(journal, aside));
            QVERIFY(hub.removePackage(QLatin1String("B")));
            QVERIFY(hub.writeToDisk());
        }
        // QFile::rename() does not overwrite, so its success also shows that the whole write had
        // removed the journal.
        QVERIFY(QFile::rename(aside, journal));
        LocalPackageHub hub;
        hub.setFileName(m_file);
        // Applying the old journal would list B as well. Skipping it is not reported as an error
        // either.
        QCOMPARE(hub.packageNames(), QStringList(QLatin1String("A")));
        QCOMPARE(hub.error(), LocalPackageHub::NoError);
    }

    // A write that cannot complete (here: the file size limit, as on a full
    // disk) reports failure and leaves the previous file whole.
    void failedWriteKeepsPreviousFile()
    {
        {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            addSample(hub);
            QVERIFY(hub.writeToDisk());
        }
        const QByteArray previous = readFile(m_file);

        LocalPackageHub hub;
        hub.setFileName(m_file);
        // A hundred packages make the output far larger than the 512-byte limit set below, so the
        // write is bound to hit it.
        for (int i = 0; i < 100; ++i) {
            hub.addPackage(QString::fromLatin1("package%1").arg(i), QLatin1String("1.0"),
                QString(), {}, QString(), 0, {}, {}, false, false, 0, QString(), false, false,
                QString());
        }

        rlimit saved;
        QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignoring it
        // first makes the write call fail with an error that the hub can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered, because a process may raise that again up to its hard
        // limit.
        small.rlim_cur = 512;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1String("^Cannot write ")));
        // The result is kept and checked later: a failing QVERIFY returns at once and would leave
        // the limit and the ignored signal in force for the following tests.
        const bool written = hub.writeToDisk();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!written);
        QCOMPARE(readFile(m_file), previous);
        // The failed attempt must not leave a partly written file or a journal listed beside the
        // record.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList(QLatin1String("components.xml")));
        QVERIFY2(hub.writeToDisk(), "the change is still pending and written later");
        // The two sample packages and the hundred added ones.
        QCOMPARE(hub.packageInfoCount(), 102);
    }

    void pendingPackages_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("update of an installation") << true;
        QTest::newRow("first install, no file yet") << false;
    }

    // A run lists a new package as pending ahead of the operations naming it,
    // and writes only that ahead of them: a removal and an ordinary change
    // wait. Killed then, the next read finds the package pending; a reader
    // that knows the stored operations leaves it out, and sets it aside as a
    // cut install when they name it. A later record keeps it pending until
    // the run ends the mark or writes the whole file.
    void pendingPackages()
    {
        QFETCH(bool, withFile);
        if (withFile) {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            addPlain(hub, QLatin1String("A"), QLatin1String("1.0"));
            addPlain(hub, QLatin1String("B"), QLatin1String("1.0"));
            QVERIFY(hub.writeToDisk());
        }
        // Returns the names a new reader sees and passes the pending ones out through the pointer,
        // so "pending" always belongs to the latest call.
        const auto readBack = [this](QStringList *pending) {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            *pending = hub.pendingPackageNames();
            return hub.packageNames();
        };

        auto *killed = new LocalPackageHub; // never deleted, as a kill leaves it
        killed->setFileName(m_file);
        if (!withFile) {
            killed->clearPackageInfos();
            killed->setApplicationName(QLatin1String("App"));
        } else {
            // These two changes are made ahead of N to give writePendingChanges() something to
            // hold back.
            QVERIFY(killed->removePackage(QLatin1String("B")));
            addPlain(*killed, QLatin1String("A"), QLatin1String("2.0"));
        }
        addPlain(*killed, QLatin1String("N"), QLatin1String("1.0"));
        killed->setPending(QLatin1String("N"));
        killed->setPending(QLatin1String("missing")); // not listed: nothing to mark
        QVERIFY(killed->writePendingChanges());

        QStringList pending;
        // B is still listed because its removal has not been written; only N has reached the disk.
        const QStringList before = withFile ? QStringList({ "A", "B" }) : QStringList();
        QCOMPARE(readBack(&pending), before + QStringList("N"));
        QCOMPARE(pending, QStringList("N"));
        {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            if (!withFile)
                QCOMPARE(hub.applicationName(), QLatin1String("App"));
            // The stored operations are taken to name A alone, so N is dropped from this hub's
            // list and is not a cut install.
            hub.setAsidePending({ QLatin1String("A") });
            QCOMPARE(hub.packageNames(), before);
            QVERIFY(hub.cutPackageNames().isEmpty());
            QVERIFY2(hub.writeToDisk(), "dropped in memory only: nothing to write");
        }
        QCOMPARE(readBack(&pending), before + QStringList("N"));

        // The rest follows the operations; the complete record stays pending.
        QVERIFY(killed->writeChanges());
        // N is replaced by version 1.1 and marked after it has been added again, since marking a
        // name that is not listed has no effect.
        QVERIFY(killed->removePackage(QLatin1String("N")));
        addPlain(*killed, QLatin1String("N"), QLatin1String("1.1"));
        killed->setPending(QLatin1String("N"));
        QVERIFY(killed->writeChanges());
        // The full checkpoint has now written the removal of B as well, leaving A and N, or N
        // alone on a first install.
        const QStringList after = withFile ? QStringList({ "A", "N" }) : QStringList("N");
        QCOMPARE(readBack(&pending), after);
        QCOMPARE(pending, QStringList("N"));
        // Its install complete, the next full write ends the mark, a
        // pending-only write does not.
        killed->endPending(QLatin1String("N"));
        // The mark ends in memory at once, while on disk it lasts until writeChanges() runs.
        QVERIFY(!killed->isPending(QLatin1String("N")));
        QVERIFY(killed->writePendingChanges());
        readBack(&pending);
        QCOMPARE(pending, QStringList("N"));
        QVERIFY(killed->writeChanges());
        QCOMPARE(readBack(&pending), after);
        QVERIFY(pending.isEmpty());
        // Puts the mark back on disk, which the next block needs to find N pending.
        killed->setPending(QLatin1String("N"));
        QVERIFY(killed->writeChanges());

        // With stored operations it is a cut install: not listed, and pending
        // on disk through a whole write until its operations are gone.
        {
            LocalPackageHub hub;
            hub.setFileName(m_file);
            hub.setAsidePending({ QLatin1String("N") });
            QCOMPARE(hub.packageNames(), withFile ? QStringList("A") : QStringList());
            QCOMPARE(hub.cutPackageNames(), QStringList("N"));
            addPlain(hub, QLatin1String("X"), QLatin1String("1.0"));
            QVERIFY(hub.writeToDisk());
            // N is written out although this hub no longer lists it; losing it here would lose
            // track of an install that was cut off.
            QCOMPARE(readBack(&pending), (withFile ? QStringList({ "A", "N" }) : QStringList("N"))
                + QStringList("X"));
            QCOMPARE(pending, QStringList("N"));
            // N is not among the names to keep, so the hub lets go of it and the next whole write
            // leaves it out.
            hub.forgetCutExcept({ QLatin1String("X") });
            QVERIFY(hub.removePackage(QLatin1String("X")));
            QVERIFY(hub.writeToDisk());
            QCOMPARE(readBack(&pending), withFile ? QStringList("A") : QStringList());
        }

        // This hub has not read what the other one wrote in between. Its whole write puts its own
        // list back, with N included, and ends the mark set earlier.
        QVERIFY(killed->writeToDisk());
        QVERIFY(killed->pendingPackageNames().isEmpty());
        QCOMPARE(readBack(&pending), after);
        QVERIFY(pending.isEmpty());
    }
};

// Provides a main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_LocalPackageHub)
#include "tst_localpackagehub.moc"
