/*
 * Installs one generated product twice, once with the installer run as a console program and once
 * in this process by clicking through the wizard, and compares the two directory trees. The
 * sample's packages first become a local repository, whose address goes into the configuration the
 * installer is built from; both installs then use that installer and the same cache path. The
 * helpers before the class bring what may rightly differ, such as the root path, attribute order
 * and the running program's name, into a common form or leave it out.
 */
#include "binarycontent.h"
#include "binaryformat.h"
#include "binaryformatenginehandler.h"
#include "componentselectionpage.h"
#include "finishedpage.h"
#include "init.h"
#include "introductionpage.h"
#include "licenseagreementpage.h"
#include "metaresources.h"
#include "packagemanagercore.h"
#include "payloadlocation.h"
#include "packagemanagercore_p.h"
#include "performinstallationpage.h"
#include "protocol.h"
#include "readyforinstallationpage.h"
#include "settings.h"
#include "targetdirectorypage.h"

#include "archivetestutils.h"
#include "onlinerepository.h"
#include "pagesfixture.h"
#include "screenshot.h"

#include <QtCore/QDirIterator>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxyFactory>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>

using namespace Tessel;
using ArchiveTest::readFile;

namespace {

// Every file below root with its content, the root itself written as "@ROOT@"
// wherever a file names it. The program's log is left out: the in-process run
// has no program end that writes it.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative == QLatin1String("InstallationLog.txt"))
            continue;
        // The trees lie in different directories, so a file that names its own location would
        // differ for that reason alone. With the root /t/gui, the text /t/gui/bin becomes
        // @ROOT@/bin.
        files.insert(relative, readFile(path).replace(root.toUtf8(), "@ROOT@"));
    }
    return files;
}

// The XML with the attributes of each element sorted: the writer keeps them in
// hash order, which differs from one process to the next.
QString sortedAttributes(const QString &xml)
{
    // For an element a written with c="1" b="2" and a closing slash, the captures are the name a,
    // both attributes with their leading space, and the slash; the output has b="2" before c="1".
    // Tags without attributes do not match and are copied unchanged.
    static const QRegularExpression tag(QStringLiteral(R"(<(\w+)((?:\s+\w+="[^"]*")+)(\s*/?)>)"));
    static const QRegularExpression attribute(QStringLiteral(R"(\w+="[^"]*")"));
    QString result;
    // End of the part already copied: text between two matches goes over unchanged, and the tail
    // after the last match is added on return.
    qsizetype done = 0;
    for (QRegularExpressionMatchIterator it = tag.globalMatch(xml); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QStringList attributes;
        for (QRegularExpressionMatchIterator a = attribute.globalMatch(match.captured(2)); a.hasNext();)
            attributes.append(a.next().captured(0));
        attributes.sort();
        result += xml.mid(done, match.capturedStart() - done) + QLatin1Char('<') + match.captured(1)
            + QLatin1Char(' ') + attributes.join(QLatin1Char(' ')) + match.captured(3) + QLatin1Char('>');
        done = match.capturedEnd();
    }
    return result + xml.mid(done);
}

// The stored operations of a maintenance tool's data file, the root written as "@ROOT@".
QStringList storedOperations(const QString &dataFile, const QString &root)
{
    QFile file(dataFile);
    openForRead(&file);
    QList<OperationBlob> operations;
    ResourceCollectionManager manager;
    qint64 marker = 0;
    BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, DataFileCookie);
    QStringList result { QString::number(marker, 16) };
    // The operations keep their order and are not sorted, so the same steps stored in another
    // order count as a difference. The copy is needed because replace() works in place and the
    // list is const.
    for (const OperationBlob &operation : std::as_const(operations))
        result.append(operation.name + QLatin1Char(' ')
            + sortedAttributes(QString(operation.xml).replace(root, "@ROOT@")));
    return result;
}

// The maintenance tool's settings. Left out: the variables that name the running
// program (the test is not the installer) and the language the program's
// start-up chose.
QStringList toolSettings(const QString &file)
{
    QStringList result;
    const QList<QByteArray> lines = readFile(file).split('\n');
    for (const QByteArray &line : lines) {
        // The variables are a serialized hash on one line, whose order may change from run to run,
        // so they are left out of the raw lines and read back through QSettings instead.
        if (!line.startsWith("Variables="))
            result.append(QString::fromUtf8(line));
    }
    QSettings settings(file, QSettings::IniFormat);
    QVariantHash variables = settings.value("Variables").toHash();
    variables.remove("InstallerDirPath");
    variables.remove("InstallerFilePath");
    variables.remove("UILanguage");
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        result.append(it.key() + QLatin1Char('=') + it.value().toString());
    // Entries of the hash come in no fixed order, so sorting is what makes two results comparable.
    // The root is not replaced here, unlike in the other helpers.
    result.sort();
    return result;
}

} // namespace

// A person's walk through the installer of the sample product: Next, Next,
// Next, accept the licence, Next, Install, Finish. What lands on disk equals
// what the console installer of the same product installs.
class tst_GraphicalInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // Waits because a click on a disabled button does nothing, and a page may enable its button
    // some time after it is entered. On a timeout the macro returns before clicking, and the
    // caller goes on to its own check of the page.
    static void click(PagesGui *gui, QWizard::WizardButton which)
    {
        QAbstractButton *button = gui->button(which);
        QTRY_VERIFY(button->isVisible() && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        Tessel::init();
        rejectUnansweredBoxes();
        QVERIFY(m_dir.isValid());
    }

    void sameAsConsole()
    {
        const QString source = QStringLiteral(ORVO_SOURCE_DIR "/sample");
        QVERIFY(ArchiveTest::run(OnlineRepository::program("repositorygen"),
            { "-p", source + "/packages", path("repo") }, m_dir.path()));
        QByteArray config = readFile(source + "/config/config.xml");
        // The repository goes in just before the closing tag of a copy, so the sample's own
        // configuration stays as it is. toEncoded() turns a space in the temporary path into %20.
        config.replace("</Installer>", "<RemoteRepositories><Repository><Url>"
            + QUrl::fromLocalFile(path("repo")).toEncoded() + "</Url></Repository></RemoteRepositories>"
            "</Installer>");
        QVERIFY(ArchiveTest::writeFile(path("config/config.xml"), config));
        QVERIFY(ArchiveTest::run(OnlineRepository::program("packforge"), { "-c", path("config/config.xml"),
            "-p", source + "/packages", "--online-only", path("Online") }, m_dir.path()));
        const QString installer = path("Online.app/Contents/MacOS/Online");

        QByteArray output;
        QVERIFY2(ArchiveTest::run(installer, { "--root", path("console"), "--cache-path", path("cache"),
            "--accept-licenses", "--confirm-command", "install" }, m_dir.path(), &output),
            output.constData());

        // The engine as the installer's start-up makes it, from the installer's own payload.
        const auto restore = qScopeGuard([name = QCoreApplication::applicationName()] {
            PackageManagerCorePrivate::setRunningProgramPath(QString());
            QCoreApplication::setApplicationName(name);
        });
        PackageManagerCorePrivate::setRunningProgramPath(installer);
        QCoreApplication::setApplicationName("Online");
        QFile payload(PayloadLocation::binaryFile(installer));
        openForRead(&payload);
        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        qint64 marker = 0;
        // Fills the operations, the resource collections and the marker from the installer's
        // payload; the marker must say that this is an installer. The resources are registered
        // before the core is constructed from the same data.
        BinaryContent::readBinaryContent(&payload, &operations, &manager, &marker, BinaryCookie);
        QCOMPARE(marker, qint64(InstallerMarker));
        MetaResources resources;
        resources.registerMetaResources(manager.collectionByName("QResources"));
        BinaryFormatEngineHandler::instance()->registerResources(manager.collections());
        PackageManagerCore core(marker, operations, QString(), QString(), Protocol::defaultKey(),
            Protocol::Debug, {}, false);
        core.settings().setLocalCachePath(path("cache"));
        // As the start-up does for a run without proxy options.
        if (QNetworkProxyFactory::usesSystemConfiguration())
            core.settings().setProxyType(Settings::SystemProxy);

        PagesGui gui(&core);
        gui.add<IntroductionPage>(PackageManagerCore::Introduction);
        auto *target = gui.add<TargetDirectoryPage>(PackageManagerCore::TargetDirectory);
        gui.add<ComponentSelectionPage>(PackageManagerCore::ComponentSelection);
        auto *licence = gui.add<LicenseAgreementPage>(PackageManagerCore::LicenseCheck);
        gui.add<ReadyForInstallationPage>(PackageManagerCore::ReadyForInstallation);
        gui.add<PerformInstallationPage>(PackageManagerCore::PerformInstallation);
        gui.add<FinishedPage>(PackageManagerCore::InstallationFinished);
        gui.show();

        click(&gui, QWizard::NextButton);
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::TargetDirectory));
        target->findChild<QLineEdit *>("TargetDirectoryLineEdit")->setText(path("gui"));
        click(&gui, QWizard::NextButton);
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::ComponentSelection));
        saveScreenshot(&gui, "walk-component-selection");
        click(&gui, QWizard::NextButton);
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::LicenseCheck));
        // Next stays blocked until the licence is accepted; ticking the box is the counterpart of
        // --accept-licenses in the console run.
        QVERIFY(!gui.nextEnabled());
        QTest::mouseClick(licence->findChild<QCheckBox *>("AcceptLicenseCheckBox"), Qt::LeftButton);
        click(&gui, QWizard::NextButton);
        QTRY_COMPARE(gui.currentId(), int(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(gui.button(QWizard::CommitButton)->text(), QString("&Install"));
        click(&gui, QWizard::CommitButton);
        // No click leads here from the progress page: the wizard moves on once the installation
        // ends. That can take longer than the five seconds QTRY_COMPARE allows, hence a limit of
        // two minutes (120000 ms).
        QTRY_COMPARE_WITH_TIMEOUT(gui.currentId(), int(PackageManagerCore::InstallationFinished), 120000);
        QCOMPARE(core.status(), PackageManagerCore::Success);
        saveScreenshot(&gui, "walk-finished");
        click(&gui, QWizard::FinishButton);
        QTRY_VERIFY(!gui.isVisible());

        const QMap<QString, QByteArray> console = snapshot(path("console"));
        const QMap<QString, QByteArray> graphical = snapshot(path("gui"));
        // Comparing the names first makes the loop below sufficient: it visits the console files,
        // and with equal key sets no file of the graphical run is left out. QMap sorts its keys,
        // so the joined lists line up.
        QCOMPARE(QStringList(graphical.keys()).join('\n'), QStringList(console.keys()).join('\n'));
        // Two empty trees would also be equal; these entries show that the product and its
        // maintenance tool were installed.
        QVERIFY(console.contains("bin/orvo-sample"));
        QVERIFY(console.contains("components.xml"));
        QVERIFY(console.contains("OrvoSampleMaintenance.app/Contents/MacOS/OrvoSampleMaintenance"));
        // The tool's data file and settings are compared by what they hold.
        const QString dat("OrvoSampleMaintenance.dat");
        const QString ini("OrvoSampleMaintenance.ini");
        QStringList differing;
        for (auto it = console.cbegin(); it != console.cend(); ++it) {
            // Names are collected instead of stopping at the first, so one run reports all files
            // that differ.
            if (it.key() != dat && it.key() != ini && graphical.value(it.key()) != it.value())
                differing.append(it.key());
        }
        QCOMPARE(differing.join(','), QString());
        QCOMPARE(storedOperations(path("gui/") + dat, path("gui")),
            storedOperations(path("console/") + dat, path("console")));
        QCOMPARE(toolSettings(path("gui/") + ini), toolSettings(path("console/") + ini));
    }
};

QTEST_MAIN(tst_GraphicalInstall)

#include "tst_graphicalinstall.moc"
