#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDirIterator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "binarycontent.h"
#include "binaryformatengine.h"
#include "binaryformatenginehandler.h"
#include "errors.h"
#include "payloadtestutils.h"

#include <atomic>

using namespace Tessel;
using namespace PayloadTest;

class tst_BinaryFormatEngine : public QObject
{
    Q_OBJECT

private:
    // Byte i is i * 13 + seed, cut to 8 bits. With seed 10000 the data starts 16, 29, 42. As 13 is
    // odd, the values repeat after 256 bytes and not sooner, so a read from a wrong offset shows
    // up unless it is off by a multiple of 256.
    static QByteArray pattern(int size, int seed)
    {
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char(i * 13 + seed);
        return data;
    }

    // The start-up road: write an installer, read its collections back and
    // register them. Collection "c" holds r, data.7z, Tools.7Z and notes.txt.
    void registerInstaller()
    {
        ResourceCollection c("c");
        const QList<QPair<QByteArray, int>> resources = { { "r", 10000 }, { "data.7z", 30 },
            { "Tools.7Z", 7 }, { "notes.txt", 3 } };
        // The size doubles as the seed, so one number rebuilds the contents: data.7z is
        // pattern(30, 30).
        for (const auto &resource : resources) {
            c.appendResource(QSharedPointer<Resource>::create(writeFile(*m_dir, QString::fromUtf8(
                resource.first), pattern(resource.second, resource.second)), resource.first));
        }
        ResourceCollectionManager manager;
        manager.insertCollection(c);
        manager.insertCollection(ResourceCollection("second"));

        const QString installer = m_dir->filePath("installer");
        {
            // The inner braces close, and so flush, the output file before the same path is opened
            // for reading below.
            QFile out(installer);
            openForWrite(&out);
            // Filler in front of the binary content: the reader has to find content that does not
            // start at offset 0.
            blockingWrite(&out, QByteArray(1000, 'e'));
            BinaryContent::writeBinaryContent(&out, {}, manager, InstallerMarker, BinaryCookie);
        }
        QFile in(installer);
        openForRead(&in);
        ResourceCollectionManager read;
        BinaryContent::readBinaryContent(&in, nullptr, &read, nullptr, BinaryCookie);
        // The input file object ends with this function while the tests read the resources later,
        // so what is registered here has to work without it.
        BinaryFormatEngineHandler::instance()->registerResources(read.collections());
    }

    // A failed open yields a text with the reason instead of an empty array, so a comparison with
    // the expected bytes fails and prints why.
    static QByteArray readPath(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray("<cannot open: ") + file.errorString().toUtf8() + '>';
        return file.readAll();
    }

    // Holds the installer and the files the tests write. It is replaced, not emptied, in init(),
    // so the last test's directory stays until the next init() or the end of the test object.
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
        // Registering adds to what is there, so the table must be empty first; otherwise
        // collection "c" could be left over from an earlier test.
        BinaryFormatEngineHandler::instance()->clear();
        registerInstaller();
    }

    void cleanup()
    {
        BinaryFormatEngineHandler::instance()->clear();
    }

    void readResource_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("served");

        // The rows fix how a path is split: the scheme ignores case, the collection name does not,
        // and a trailing slash or a further part after the resource name is ignored. Both slashes
        // after the colon are required.
        QTest::newRow("plain") << "installer://c/r" << true;
        QTest::newRow("scheme in capitals") << "INSTALLER://c/r" << true;
        QTest::newRow("trailing slash") << "installer://c/r/" << true;
        QTest::newRow("extra part") << "installer://c/r/extra" << true;
        QTest::newRow("one slash") << "installer:/c/r" << false;
        QTest::newRow("collection in capitals") << "installer://C/r" << false;
    }

    void readResource()
    {
        QFETCH(QString, path);
        QFETCH(bool, served);

        QFile file(path);
        QCOMPARE(file.open(QIODevice::ReadOnly), served);
        if (!served)
            return;
        QCOMPARE(file.size(), qint64(10000));
        QCOMPARE(file.readAll(), pattern(10000, 10000));
        // Byte 4321 is (4321 * 13 + 10000) mod 256 = 125, so a seek that is ignored, and reads
        // from the start again, would return 16 instead.
        QVERIFY(file.seek(4321));
        QCOMPARE(file.read(5), pattern(10000, 10000).mid(4321, 5));
        // Seeking past the end succeeds, and the read that follows returns nothing.
        QVERIFY(file.seek(10001));
        QVERIFY(file.read(1).isEmpty());
    }

    void fileInformation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("baseName");
        QTest::addColumn<QString>("dirPath");

        QTest::newRow("resource") << "installer://c/r" << true << false << "r" << "installer://c";
        QTest::newRow("resource, slash") << "installer://c/r/" << true << false << "r"
            << "installer://c";
        QTest::newRow("collection") << "installer://c" << true << true << "c" << "installer:";
        QTest::newRow("collection, slash") << "installer://c/" << true << true << "c"
            << "installer:";
        // Below the scheme, a name that matches no registered resource is reported as an existing
        // directory, whether or not its collection is known. Code that wants to know if a resource
        // is there must therefore ask isFile(), not exists().
        QTest::newRow("unknown resource") << "installer://c/x" << true << true << "x"
            << "installer://c";
        QTest::newRow("unknown collection") << "installer://u/x" << true << true << "x"
            << "installer://u";
        // The bare root is the one row that is a directory without existing.
        QTest::newRow("root") << "installer://" << false << true << "installer:" << "";
    }

    void fileInformation()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(bool, isDir);
        QFETCH(QString, baseName);
        QFETCH(QString, dirPath);

        const QFileInfo info(path);
        QCOMPARE(info.exists(), exists);
        QCOMPARE(info.isDir(), isDir);
        QCOMPARE(info.isFile(), !isDir);
        QCOMPARE(info.absoluteFilePath(), path);
        QCOMPARE(info.absolutePath(), dirPath);
        QCOMPARE(info.isReadable(), false); // no permissions are reported

        // create() hands over ownership, hence the unique_ptr. Asking the engine directly also
        // covers names that QFileInfo may work out from the path by itself.
        std::unique_ptr<QAbstractFileEngine> engine(
            BinaryFormatEngineHandler::instance()->create(path));
        QCOMPARE(engine->fileName(QAbstractFileEngine::BaseName), baseName);
        QCOMPARE(engine->fileName(QAbstractFileEngine::PathName), dirPath);
        QCOMPARE(engine->fileName(QAbstractFileEngine::CanonicalName), path);
        QVERIFY(engine->fileName(QAbstractFileEngine::AbsoluteLinkTarget).isEmpty());
        QVERIFY(engine->fileName(QAbstractFileEngine::BundleName).isEmpty());
        // LinkType is asked for together with ExistsFlag and must be missing from the answer, as
        // no path is a link.
        QCOMPARE(engine->fileFlags(QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::LinkType),
            QAbstractFileEngine::FileFlags(exists ? QAbstractFileEngine::ExistsFlag : 0));

        // A resource opens although isReadable() was false above, so that flag says nothing about
        // whether open() will work.
        QFile file(path);
        QCOMPARE(file.open(QIODevice::ReadOnly), !isDir);
    }

    void listing()
    {
        QStringList all = { "Tools.7Z", "data.7z", "notes.txt", "r" };
        // Unsorted keeps the order of registration. QDir::Name without IgnoreCase, as in the next
        // check, puts "Tools.7Z" before "data.7z", since capitals come first.
        QCOMPARE(QDir("installer://c").entryList(QDir::Files, QDir::Unsorted),
            (QStringList { "r", "data.7z", "Tools.7Z", "notes.txt" }));
        QCOMPARE(QDir("installer://c/").entryList(QDir::NoFilter, QDir::Name), all);
        // Name filters ignore case, so "*.7Z" finds both archives. No sort is given here, so
        // QDir's default applies, which ignores case too and puts "data.7z" first.
        QCOMPARE(QDir("installer://c").entryList({ "*.7Z" }, QDir::Files),
            (QStringList { "data.7z", "Tools.7Z" }));
        QCOMPARE(QDir("installer://c").entryList({ "?", "*.TXT" }, QDir::Files),
            (QStringList { "notes.txt", "r" }));
        // A wildcard must match the whole name: "*.7" does not find "data.7z".
        QVERIFY(QDir("installer://c").entryList({ "*.7" }, QDir::Files).isEmpty());
        QVERIFY(QDir("installer://c").entryList(QDir::Dirs).isEmpty());
        QVERIFY(QDir("installer://u").entryList().isEmpty());
        QVERIFY(QDir("installer://c/r").entryList().isEmpty());

        QStringList iterated;
        QDirIterator it("installer://c", { "*.7z" }, QDir::Files);
        while (it.hasNext())
            iterated.append(it.next());
        // The iterator promises no order, so the paths are sorted before the comparison; the sort
        // is case-sensitive.
        iterated.sort();
        QCOMPARE(iterated, (QStringList { "installer://c/Tools.7Z", "installer://c/data.7z" }));
    }

    // QDir drops one trailing slash of "installer://", so the root is only
    // reached through an engine of its own.
    void rootListsCollections()
    {
        std::unique_ptr<QAbstractFileEngine> root(
            BinaryFormatEngineHandler::instance()->create("installer://"));
        QVERIFY(root);
        QCOMPARE(root->fileFlags(), QAbstractFileEngine::FileFlags(
            QAbstractFileEngine::DirectoryType));
        // The root lists collections, not resources. "QResources" appears beside the two that
        // registerInstaller() inserts by name.
        QCOMPARE(root->entryList(QDir::AllEntries, {}), (QStringList { "QResources", "c",
            "second" }));
        QCOMPARE(root->entryList(QDir::AllEntries, { "s*" }), (QStringList { "second" }));
        QVERIFY(root->entryList(QDir::Files, {}).isEmpty());
        std::unique_ptr<QAbstractFileEngine::Iterator> it(root->beginEntryList(QDir::Dirs, {}));
        // The iterator starts before the first entry, so next() must come before the first
        // currentFileName().
        QVERIFY(it->currentFileName().isEmpty());
        QStringList names;
        while (it->hasNext()) {
            it->next();
            names.append(it->currentFileName());
        }
        QCOMPARE(names, (QStringList { "QResources", "c", "second" }));

        // Null means the handler does not claim the path: the scheme has to stand at the very
        // start, with both slashes.
        QVERIFY(!BinaryFormatEngineHandler::instance()->create("/tmp/installer://c"));
        QVERIFY(!BinaryFormatEngineHandler::instance()->create("installer:/c"));
    }

    void enginesOutliveClear()
    {
        QFile before("installer://c/r");
        QVERIFY(before.exists()); // creates the engine
        BinaryFormatEngineHandler::instance()->clear();

        // The engine made before clear() keeps its resource, so the open file object still works,
        // while a new one on the same path finds nothing.
        QVERIFY(before.open(QIODevice::ReadOnly));
        QCOMPARE(before.readAll(), pattern(10000, 10000));
        QFile after("installer://c/r");
        QVERIFY(!after.open(QIODevice::ReadOnly));
        QVERIFY(!QFileInfo("installer://c/r").isFile());
    }

    void oneOpenAtATime()
    {
        // Both file objects lead to the same resource, and the open state belongs to that
        // resource. The second open works once the first is closed, and it reads from the start
        // again.
        QFile first("installer://c/r");
        QFile second("installer://c/r");
        QVERIFY(first.open(QIODevice::ReadOnly));
        QVERIFY2(!second.open(QIODevice::ReadOnly), "a resource was opened twice");
        QCOMPARE(second.errorString(), QStringLiteral("Resource r is already open."));
        first.close();
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.read(3), pattern(10000, 10000).left(3));
    }

    void writingFails()
    {
        QFile file("installer://c/notes.txt");
        // Opening for writing succeeds; the write is what fails. Unbuffered, it returns -1 at
        // once. Buffered, QFile first takes the bytes and the failure shows at flush().
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(file.write("abc", 3), qint64(-1));
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abc", 3);
        QVERIFY2(!file.flush(), "a buffered write reached the resource");
        file.close();
        QCOMPARE(readPath("installer://c/notes.txt"), pattern(3, 3));
        QVERIFY(!QFile::remove("installer://c/notes.txt"));
        QVERIFY(!QFile::rename("installer://c/notes.txt", "installer://c/n"));
        QVERIFY(!QDir("installer://c").mkdir("sub"));
    }

    void copyToDisk()
    {
        const QString target = m_dir->filePath("copy.7z");
        QVERIFY(QFile::copy("installer://c/data.7z", target));
        QCOMPARE(readPath(target), pattern(30, 30));
        // Read and write for the owner and read for group and others, although the resource itself
        // reports no permissions.
        QCOMPARE(QFileInfo(target).permissions(), QFile::Permissions(0x6644));
        // An existing target is refused and keeps its contents.
        QVERIFY(!QFile::copy("installer://c/r", target));
        QCOMPARE(readPath(target), pattern(30, 30));

        // Calls the engine's own copy(), which QFile::copy() may not use. A missing parent
        // directory makes it fail and is not created.
        std::unique_ptr<QAbstractFileEngine> engine(
            BinaryFormatEngineHandler::instance()->create("installer://c/r"));
        const QString big = m_dir->filePath("big");
        QVERIFY(engine->copy(big));
        QCOMPARE(readPath(big), pattern(10000, 10000));
        QVERIFY(!engine->copy(m_dir->filePath("no/such/dir/file")));
        QVERIFY(!QFile::exists(m_dir->filePath("no/such/dir/file")));
    }

    void registerFileOnDisk()
    {
        const QString archive = writeFile(*m_dir, "download.7z", pattern(5000, 1));
        // Collection "comp" does not exist yet and comes into being here. The dots in "1.0.7z"
        // stay part of one resource name.
        BinaryFormatEngineHandler::instance()->registerResource("installer://comp/1.0.7z",
            archive);
        QCOMPARE(QFileInfo("installer://comp/1.0.7z").size(), qint64(5000));
        QCOMPARE(readPath("installer://comp/1.0.7z"), pattern(5000, 1));
        QCOMPARE(QDir("installer://comp/").entryList(), QStringList { "1.0.7z" });

        // Registering the same path twice appends; the first one is served.
        const QString other = writeFile(*m_dir, "other.7z", pattern(10, 2));
        BinaryFormatEngineHandler::instance()->registerResource("installer://comp/1.0.7z", other);
        QCOMPARE(readPath("installer://comp/1.0.7z"), pattern(5000, 1));
        QCOMPARE(QDir("installer://comp").entryList(QDir::Files, QDir::Unsorted),
            (QStringList { "1.0.7z", "1.0.7z" }));
    }

    // Worker threads open installer:// files while the main thread keeps
    // registering and clearing the table. A resource is shared by all engines
    // on its path, so each worker reads a path of its own.
    void workersWhileRegistering()
    {
        const QString archive = writeFile(*m_dir, "a.7z", pattern(64, 3));
        const int workerCount = 3;
        std::atomic<bool> stop(false);
        std::atomic<int> reads(0);
        auto worker = [&](int index) {
            const QString path = QString::fromLatin1("installer://w/a%1.7z").arg(index);
            // A failed open is normal here, since the path may just have been cleared; the loop
            // goes on and counts complete, correct reads.
            while (!stop) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly) && file.readAll() == pattern(64, 3))
                    ++reads;
                QFileInfo("installer://w").exists();
            }
        };
        QList<QFuture<void>> workers;
        for (int i = 0; i < workerCount; ++i)
            workers.append(QtConcurrent::run(worker, i));
        BinaryFormatEngineHandler *handler = BinaryFormatEngineHandler::instance();
        // Runs at least 2000 rounds, and longer while no worker has read anything, as on a busy
        // machine. The break after a million rounds keeps a broken engine from hanging the test.
        for (int round = 0; round < 2000 || reads == 0; ++round) {
            handler->clear();
            for (int i = 0; i < workerCount; ++i)
                handler->registerResource(QString::fromLatin1("installer://w/a%1.7z").arg(i),
                    archive);
            handler->registerResources({ ResourceCollection("x" + QByteArray::number(round % 7)) });
            if (round > 1000000)
                break;
        }
        // The workers hold references to stop and reads on this stack frame, so they must be
        // finished before the function returns. For that reason nothing in the loop above uses a
        // check macro, which would return early.
        stop = true;
        for (QFuture<void> &future : workers)
            future.waitForFinished();
        QVERIFY2(reads > 0, "no worker could read while the table changed");
    }
};

QTEST_GUILESS_MAIN(tst_BinaryFormatEngine)
#include "tst_binaryformatengine.moc"
