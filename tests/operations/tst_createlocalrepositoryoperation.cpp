/*
 * Makes an installer file for each test, runs CreateLocalRepository on it and checks the
 * repository written, its undo and the failures. makeInstaller() comes first: it writes the
 * metadata and data files into the driver's tree, packs them into the installer and registers the
 * metadata, which the operation needs at perform time. Resource paths are shared by the whole
 * process, so a test works with one installer at a time. The tests then compare names in the tree
 * and the values the operation stored, since undo works from those values.
 */
#include "archivefactory.h"
#include "binarycontent.h"
#include "binaryformat.h"
#include "metaresources.h"
#include "operationdriver.h"

#include <QtTest/QtTest>

#include <memory>

// CreateLocalRepository over a real offline installer made by the test: its
// metadata compiled by the resource compiler into the payload's "QResources"
// collection and registered under ":/metadata" as at start-up, one collection
// of data files per package, one of them a real 7z archive.
class tst_CreateLocalRepositoryOperation : public QObject
{
    Q_OBJECT

    struct Installer
    {
        // Set shortly before the file is written, so it stays empty if an earlier step of
        // makeInstaller() fails.
        QString path;
        // Holds the object that registered the metadata. The tests keep it in their own scope, so
        // that it outlives the operation's run.
        std::unique_ptr<MetaResources> resources;
    };

    // Each text is "name" or "name:version": "A:1.0.2" gives both elements, "B" only a Name. The
    // parts go into the XML unescaped, so they must not contain characters such as "<" or "&".
    static QString updatesXml(const QStringList &packages)
    {
        QString xml = QStringLiteral("<Updates><ApplicationName>App</ApplicationName>");
        for (const QString &package : packages) {
            const QString name = package.section(QLatin1Char(':'), 0, 0);
            xml += QStringLiteral("<PackageUpdate><Name>%1</Name>").arg(name);
            // The version is all that follows the first colon, so "A:/../../x" gives the version
            // "/../../x".
            if (package.contains(QLatin1Char(':')))
                xml += QStringLiteral("<Version>%1</Version>").arg(package.section(QLatin1Char(':'), 1));
            xml += QStringLiteral("</PackageUpdate>");
        }
        return xml + QStringLiteral("</Updates>");
    }

    // metadata: OperationDriver tree entries below the metadata root; data: package
    // name to file names, each file holding its own name.
    static bool makeInstaller(OperationDriver &driver, const QStringList &metadata,
                              const QMap<QString, QStringList> &data, Installer *installer)
    {
        // "data/" is made even if no package has files, because opening a file for writing does
        // not create its directory.
        if (!driver.createTree(metadata) || !driver.createTree({ "data/" }))
            return false;
        const QDir metaDir(driver.root() + QLatin1String("/meta"));
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">");
        QDirIterator it(metaDir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            const QString relative = metaDir.relativeFilePath(it.next());
            // Both "%1" get the same path. The alias drops the leading "meta/": the file
            // "meta/A/package.xml" becomes the resource "/A/package.xml", so that it ends up
            // directly below the metadata root.
            qrc += QStringLiteral("<file alias=\"%1\">meta/%1</file>").arg(relative);
        }
        qrc += QStringLiteral("</qresource></RCC>");
        QFile qrcFile(metaDir.filePath(QLatin1String("../meta.qrc")));
        if (!qrcFile.open(QIODevice::WriteOnly) || qrcFile.write(qrc.toUtf8()) < 0)
            return false;
        // Closing writes out buffered text; the resource compiler is another process and would
        // otherwise read an incomplete file.
        qrcFile.close();
        QProcess rcc;
        // The file names in meta.qrc and on the command line are relative to the tree's root.
        rcc.setWorkingDirectory(driver.root());
        // --binary gives a resource file that can be registered at run time, instead of C++ source
        // to compile in.
        rcc.start(QLatin1String(ORVO_RCC), { "--binary", "meta.qrc", "-o", "meta.rcc" });
        if (!rcc.waitForFinished() || rcc.exitCode() != 0) {
            qWarning() << rcc.readAllStandardError();
            return false;
        }

        Tessel::ResourceCollectionManager manager;
        // The same name is used below to find the metadata again after reading the installer back.
        Tessel::ResourceCollection meta("QResources");
        meta.appendResource(QSharedPointer<Tessel::Resource>::create(driver.root() + "/meta.rcc"));
        manager.insertCollection(meta);
        // Each map key becomes a collection named after its package, which is how a data file is
        // tied to that package.
        for (auto it = data.cbegin(); it != data.cend(); ++it) {
            Tessel::ResourceCollection collection(it.key().toUtf8());
            for (const QString &file : it.value()) {
                // On disk the file is named by a hash number, while its real name travels only as
                // the resource's name. A test can thus use a name such as "../outside" without
                // this function writing to that path.
                const QString path = driver.root() + "/data/" + QString::number(qHash(it.key() + file));
                // A name ending in ".7z" needs a real archive, because a test opens the copy in
                // the repository and lists it. It holds just Updates.xml, taken from the metadata
                // directory.
                if (file.endsWith(QLatin1String(".7z"))) {
                    QProcess bsdtar;
                    bsdtar.setWorkingDirectory(driver.root() + "/meta");
                    // The format has to be given, since bsdtar writes a tar archive by default.
                    bsdtar.start(QLatin1String("bsdtar"), { "-cf", path, "--format", "7zip", "Updates.xml" });
                    if (!bsdtar.waitForFinished() || bsdtar.exitCode() != 0)
                        return false;
                } else {
                    QFile out(path);
                    if (!out.open(QIODevice::WriteOnly) || out.write(file.toUtf8()) < 0)
                        return false;
                }
                collection.appendResource(QSharedPointer<Tessel::Resource>::create(path, file.toUtf8()));
            }
            manager.insertCollection(collection);
        }

        installer->path = driver.root() + QLatin1String("/installer");
        QFile out(installer->path);
        // Stands in front of the payload as the executable does in a real installer, so that the
        // content does not begin at offset 0.
        if (!out.open(QIODevice::WriteOnly) || out.write("program code") < 0)
            return false;
        // The file gets the installer marker in every test. The marker column of failures_data()
        // changes only the engine, not this file.
        Tessel::BinaryContent::writeBinaryContent(&out, {}, manager, Tessel::InstallerMarker,
                                                  Tessel::BinaryCookie);
        // Everything must be on disk before the file is opened a second time below.
        out.close();

        // Read back as the program does at start-up.
        QFile in(installer->path);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        // A second, empty manager makes sure that the registered metadata comes from the installer
        // file and not from the collections built above.
        Tessel::ResourceCollectionManager read;
        Tessel::BinaryContent::readBinaryContent(&in, nullptr, &read, nullptr, Tessel::BinaryCookie);
        installer->resources = std::make_unique<MetaResources>();
        installer->resources->registerMetaResources(read.collectionByName("QResources"));
        // Confirms that the registration worked: the description must now be visible where the
        // operation looks for it.
        return QFileInfo::exists(QLatin1String(":/metadata/Updates.xml"));
    }

    // Covers the cases that the expected listing depends on: A has a version, a script and a
    // subdirectory, B has no version, and C is listed twice, of which 2.1 is the one expected. The
    // last three files belong to no package and must not reach the repository; config-internal.ini
    // holds the offline setting.
    static QStringList standardMetadata()
    {
        return {
            "meta/Updates.xml=" + updatesXml({ "A:1.0.2", "B", "C:1.0", "C:2.1" }),
            "meta/A/package.xml=a", "meta/A/script.qs=s", "meta/A/sub/ui.ui=u",
            "meta/B/package.xml=b", "meta/C/package.xml=c",
            "meta/installer-config/config.xml=<Installer/>",
            "meta/config/config-internal.ini=offlineOnly=true",
            "meta/resources.qrc=<RCC/>" };
    }

    // File names begin with the package's version, as in "2.1data" for C 2.1. B has no data, so
    // its directory holds only metadata.
    static QMap<QString, QStringList> standardData()
    {
        return { { "A", { "1.0.2content.7z", "1.0.2content.7z.sha1" } }, { "C", { "2.1data" } } };
    }

private slots:
    void initTestCase()
    {
        OperationDriver::initLibrary();
    }

    void repositoryIsWrittenAndUndone()
    {
        // The engine is needed for the installer mode set next; the undo tests below do without
        // one.
        OperationDriver driver(Tessel::PackageManagerCore::Running);
        driver.core()->setInstaller();
        Installer installer;
        QVERIFY(makeInstaller(driver, standardMetadata(), standardData(), &installer));
        QVERIFY(driver.createTree({ "target/" }));

        const QString previous = QDir::currentPath();
        // The second argument is just "repository", so it must resolve against this directory, to
        // "%T/target/repository".
        QVERIFY(QDir::setCurrent(driver.root() + "/target"));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

        QVERIFY(driver.create(QStringLiteral("CreateLocalRepository"), { "%T/installer", "repository" }));
        // The signals are reached through the object's QObject side. The spies must be in place
        // before perform, or the first progress value would be missed.
        auto *operation = dynamic_cast<QObject *>(driver.operation());
        QSignalSpy progress(operation, SIGNAL(progressChanged(double)));
        QSignalSpy output(operation, SIGNAL(outputTextChanged(QString)));
        driver.operation()->backup();
        QVERIFY2(driver.operation()->performOperation(), qPrintable(driver.operation()->errorString()));

        const QString repository = driver.expand("%T/target/repository");
        // The stored path is absolute and ends in a slash, though the argument was relative and
        // had none.
        QCOMPARE(driver.operation()->value("local-repo").toString(), repository + "/");
        // Shows the naming: A gets "1.0.2meta.7z", while B, which has no version, gets plain
        // "meta.7z". The file in A's subdirectory also appears loose, but package.xml and
        // script.qs are only inside the archive.
        const QString written = FileTree::describe(repository, FileTree::Names);
        QCOMPARE(written, QStringLiteral("A/ A/1.0.2content.7z A/1.0.2content.7z.sha1 "
            "A/1.0.2meta.7z A/sub/ A/sub/ui.ui B/ B/meta.7z C/ C/2.1data C/2.1meta.7z Updates.xml"));
        // Puts "repository/" before each name of the listing, so "A/ B/" becomes "repository/A/
        // repository/B/". The target may hold this and nothing else, such as a leftover working
        // directory.
        QCOMPARE(FileTree::describe(driver.expand("%T/target"), FileTree::Names), QStringLiteral("repository/ ")
            + QString(written).replace(QRegularExpression("(^| )"), "\\1repository/"));

        QFile data(repository + "/C/2.1data");
        QVERIFY(data.open(QIODevice::ReadOnly));
        // makeInstaller() gave each plain data file its own name as content, so the text also
        // proves that the right file was copied.
        QCOMPARE(data.readAll(), QByteArray("2.1data"));
        // Owner, group and others: rw-r--r--.
        QCOMPARE(QFileInfo(repository + "/Updates.xml").permissions() & 0x7077,
                 QFileDevice::Permissions(0x6044));

        // The data archive is carried byte for byte; the metadata archive holds
        // the package directory itself.
        for (const auto &entry : { std::make_pair(QString("A/1.0.2content.7z"), QString("Updates.xml")),
                                   std::make_pair(QString("A/1.0.2meta.7z"), QString("A/package.xml")) }) {
            // The archive returned by the factory belongs to the caller, hence the unique_ptr.
            std::unique_ptr<Tessel::AbstractArchive> archive(
                Tessel::ArchiveFactory::instance().create(repository + "/" + entry.first));
            QVERIFY(archive && archive->open(QIODevice::ReadOnly));
            QStringList paths;
            for (const Tessel::ArchiveEntry &member : archive->list())
                paths.append(member.path);
            QVERIFY2(paths.contains(entry.second), qPrintable(paths.join(", ")));
            // The metadata archive must also hold the script and the file in the subdirectory,
            // each below "A/".
            if (entry.first.endsWith(QLatin1String("meta.7z"))) {
                QVERIFY2(paths.contains("A/script.qs") && paths.contains("A/sub/ui.ui"),
                         qPrintable(paths.join(", ")));
            }
        }

        // Every file written, newest first, named where it ended up.
        const QStringList files = driver.operation()->value("files").toStringList();
        // Updates.xml, ui.ui, three metadata archives and three data files make eight; directories
        // are not recorded.
        QCOMPARE(files.size(), 8);
        // The newest comes first, so C's data file was the last one written.
        QCOMPARE(files.first(), repository + "/C/2.1data");
        for (const QString &file : files)
            QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
        QCOMPARE(progress.first().first().toDouble(), 0.0);
        QCOMPARE(progress.last().first().toDouble(), 1.0);
        // Each line of output must name the final place, not one used while the repository was
        // being built.
        for (const QList<QVariant> &line : std::as_const(output))
            QVERIFY2(line.first().toString().startsWith(repository + "/"), qPrintable(line.first().toString()));

        // Undo now has only the stored values, as in a later run of the program.
        QVERIFY(driver.reload());
        QVERIFY2(driver.operation()->undoOperation(), qPrintable(driver.operation()->errorString()));
        // The repository directory itself is gone as well, while the target directory, which was
        // there before, is empty again.
        QCOMPARE(FileTree::describe(driver.expand("%T/target"), FileTree::Names), QString());
        QCOMPARE(driver.operation()->value("files").toStringList(), QStringList());
    }

    // Undo removes emptied directories up to the one the operation made, never above.
    void undoRemovesWhatItCreated_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("createdDir");
        // "%T/new" is the topmost directory that was missing, so it is the one recorded, and undo
        // may remove everything from there down.
        QTest::newRow("missing parents") << "%T/new/deeper/repo" << "%T/new";
        // Here "%T/empty" exists, so the topmost directory made is the repository itself.
        QTest::newRow("an empty parent that existed stays") << "%T/empty/repo" << "%T/empty/repo";
    }

    // No engine here: the operation must run without one.
    void undoRemovesWhatItCreated()
    {
        QFETCH(QString, repository);
        QFETCH(QString, createdDir);
        OperationDriver driver;
        Installer installer;
        QVERIFY(makeInstaller(driver, standardMetadata(), standardData(), &installer));
        QVERIFY(driver.createTree({ "empty/" }));
        QVERIFY(driver.create(QStringLiteral("CreateLocalRepository"), { "%T/installer", repository }));
        QVERIFY2(driver.operation()->performOperation(), qPrintable(driver.operation()->errorString()));
        QCOMPARE(driver.operation()->value("createddir").toString(), driver.expand(createdDir));
        QVERIFY2(driver.operation()->undoOperation(), qPrintable(driver.operation()->errorString()));
        QVERIFY(!QFileInfo::exists(driver.expand(repository)));
        // Checked for both rows: in the second one undo leaves this directory empty, which must
        // not be a reason to remove it.
        QVERIFY(QFileInfo::exists(driver.expand("%T/empty")));
        QVERIFY(!QFileInfo::exists(driver.expand("%T/new")));
    }

    // A file that cannot go (here a directory took its place) fails the undo;
    // it and the files after it stay recorded for a later undo.
    void undoKeepsWhatItCouldNotRemove()
    {
        OperationDriver driver;
        Installer installer;
        QVERIFY(makeInstaller(driver, standardMetadata(), standardData(), &installer));
        QVERIFY(driver.create(QStringLiteral("CreateLocalRepository"), { "%T/installer", "%T/repo" }));
        QVERIFY2(driver.operation()->performOperation(), qPrintable(driver.operation()->errorString()));
        const QStringList files = driver.operation()->value("files").toStringList();
        const QString blocked = driver.expand("%T/repo/B/meta.7z");
        const qsizetype index = files.indexOf(blocked);
        // Also rules out the first place in the list, so that at least one file comes before the
        // blocked one for the last check.
        QVERIFY(index > 0);
        QVERIFY(QFile::remove(blocked));
        // The new directory is not empty, so it can be removed neither as a file nor as an empty
        // directory.
        QVERIFY(driver.createTree({ "repo/B/meta.7z/inside=x" }));

        QVERIFY(!driver.operation()->undoOperation());
        QCOMPARE(driver.operation()->error(), int(LumoUpdater::UpdateOperation::InvalidArguments));
        QCOMPARE(driver.operation()->errorString(),
                 QStringLiteral("Cannot remove file \"%1\".").arg(blocked));
        // The list is cut at the blocked file: with that file at place n, the n files before it
        // are dropped and the rest stay in their order.
        QCOMPARE(driver.operation()->value("files").toStringList(), files.mid(index));
        // The newest file comes before the blocked one and must really be gone from the disk, not
        // just from the list.
        QVERIFY(!QFileInfo::exists(files.first()));
    }

    void existingRepositoryIsReplaced()
    {
        OperationDriver driver;
        Installer installer;
        QVERIFY(makeInstaller(driver, standardMetadata(), standardData(), &installer));
        // Clearing the old repository changes nothing that a link in it points to.
        QVERIFY(driver.createTree({ "repo/old.txt=old", "repo/B/old=x", "outside=o",
                                    "repo/link->%T/outside" }));
        // Only the owner may read and write. The operation gives the files it writes wider
        // permissions, so a change made through the link would show.
        const QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
        QVERIFY(QFile::setPermissions(driver.expand("%T/outside"), privateFile));
        QVERIFY(driver.create(QStringLiteral("CreateLocalRepository"), { "%T/installer", "%T/repo" }));
        QVERIFY2(driver.operation()->performOperation(), qPrintable(driver.operation()->errorString()));
        // The mask drops Qt's bits for the current user, which setPermissions() was not given here
        // but permissions() may report.
        QCOMPARE(QFileInfo(driver.expand("%T/outside")).permissions() & 0x7077, privateFile);
        QVERIFY(!QFileInfo(driver.expand("%T/repo/link")).isSymLink());
        // "old" stood in the same package directory, so this shows that the new repository
        // replaces the old one and is not merged into it.
        QCOMPARE(FileTree::describe(driver.expand("%T/repo/B"), FileTree::Names), QStringLiteral("meta.7z"));
        QVERIFY(!QFileInfo::exists(driver.expand("%T/repo/old.txt")));
        // No name in the tree may contain ".repo", as a hidden sibling named after the repository
        // would.
        QCOMPARE(FileTree::describe(driver.root(), FileTree::Names).count(QLatin1String(".repo")), 0);
    }

    // The expected text is the error number, a space and the message, with "%T" for the tree's
    // root.
    void failures_data()
    {
        QTest::addColumn<int>("marker");
        QTest::addColumn<QStringList>("metadata");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");

        // Zero means that failures() creates the driver without an engine.
        const int noEngine = 0;
        const int installerMarker = Tessel::InstallerMarker;
        QTest::newRow("not an offline installer")
            << int(Tessel::PackageManagerMarker) << standardMetadata()
            << QStringList { "%T/installer", "%T/repo" }
            << "128 Installer at \"%T/installer\" needs to be an offline one.";
        // The engine is an installer this time, but the metadata lacks config-internal.ini and
        // with it the offline setting.
        QTest::newRow("an installer without the offline setting")
            << installerMarker << QStringList { "meta/Updates.xml=" + updatesXml({ "A" }) }
            << QStringList { "%T/installer", "%T/repo" }
            << "128 Installer at \"%T/installer\" needs to be an offline one.";
        // meta.rcc is left in the tree by makeInstaller(): a file that exists but carries no
        // installer payload. The message goes on after the words given here.
        QTest::newRow("no binary content")
            << noEngine << standardMetadata() << QStringList { "%T/meta.rcc", "%T/repo" }
            << "128 No marker found, stopped after ";
        // The name becomes a directory in the repository, so "../evil" would lead out of it and
        // has to be refused.
        QTest::newRow("a package name that is a path")
            << noEngine << QStringList { "meta/Updates.xml=" + updatesXml({ "../evil" }) }
            << QStringList { "%T/installer", "%T/repo" }
            << "128 Invalid package name \"../evil\" in \"%T/repo/Updates.xml\".";
        // The version becomes the start of a file name, so a slash in it would turn that name into
        // a path.
        QTest::newRow("a version that is a path")
            << noEngine << QStringList { "meta/Updates.xml=" + updatesXml({ "A:/../../x" }) }
            << QStringList { "%T/installer", "%T/repo" }
            << "128 Invalid version \"/../../x\" of package \"A\".";
        QTest::newRow("malformed description")
            << noEngine << QStringList { "meta/Updates.xml=<Updates>" }
            << QStringList { "%T/installer", "%T/repo" }
            << "128 Cannot read file \"%T/repo/Updates.xml\": Premature end of document.";
        QTest::newRow("no description")
            << noEngine << QStringList { "meta/A/package.xml=a" }
            << QStringList { "%T/installer", "%T/repo" }
            << "128 Cannot open file \"%T/repo/Updates.xml\" for reading.";
        // meta.qrc is a regular file that makeInstaller() left in the tree; it must be refused as
        // the target, not overwritten.
        QTest::newRow("a file in the place of the repository")
            << noEngine << standardMetadata() << QStringList { "%T/installer", "%T/meta.qrc" }
            << "128 Cannot create repository \"%T/meta.qrc\": a file of that name exists.";
        QTest::newRow("one argument")
            << noEngine << standardMetadata() << QStringList { "%T/installer" }
            << "1 Invalid arguments in CreateLocalRepository: 1 arguments given, "
               "exactly 2 arguments expected.";
    }

    // A failure leaves an existing repository as it was and no file behind; the
    // expected text may be the start of the message.
    void failures()
    {
        QFETCH(int, marker);
        QFETCH(QStringList, metadata);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);

        // Any marker but zero gets a running engine, and the lines below then choose its mode.
        OperationDriver driver(marker ? Tessel::PackageManagerCore::Running : -1);
        if (marker == Tessel::InstallerMarker)
            driver.core()->setInstaller();
        else if (marker)
            driver.core()->setPackageManager();
        Installer installer;
        if (!metadata.join(QString()).contains("meta/Updates.xml=")) {
            QVERIFY(!makeInstaller(driver, metadata, standardData(), &installer));
        } else {
            QVERIFY(makeInstaller(driver, metadata, standardData(), &installer));
        }
        QVERIFY(driver.createTree({ "repo/old.txt=old" }));
        // Taken after all preparation, so that any difference at the end comes from the operation
        // alone. It holds names, not contents.
        const QString before = FileTree::describe(driver.root(), FileTree::Names);

        QVERIFY(driver.create(QStringLiteral("CreateLocalRepository"), arguments));
        QSignalSpy progress(dynamic_cast<QObject *>(driver.operation()), SIGNAL(progressChanged(double)));
        QVERIFY(!driver.operation()->performOperation());
        const QString actual = QStringLiteral("%1 %2").arg(driver.operation()->error())
            .arg(driver.operation()->errorString().replace(driver.root(), "%T"));
        // Compares only the start, since some messages continue with details that a row cannot
        // state.
        QVERIFY2(actual.startsWith(expected), qPrintable(actual));
        QCOMPARE(FileTree::describe(driver.root(), FileTree::Names), before);
        QCOMPARE(driver.operation()->value("files").toStringList(), QStringList());
        // Even a failed perform stores the list, though empty, whereas "local-repo" is set only on
        // success.
        QVERIFY(driver.operation()->hasValue("files"));
        QVERIFY(!driver.operation()->hasValue("local-repo"));
        QCOMPARE(progress.first().first().toDouble(), 0.0);
        // Progress has to reach the end on failure too, so that whoever displays it is not left
        // waiting at a partial value.
        QCOMPARE(progress.last().first().toDouble(), 1.0);
    }

    // Here the path is in the name of a data file, which comes from the installer's collection and
    // not from Updates.xml, so the checks on package names and versions do not cover it.
    void unsafeDataFileName()
    {
        OperationDriver driver;
        Installer installer;
        QVERIFY(makeInstaller(driver, standardMetadata(), { { "A", { "../outside" } } }, &installer));
        QVERIFY(driver.create(QStringLiteral("CreateLocalRepository"), { "%T/installer", "%T/repo" }));
        QVERIFY(!driver.operation()->performOperation());
        QCOMPARE(driver.operation()->errorString(),
                 QStringLiteral("Invalid file name \"../outside\" in package \"A\"."));
        QVERIFY(!QFileInfo::exists(driver.expand("%T/outside")));
        // There was no repository before this run, so after the failure not even an empty
        // directory may remain.
        QVERIFY(!QFileInfo::exists(driver.expand("%T/repo")));
    }
};

QTEST_GUILESS_MAIN(tst_CreateLocalRepositoryOperation)

#include "tst_createlocalrepositoryoperation.moc"
