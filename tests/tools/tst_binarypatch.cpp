/*
 * Patches small files through the QtPatch functions and compares the bytes read back from disk,
 * and checks how qmake's query output is turned into keys and values. The files live in a
 * temporary folder that init() renews before each test row, so no row sees what another left.
 * Where a call has to warn, the warning is announced before the call, because QTest fails a test
 * whose announced message does not arrive.
 */
#include "qtpatch.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

class tst_BinaryPatch : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // Ends the whole program on failure, since QVERIFY cannot stand in a function that returns a
    // value. The file is closed on return, so the caller can open it at once.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A file that cannot be opened gives a marker text, so it does not pass for an empty one.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void patchFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("search");
        QTest::addColumn<QByteArray>("replace");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("expected");

        // The length is passed because the literal holds a zero byte: without it the array would
        // stop after 6 of its 9 bytes and the third AB would be lost.
        QTest::newRow("three occurrences") << QByteArray("xAByAB\0AB", 9) << QByteArray("AB")
                                           << QByteArray("CD") << true << QByteArray("xCDyCD\0CD", 9);
        QTest::newRow("no occurrence leaves the file as it was")
            << QByteArray("abcdef") << QByteArray("zz") << QByteArray("yy") << true << QByteArray("abcdef");
        // The match at offsets 0 to 2 is replaced and the search goes on at 3, where only Xa is
        // left; the overlapping match at 2 is not taken.
        QTest::newRow("search resumes after the replaced range")
            << QByteArray("aXaXa") << QByteArray("aXa") << QByteArray("bYb") << true << QByteArray("bYbXa");
        // MARKER-TEXT has 11 bytes and 2024 has 4, so 7 zero bytes follow and the tail keeps its
        // offset: 1 + 4 + 7 + 1 + 4 = 17.
        QTest::newRow("shorter replacement padded with zero bytes")
            << QByteArray("<MARKER-TEXT>tail") << QByteArray("MARKER-TEXT") << QByteArray("2024")
            << true << QByteArray("<2024\0\0\0\0\0\0\0>tail", 17);
        QTest::newRow("empty search value refused")
            << QByteArray("abc") << QByteArray() << QByteArray("x") << false << QByteArray("abc");
        QTest::newRow("longer replacement refused")
            << QByteArray("abcabc") << QByteArray("ab") << QByteArray("xyz") << false << QByteArray("abcabc");
    }

    void patchFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, search);
        QFETCH(QByteArray, replace);
        QFETCH(bool, result);
        QFETCH(QByteArray, expected);

        const QString path = writeFile(QStringLiteral("binary"), content);
        if (!result)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^qpatch: warning: ")));
        QCOMPARE(QtPatch::patchBinaryFile(path, search, replace), result);
        QCOMPARE(readFile(path), expected);
    }

    void deviceMustBeOpenReadWrite_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("read only") << int(QIODevice::ReadOnly);
        // Append keeps write-only from emptying the file on opening, so the AAAA compared at the
        // end is still there.
        QTest::newRow("write only") << int(QIODevice::WriteOnly | QIODevice::Append);
        // The device can be read and written, but with Append every write goes to the end, so
        // nothing could be replaced in place.
        QTest::newRow("read-write and append") << int(QIODevice::ReadWrite | QIODevice::Append);
    }

    void deviceMustBeOpenReadWrite()
    {
        QFETCH(int, mode);
        const QString path = writeFile(QStringLiteral("binary"), "AAAA");
        {
            // The inner scope closes the file before it is read back, so buffered writes would
            // have reached the disk by then.
            QFile file(path);
            QVERIFY(file.open(QIODevice::OpenMode(mode)));
            QTest::ignoreMessage(QtWarningMsg, "qpatch: warning: This function needs an open device for writing.");
            QVERIFY(!QtPatch::patchBinaryFile(&file, "AA", "BB"));
        }
        QCOMPARE(readFile(path), QByteArray("AAAA"));
    }

    void fileThatCannotBePatched()
    {
        const QString missing = m_dir->filePath(QStringLiteral("missing"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QString::fromLatin1("qpatch: warning: file \"%1\" not found")
            .arg(missing)));
        QVERIFY(!QtPatch::patchBinaryFile(missing, "a", "b"));

        // A folder never opens for writing; the retries run with a short wait here.
        QFile folder(m_dir->path());
        QElapsedTimer timer;
        timer.start();
        // Sixty tries with a wait of 1 ms each take at least 60 ms, so the elapsed time stands in
        // for a count of the tries.
        QVERIFY(!QtPatch::openFileForPatching(&folder, 1));
        QVERIFY2(timer.elapsed() >= 60, "the open is retried 60 times");

        const QString path = writeFile(QStringLiteral("open"), "data");
        QFile open(path);
        QVERIFY(open.open(QIODevice::ReadOnly));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QString::fromLatin1("File \"%1\" is open, so it cannot be "
            "opened again.").arg(path)));
        QVERIFY(!QtPatch::openFileForPatching(&open));
    }

    void patchTextFile()
    {
        const QString path = writeFile(QStringLiteral("text"), "prefix=/old/path\nlib=/old/path/lib\nkeep\n");
        // Unlike in a binary file, a value may be replaced by a longer one; the old path is found
        // on both lines.
        QVERIFY(QtPatch::patchTextFile(path, { { "/old/path", "/a/much/longer/new/path" }, { "keep", "kept" } }));
        QCOMPARE(readFile(path), QByteArray("prefix=/a/much/longer/new/path\nlib=/a/much/longer/new/path/lib\n"
                                            "kept\n"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot open file ")));
        QVERIFY(!QtPatch::patchTextFile(m_dir->filePath(QStringLiteral("missing")), {}));
    }

    void qmakeOutput()
    {
        // A line is split at its first colon, so QMAKE_SPEC keeps a:b. The unknown value and the
        // line without a colon are left out, and of the two prefixes the later one wins.
        const QHash<QString, QByteArray> values = QtPatch::readQmakeOutput(
            "QT_INSTALL_PREFIX:/usr\nQT_HOST_DATA:**Unknown**\nno colon here\nQMAKE_SPEC:a:b\n"
            "QT_INSTALL_PREFIX:/opt/qt\n");
        const QHash<QString, QByteArray> expected { { QStringLiteral("QT_INSTALL_PREFIX"), "/opt/qt" },
            { QStringLiteral("QMAKE_SPEC"), "a:b" } };
        QCOMPARE(values, expected);

        // The script answers only when its first argument is -query and exits with 2 otherwise, so
        // the test also checks how qmake is called.
        const QString script = writeFile(QStringLiteral("qmake"), "#!/bin/sh\n[ \"$1\" = -query ] || exit 2\n"
                                                                    "echo QT_VERSION:6.4.2\n");
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QByteArray output;
        QCOMPARE(QtPatch::qmakeValues(script, &output),
            (QHash<QString, QByteArray> { { QStringLiteral("QT_VERSION"), "6.4.2" } }));
        QCOMPARE(output, QByteArray("QT_VERSION:6.4.2\n"));

        output.clear();
        // A program that does not exist gives no values, and the output carries the reason
        // instead.
        QVERIFY(QtPatch::qmakeValues(m_dir->filePath(QStringLiteral("none")), &output).isEmpty());
        QCOMPARE(output, (m_dir->filePath(QStringLiteral("none")) + QLatin1String(" is not existing")).toUtf8());
    }
};

QTEST_GUILESS_MAIN(tst_BinaryPatch)

#include "tst_binarypatch.moc"
