/*
 * Calls the single steps of repository generation: scanning package directories and existing
 * repositories, test-running scripts, copying files, merging package descriptions and packing
 * metadata. A test usually writes its input into a QTemporaryDir, calls one step, and then checks
 * the returned records, the files on disk or the text of the error thrown. failure() turns a
 * thrown Tessel::Error into a string, while packageDirectoryRecord() and writeRepository() build
 * the two kinds of input, a package record and a repository description. A slot whose name ends in
 * _data supplies the rows for the slot of the same name without that ending. The class has no
 * fields, so nothing passes from one test to the next except through QtTest's data rows.
 */
#include "archivefactory.h"
#include "archivetestutils.h"
#include "errors.h"
#include "repositorygen.h"
#include "repositorygenhelpers.h"
#include "updatesinfowriter.h"

#include <QtTest/QtTest>

#include <functional>
#include <memory>

using namespace TesselTools;
using ArchiveTest::writeFile;

// The steps of repository generation, called one by one on fixtures made by
// the test.
class tst_RepositoryGenSteps : public QObject
{
    Q_OBJECT

    static QString failure(const std::function<void()> &step)
    {
        // Only Tessel::Error is turned into text. Another exception type leaves this function and
        // ends the test as an unexpected exception, so it cannot pass for the expected message.
        try {
            step();
        } catch (const Tessel::Error &error) {
            return error.message();
        }
        // An empty result stands for "the step did not throw", which is why tests of the good case
        // check that the message is empty.
        return QString();
    }

    // Builds the record by hand, so that the copy steps can be tested without a scan by
    // createListOfPackages. The version is fixed at 1.0 and is not read from package.xml, and the
    // directory is root/name, the place where the tests write the package's meta directory.
    static PackageInfo packageDirectoryRecord(const QString &root, const QString &name)
    {
        PackageInfo info;
        info.name = name;
        info.version = QStringLiteral("1.0");
        info.directory = root + QLatin1Char('/') + name;
        return info;
    }

    // One repository's Updates.xml from PackageUpdate bodies.
    static bool writeRepository(const QString &root, const QStringList &packages,
        const QByteArray &rootExtra = QByteArray())
    {
        // The bodies and rootExtra go in as raw XML without escaping. This lets a test leave out
        // an element such as Version, or add root elements such as MetadataName ahead of the
        // packages.
        QByteArray xml = "<Updates><ApplicationName>A</ApplicationName>"
                         "<ApplicationVersion>1</ApplicationVersion>" + rootExtra;
        for (const QString &package : packages)
            xml += "<PackageUpdate>" + package.toUtf8() + "</PackageUpdate>";
        // The file is written at root/Updates.xml. A second call with the same root puts a new
        // description in place of the old one, which unifiedArchiveNameStaysInside relies on.
        return writeFile(root + QLatin1String("/Updates.xml"), xml + "</Updates>");
    }

private slots:
    void helpers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("archiveOrChecksum");
        // A suffix of two parts and a checksum beside an archive both count. The match depends on
        // case: data.7z is accepted, data.7Z is not.
        QTest::newRow("7z") << "data.7z" << true;
        QTest::newRow("tar.gz") << "content.tar.gz" << true;
        QTest::newRow("checksum") << "data.7z.sha1" << true;
        QTest::newRow("script") << "installscript.qs" << false;
        QTest::newRow("wrong case") << "data.7Z" << false;
    }

    void helpers()
    {
        QFETCH(QString, name);
        QFETCH(bool, archiveOrChecksum);
        QCOMPARE(isArchiveOrChecksum(name), archiveOrChecksum);
    }

    void copyAndArchiveFailures()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("a.txt"));
        QVERIFY(writeFile(source, "a"));
        const QString target = dir.filePath(QStringLiteral("new/dir/a.txt"));
        // The directories new/dir do not exist yet, so the copy has to create the missing parents
        // of its target.
        copyWithException(source, target, QStringLiteral("script"));
        QVERIFY(QFileInfo::exists(target));
        // The same call a second time must fail, because an existing target is an error and is not
        // overwritten.
        QVERIFY(failure([&] { copyWithException(source, target, QStringLiteral("script")); })
            .endsWith(QLatin1String("Target already exist.")));

        // No archive handler goes with this suffix, so the step fails before it has anything to
        // write to, and the check after it makes sure that no empty file stays behind.
        const QString archive = dir.filePath(QStringLiteral("a.unknown"));
        QVERIFY(failure([&] { createArchive(archive, { source }); })
            .startsWith(QLatin1String("Could not create handler object for archive")));
        QVERIFY(!QFileInfo::exists(archive));
    }

    void packageValidity_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("releaseDate");
        QTest::addColumn<QString>("error");
        // The error column holds only the beginning of the expected message. An empty one marks a
        // row that must be accepted.
        const QString version = QStringLiteral("Component version for");
        const QString date = QStringLiteral("Release date for");
        QTest::newRow("1.0") << QByteArray("1.0") << QByteArray("2024-01-31") << QString();
        QTest::newRow("1.0-beta") << QByteArray("1.0-beta") << QByteArray("2024-01-31") << QString();
        QTest::newRow("no date") << QByteArray("2") << QByteArray() << QString();
        QTest::newRow("empty") << QByteArray() << QByteArray("2024-01-31") << version;
        QTest::newRow("blank before") << QByteArray(" 1.0") << QByteArray("2024-01-31") << version;
        QTest::newRow(">=") << QByteArray(">=1.0") << QByteArray("2024-01-31") << version;
        QTest::newRow("=") << QByteArray("=1.0") << QByteArray("2024-01-31") << version;
        QTest::newRow("line break") << QByteArray("1\n0") << QByteArray("2024-01-31") << version;
        // The version begins the archive file names.
        QTest::newRow("path") << QByteArray("1/../../x") << QByteArray("2024-01-31") << version;
        // Release dates have to be real dates in year-month-day form: 2024-13-01 has the right
        // form but no such month, and 01.02.2024 has the wrong form.
        QTest::newRow("month 13") << QByteArray("1.0") << QByteArray("2024-13-01") << date;
        QTest::newRow("dotted") << QByteArray("1.0") << QByteArray("01.02.2024") << date;
    }

    void packageValidity()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, releaseDate);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QByteArray xml = "<Package><Version>" + version + "</Version>";
        // An empty date leaves the element out, so the "no date" row tests a missing ReleaseDate.
        // Version is written in each case, so the "empty" row tests an element without text.
        if (!releaseDate.isEmpty())
            xml += "<ReleaseDate>" + releaseDate + "</ReleaseDate>";
        // The list mixes separators on purpose: a blank after a comma and an empty piece between
        // two commas. Four names must come out, trimmed and without an empty one.
        xml += "<Dependencies>a, b,c,,d</Dependencies></Package>";
        QVERIFY(writeFile(dir.filePath(QStringLiteral("p/meta/package.xml")), xml));

        QStringList filter;
        PackageInfoVector packages;
        const QString message = failure([&] {
            packages = createListOfPackages({ dir.path() }, &filter, Exclude, QStringList());
        });
        // For a valid row error is empty and startsWith() accepts any message. An unexpected
        // failure is then caught by the size check below, since packages stays empty when the step
        // throws.
        QVERIFY2(message.startsWith(error), qPrintable(message));
        if (error.isEmpty()) {
            QCOMPARE(packages.size(), 1);
            QCOMPARE(packages.first().dependencies, QStringList({ "a", "b", "c", "d" }));
        }
    }

    void scanOrderAndFilter()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        // The names differ in case so that the sort order shows. Ignoring case gives Alpha, beta,
        // Gamma; a plain comparison of characters would put beta last.
        for (const char *name : { "Gamma", "beta", "Alpha" }) {
            QVERIFY(writeFile(first.filePath(QLatin1String(name) + QLatin1String("/meta/package.xml")),
                "<Package><Version>1</Version><ReleaseDate>2024-01-01</ReleaseDate></Package>"));
        }
        QVERIFY(writeFile(second.filePath(QStringLiteral("beta/meta/package.xml")),
            "<Package><Version>2</Version><ReleaseDate>2024-01-01</ReleaseDate></Package>"));
        const QStringList dirs = { first.path(), second.path() };
        const auto names = [](const PackageInfoVector &packages) {
            QStringList result;
            for (const PackageInfo &info : packages)
                result.append(info.name + QLatin1Char(':') + info.version);
            return result;
        };

        QStringList filter;
        // Packages are sorted within one directory, while the directories keep the order they were
        // given in. That is why beta:2 from the second directory follows Gamma:1 and is not merged
        // with beta:1.
        QCOMPARE(names(createListOfPackages(dirs, &filter, Exclude, {})),
            QStringList({ "Alpha:1", "beta:1", "Gamma:1", "beta:2" }));
        // An empty filter has opposite effects in the two modes: Exclude keeps everything, Include
        // keeps nothing.
        QVERIFY(createListOfPackages(dirs, &filter, Include, {}).isEmpty());

        // The filter is both input and output, as a name is taken out once it has matched. Here
        // beta is used up by the first directory, so beta:2 is not included, and "missing" is left
        // for the caller to report.
        filter = QStringList({ "beta", "missing" });
        QCOMPARE(names(createListOfPackages(dirs, &filter, Include, {})), QStringList({ "beta:1" }));
        QCOMPARE(filter, QStringList({ "missing" }));
        // The same using up applies to Exclude: beta:1 is dropped and removes the name from the
        // filter, so beta:2 from the second directory is kept.
        filter = QStringList({ "beta" });
        QCOMPARE(names(createListOfPackages(dirs, &filter, Exclude, {})),
            QStringList({ "Alpha:1", "Gamma:1", "beta:2" }));

        filter.clear();
        // The last argument names the packages that get writeContentSha1 set. Alpha is first in
        // the sorted result, and its neighbour must stay unmarked.
        const PackageInfoVector sha = createListOfPackages(dirs, &filter, Exclude, { "Alpha" });
        QVERIFY(sha.first().writeContentSha1);
        QVERIFY(!sha.at(1).writeContentSha1);
        filter.clear();
        // A name given twice finds a package only once. The second Alpha is left over and is
        // reported as not found.
        QVERIFY(failure([&] { createListOfPackages(dirs, &filter, Exclude, { "Alpha", "Alpha" }); })
            .startsWith(QLatin1String("The following packages could not be found")));
    }

    void scriptTestRun_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("error");
        // The mark column tells whether the step must set its downloadable flag for this script.
        QTest::addColumn<bool>("mark");
        // The call to g() has no definition but sits inside a function that is not called, so
        // loading the script must not fail on it.
        QTest::newRow("functions only") << QByteArray("function Component() {}\nfunction f() { g(); }")
                                        << QString() << false;
        // The flag is set although the call stands in a comment and cannot run, so it depends on
        // the text of the script and not on its execution.
        QTest::newRow("mark in a comment")
            << QByteArray("// component.addDownloadableArchive(x)\nfunction Component() {}")
            << QString() << true;
        // Dialogs, message boxes and desktop services answer without acting.
        QTest::newRow("inert side effects")
            << QByteArray("if (QMessageBox.question('id', 't', 'x', QMessageBox.Yes) !== 0) throw 'asked';"
                          "if (QDesktopServices.openUrl('file:///') !== false) throw 'opened';"
                          "if (QFileDialog.getExistingDirectory('c', '/') !== '') throw 'dialog';"
                          "if (QDesktopServices.HomeLocation !== 8) throw 'values lost';"
                          "function Component() {}")
            << QString() << false;
        // The faulty statement stands on the second line of the script, and the message has to
        // give that number.
        QTest::newRow("syntax error") << QByteArray("function Component() {\n  var = 1;\n}")
                                      << QStringLiteral("on line number: 2") << false;
        QTest::newRow("unknown function") << QByteArray("notThere();\nfunction Component() {}")
                                          << QStringLiteral("ReferenceError") << false;
        // A script can throw a plain value instead of an Error object, and the value must still
        // reach the message.
        QTest::newRow("thrown number") << QByteArray("throw 42;\nfunction Component() {}")
                                       << QStringLiteral(": 42") << false;
        // This script runs without an exception and is refused all the same, because it defines no
        // Component function.
        QTest::newRow("no constructor") << QByteArray("var x;")
                                        << QStringLiteral("Missing Component constructor") << false;
    }

    void scriptTestRun()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, error);
        QFETCH(bool, mark);
        QTemporaryDir dir;
        // The second Script element is empty. The successful rows show that it is passed over and
        // not treated as a file name.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("p/meta/package.xml")),
            "<Package><Script>s.qs</Script><Script/></Package>"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("p/meta/s.qs")), script));
        QDomDocument doc;
        QFile file(dir.filePath(QStringLiteral("p/meta/package.xml")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(doc.setContent(&file));

        bool downloadable = false;
        const QString meta = dir.filePath(QStringLiteral("out"));
        const QString message = failure([&] {
            copyScriptFiles(doc.documentElement().childNodes(),
                packageDirectoryRecord(dir.path(), QStringLiteral("p")), downloadable, meta);
        });
        // The flag is compared for failing rows too, where it must keep the value false that it
        // was given above.
        QCOMPARE(downloadable, mark);
        if (error.isEmpty()) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            QVERIFY(QFileInfo::exists(meta + QLatin1String("/p/s.qs")));
        } else {
            // The message has a fixed beginning followed by the detail of the row, so both parts
            // are checked separately.
            QVERIFY2(message.startsWith(QLatin1String("Exception while loading component script at"))
                && message.contains(error), qPrintable(message));
            // A script that fails its test run must not appear in the output directory.
            QVERIFY(!QFileInfo::exists(meta + QLatin1String("/p/s.qs")));
        }
    }

    void filesFromNode()
    {
        QTemporaryDir dir;
        for (const char *name : { "de.qm", "fr.qm" })
            QVERIFY(writeFile(dir.filePath(QLatin1String("p/meta/") + QLatin1String(name)), "qm"));
        QDomDocument doc;
        // The wildcard matches both files and the second item names de.qm again. The License
        // element has a name but no file attribute, which the failing call below needs.
        QVERIFY(doc.setContent(QByteArray("<Package><Translations><Translation>*.qm</Translation>"
            "<Translation>de.qm</Translation></Translations><Licenses><License name=\"x\"/>"
            "</Licenses></Package>")));
        const PackageInfo info = packageDirectoryRecord(dir.path(), QStringLiteral("p"));
        const QString meta = dir.filePath(QStringLiteral("out"));

        // A file that two items name is copied once.
        QCOMPARE(copyFilesFromNode(QStringLiteral("Translations"), QStringLiteral("Translation"),
            QString(), QStringLiteral("translation"), doc.documentElement(), info, meta),
            QStringList({ "de.qm", "fr.qm" }));
        // Here the pattern is read from the file attribute. As that is missing, the pattern is
        // empty, and this is an error rather than an item to skip.
        QCOMPARE(failure([&] {
            copyFilesFromNode(QStringLiteral("Licenses"), QStringLiteral("License"),
                QStringLiteral("file"), QStringLiteral("license"), doc.documentElement(), info, meta);
        }), QStringLiteral("Cannot find any license matching \"\" while copying license of \"p\"."));
    }

    void packageDescriptionChecks_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<QString>("error");
        // Default conflicts with Virtual even when its value is false, so the presence of the two
        // elements is what counts.
        QTest::newRow("default and virtual") << QByteArray("<Default>false</Default><Virtual/>")
                                             << QStringLiteral("Error: <Default> and <Virtual>");
        QTest::newRow("default and checkable") << QByteArray("<Default/><Checkable/>")
                                               << QStringLiteral("Error: <Default> and <Checkable>elements");
        QTest::newRow("virtual and checkable") << QByteArray("<Virtual/><Checkable/>") << QString();
    }

    void packageDescriptionChecks()
    {
        QFETCH(QByteArray, children);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // The XML comment puts a node that is not an element among the children, which the copying
        // has to cope with.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("p/meta/package.xml")),
            "<Package><Version>1.0</Version><!-- note -->" + children + "</Package>"));
        // The data directory is not created here, so there is no earlier Updates.xml to merge with
        // and the description starts from nothing.
        const QString message = failure([&] {
            copyMetaData(dir.filePath(QStringLiteral("meta")), dir.filePath(QStringLiteral("data")),
                { packageDirectoryRecord(dir.path(), QStringLiteral("p")) }, "App", "1.0");
        });
        QVERIFY2(message.startsWith(error), qPrintable(message));
        // The failing rows end here, since the checks below need a finished Updates.xml.
        if (!error.isEmpty())
            return;
        LumoUpdater::UpdatesInfoWriter updates;
        QVERIFY(updates.read(dir.filePath(QStringLiteral("meta/Updates.xml"))));
        const QDomElement package = updates.packageUpdates().value(0);
        QStringList tags;
        for (QDomElement child = package.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            tags.append(child.tagName());
        }
        // Name comes first, then the elements of package.xml in their order. DisplayName,
        // ReleaseDate and UpdateFile are added by the step, as package.xml has none of them.
        QCOMPARE(tags, QStringList({ "Name", "Version", "Virtual", "Checkable", "DisplayName",
            "ReleaseDate", "UpdateFile" }));
    }

    void mergeIntoEarlierDescription()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        // The earlier description already has beta in version 1, so the run below brings one known
        // and one new component.
        QVERIFY(writeRepository(data, { "<Name>alpha</Name><Version>1</Version>",
            "<Name>beta</Name><Version>1</Version>" }));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("beta/meta/package.xml")),
            "<Package><Version>2</Version></Package>"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("gamma/meta/package.xml")),
            "<Package><Version>1</Version></Package>"));
        copyMetaData(dir.filePath(QStringLiteral("meta")), data,
            { packageDirectoryRecord(dir.path(), QStringLiteral("beta")),
                packageDirectoryRecord(dir.path(), QStringLiteral("gamma")) }, "New", "9");

        LumoUpdater::UpdatesInfoWriter updates;
        QVERIFY(updates.read(dir.filePath(QStringLiteral("meta/Updates.xml"))));
        // The application name of the earlier description wins over the "New" passed in.
        QCOMPARE(updates.rootValue(QStringLiteral("ApplicationName")), QStringLiteral("A"));
        QStringList names;
        for (const QDomElement &element : updates.packageUpdates())
            names.append(LumoUpdater::UpdatesInfoWriter::packageValue(element, QStringLiteral("Name")));
        // alpha stays although this run does not bring it, beta is listed once and not twice, and
        // gamma is added.
        QCOMPARE(names, QStringList({ "alpha", "beta", "gamma" }));
    }

    void repositoryPackages()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(writeRepository(first.path(), { "<Name>a</Name><Version>1.0</Version>",
            "<Name>b</Name><Version>1.0</Version>" }));
        // The second repository has a higher version of a, and an entry for b without a Version
        // element.
        QVERIFY(writeRepository(second.path(), { "<Name>a</Name><Version>2.0</Version>"
            "<DownloadableArchives>x.7z, y.7z</DownloadableArchives>", "<Name>b</Name>" }));
        // Unlike the filter of createListOfPackages, this one is const, so it can be used for
        // several calls without being refilled.
        const QStringList filter;
        const PackageInfoVector packages = createListOfRepositoryPackages(
            { first.path(), second.path() }, &filter, Exclude);
        // One record is left for each name. The newer a replaces the one from the first repository
        // and comes after b, and the b without a version adds no record.
        QCOMPARE(packages.size(), 2);
        QCOMPARE(packages.at(0).name, QStringLiteral("b"));
        QCOMPARE(packages.at(1).version, QStringLiteral("2.0"));
        // Archive paths are built as repository/name/version + archive, so 2.0 and x.7z give
        // 2.0x.7z, each followed by its checksum file. They come from the description alone: none
        // of these files exists here.
        const QString dir = second.path() + QLatin1String("/a/");
        QCOMPARE(packages.at(1).archiveFiles, QStringList({ dir + "2.0x.7z", dir + "2.0x.7z.sha1",
            dir + "2.0y.7z", dir + "2.0y.7z.sha1" }));
        QVERIFY(createListOfRepositoryPackages({ first.path() }, &filter, Include).isEmpty());
    }

    void repositoryNamesStayInside_data()
    {
        QTest::addColumn<QString>("package");
        // The package name becomes a directory, and the version and archive name are joined into a
        // file name. Each row puts ".." into one of the three, which could lead out of the
        // repository, and must be refused.
        QTest::newRow("name") << "<Name>../x</Name><Version>1</Version>";
        QTest::newRow("version") << "<Name>a</Name><Version>/../../x</Version>";
        QTest::newRow("archive") << "<Name>a</Name><Version>1</Version>"
                                    "<DownloadableArchives>../../e.7z</DownloadableArchives>";
    }

    void repositoryNamesStayInside()
    {
        QFETCH(QString, package);
        QTemporaryDir dir;
        QVERIFY(writeRepository(dir.path(), { package }));
        const QStringList filter;
        QVERIFY(failure([&] { createListOfRepositoryPackages({ dir.path() }, &filter, Exclude); })
            .startsWith(QLatin1String("Invalid")));
    }

    void missingMetadataArchive()
    {
        QTemporaryDir dir;
        // The SHA1 element announces a metadata archive, and the Script element names a file that
        // belongs to the metadata.
        QVERIFY(writeRepository(dir.path(), { "<Name>a</Name><Version>1</Version><SHA1>0</SHA1>"
            "<Script>s.qs</Script>" }));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a/1data.7z")), "7z"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a/1data.7z.sha1")), "0"));
        const QStringList filter;
        // The data archive and its checksum are present but do not stand in for the metadata, so
        // the scan has to fail.
        QCOMPARE(failure([&] { createListOfRepositoryPackages({ dir.path() }, &filter, Exclude); }),
            QStringLiteral("Could not find metadata archive for component a 1 in repository %1.")
                .arg(dir.path()));

        // With the script lying unpacked in the component's directory, the same description is
        // accepted. The record then has no metaArchive, which later steps can use to tell the two
        // layouts apart.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a/s.qs")), "function Component() {}"));
        const PackageInfoVector packages = createListOfRepositoryPackages({ dir.path() }, &filter,
            Exclude);
        QCOMPARE(packages.size(), 1);
        QVERIFY(packages.first().metaArchive.isEmpty());
    }

    void unifiedMetadata()
    {
        QTemporaryDir dir;
        // An earlier unified archive holds X and Y; this run brings only X.
        const QString old = dir.filePath(QStringLiteral("old"));
        // The old X has a file that the new X lacks, which shows later whether the directory is
        // replaced or merged.
        QVERIFY(writeFile(old + QLatin1String("/X/old.txt"), "old"));
        QVERIFY(writeFile(old + QLatin1String("/Y/y.txt"), "y"));
        const QString oldArchive = dir.filePath(QStringLiteral("old_meta.7z"));
        createArchive(oldArchive, { old + QLatin1String("/X"), old + QLatin1String("/Y") });

        const QString meta = dir.filePath(QStringLiteral("meta"));
        QVERIFY(writeRepository(meta, { "<Name>X</Name><Version>1</Version>" }));
        QVERIFY(writeFile(meta + QLatin1String("/X/new.txt"), "new"));
        // The mapping gives the version of each component in this run. It contains X alone, so Y
        // can only come from the earlier archive.
        compressMetaDirectories(meta, oldArchive, { { "X", "1" } }, false, true);

        LumoUpdater::UpdatesInfoWriter updates;
        QVERIFY(updates.read(meta + QLatin1String("/Updates.xml")));
        // The name of the archive is chosen by the step, so the test has to read it back from
        // Updates.xml.
        const QString name = updates.rootValue(QStringLiteral("MetadataName"));
        QVERIFY2(name.endsWith(QLatin1String("_meta.7z")), qPrintable(name));
        // A SHA-1 sum has 160 bits, which makes 40 hexadecimal digits.
        QCOMPARE(updates.rootValue(QStringLiteral("SHA1")).size(), 40);
        // The loose files are removed once they are packed.
        QVERIFY(!QFileInfo::exists(meta + QLatin1String("/X/new.txt")));

        // The factory hands over ownership of the archive. The pointer is tested before open(), as
        // it is null when no handler fits the name.
        std::unique_ptr<Tessel::AbstractArchive> archive(
            Tessel::ArchiveFactory::instance().create(meta + QLatin1Char('/') + name));
        QVERIFY(archive && archive->open(QIODevice::ReadOnly));
        QStringList members;
        for (const Tessel::ArchiveEntry &entry : archive->list()) {
            if (!entry.isDirectory)
                members.append(entry.path);
        }
        // Sorting makes the comparison independent of the order in which the archive stores its
        // entries.
        members.sort();
        // X is replaced as a whole, so old.txt is gone, while Y is carried over unchanged.
        QCOMPARE(members, QStringList({ "X/new.txt", "Y/y.txt" }));
    }

    void unifiedArchiveNameStaysInside()
    {
        QTemporaryDir dir;
        // The file really exists outside the repository, so the error must come from the name and
        // not from a missing file.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("outside_meta.7z")), "7z"));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QVERIFY(writeRepository(repository, {}, "<MetadataName>../outside_meta.7z</MetadataName>"));
        QVERIFY(failure([&] { existingUniteMeta7z(repository); })
            .startsWith(QLatin1String("Unite meta7z")));
        // A description without MetadataName is no error: the result is simply empty.
        QVERIFY(writeRepository(repository, {}));
        QVERIFY(existingUniteMeta7z(repository).isEmpty());
    }

    void newComponentsOnly()
    {
        QTemporaryDir dir;
        QVERIFY(writeRepository(dir.path(), { "<Name>alpha</Name><Version>1.0</Version>",
            "<Name>beta</Name><Version>2.0</Version>" }));
        PackageInfoVector packages(3);
        // One record for each case: alpha is newer than in the repository, beta is the same, and
        // gamma is not there at all.
        const char *const records[][2] = { { "alpha", "1.1" }, { "beta", "2.0" }, { "gamma", "1.0" } };
        for (int i = 0; i < 3; ++i) {
            packages[i].name = QLatin1String(records[i][0]);
            packages[i].version = QLatin1String(records[i][1]);
        }
        // The vector is changed in place. beta is removed because 2.0 is already in the
        // repository, and the others keep their order.
        filterNewComponents(dir.path(), packages);
        QCOMPARE(packages.size(), 2);
        QCOMPARE(packages.at(0).name, QStringLiteral("alpha"));
        QCOMPARE(packages.at(1).name, QStringLiteral("gamma"));
        QCOMPARE(buildPathToVersionMapping(packages).value(QStringLiteral("gamma")), QStringLiteral("1.0"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_RepositoryGenSteps)
#include "tst_repositorygensteps.moc"
