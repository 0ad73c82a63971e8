/*
 * Checks four operations that edit text files, by their effect on real files in the driver's
 * directory. Most cases are rows of steps(): runSteps() feeds the steps to the driver one by one,
 * and the resulting lines, with outcome and tree, are compared with the expected ones. encodings()
 * compares raw bytes instead, as byte-order marks and encodings matter there, and the last test
 * looks at a link and at permissions. Undo takes the text out again for AppendFile and
 * PrependFile, while for Replace and LineReplace it succeeds without changing the file.
 */
#include "operationdriver.h"

#include <QtTest/QtTest>

// AppendFile, PrependFile, Replace and LineReplace over small files; each row
// is one run of steps (see OperationDriver), with a recorded copy of the file
// (as earlier releases kept) shown as "<name>.BACKUP".
class tst_TextEditOperations : public QObject
{
    Q_OBJECT

private:
    // Runs the steps singly, so that after each one the operation can be asked for its recorded
    // copy. The name is kept once seen, because a later step may drop the value or the file.
    static QStringList runSteps(OperationDriver &driver, const QStringList &steps)
    {
        QStringList lines;
        QString backup;
        for (const QString &step : steps) {
            QStringList result = driver.run({ step });
            const QString recorded = driver.operation()->value("backupOfFile").toString();
            // A recorded name without a file is ignored. Otherwise the root and the slash after it
            // are cut off, as the tree lists paths below the root: <root>/sub/f gives sub/f.
            if (!recorded.isEmpty() && QFileInfo::exists(recorded))
                backup = recorded.mid(driver.root().size() + 1);
            for (QString &line : result) {
                // Files appear in the tree as name=content, so with the "=" only a name at its end
                // is matched.
                if (!backup.isEmpty())
                    line.replace(backup + '=', OperationDriver::hideBackupSuffix(backup) + '=');
            }
            lines += result;
        }
        return lines;
    }

    static QByteArray bytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    // True only if every byte was accepted. The file isn't opened in text mode, so line ends are
    // written as given.
    static bool write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    void steps_data()
    {
        // The name column comes first, so each row begins with the name of its operation.
        OperationDriver::addStepColumns(OperationDriver::NameColumn);

        const QStringList all = { "backup", "perform", "undo" };

        // The file didn't exist before the step, so undo removes it and doesn't leave it empty.
        QTest::newRow("append to a missing file creates it; undo removes it")
            << "AppendFile" << QStringList() << QStringList { "%T/f", "abc" } << all
            << QStringList { "backup ok # ", "perform ok # f=abc", "undo ok # " };
        // The text is written exactly as given, so abc has no line end after it. No line shows an
        // additional file, so no copy was made.
        QTest::newRow("append adds no line end; undo takes the text out and keeps no copy")
            << "AppendFile" << QStringList { "f=x\n" } << QStringList { "%T/f", "abc" } << all
            << QStringList { "backup ok # f=x\n", "perform ok # f=x\nabc", "undo ok # f=x\n" };
        QTest::newRow("append writes UTF-8")
            << "AppendFile" << QStringList { "f=x" } << QStringList { "%T/f", "ünï" }
            << QStringList { "perform" } << QStringList { "perform ok # f=xünï" };
        // A stored form of an earlier release names a copy; it is never put back.
        QTest::newRow("append whose old copy is gone: undo takes out only the text")
            << "AppendFile" << QStringList { "f=x" } << QStringList { "%T/f", "abc" }
            << QStringList { "backup", "perform", "set:backupOfFile=%T/gone", "undo" }
            << QStringList { "backup ok # f=x", "perform ok # f=xabc", "undo ok # f=x" };
        // Putting back the old copy would give f=x and lose mine. Undo takes only abc out of
        // xabcmine instead, and then deletes the copy, which is why old=x is missing at the end.
        QTest::newRow("append whose old copy is there: undo keeps later edits, drops the copy")
            << "AppendFile" << QStringList { "f=x", "old=x" } << QStringList { "%T/f", "abc" }
            << QStringList { "set:backupOfFile=%T/old", "perform", "create:f=xabcmine", "undo" }
            << QStringList { "perform ok # f=xabc old=x", "undo ok # f=xmine" };
        // The added line is no longer at the end: undo has to find "a" between x and b and take
        // out just that.
        QTest::newRow("append undo keeps what others and the user wrote since")
            << "AppendFile" << QStringList { "f=x\n" } << QStringList { "%T/f", "a\n" }
            << QStringList { "backup", "perform", "create:f=x\na\nb\nmine\n", "undo" }
            << QStringList { "backup ok # f=x\n", "perform ok # f=x\na\n", "undo ok # f=x\nb\nmine\n" };
        // The backup step does give a line, but the row doesn't list it; steps() leaves such lines
        // out.
        QTest::newRow("append whose copy failed: undo takes out only the text")
            << "AppendFile" << QStringList { "f=" } << QStringList { "%T/f", "abc" }
            << QStringList { "backup", "set:backupOfFile=", "perform", "undo" }
            << QStringList { "perform ok # f=abc", "undo ok # f=" };
        // That the step created the file must be in the stored form; without it, the later run
        // would leave an empty f.
        QTest::newRow("append to a missing file, undone in a later run")
            << "AppendFile" << QStringList() << QStringList { "%T/f", "abc" }
            << QStringList { "backup", "perform", "reload", "undo" }
            << QStringList { "backup ok # ", "perform ok # f=abc", "reload ok # f=abc", "undo ok # " };
        // The step made this file, yet it stays, since def remains once abc is out. Only a file
        // left with nothing is removed.
        QTest::newRow("append to a new file: undo keeps what others added later")
            << "AppendFile" << QStringList() << QStringList { "%T/f", "abc" }
            << QStringList { "backup", "perform", "create:f=abcdef", "undo" }
            << QStringList { "backup ok # ", "perform ok # f=abc", "undo ok # f=def" };
        // The marker pair counts toward the two to four arguments. It survives the reload, so undo
        // in a later run still does nothing and reports success.
        QTest::newRow("append with the undo marker stays in a successful run")
            << "AppendFile" << QStringList { "f=x" } << QStringList { "%T/f", "abc", "UNDOOPERATION", "" }
            << QStringList { "backup", "perform", "reload", "undo" }
            << QStringList { "backup ok # f=x", "perform ok # f=xabc", "reload ok # f=xabc",
                             "undo ok # f=xabc" };
        // With status=1 on the core, undo takes the text out in spite of the marker.
        QTest::newRow("append with the undo marker is undone in a rollback")
            << "AppendFile" << QStringList { "f=x" } << QStringList { "%T/f", "abc", "UNDOOPERATION", "" }
            << QStringList { "backup", "perform", "status=1", "undo" }
            << QStringList { "backup ok # f=x", "perform ok # f=xabc", "undo ok # f=x" };
        QTest::newRow("append argument count")
            << "AppendFile" << QStringList() << QStringList { "%T/f" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in AppendFile: 1 arguments given, "
                             "2 to 4 arguments expected in the form: <filename> <text to apply> "
                             "[UNDOOPERATION, \"\"]. # " };

        QTest::newRow("prepend puts the text in front; undo takes it out")
            << "PrependFile" << QStringList { "f=cd\n" } << QStringList { "%T/f", "ab" } << all
            << QStringList { "backup ok # f=cd\n", "perform ok # f=abcd\n", "undo ok # f=cd\n" };
        // The text isn't at the start any more; undo finds it behind the lines that were put in
        // front.
        QTest::newRow("prepend undo keeps what others and the user wrote since")
            << "PrependFile" << QStringList { "f=cd\n" } << QStringList { "%T/f", "ab\n" }
            << QStringList { "backup", "perform", "create:f=mine\nz\nab\ncd\n", "undo" }
            << QStringList { "backup ok # f=cd\n", "perform ok # f=ab\ncd\n", "undo ok # f=mine\nz\ncd\n" };
        // Unlike AppendFile, this operation doesn't create the file. Undo after the failed perform
        // has nothing to take out and succeeds.
        QTest::newRow("prepend to a missing file fails")
            << "PrependFile" << QStringList() << QStringList { "%T/f", "ab" } << all
            << QStringList { "backup ok # ", "perform fail 128 Cannot open file \"%T/f\" for reading: "
                             "No such file or directory # ", "undo ok # " };
        QTest::newRow("prepend whose old copy is gone: undo takes out only the text")
            << "PrependFile" << QStringList { "f=cd" } << QStringList { "%T/f", "ab" }
            << QStringList { "backup", "perform", "set:backupOfFile=%T/gone", "undo" }
            << QStringList { "backup ok # f=cd", "perform ok # f=abcd", "undo ok # f=cd" };
        QTest::newRow("prepend whose copy failed: undo takes out only the text")
            << "PrependFile" << QStringList { "f=cd" } << QStringList { "%T/f", "ab" }
            << QStringList { "backup", "set:backupOfFile=", "perform", "undo" }
            << QStringList { "perform ok # f=abcd", "undo ok # f=cd" };

        // The capital A stays, and the a at the start of the second line is replaced as well. Undo
        // reports success but doesn't restore the old text.
        QTest::newRow("replace every occurrence, case-sensitive, line ends kept")
            << "Replace" << QStringList { "f=a-A-a\r\nab\r\n" } << QStringList { "%T/f", "a", "x" }
            << QStringList { "perform", "undo" }
            << QStringList { "perform ok # f=x-A-x\r\nxb\r\n", "undo ok # f=x-A-x\r\nxb\r\n" };
        // In string mode the dot is an ordinary character, so only a.c matches. As a regular
        // expression it would match abc too and give "x x".
        QTest::newRow("replace with an empty mode is string mode")
            << "Replace" << QStringList { "f=a.c abc" } << QStringList { "%T/f", "a.c", "x", "" }
            << QStringList { "perform" } << QStringList { "perform ok # f=x abc" };
        // The groups hold 1 and 2, and the replacement swaps them: version=1.2 becomes v2.1.
        QTest::newRow("replace by regular expression with captured groups")
            << "Replace" << QStringList { "f=version=1.2\n" }
            << QStringList { "%T/f", "version=(\\d+)\\.(\\d+)", "v\\2.\\1", "regex" }
            << QStringList { "perform" } << QStringList { "perform ok # f=v2.1\n" };
        // The pattern is checked before the file is changed, and the message passes on the
        // parser's own words.
        QTest::newRow("replace refuses an invalid regular expression")
            << "Replace" << QStringList { "f=(a" } << QStringList { "%T/f", "(", "x", "regex" }
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid regular expression \"(\" calling \"Replace\": "
                             "missing closing parenthesis. # f=(a" };
        QTest::newRow("replace modes are case-sensitive")
            << "Replace" << QStringList { "f=a" } << QStringList { "%T/f", "a", "x", "REGEX" }
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Current mode argument calling \"Replace\" with arguments "
                             "\"%T/f; a; x; REGEX\" is not supported. Please use string or regex. # f=a" };
        // An empty search would match between all characters, so it is refused and not carried
        // out.
        QTest::newRow("replace refuses an empty search")
            << "Replace" << QStringList { "f=a" } << QStringList { "%T/f", "", "x" }
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Current search argument calling \"Replace\" with empty "
                             "search argument is not supported. # f=a" };
        QTest::newRow("replace in a missing file")
            << "Replace" << QStringList() << QStringList { "%T/f", "a", "x" }
            << QStringList { "perform" }
            << QStringList { "perform fail 128 Cannot open file \"%T/f\" for reading: "
                             "No such file or directory # " };
        QTest::newRow("replace argument count")
            << "Replace" << QStringList() << QStringList { "%T/f", "a" } << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in Replace: 2 arguments given, "
                             "3 or 4 arguments expected. # " };

        // A line matches if it begins with the search text once the blanks around it are ignored:
        // "  key = 1" and "key=3" do, "other key = 2" doesn't. The whole line is replaced,
        // indentation included. The last line had no line end and gets none.
        QTest::newRow("line replace on the trimmed line, line ends kept")
            << "LineReplace"
            << QStringList { "f=  key = 1\r\nother key = 2\r\nkey=3" }
            << QStringList { "%T/f", "key", "key = 9" } << QStringList { "perform", "undo" }
            << QStringList { "perform ok # f=key = 9\r\nother key = 2\r\nkey = 9",
                             "undo ok # f=key = 9\r\nother key = 2\r\nkey = 9" };
        // An empty file must not be taken for one empty line, which could come back with a line
        // end.
        QTest::newRow("line replace keeps an empty file empty")
            << "LineReplace" << QStringList { "f=" } << QStringList { "%T/f", "a", "b" }
            << QStringList { "perform" } << QStringList { "perform ok # f=" };
        // Every line begins with the empty text, so all of them would be replaced.
        QTest::newRow("line replace refuses an empty search")
            << "LineReplace" << QStringList { "f=a" } << QStringList { "%T/f", "", "b" }
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid argument in LineReplace: Empty search argument "
                             "is not supported. # f=a" };
        QTest::newRow("line replace argument count")
            << "LineReplace" << QStringList() << QStringList { "%T/f", "a", "b", "c" }
            << QStringList { "perform" }
            << QStringList { "perform fail 1 Invalid arguments in LineReplace: 4 arguments given, "
                             "exactly 3 arguments expected. # " };
    }

    void steps()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        QVERIFY(driver.prepare(tree, name, arguments));
        const QStringList lines = runSteps(driver, steps);
        QStringList wanted;
        for (const QString &line : lines) {
            // Lets a row leave out its backup line. It is dropped only if the expected lines don't
            // begin with one; first() needs a list that isn't empty, which holds for every row.
            if (line.startsWith("backup") && !expected.first().startsWith("backup"))
                continue;
            wanted.append(line);
        }
        QCOMPARE(wanted, expected);
    }

    void encodings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("after");

        // Lengths are given where bytes can be zero: without them QByteArray would stop at the
        // first \0. The bytes ff fe mark little-endian UTF-16.
        const QByteArray utf16Bom("\xff\xfe", 2);
        const QByteArray utf8Bom("\xef\xbb\xbf");
        // ü is U+00FC, so it is added as fc 00. A second mark, or the UTF-8 bytes c3 bc, would
        // spoil the file.
        QTest::newRow("append to UTF-16 keeps UTF-16")
            << "AppendFile" << QByteArray(utf16Bom + QByteArray("a\0", 2))
            << QStringList { "ü" } << QByteArray(utf16Bom + QByteArray("a\0\xfc\0", 4));
        // The mark has to stay first, so the text goes between it and the b.
        QTest::newRow("prepend behind the byte-order mark")
            << "PrependFile" << QByteArray(utf8Bom + "b") << QStringList { "a" }
            << QByteArray(utf8Bom + "ab");
        // The byte e9 followed by a blank isn't valid UTF-8, yet it must come out unchanged. The
        // blank also ends the escape in the literal, as an a right after it would be read as a hex
        // digit.
        QTest::newRow("replace keeps Latin-1 bytes")
            << "Replace" << QByteArray("caf\xe9 a") << QStringList { "a", "o" }
            << QByteArray("cof\xe9 o");
        QTest::newRow("replace keeps a UTF-16 file and its mark")
            << "Replace" << QByteArray(utf16Bom + QByteArray("a\0b\0", 4)) << QStringList { "b", "c" }
            << QByteArray(utf16Bom + QByteArray("a\0c\0", 4));
        // The replacement é is written as c3 a9, so the file stays UTF-8, and the mark isn't taken
        // for part of the first line, which still begins with k.
        QTest::newRow("line replace keeps UTF-8 with its mark")
            << "LineReplace" << QByteArray(utf8Bom + "k=ü\nx\n") << QStringList { "k", "k=é" }
            << QByteArray(utf8Bom + "k=\xc3\xa9\nx\n");
    }

    void encodings()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, before);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, after);

        OperationDriver driver(Tessel::PackageManagerCore::Running);
        const QString path = driver.root() + "/f";
        QVERIFY(write(path, before));
        // The rows leave out the path, because the root is known only here; it becomes the first
        // argument.
        QVERIFY(driver.create(name, QStringList(path) + arguments));
        driver.operation()->backup();
        QVERIFY2(driver.operation()->performOperation(), qPrintable(driver.operation()->errorString()));
        QCOMPARE(bytes(path), after);
        // True for AppendFile and PrependFile, whose undo must give back the same bytes, mark
        // included. Replace and LineReplace don't restore the text.
        if (name.endsWith("File")) {
            QVERIFY(driver.operation()->undoOperation());
            QCOMPARE(bytes(path), before);
        }
    }

    void editKeepsPermissionsAndLinks()
    {
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        const QString target = driver.root() + "/real";
        const QString link = driver.root() + "/link";
        QVERIFY(write(target, "a\n"));
        const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(target, permissions));
        QVERIFY(QFile::link(target, link));

        // The same arguments suit both operations. Replace turns a into b, giving "b\n";
        // AppendFile then adds its second argument, a, and its third has no effect on the text.
        // The result is "b\na".
        for (const QString &name : { QStringLiteral("Replace"), QStringLiteral("AppendFile") }) {
            QVERIFY(driver.create(name, { link, "a", "b" }));
            QVERIFY2(driver.operation()->performOperation(),
                qPrintable(driver.operation()->errorString()));
        }
        // Writing new content over the given path by a rename would put a plain file in the link's
        // place; the edit has to reach the file behind the link.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(bytes(target), QByteArray("b\na"));
        // On Unix, permissions() also reports the flags for the current user, which weren't among
        // those set, so they are masked out before the comparison.
        QCOMPARE(QFile::permissions(target) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            permissions);
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_TextEditOperations)

#include "tst_texteditoperations.moc"
