/*
 * Creates archives through LibArchiveArchive and judges them with an independent reader, the
 * bsdtar program, which has to be installed. createArchive() runs one cycle of open, create and
 * close in this process and hands back the error text; bsdtarNames() lists what was stored. Tests
 * that need another locale or a file size limit start the archivetool executable instead, because
 * both settings apply to a whole process. Each test builds its sources in a temporary directory of
 * its own, so none depends on another.
 */
#include <QtTest/QtTest>

#include "archivetestutils.h"
#include "libarchivearchive.h"

#include <sys/resource.h>
#include <csignal>

using namespace Tessel;
using namespace ArchiveTest;

namespace {

// create() is skipped when open() fails, so the text is then that of open(). It is fetched after a
// success as well; the verdict is the return value alone.
bool createArchive(const QString &archivePath, const QStringList &sources, QString *error,
    AbstractArchive::CompressionLevel level = AbstractArchive::Normal)
{
    LibArchiveArchive archive(archivePath);
    archive.setCompressionLevel(level);
    const bool ok = archive.open(QIODevice::WriteOnly) && archive.create(sources);
    archive.close();
    *error = archive.errorString();
    return ok;
}

QStringList bsdtarNames(const QString &archivePath)
{
    QByteArray output;
    // A failure gives an impossible name instead of an empty list, since an empty list is a valid
    // expectation for an archive without entries.
    if (!run(QLatin1String("bsdtar"), { QLatin1String("-tf"), archivePath }, QDir::tempPath(), &output))
        return { QLatin1String("<bsdtar failed>") };
    QStringList names = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &name : names) {
        // Directories are listed with a trailing slash; without it they compare like the names in
        // the test rows.
        if (name.endsWith(QLatin1Char('/')))
            name.chop(1);
    }
    return names;
}

} // namespace

class tst_ArchiveCreation : public QObject
{
    Q_OBJECT

private slots:
    void readBackByBsdtar_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("tar") << "out.tar" << QByteArray();
        QTest::newRow("tar.gz") << "out.tar.gz" << QByteArray("\x1f\x8b");
        QTest::newRow("tar.bz2") << "out.tar.bz2" << QByteArray("BZh");
        // The literal is split to end the escape; otherwise the 7 would be read as a further hex
        // digit of \xfd.
        QTest::newRow("tar.xz") << "out.tar.xz" << QByteArray("\xfd" "7zXZ");
        QTest::newRow("zip") << "out.zip" << QByteArray("PK\x03\x04");
        QTest::newRow("7z") << "out.7z" << QByteArray("7z\xbc\xaf\x27\x1c");
        // This suffix yields a 7-Zip container and is recognised regardless of case.
        QTest::newRow("own suffix") << "out.VORB" << QByteArray("7z\xbc\xaf\x27\x1c");
    }

    // Files, a directory tree and a link, read back by another tool byte for byte.
    void readBackByBsdtar()
    {
        QFETCH(QString, archiveName);
        QFETCH(QByteArray, magic);
        QTemporaryDir dir;
        const QString source = dir.filePath(QLatin1String("source"));
        makeSourceTree(source);
        const QString archivePath = dir.filePath(archiveName);

        QString error;
        // The trailing slash on data/ must not change the stored name: the trees compared below
        // match only if each source is stored under its last path component.
        QVERIFY2(createArchive(archivePath, { source + "/readme.txt", source + "/data/", source + "/link" },
            &error), qPrintable(error));
        QVERIFY(readFile(archivePath).startsWith(magic));

        const QString target = dir.filePath(QLatin1String("target"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(run(QLatin1String("bsdtar"), { QLatin1String("-xf"), archivePath }, target));
        QCOMPARE(snapshot(target), snapshot(source));
        // Zip stores times in steps of two seconds.
        QVERIFY(qAbs(QFileInfo(target + "/data/blob.bin").lastModified().secsTo(
            QFileInfo(source + "/data/blob.bin").lastModified())) <= 2);
    }

    void compressionLevel()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QLatin1String("text.txt"));
        QByteArray text;
        // A fixed seed gives the same text in each run, so the size comparison below is
        // repeatable. The 100000 words average about 8.9 bytes, roughly 890 KB in all, repetitive
        // enough to compress and varied enough for the levels to differ.
        QRandomGenerator generator(4);
        const char *words[] = { "alpha", "beta", "gamma", "delta", "archive", "install", "component" };
        for (int i = 0; i < 100000; ++i)
            text += QByteArray(words[generator.bounded(7)]) + QByteArray::number(generator.bounded(100)) + ' ';
        QVERIFY(writeFile(source, text));

        QString error;
        const QString fastest = dir.filePath(QLatin1String("fastest.tar.gz"));
        const QString ultra = dir.filePath(QLatin1String("ultra.tar.gz"));
        QVERIFY2(createArchive(fastest, { source }, &error, AbstractArchive::Fastest), qPrintable(error));
        QVERIFY2(createArchive(ultra, { source }, &error, AbstractArchive::Ultra), qPrintable(error));
        QVERIFY(QFileInfo(ultra).size() < QFileInfo(fastest).size());

        const QString fast7z = dir.filePath(QLatin1String("fast.7z"));
        QVERIFY2(createArchive(fast7z, { source }, &error, AbstractArchive::Fast), qPrintable(error));
        QCOMPARE(bsdtarNames(fast7z), QStringList { "text.txt" });

        // Plain tar has no level: a warning, and the archive is still written.
        const QString tar = dir.filePath(QLatin1String("plain.tar"));
        // Must be announced before the call that warns, and the test also fails when the message
        // does not arrive. Maximum is level 7; the .+ leaves the wording of the reason open.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString::fromLatin1(
            "^Could not set option \"compression-level=7\" for archive \"%1\" : \".+\"$")
            .arg(QRegularExpression::escape(tar))));
        QVERIFY2(createArchive(tar, { source }, &error, AbstractArchive::Maximum), qPrintable(error));
        QCOMPARE(bsdtarNames(tar), QStringList { "text.txt" });
    }

    void sources_data()
    {
        QTest::addColumn<QStringList>("sources"); // relative to the temporary directory
        QTest::addColumn<QStringList>("names");
        // Expected names are given in sorted order, as sources() sorts the listing. The pattern
        // matches hidden files and ignores case but does not descend, so sub/inner.txt is left
        // out.
        QTest::newRow("pattern, hidden and case") << QStringList { "dir/*.txt" }
            << QStringList { ".hidden.txt", "UPPER.TXT", "a.txt", "q?[1].txt" };
        QTest::newRow("pattern matching a directory") << QStringList { "dir/s*" }
            << QStringList { "sub", "sub/inner.txt" };
        QTest::newRow("pattern matching nothing") << QStringList { "dir/*.none" } << QStringList();
        // Here ? and [ ] are literal. Read as a wildcard, q?[1].txt would demand a 1 right after
        // one arbitrary character and miss the file of that very name.
        QTest::newRow("no pattern characters but *") << QStringList { "dir/q?[1].txt" }
            << QStringList { "q?[1].txt" };
        QTest::newRow("empty list") << QStringList() << QStringList();
        QTest::newRow("a source twice") << QStringList { "dir/a.txt", "dir/a.txt" }
            << QStringList { "a.txt", "a.txt" };
        // The link itself is stored; following it would fail, as its target does not exist.
        QTest::newRow("dangling link") << QStringList { "dir/dangling" } << QStringList { "dangling" };
    }

    void sources()
    {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        for (const char *name : { "a.txt", ".hidden.txt", "UPPER.TXT", "c.bin", "q?[1].txt", "sub/inner.txt" })
            QVERIFY(writeFile(dir.filePath(QLatin1String("dir/") + QLatin1String(name)), name));
        QVERIFY(QFile::link(QLatin1String("nowhere"), dir.filePath(QLatin1String("dir/dangling"))));
        for (QString &source : sources)
            source = dir.filePath(source);

        const QString archivePath = dir.filePath(QLatin1String("out.zip"));
        QString error;
        QVERIFY2(createArchive(archivePath, sources, &error), qPrintable(error));
        QStringList actual = bsdtarNames(archivePath);
        actual.sort();
        QCOMPARE(actual, names);
    }

    void failures()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QLatin1String("dir/sub/file")), "x"));
        QString error;

        const QString between = dir.filePath(QLatin1String("dir/*/file"));
        const QString globbed = dir.filePath(QLatin1String("globbed.tar"));
        // The first source is valid, the second is not: the bad argument has to be rejected before
        // anything of the good one is written, which the zero size below confirms.
        QVERIFY(!createArchive(globbed, { dir.filePath(QLatin1String("dir/sub")), between }, &error));
        QCOMPARE(error, QString::fromLatin1("Invalid argument \"%1\": glob patterns are not supported "
            "between directory paths.").arg(between));
        QCOMPARE(QFileInfo(globbed).size(), qint64(0)); // opened by the caller, nothing written

        const QString missing = dir.filePath(QLatin1String("missing"));
        QVERIFY(!createArchive(dir.filePath(QLatin1String("m.tar")), { missing }, &error));
        // The disk reader opens lazily and fails on the first header.
        QVERIFY2(error.startsWith(QString::fromLatin1("Cannot read entry header: %1: ").arg(missing)),
            qPrintable(error));

        const QString unknown = dir.filePath(QLatin1String("out.rar"));
        // open() already fails, since the format follows from the suffix, so create() is not
        // reached.
        QVERIFY(!createArchive(unknown, { dir.filePath(QLatin1String("dir")) }, &error));
        QVERIFY2(error.startsWith(QString::fromLatin1("Cannot open file \"%1\" for writing: ").arg(unknown)),
            qPrintable(error));
    }

    // Where the locale cannot represent a name, creation fails cleanly instead of crashing.
    void nameOutsideTheLocale()
    {
        QTemporaryDir dir;
        // Split before the e, which would otherwise count as a hex digit of \x9f.
        const QString source = dir.filePath(QString::fromUtf8("gr\xc3\xbc\xc3\x9f""e.txt"));
        QVERIFY(writeFile(source, "x"));
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides LANG and the other LC_ variables, so the child runs in the C locale
        // whatever the surrounding environment says.
        environment.insert(QLatin1String("LC_ALL"), QLatin1String("C"));
        tool.setProcessEnvironment(environment);
        tool.start(QLatin1String(ARCHIVETOOL_EXECUTABLE), { "create", dir.filePath(QLatin1String("out.tar")), source });
        QVERIFY(tool.waitForFinished(60000));
        // A crash shows up here; after that, a written archive and a reported header error are
        // both accepted.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY(tool.exitCode() == 0 || tool.readAllStandardError().contains("Cannot write entry header"));
    }

    void fullDisk_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QString>("message");
        QTest::newRow("tar") << "out.tar" << "Cannot write data of \"%1\" to the archive: ";
        // 7-Zip data first goes to a temporary file.
        QTest::newRow("7z") << "out.7z" << "Cannot write data of \"%1\" to the archive: ";
    }

    // A full disk is a failed creation, never a short archive reported as success.
    void fullDisk()
    {
        QFETCH(QString, archiveName);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString source = dir.filePath(QLatin1String("big.bin"));
        // Random bytes hardly compress, so the 3 MiB stay above the limit of 1 MiB in either
        // format.
        QVERIFY(writeFile(source, randomBytes(3 * 1024 * 1024, 3)));
        const QString archivePath = dir.filePath(archiveName);

        QProcess tool;
        // Runs in the child between fork and exec, so the test process keeps its own limits.
        tool.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit, 1048576 bytes each. By default SIGXFSZ kills a process that
            // writes past it; ignored, which survives exec, the write fails with EFBIG instead and
            // can be reported.
            const struct rlimit limit = { 1024 * 1024, 1024 * 1024 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        tool.start(QLatin1String(ARCHIVETOOL_EXECUTABLE), { "create", archivePath, source });
        QVERIFY(tool.waitForFinished(60000));
        const QString error = QString::fromLocal8Bit(tool.readAllStandardError());
        // archivetool returns 1 for a failed operation and 2 for wrong arguments.
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(error.startsWith(message.arg(source)), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(tst_ArchiveCreation)
#include "tst_archivecreation.moc"
