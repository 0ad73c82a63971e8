/*
 * Checks which file is taken as the holder of an installer's payload and as the data file of a
 * maintenance tool, and that the metadata in a payload can be read under ":/metadata". Each case
 * builds a small file tree in a temporary folder; writePayload() produces its binaries with
 * BinaryContent, the class that also reads them back. registerPayload() goes the other way, from
 * file to collections to MetaResources and the shared engine handler. Cases with a real resource
 * block get it from compileMetadata() and are skipped when that returns an empty path. One further
 * case captures the log output of the resource tree dump.
 */
#include <QtTest/QtTest>

#include "apptestutils.h"

#include "binarycontent.h"
#include "binaryformat.h"
#include "binaryformatenginehandler.h"
#include "errors.h"
#include "metaresources.h"
#include "payloadlocation.h"

#include <memory>

using namespace Tessel;

class tst_PayloadLocation : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_rccBlock;

    // Does not touch the disk, so it also names files that do not exist, as noPayload() needs.
    // Only relative names work: QTemporaryDir returns an empty string for an absolute one.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // Returns the full path, which callers pass on directly. The default content is one byte, for
    // files where only their presence matters.
    QString writeFile(const QString &relative, const QByteArray &data = QByteArray("x"))
    {
        return AppTest::writeFile(path(relative), data);
    }

    // A compiled resource block, made by the toolkit's resource compiler, holding
    // installer-config/config.xml.
    QString compileMetadata()
    {
        // Looked up in the folder of the toolkit this test runs with, not through PATH. An empty
        // return here or below makes the calling test skip instead of fail.
        const QString rcc = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1String("/rcc");
        if (!QFileInfo(rcc).isExecutable())
            return QString();
        writeFile("meta/installer-config/config.xml", "<Installer><Name>Fixture</Name></Installer>");
        writeFile("meta/meta.qrc", "<RCC><qresource prefix=\"/\"><file>installer-config/config.xml</file>"
                                   "</qresource></RCC>");
        QProcess process;
        // The collection file is passed by its bare name and lists config.xml relative to itself,
        // so the compiler has to run inside "meta".
        process.setWorkingDirectory(path("meta"));
        // With --binary the compiler writes a block that can be registered at run time, instead of
        // C++ source.
        process.start(rcc, { "--binary", "-o", path("meta.rcc"), "meta.qrc" });
        // waitForFinished() also returns false when the compiler could not be started or exceeds
        // the default waiting time.
        if (!process.waitForFinished() || process.exitCode() != 0)
            return QString();
        return path("meta.rcc");
    }

    // Writes prefix bytes followed by a binary content with the given meta resources and a
    // collection "A" holding one archive.
    QString writePayload(const QString &relative, const QByteArray &prefix, const QStringList &metaFiles,
        qint64 marker = InstallerMarker, quint64 cookie = BinaryCookie)
    {
        ResourceCollectionManager manager;
        // registerPayload() asks for the collection by this same name; change both together.
        ResourceCollection meta("QResources");
        for (const QString &file : metaFiles)
            meta.appendResource(QSharedPointer<Resource>::create(file, QFileInfo(file).fileName().toUtf8()));
        manager.insertCollection(meta);
        ResourceCollection archives("A");
        // Written anew on each call with the same content, so one test may build several payloads.
        archives.appendResource(QSharedPointer<Resource>::create(writeFile("src/data.7z", "archive"), "data.7z"));
        manager.insertCollection(archives);

        // The prefix goes to disk first and the file is then opened for appending, so the content
        // lands behind it. An empty prefix gives a pure data file, a non-empty one a program with
        // a payload at its end.
        const QString file = writeFile(relative, prefix);
        QFile out(file);
        openForAppend(&out);
        BinaryContent::writeBinaryContent(&out, {}, manager, marker, cookie);
        return file;
    }

    static QByteArray readAll(const QString &file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<cannot open>");
    }

    // Reads the payload the way the start-up does and registers its metadata.
    void registerPayload(const QString &payload, MetaResources *meta)
    {
        QFile file(payload);
        openForRead(&file);
        ResourceCollectionManager manager;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&file, nullptr, &manager, &marker, BinaryCookie);
        // In a helper this macro returns only from the helper: on a mismatch the test is marked as
        // failed and nothing is registered, but the caller carries on.
        QCOMPARE(marker, qint64(InstallerMarker));
        meta->registerMetaResources(manager.collectionByName("QResources"));
        BinaryFormatEngineHandler::instance()->registerResources(manager.collections());
    }

private slots:
    // Runs before each test function and each data row, so files of one row cannot influence the
    // next. Replacing the pointer deletes the previous folder.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    // "files" are created before the lookup; "expected" is either the bundle's installer.dat or
    // the executable itself. All names are relative to the temporary folder.
    void bundleRule_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("expected");

        // The one layout that redirects the lookup. The rows after it each break one condition,
        // such as the missing Info.plist or an executable one level too deep, and expect the
        // executable back.
        const QStringList bundle { "Foo.app/Contents/Info.plist", "Foo.app/Contents/Resources/installer.dat" };
        QTest::newRow("bundle") << bundle << "Foo.app/Contents/MacOS/Foo" << "Foo.app/Contents/Resources/installer.dat";
        QTest::newRow("no Info.plist") << QStringList { "Foo.app/Contents/Resources/installer.dat" }
                                       << "Foo.app/Contents/MacOS/Foo" << "Foo.app/Contents/MacOS/Foo";
        QTest::newRow("no installer.dat") << QStringList { "Foo.app/Contents/Info.plist" }
                                          << "Foo.app/Contents/MacOS/Foo" << "Foo.app/Contents/MacOS/Foo";
        QTest::newRow("below MacOS") << bundle << "Foo.app/Contents/MacOS/sub/Foo" << "Foo.app/Contents/MacOS/sub/Foo";
        QTest::newRow("not a .app") << QStringList { "Foo/Contents/Info.plist", "Foo/Contents/Resources/installer.dat" }
                                    << "Foo/Contents/MacOS/Foo" << "Foo/Contents/MacOS/Foo";
        QTest::newRow("Resources beside a plain folder") << QStringList { "opt/Resources/installer.dat" }
                                                         << "opt/bin/tool" << "opt/bin/tool";
        QTest::newRow("installer.dat in the parent folder") << QStringList { "opt/installer.dat" }
                                                            << "opt/bin/tool" << "opt/bin/tool";
    }

    void bundleRule()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, executable);
        QFETCH(QString, expected);
        for (const QString &file : std::as_const(files))
            writeFile(file);
        writeFile(executable);
        QCOMPARE(PayloadLocation::binaryFile(path(executable)), path(expected));
    }

    void installerBundlePayload()
    {
        const QString block = compileMetadata();
        if (block.isEmpty())
            QSKIP("the toolkit's resource compiler is not available");
        writeFile("Setup.app/Contents/Info.plist");
        // The literal is split because a hex escape takes in all hex digits that follow: unsplit,
        // the E would become part of the escape.
        const QString executable = writeFile("Setup.app/Contents/MacOS/Setup", "\x7f" "ELF");
        const QString payload = writePayload("Setup.app/Contents/Resources/installer.dat", QByteArray(), { block });

        QCOMPARE(PayloadLocation::binaryFile(executable), payload);
        // A payload with the installer marker carries its own content, so no separate data file is
        // named.
        QCOMPARE(PayloadLocation::datFile(payload), QString());
        {
            // Confined to this block so that its destructor runs before the last check, which
            // expects the metadata to be gone.
            MetaResources meta;
            registerPayload(payload, &meta);
            QCOMPARE(meta.registeredBlocks().size(), 1);
            QCOMPARE(readAll(":/metadata/installer-config/config.xml"),
                QByteArray("<Installer><Name>Fixture</Name></Installer>"));
            QCOMPARE(readAll("installer://A/data.7z"), QByteArray("archive"));
        }
        QVERIFY2(!QFile::exists(":/metadata/installer-config/config.xml"), "unregistered with its owner");
    }

    void appendedPayload()
    {
        const QString block = compileMetadata();
        if (block.isEmpty())
            QSKIP("the toolkit's resource compiler is not available");
        const QString empty = writeFile("empty.rcc", QByteArray());
        const QString garbage = writeFile("garbage.rcc", "not a resource block");
        // The two unusable blocks come before the good one, so the test also shows that they are
        // passed over without ending the registration. The 4096 bytes in front mean that the
        // content does not start at offset 0.
        const QString executable = writePayload("bin/setup", QByteArray(4096, '\x7f'), { empty, garbage, block });

        QCOMPARE(PayloadLocation::binaryFile(executable), executable);
        QCOMPARE(PayloadLocation::datFile(executable), QString());
        MetaResources meta;
        registerPayload(executable, &meta);
        QCOMPARE(meta.registeredBlocks().size(), 1);
        QCOMPARE(readAll(":/metadata/installer-config/config.xml"),
            QByteArray("<Installer><Name>Fixture</Name></Installer>"));
    }

    // "toolData" files get the maintenance marker. "otherData" files must not be chosen, either
    // for their marker or for their name.
    void maintenanceToolDataFile_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("toolData");
        QTest::addColumn<QStringList>("otherData");
        QTest::addColumn<QString>("expected");

        // Two files qualify here; the one named after the tool wins over b.dat.
        QTest::newRow("beside the tool") << "maintenancetool" << QStringList { "maintenancetool.dat", "b.dat" }
                                         << QStringList() << "maintenancetool.dat";
        QTest::newRow("renamed, installer payloads passed over")
            << "maintenancetool" << QStringList { "renamed.dat" }
            << QStringList { "installer.dat", "xinstaller.dat", "other.dat" } << "renamed.dat";
        // With no suitable file the result is still a path, the one beside the tool, although
        // nothing exists there.
        QTest::newRow("none: the missing candidate") << "maintenancetool" << QStringList()
                                                     << QStringList { "other.dat" } << "maintenancetool.dat";
        // For a tool in a bundle the search folder is the one that holds the .app folder, not
        // MacOS.
        QTest::newRow("bundle: beside the bundle") << "maintenancetool.app/Contents/MacOS/maintenancetool"
                                                   << QStringList { "maintenancetool.dat" } << QStringList()
                                                   << "maintenancetool.dat";
    }

    void maintenanceToolDataFile()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, toolData);
        QFETCH(QStringList, otherData);
        QFETCH(QString, expected);

        writeFile("maintenancetool.app/Contents/Info.plist");
        const QString executable = writePayload(tool, "\x7f" "ELF", {}, UninstallerMarker);
        for (const QString &name : std::as_const(toolData))
            writePayload(name, QByteArray(), {}, UninstallerMarker, DataFileCookie);
        // installer.dat and its look-alikes carry the maintenance marker, yet are never taken.
        for (const QString &name : std::as_const(otherData)) {
            // For example, "xinstaller.dat" ends with "installer.dat" and gets the maintenance
            // marker, so only its name can rule it out; "other.dat" gets the installer marker and
            // is ruled out by that.
            writePayload(name, QByteArray(), {}, name.endsWith("installer.dat") ? UninstallerMarker : InstallerMarker,
                DataFileCookie);
        }
        QCOMPARE(PayloadLocation::datFile(executable), path(expected));
    }

    void noPayload()
    {
        const QString executable = writeFile("plain", QByteArray(100, 'p'));
        try {
            PayloadLocation::datFile(executable);
            QFAIL("no error raised");
        } catch (const Error &error) {
            // Only the start of the message is compared, as the rest varies with the run.
            QVERIFY2(error.message().startsWith("No marker found, stopped after "), qPrintable(error.message()));
        }
        try {
            PayloadLocation::datFile(path("missing"));
            QFAIL("no error raised");
        } catch (const Error &error) {
            QVERIFY2(error.message().startsWith("Cannot open file "), qPrintable(error.message()));
        }
    }

    void resourceTreeDump()
    {
        QStringList lines;
        // A message handler is a plain function pointer, so the lambda cannot capture anything; a
        // static pointer is reachable without a capture.
        static QStringList *captured = nullptr;
        captured = &lines;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context,
                                                                     const QString &message) {
            // Messages of other categories are dropped while the handler is installed, so they
            // cannot disturb the order of the lines.
            if (QByteArray(context.category) == "orvo.developer.build")
                captured->append(message);
        });
        MetaResources::dumpResourceTree();
        // Has to come before the checks: a failing check leaves the function at once, and the
        // handler would then still point to the destroyed list.
        qInstallMessageHandler(previous);

        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.first(), QString("Resource tree:"));
        QVERIFY(lines.contains("    :/translations/qt_de.qm"));
        // The toolkit's own resources are expected to be left out of the dump.
        for (const QString &line : std::as_const(lines))
            QVERIFY2(!line.startsWith("    :/qt-project.org"), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(tst_PayloadLocation)
#include "tst_payloadlocation.moc"
