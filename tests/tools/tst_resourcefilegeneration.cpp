/*
 * Tests how a directory or a set of .qrc files is compiled into binary resource files. A test
 * writes a tree of files, runs the step while stderr is captured into a file, and then compares
 * the files found in the registered result with those it wrote. The steps must also restore the
 * current directory, whether they succeed or fail.
 */
#include "binaryformat.h"
#include "errors.h"
#include "resourcefilegeneration.h"

#include "tst_rccsupport.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace RccTest;

class tst_ResourceFileGeneration : public QObject
{
    Q_OBJECT

private slots:
    void defaultResourceFile_data();
    void defaultResourceFile();
    void defaultResourceFileFailures_data();
    void defaultResourceFileFailures();
    void binaryResourceFiles();
};

void tst_ResourceFileGeneration::defaultResourceFile_data()
{
    QTest::addColumn<Tree>("tree");

    // The tree is both the input and the expected content. It mixes nested directories, text that
    // repeats, bytes that are not text, and a file name with characters that XML has to escape.
    QTest::newRow("metadata directory") << Tree {
        { QStringLiteral("Updates.xml"), QByteArray("<Updates/>").repeated(50) },
        { QStringLiteral("installer-config/config.xml"), "<Installer/>" },
        { QStringLiteral("config/config-internal.ini"), "[General]\nofflineOnly=true\n" },
        { QStringLiteral("org.example/1.0meta.7z"), QByteArray(300, '\x7f') },
        { QStringLiteral("names/a&b <c>.txt"), "x" },
    };
    QTest::newRow("empty directory") << Tree();
}

void tst_ResourceFileGeneration::defaultResourceFile()
{
    QFETCH(Tree, tree);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString meta = dir.filePath(QStringLiteral("meta"));
    // The empty tree writes no files, so the directory has to be created here for that row.
    QVERIFY(QDir().mkpath(meta));
    QVERIFY(writeTree(meta, tree));
    const QString binary = dir.filePath(QStringLiteral("out/update.rcc"));
    // The step does not create the directory of its output; without this it would fail like the
    // "output cannot be written" row below.
    QVERIFY(QDir().mkpath(QFileInfo(binary).path()));

    const QString before = QDir::currentPath();
    QSharedPointer<Tessel::Resource> resource;
    // The captured output lies beside the meta directory and not in it, otherwise it would be
    // compiled along with the tree.
    const QString err = dir.filePath(QStringLiteral("stderr"));
    {
        // The block limits the capture to the call, so it is over before the checks start.
        StreamCapture capture(stderr, err);
        resource = TesselTools::createDefaultResourceFile(meta, binary);
    }
    // Checked because a changed current directory would affect every relative path used later in
    // the process.
    QCOMPARE(QDir::currentPath(), before);
    QVERIFY(resource);
    QCOMPARE(resource->name(), binary.toUtf8());
    QCOMPARE(resource->fileName(), binary);
    QCOMPARE(resource->size(), QFileInfo(binary).size());

    // The directory is compiled as it is, and left as it was.
    QCOMPARE(readTree(meta), tree);
    const Registered registered = readRegistered(binary);
    QVERIFY(registered.registered);
    QCOMPARE(registered.files, tree);
    // A directory without files is no error and still gives a complete resource file.
    if (tree.isEmpty())
        QCOMPARE(QFileInfo(binary).size(), 34);
}

void tst_ResourceFileGeneration::defaultResourceFileFailures_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("binary");
    QTest::addColumn<QString>("message");

    // The two rows stop at different stages. A missing directory already prevents the project
    // file, while a bad output path is noticed only when the project is compiled.
    QTest::newRow("missing directory") << QStringLiteral("missing") << QStringLiteral("out.rcc")
                                       << QStringLiteral("Cannot create rcc project file.");
    QTest::newRow("output cannot be written") << QStringLiteral("meta")
                                              << QStringLiteral("no/such/dir/out.rcc")
                                              << QStringLiteral("Cannot compile rcc project file.");
}

void tst_ResourceFileGeneration::defaultResourceFileFailures()
{
    QFETCH(QString, directory);
    QFETCH(QString, binary);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Tree tree { { QStringLiteral("a"), "a" } };
    // The meta directory is written for both rows, so that the check for unchanged input below
    // applies to each of them.
    QVERIFY(writeTree(dir.filePath(QStringLiteral("meta")), tree));

    const QString before = QDir::currentPath();
    // Stays empty when nothing is thrown, and then the comparison with the message fails.
    QString caught;
    {
        StreamCapture capture(stderr, dir.filePath(QStringLiteral("stderr")));
        try {
            TesselTools::createDefaultResourceFile(dir.filePath(directory), dir.filePath(binary));
        } catch (const Tessel::Error &error) {
            caught = error.message();
        }
    }
    QCOMPARE(caught, message);
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(readTree(dir.filePath(QStringLiteral("meta"))), tree);
    QVERIFY(!QFile::exists(dir.filePath(binary)));
}

void tst_ResourceFileGeneration::binaryResourceFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file paths in a .qrc count from the directory of that .qrc. bad.qrc is well-formed but
    // lists a file that is not there.
    QVERIFY(writeTree(dir.path(), {
        { QStringLiteral("data/image.svg"), "<svg/>" },
        { QStringLiteral("good.qrc"),
            "<RCC><qresource prefix=\"extra\"><file>data/image.svg</file></qresource></RCC>" },
        { QStringLiteral("bad.qrc"), "<RCC><qresource><file>data/none</file></qresource></RCC>" },
    }));

    const QString before = QDir::currentPath();
    QList<QSharedPointer<Tessel::Resource>> resources;
    {
        StreamCapture capture(stderr, dir.filePath(QStringLiteral("stderr")));
        // The unusable files stand before and after the good one. Neither may throw or keep the
        // good one from being compiled.
        resources = TesselTools::createBinaryResourceFiles({ dir.filePath(QStringLiteral("missing.qrc")),
            dir.filePath(QStringLiteral("good.qrc")), dir.filePath(QStringLiteral("bad.qrc")) });
    }
    QCOMPARE(QDir::currentPath(), before);
    // One resource for three inputs: the failed ones leave no null entry. The check also guards
    // the calls to first() below.
    QCOMPARE(resources.size(), 1);
    const QString binary = QString::fromUtf8(resources.first()->name());
    // The step chooses the output path itself, so the test has to delete the file. The guard does
    // so even when a failing QCOMPARE returns early.
    const auto remove = qScopeGuard([&binary] { QFile::remove(binary); });
    QCOMPARE(resources.first()->fileName(), binary);
    // The prefix is put before the path in the .qrc, so extra and data/image.svg become
    // extra/data/image.svg. The outer parentheses keep the macro from splitting its argument at
    // the comma inside the braces.
    QCOMPARE(readRegistered(binary).files,
        (Tree { { QStringLiteral("extra/data/image.svg"), "<svg/>" } }));
}

QTEST_GUILESS_MAIN(tst_ResourceFileGeneration)

#include "tst_resourcefilegeneration.moc"
