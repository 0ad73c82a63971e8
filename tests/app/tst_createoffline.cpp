/*
 * Drives a complete offline generation run for each case and then inspects what is left on disk. A
 * small repository is built in a fresh temporary directory, its metadata is unpacked as the engine
 * expects to find it, and an engine is set up with components pointing at both. After the run the
 * disk image is unpacked and its payload compared with the repository files, or, in failing cases,
 * the log, signals and leftovers are examined. The tests share the temporary directory, the TMPDIR
 * variable, the registered resource and the running program path, so init() and cleanup() have to
 * bracket them.
 */
#include "archivetestutils.h"
#include "binaryformat.h"
#include "component.h"
#include "globals.h"
#include "installerbundle.h"
#include "logrecorder.h"
#include "messageboxhandler.h"
#include "onlinerepository.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"
#include "protocol.h"
#include "rcc.h"
#include "testservers.h"

#include <QtCore/QResource>
#include <QtCore/QSettings>
#include <QtTest/QtTest>
#include <QtXml/QDomDocument>

#include <memory>

using ArchiveTest::readFile;
using ArchiveTest::snapshot;
using ArchiveTest::writeFile;
using InstallerBundle::Payload;
using namespace Tessel;

namespace {

// The second block nests a RemoteRepositories element inside RepositoryCategories, so a search for
// the bare word "RemoteRepositories" comes up empty only when both blocks are gone from the
// configuration.
const QByteArray scRemote = "<RemoteRepositories><Repository><Url>http://127.0.0.1:1/online</Url>"
    "</Repository></RemoteRepositories><RepositoryCategories><RemoteRepositories><Repository>"
    "<Url>http://127.0.0.1:1/extra</Url></Repository></RemoteRepositories></RepositoryCategories>";

// Hidden and System are included so that leftover dot files and dangling links count too. A
// directory that does not exist gives an empty list as well, so comparing with an empty list does
// not prove that the directory is there.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// The offline generation run of the engine: from components of an online repository (over a
// file URL or HTTP) to a disk image holding the new installer bundle, read back with the
// installer's own payload reader.
class tst_CreateOffline : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Qt keeps pointing into this buffer while the resource is registered, so it must be neither
    // changed nor freed before cleanup() has unregistered it. Empty means nothing is registered.
    QByteArray m_registeredMetadata;
    // Value of TMPDIR from before the first test, put back after each one.
    QByteArray m_previousTmp;

    // Usable once init() has made the directory. The result belongs to the current test, since the
    // next init() replaces the directory and deletes the old one.
    QString path(const QString &relative) const { return m_dir->filePath(relative); }

    // What the metadata job leaves of a repository: its Updates.xml and the unpacked
    // metadata archives. extraArchive is listed for "docs" without being in the repository.
    bool makeMetadataDirectory(const QString &dir, const QString &extraArchive = QString())
    {
        QDomDocument updates;
        QFile file(path("online/repo/Updates.xml"));
        if (!file.open(QIODevice::ReadOnly) || !updates.setContent(&file))
            return false;
        // The QDom handles share their nodes with the document, so replacing a text node below
        // changes the XML written afterwards. Only text nodes are exchanged, which leaves the
        // number of packages stable during the loop.
        const QDomNodeList packages = updates.documentElement().elementsByTagName("PackageUpdate");
        for (int i = 0; i < packages.count(); ++i) {
            const QDomElement package = packages.at(i).toElement();
            QDomElement archives = package.firstChildElement("DownloadableArchives");
            // With extraArchive "lost.7z", a list "a.7z" becomes "a.7z,lost.7z". The replacement
            // needs an existing text child in the element.
            if (!extraArchive.isEmpty() && package.firstChildElement("Name").text() == "docs") {
                const QString list = archives.text() + ',' + extraArchive;
                archives.replaceChild(updates.createTextNode(list), archives.firstChild());
            }
        }
        if (!writeFile(dir + "/Updates.xml", updates.toByteArray()))
            return false;
        // The archive name starts with the package version, hence the wildcard. Exactly one match
        // is demanded, because none or several would make it unclear which metadata the engine
        // gets to see. Both archives are unpacked into the same directory, beside Updates.xml.
        for (const QString &name : { QStringLiteral("core"), QStringLiteral("docs") }) {
            const QString package = path("online/repo/" + name);
            const QStringList found = QDir(package).entryList({ "*meta.7z" }, QDir::Files);
            if (found.size() != 1 || !ArchiveTest::run("bsdtar", { "-xf", package + '/' + found.first() }, dir))
                return false;
        }
        return true;
    }

    // The installer's own metadata (configuration and a logo it names) at the place the
    // running installer registers it.
    bool registerInstallerMetadata(const QByteArray &configExtra)
    {
        // configExtra is pasted in as it is, just before the closing tag, so it must consist of
        // complete elements. An empty value leaves a configuration without any repositories.
        writeFile(path("meta/installer-config/config.xml"), "<?xml version=\"1.0\"?>\n<Installer>"
            "<Name>Sample</Name><Version>1.0</Version><Logo>logo.png</Logo>" + configExtra
            + "</Installer>\n");
        writeFile(path("meta/installer-config/logo.png"), "not really a picture");
        if (compileDirectory(path("meta"), path("meta.rcc")) != 0)
            return false;
        // The bytes go into the member before registering, because registration takes a bare
        // pointer and no copy. A local variable would leave Qt with a dangling pointer on return.
        m_registeredMetadata = readFile(path("meta.rcc"));
        return QResource::registerResource(reinterpret_cast<const uchar *>(m_registeredMetadata.constData()),
            QStringLiteral("/metadata"));
    }

    // An online installer's engine in the offline-generator mode, with the packages of
    // Updates.xml as components whose metadata lies in metadataDir and whose archives
    // come from repositoryUrl.
    std::unique_ptr<PackageManagerCore> makeGenerator(const QString &repositoryUrl,
        const QString &metadataDir, const QStringList &selected = { "core", "docs" })
    {
        // The engine starts without stored operations or preset values; what a test needs is set
        // on it afterwards.
        auto core = std::make_unique<PackageManagerCore>(InstallerMarker, QList<OperationBlob>(), QString(),
            QString(), Protocol::defaultKey(), Protocol::Debug, QHash<QString, QString>(), true);
        core->setOfflineGenerator();
        core->setValue("TargetDir", path("target"));
        // The image, the bundle and the executable inside it all take their name from this value,
        // which is why the tests look for SampleOffline.dmg and SampleOffline.app.
        core->setValue("OfflineBinaryName", "SampleOffline");

        QDomDocument updates;
        QFile file(metadataDir + "/Updates.xml");
        // If the file cannot be read the document stays empty and the engine ends up without
        // components.
        if (file.open(QIODevice::ReadOnly))
            updates.setContent(&file);
        const QDomNodeList packages = updates.documentElement().elementsByTagName("PackageUpdate");
        for (int i = 0; i < packages.count(); ++i) {
            const QDomElement package = packages.at(i).toElement();
            auto *component = new Component(core.get());
            const QString name = package.firstChildElement("Name").text();
            component->setValue("Name", name);
            component->setValue("Version", package.firstChildElement("Version").text());
            component->setRepositoryUrl(QUrl(repositoryUrl));
            component->setLocalTempPath(metadataDir);
            // Only what the repository really holds: the metadata may list more.
            QStringList archives;
            // Files in the repository carry the version in front, while a component lists its
            // archives without it. For "core" with version "1.0.0", the file "1.0.0bin.7z" is cut
            // after five characters and listed as "bin.7z". The pattern passes over
            // "1.0.0bin.7z.sha1", and the metadata archive is skipped because it has been unpacked
            // already.
            const QStringList inRepository = QDir(path("online/repo/" + name)).entryList({ "*.7z" }, QDir::Files);
            const QString version = component->value("Version");
            for (const QString &archive : inRepository) {
                if (!archive.endsWith("meta.7z"))
                    archives.append(archive.mid(version.size()));
            }
            component->addDownloadableArchives(archives.join(','));
            if (selected.contains(name))
                component->setCheckState(Qt::Checked);
            core->appendRootComponent(component);
        }
        // Has to follow the loop, since the selection is worked out from the check states of the
        // appended components. failures() relies on the result when it asks for the ordered
        // components before the run.
        core->calculateComponentsToInstall();
        return core;
    }

    // The image unpacked, the path of its single bundle.
    QString unpackImage(const QString &image)
    {
        const QString unpacked = path("unpacked");
        QDir().mkpath(unpacked);
        // A failed unpacking, or anything but a single entry at the top of the image, gives an
        // empty path, which makes the callers' following checks fail.
        if (!ArchiveTest::run("bsdtar", { "-xf", image }, unpacked) || entries(unpacked).size() != 1)
            return QString();
        return unpacked + '/' + entries(unpacked).first();
    }

private slots:
    void initTestCase()
    {
        // Nobody is there to click, so the message boxes of failing runs are answered
        // automatically. failures() then finds them as lines in the log.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
        // Checked up front, because a failure in initTestCase() stops the whole run at once
        // instead of letting each test stumble over the missing program.
        const QString repositorygen = OnlineRepository::program("repositorygen");
        QVERIFY2(QFileInfo(repositorygen).isExecutable(), qPrintable(repositorygen));
        m_previousTmp = qgetenv("TMPDIR");
    }

    void init()
    {
        // Created while TMPDIR still has its original value, which cleanup() restores after each
        // test. Otherwise a new directory would be made inside the previous one and vanish with
        // it.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Everything the run puts into temporary space is seen, and must be gone after it.
        QVERIFY(QDir().mkpath(path("tmp")));
        // The directory must exist before this, as Qt creates its temporary files below TMPDIR
        // without making the path.
        qputenv("TMPDIR", path("tmp").toLocal8Bit());
        // A static setting that outlives the engine objects, so cleanup() resets it. The bundles
        // built from the program's own executable are compared with this same file.
        PackageManagerCorePrivate::setRunningProgramPath(PIVRA_EXECUTABLE);
        QVERIFY(OnlineRepository::make(m_dir->path()));
    }

    void cleanup()
    {
        // Unregistering needs the same pointer and the same root as the registration, so the
        // buffer is cleared only afterwards. The test's engine is a local object and already
        // destroyed here, so nothing of it reads the resource any more.
        if (!m_registeredMetadata.isEmpty()) {
            QResource::unregisterResource(reinterpret_cast<const uchar *>(m_registeredMetadata.constData()),
                QStringLiteral("/metadata"));
            m_registeredMetadata.clear();
        }
        PackageManagerCorePrivate::setRunningProgramPath(QString());
        qputenv("TMPDIR", m_previousTmp);
    }

    void generates_data()
    {
        QTest::addColumn<bool>("overHttp");
        QTest::addColumn<bool>("hybrid");
        QTest::addColumn<bool>("withResource");

        // The two rows show each switch both off and on, but not the combinations in between.
        QTest::newRow("file URL, plain offline") << false << false << false;
        QTest::newRow("HTTP, hybrid, extra resource") << true << true << true;
    }

    void generates()
    {
        QFETCH(bool, overHttp);
        QFETCH(bool, hybrid);
        QFETCH(bool, withResource);

        // The repositories are put into the configuration in both rows, so that their absence from
        // a plain offline installer shows they were removed, not that they were missing from the
        // start.
        QVERIFY(registerInstallerMetadata(scRemote));
        const QString metadata = path("metadata");
        QVERIFY(makeMetadataDirectory(metadata));
        // Declared before the engine and therefore destroyed after it, so the server is there for
        // as long as the engine may ask.
        HttpTestServer server;
        QString url = QUrl::fromLocalFile(path("online/repo")).toString();
        if (overHttp) {
            // The server offers the directory it is given under /files, so /files/repo reaches the
            // same online/repo that the file URL names.
            QVERIFY(server.start(path("online")));
            url = server.url("/files/repo");
        }
        auto core = makeGenerator(url, metadata);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        if (hybrid)
            d->setHybridInstaller(PackageManagerCore::HybridOffline);
        if (withResource) {
            writeFile(path("extra/branding/note.txt"), "extra resource\n");
            // The file path is relative to the .qrc file and the prefix is the root, so the entry
            // is expected as branding/note.txt among the new installer's metadata.
            writeFile(path("extra/extra.qrc"), "<RCC><qresource prefix=\"/\"><file>branding/note.txt</file>"
                "</qresource></RCC>\n");
            core->addResourcesForOfflineGeneration(path("extra/extra.qrc"));
        }
        // Set so that the check after the run means something: a successful generation has to
        // clear the flag.
        d->setNeedToWriteMaintenanceTool(true);

        // The spies must be connected before the run, since they record only what is emitted from
        // then on.
        QSignalSpy started(core.get(), &PackageManagerCore::offlineGenerationStarted);
        QSignalSpy finished(core.get(), &PackageManagerCore::offlineGenerationFinished);
        QSignalSpy texts(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged);
        QVERIFY(core->runOfflineGenerator());
        QCOMPARE(core->status(), PackageManagerCore::Success);
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!d->needToWriteMaintenanceTool());
        QCOMPARE(ProgressCoordinator::instance()->progressInPercentage(), 100);
        QStringList shown;
        for (const QList<QVariant> &arguments : std::as_const(texts))
            shown.append(arguments.first().toString());
        // Only the presence of these texts is checked, not their order, as other detail texts may
        // come in between. The closing label must be the very last one, leading line break
        // included.
        for (const char *text : { "Preparing offline generation...", "Preparing installer configuration...",
                 "Creating the installer..." })
            QVERIFY2(shown.contains(text), qPrintable(shown.join('|')));
        QCOMPARE(shown.last(), QString("\nOffline generation completed successfully."));

        // Only the image stays in the target; no temporary base binary, no configuration copy.
        QCOMPARE(entries(path("target")), QStringList { "SampleOffline.dmg" });
        // The engine still exists at this point, so temporary files have to be removed by the run
        // itself and not by the engine's destruction.
        QCOMPARE(entries(path("tmp")), QStringList());
        const QString bundle = unpackImage(path("target/SampleOffline.dmg"));
        QCOMPARE(QFileInfo(bundle).fileName(), QString("SampleOffline.app"));

        const QString executable = bundle + "/Contents/MacOS/SampleOffline";
        // A non-empty result stands for a match between the executable in the bundle and its base.
        QVERIFY(!InstallerBundle::checkStampedCopy(PIVRA_EXECUTABLE, executable).isEmpty());
        QVERIFY(QFileInfo(executable).isExecutable());
        QCOMPARE(QString::fromUtf8(readFile(bundle + "/Contents/Info.plist")),
            InstallerBundle::infoPlist("SampleOffline"));
        QCOMPARE(readFile(bundle + "/Contents/PkgInfo"), QByteArray("APPL????\n"));
        const QString dat = bundle + "/Contents/Resources/installer.dat";
        // Compares the last 16 bytes of the data file, written as 32 hex digits in file order.
        // They are expected to be the same for both rows.
        QCOMPARE(readFile(dat).right(16).toHex(), QByteArray("3332021200000000f868d6991c0a63c2"));

        // The payload carries the repository's archives byte for byte and its metadata.
        const Payload payload(dat);
        QCOMPARE(payload.marker, qint64(InstallerMarker));
        QCOMPARE(payload.collectionNames().join(','), QString("QResources,core,docs"));
        // In the payload the archives keep the repository's file names, version prefix included,
        // and the checksum file travels along as an entry of its own.
        QCOMPARE(payload.resource("core", "1.0.0bin.7z"), readFile(path("online/repo/core/1.0.0bin.7z")));
        QCOMPARE(payload.resource("core", "1.0.0bin.7z.sha1"), readFile(path("online/repo/core/1.0.0bin.7z.sha1")));
        QCOMPARE(payload.resource("docs", "2.0.0content.7z"), readFile(path("online/repo/docs/2.0.0content.7z")));
        const QByteArray updates = payload.meta("Updates.xml");
        QVERIFY2(updates.contains("<Name>core</Name>") && updates.contains("<Name>docs</Name>"), updates.constData());
        QCOMPARE(payload.meta("core/installscript.qs"), readFile(path("packages/core/meta/installscript.qs")));
        QCOMPARE(payload.meta("core/license.txt"), QByteArray("Use it well.\n"));

        const QByteArray config = payload.meta("installer-config/config.xml");
        // Both blocks are kept for a hybrid installer and dropped for a plain offline one.
        QCOMPARE(config.contains("RemoteRepositories"), hybrid);
        QCOMPARE(config.contains("RepositoryCategories"), hybrid);
        // The logo is stored under a changed name, with the dot of "logo.png" turned into an
        // underscore. The configuration and the file must agree on it, or the new installer would
        // not find its picture.
        QVERIFY2(config.contains("<Logo>logo_png</Logo>"), config.constData());
        QCOMPARE(payload.meta("installer-config/logo_png"), QByteArray("not really a picture"));
        // QSettings reads from a path, not from bytes. A missing key would read as false, so the
        // first check proves that offlineOnly was written, while hybridInstaller being false would
        // also pass without the key.
        QSettings internal(payload.metaPath("config/config-internal.ini"), QSettings::IniFormat);
        QCOMPARE(internal.value("offlineOnly").toBool(), true);
        QCOMPARE(internal.value("hybridInstaller").toBool(), hybrid);
        QCOMPARE(payload.meta("branding/note.txt"), withResource ? QByteArray("extra resource\n") : QByteArray());
        // Shows that the run really went through the server and did not take everything from the
        // local files.
        if (overHttp)
            QVERIFY(!server.requests().isEmpty());
    }

    // Only the selected components and what they need go into the new installer; a
    // replacement base binary that does not exist leaves the program's own in use.
    void selectionAndBaseBinary_data()
    {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("ownExecutable");

        QTest::newRow("own executable") << QString() << true;
        // TargetDir is "target" in the test's directory, so this leads to "nowhere/pivra" beside
        // it, which no test creates. The next row leads to "base/pivra" in the same way, and that
        // file is written before the run.
        QTest::newRow("missing replacement") << "@TargetDir@/../nowhere/pivra" << true;
        QTest::newRow("replacement through a variable") << "@TargetDir@/../base/pivra" << false;
    }

    void selectionAndBaseBinary()
    {
        QFETCH(QString, replacement);
        QFETCH(bool, ownExecutable);

        QVERIFY(registerInstallerMetadata(QByteArray()));
        QVERIFY(makeMetadataDirectory(path("metadata")));
        // A base differing from the running program; a stand-in does, as it is only copied.
        QByteArray base = readFile(STANDIN_EXECUTABLE);
        // The extra bytes make the base recognisable, so the comparison can tell which of the two
        // executables went into the bundle.
        base.append("another base");
        QVERIFY(writeFile(path("base/pivra"), base));

        // Both packages become components, but just "docs" is checked, so "core" must be missing
        // from the collections of the payload.
        auto core = makeGenerator(QUrl::fromLocalFile(path("online/repo")).toString(), path("metadata"),
            { "docs" });
        core->setOfflineBaseBinary(replacement);
        QVERIFY(core->runOfflineGenerator());
        const QString bundle = unpackImage(path("target/SampleOffline.dmg"));
        QVERIFY(!InstallerBundle::checkStampedCopy(ownExecutable ? QString(PIVRA_EXECUTABLE) : path("base/pivra"),
            bundle + "/Contents/MacOS/SampleOffline").isEmpty());
        const Payload payload(bundle + "/Contents/Resources/installer.dat");
        QCOMPARE(payload.collectionNames().join(','), QString("QResources,docs"));
        // The replacement belongs to the user: the run may copy it but must leave the source
        // untouched.
        QCOMPARE(readFile(path("base/pivra")), base);
    }

    // Every failure ends in the "installationError" box, status Failure and the aborted
    // label, and leaves no installer and no temporary file behind.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        // How the message must begin after the "installationError : Error : " prefix. A %1 stands
        // for the target directory, which is not known here because QtTest calls data functions
        // before init().
        QTest::addColumn<QString>("text");

        QTest::newRow("no target directory") << "no target" << "Variable 'TargetDir' not set.";
        QTest::newRow("nothing selected") << "nothing selected"
            << "Failed to create offline installer. Error: Both Package directory and Repository "
               "parameters missing.";
        QTest::newRow("metadata directory gone") << "metadata gone"
            << "Failed to create offline installer. Error: Only local filesystem repositories now supported.";
        QTest::newRow("replacement base cannot be copied") << "copy fails"
            << "Cannot copy replacemement binary to temporary location \"%1/SampleOffline.new\" from "
               "\"%1/../base/pivra\".";
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        // One call fills both places in the text, as arg() replaces every occurrence of the
        // lowest-numbered marker. Texts without a marker are left out because arg() would warn
        // about them.
        if (text.contains("%1"))
            text = text.arg(path("target"));

        QVERIFY(registerInstallerMetadata(QByteArray()));
        QVERIFY(makeMetadataDirectory(path("metadata")));
        auto core = makeGenerator(QUrl::fromLocalFile(path("online/repo")).toString(), path("metadata"),
            fault == "nothing selected" ? QStringList() : QStringList { "core", "docs" });
        if (fault == "no target") {
            core->setValue("TargetDir", QString());
        } else if (fault == "metadata gone") {
            // The components are pointed at a directory that does not exist and lose their
            // archives, so no download can fail first and the missing metadata is what stops the
            // run. The inner loop walks over a separate list because each removal changes the
            // component's own.
            const QList<Component *> components = core->orderedComponentsToInstall();
            for (Component *component : components) {
                component->setLocalTempPath(path("gone"));
                const QStringList archives = component->downloadableArchives();
                for (const QString &archive : archives)
                    component->removeDownloadableArchive(archive);
            }
        } else if (fault == "copy fails") {
            QVERIFY(writeFile(path("base/pivra"), readFile(STANDIN_EXECUTABLE)));
            // Written with "target/.." and not in short form, because the expected message quotes
            // the path exactly like this.
            core->setOfflineBaseBinary(path("target/../base/pivra"));
            // Something that is no file sits where the copy must go.
            QVERIFY(writeFile(path("target/SampleOffline.new/keep"), "in the way"));
        }

        QSignalSpy finished(core.get(), &PackageManagerCore::offlineGenerationFinished);
        QSignalSpy texts(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged);
        // Recording starts just before the run, so messages from the preparation are not counted.
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QVERIFY(!core->runOfflineGenerator());
        QCOMPARE(core->status(), PackageManagerCore::Failure);
        // The failure is reported through the status and the message box, while error() stays
        // empty. The finished signal is due after a failure too.
        QCOMPARE(core->error(), QString());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(texts.last().first().toString(), QString("\nOffline generation aborted!"));
        // Exactly one box is allowed, so an error passed up through several levels must not be
        // shown twice. The comparison below covers only the beginning, leaving room for details at
        // the end of a message.
        const QStringList boxes = log.lines().filter(QRegularExpression("^installationError : "));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith("installationError : Error : " + text), qPrintable(boxes.first()));

        const bool removalWarned = std::any_of(log.lines().cbegin(), log.lines().cend(),
            [](const QString &line) { return line.startsWith("Cannot remove temporary"); });
        // The warning is due only where a filled directory occupies the temporary name, as that
        // cannot be removed like a file.
        QCOMPARE(removalWarned, fault == "copy fails");
        QCOMPARE(entries(path("tmp")), QStringList());
        // Without a target value the directory must not even be created. In the blocked case
        // SampleOffline.new remains, since it is the test's own obstacle and not a product of the
        // run.
        if (fault == "no target")
            QVERIFY(!QFileInfo::exists(path("target")));
        else
            QCOMPARE(entries(path("target")), fault == "copy fails" ? QStringList { "SampleOffline.new" }
                                                                    : QStringList());
    }

    // A bundle from before stays byte for byte when the assembly fails, and nothing of the
    // failed run is left beside it.
    void failureKeepsPreviousBundle()
    {
        QVERIFY(registerInstallerMetadata(QByteArray()));
        // The metadata lists an archive that the repository never had.
        QVERIFY(makeMetadataDirectory(path("metadata"), "lost.7z"));
        const QString old = path("target/SampleOffline.app");
        // The old bundle only has to be recognisable, not runnable, so arbitrary contents will do.
        writeFile(old + "/Contents/MacOS/SampleOffline", "old executable");
        writeFile(old + "/Contents/Resources/installer.dat", ArchiveTest::randomBytes(4000, 2));
        writeFile(old + "/Contents/Info.plist", "old list");
        const auto before = snapshot(old);

        auto core = makeGenerator(QUrl::fromLocalFile(path("online/repo")).toString(), path("metadata"));
        LogRecorder log(ORVO_INSTALLER_INSTALLLOG);
        QVERIFY(!core->runOfflineGenerator());
        QCOMPARE(core->status(), PackageManagerCore::Failure);
        QVERIFY2(log.lines().join('\n').contains("installationError : Error : Failed to create offline installer."),
            qPrintable(log.lines().join('\n')));
        QCOMPARE(snapshot(old), before);
        // Neither a disk image nor a half-built bundle may appear beside the old one.
        QCOMPARE(entries(path("target")), QStringList { "SampleOffline.app" });
        QCOMPARE(entries(path("tmp")), QStringList());
    }
};

// Runs with a core application and no GUI, which still provides the event handling that the HTTP
// case needs.
QTEST_GUILESS_MAIN(tst_CreateOffline)

#include "tst_createoffline.moc"
