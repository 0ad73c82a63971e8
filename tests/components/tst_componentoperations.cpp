#include "archivetestutils.h"
#include "binaryformatenginehandler.h"
#include "component.h"
#include "errors.h"
#include "init.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "update.h"
#include "updateoperationfactory.h"

#include <QtTest/QtTest>

#include <memory>

using namespace Tessel;
using LumoUpdater::UpdateOperation;

namespace {

// Extraction itself is not under test here: a stand-in with the real group.
class TestExtractOperation : public UpdateOperation
{
public:
    explicit TestExtractOperation(PackageManagerCore *core)
        : UpdateOperation(core)
    {
        // The name appears in describe() and matches the key under which initTestCase() registers
        // this class.
        setName(QStringLiteral("Extract"));
        // The group decides whether operations(UnpackGroup) returns it, so it has to agree with
        // the real extraction.
        setGroup(UnpackGroup);
    }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

QStringList describe(const QList<UpdateOperation *> &operations)
{
    // Gives strings such as "Copy(a,b,c)". Arguments are joined with commas, so one that contains
    // a comma looks like two.
    QStringList result;
    for (const UpdateOperation *operation : operations) {
        result.append(operation->name() + QLatin1Char('(')
            + operation->arguments().join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    return result;
}

// Asks for its own operations while they are being created, as a script or subclass might do.
class ReentrantComponent : public Component
{
public:
    using Component::Component;
    void createOperations() override
    {
        // operations() is what calls createOperations(), so without a guard in the component this
        // would recurse or create everything twice.
        operations();
        Component::createOperations();
    }
};

} // namespace

class tst_ComponentOperations : public QObject
{
    Q_OBJECT

private:
    // Holds the payload sources and also serves as the package source of the components from
    // makeComponent().
    QTemporaryDir m_dir;
    // Set in initTestCase(); registering a .7z entry before that would map it to an empty path.
    QString m_archive;
    int m_counter = 0;

    // A fresh collection name per test: the installer:// table is process-wide.
    QString registerCollection(const QStringList &entries)
    {
        // The counter is raised first, so the names run comp1, comp2 and so on. Callers give the
        // component the same name, because that is how it finds its entries. An empty list
        // registers nothing but still returns a fresh name, for a component without archives.
        const QString name = QStringLiteral("comp%1").arg(++m_counter);
        for (const QString &entry : entries) {
            // Entries that are not .7z, checksum files included, share one plain text file, since
            // the tests look at names and not at contents.
            QString source = m_dir.filePath(QStringLiteral("plain.txt"));
            if (entry.endsWith(QLatin1String(".7z")))
                source = m_archive;
            BinaryFormatEngineHandler::instance()->registerResource(
                QStringLiteral("installer://%1/%2").arg(name, entry), source);
        }
        return name;
    }

    std::unique_ptr<PackageManagerCore> makeCore()
    {
        auto core = std::make_unique<PackageManagerCore>();
        core->setInstaller();
        // Expected arguments contain /target because this value replaces @TargetDir@ and is the
        // default destination.
        core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/target"));
        return core;
    }

    Component *makeComponent(PackageManagerCore *core, const QString &name,
        const QString &version = QStringLiteral("1.0"),
        const QList<QPair<QString, QVariant>> &descriptions = {})
    {
        LumoUpdater::UpdateInfo info;
        // Mimics the metadata of a package. "Operations" is a list of pairs, each an operation
        // name with its arguments, and keeps the order in which they were described.
        info.data = { { QStringLiteral("Name"), name }, { QStringLiteral("Version"), version },
            { QStringLiteral("Operations"), QVariant::fromValue(descriptions) } };
        auto *component = new Component(core);
        core->appendRootComponent(component);
        component->loadDataFromPackage(LumoUpdater::Update(
            PackageSource(QUrl::fromLocalFile(m_dir.path()), 1), info));
        // The tests keep the core alive for as long as they use this pointer, since the component
        // works with that core.
        return component;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Tessel::init();
        LumoUpdater::UpdateOperationFactory::instance().registerProduct<TestExtractOperation>(
            QStringLiteral("Extract"));

        QFile plain(m_dir.filePath(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("plain");
        plain.close();
        m_archive = m_dir.filePath(QStringLiteral("data.7z"));
        // A genuine archive with one entry, so code that opens it finds a readable file.
        QVERIFY(ArchiveTest::writeArchive(m_archive, { ArchiveTest::fileEntry("plain.txt", "plain") }));
    }

    void init()
    {
        // Runs before every test function and every data row. Message boxes get answered
        // automatically, so a test cannot hang waiting for a user.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
    }

    void archives_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("expected");

        // Just the names that start with the version belong to the component: "x1.0.7z" contains
        // 1.0 but not at the front, and "readme.txt" lacks it.
        QTest::newRow("starts with the version") << "1.0" << QStringList { "1.0data.7z" };
        // With an empty version every entry matches. The result is sorted by name and not in the
        // order of registration, which starts with readme.txt.
        QTest::newRow("no version") << QString()
            << QStringList { "1.0data.7z", "readme.txt", "x1.0.7z" };
    }

    void archives()
    {
        QFETCH(QString, version);
        QFETCH(QStringList, expected);

        const QString name = registerCollection({ "readme.txt", "1.0data.7z", "x1.0.7z" });
        auto core = makeCore();
        Component *component = makeComponent(core.get(), name, version);
        QStringList prefixed;
        for (const QString &entry : expected)
            prefixed.append(QStringLiteral("installer://%1/%2").arg(name, entry));
        QCOMPARE(component->archives(), prefixed);
    }

    void defaultOperations()
    {
        // A .sha1 file that accompanies another entry is a checksum and gets no operation. The
        // orphan has no "1.0orphan" beside it, so it is copied like any other file.
        const QString name = registerCollection({ "1.0data.7z", "1.0data.7z.sha1",
            "1.0notes.txt", "1.0orphan.sha1" });
        auto core = makeCore();
        Component *component = makeComponent(core.get(), name);
        const QString base = QStringLiteral("installer://") + name + QLatin1Char('/');

        const QStringList expected {
            "Extract(" + base + "1.0data.7z,/target)",
            "Copy(" + base + "1.0notes.txt,/target/1.0notes.txt)",
            "Copy(" + base + "1.0orphan.sha1,/target/1.0orphan.sha1)",
            "MinimumProgress()",
        };
        QCOMPARE(describe(component->operations()), expected);
        // Asking by group filters the list created by the first call. The one Extract is in the
        // unpack group; the copies and MinimumProgress are in the install group.
        QCOMPARE(describe(component->operations(UpdateOperation::UnpackGroup)),
            expected.mid(0, 1));
        QCOMPARE(describe(component->operations(UpdateOperation::InstallGroup)), expected.mid(1));
        // Repeated after the filtered calls to show that they neither removed operations nor
        // created them again.
        QCOMPARE(describe(component->operations()), expected);
        for (const UpdateOperation *operation : component->operations()) {
            // Every operation is tagged with its component's name, while "admin" is set just for
            // elevated ones.
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), name);
            QVERIFY(!operation->hasValue(QStringLiteral("admin")));
        }
        QVERIFY(component->operationsCreatedSuccessfully());
    }

    void extractDescriptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("target");

        // An Extract description redirects the target of the component's own archive. One argument
        // applies without naming an archive. With two, the second must match the archive name
        // without its version, so "data.7z" matches "1.0data.7z". A different name or a third
        // argument leaves the default /target.
        QTest::newRow("one argument") << QStringList { "@TargetDir@/sub" } << "/target/sub";
        QTest::newRow("two arguments") << QStringList { "@TargetDir@/x", "data.7z" } << "/target/x";
        QTest::newRow("other archive") << QStringList { "@TargetDir@/x", "other.7z" } << "/target";
        QTest::newRow("three arguments") << QStringList { "a", "b", "c" } << "/target";
    }

    void extractDescriptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, target);

        const QString name = registerCollection({ "1.0data.7z" });
        auto core = makeCore();
        // Mkdir is described first, yet the result starts with Extract, because archives are
        // handled before the described operations. The Extract description changes the target and
        // does not add a second extraction.
        const QList<QPair<QString, QVariant>> descriptions {
            { QStringLiteral("Mkdir"), QStringList { QStringLiteral("@TargetDir@/made") } },
            { QStringLiteral("Extract"), arguments },
        };
        Component *component = makeComponent(core.get(), name, QStringLiteral("1.0"), descriptions);
        QCOMPARE(describe(component->operations()), QStringList({
            QStringLiteral("Extract(installer://%1/1.0data.7z,%2)").arg(name, target),
            QStringLiteral("Mkdir(/target/made)"), QStringLiteral("MinimumProgress()") }));
    }

    void licenseOperation()
    {
        QTemporaryDir dir;
        for (const char *file : { "a.txt", "b.txt" }) {
            QFile license(dir.filePath(QLatin1String(file)));
            QVERIFY(license.open(QIODevice::WriteOnly));
            // Each file contains its own name, so the checks below can tell which text was stored
            // under which key.
            license.write(file);
        }
        auto core = makeCore();
        // No archives are registered, which leaves MinimumProgress and the license step alone.
        Component *component = makeComponent(core.get(), registerCollection({}));
        component->loadLicenses(dir.path(), {
            { QStringLiteral("First"), QVariantMap { { QStringLiteral("file"), QStringLiteral("a.txt") } } },
            { QStringLiteral("Second"), QVariantMap { { QStringLiteral("file"), QStringLiteral("b.txt") } } } });

        const QList<UpdateOperation *> operations = component->operations();
        QCOMPARE(describe(operations), QStringList({ "MinimumProgress()", "License()" }));
        // License is created last, after MinimumProgress, so it is found with last(). The stored
        // map is keyed by file name, a.txt, and not by the display name First.
        const QVariantMap licenses = operations.last()->value(QStringLiteral("licenses")).toMap();
        QCOMPARE(licenses.value(QStringLiteral("a.txt")).toString(), QStringLiteral("a.txt"));
        QCOMPARE(licenses.value(QStringLiteral("b.txt")).toString(), QStringLiteral("b.txt"));
        QCOMPARE(licenses.size(), 2);
    }

    void unknownOperation_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("succeeded");

        // The answer decides whether the creation counts as successful; the list of operations is
        // the same for both.
        QTest::newRow("abort") << int(QMessageBox::Abort) << false;
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << true;
    }

    void unknownOperation()
    {
        QFETCH(int, answer);
        QFETCH(bool, succeeded);

        // Must be set before operations() is called, since the question comes up during creation.
        // It takes precedence over the RejectAll default from init().
        MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OperationDoesNotExistError"), QMessageBox::StandardButton(answer));
        auto core = makeCore();
        const QList<QPair<QString, QVariant>> descriptions {
            { QStringLiteral("NoSuchOperation"), QStringList { QStringLiteral("x") } },
            { QStringLiteral("Mkdir"), QStringList { QStringLiteral("/after") } },
        };
        Component *component = makeComponent(core.get(), registerCollection({}),
            QStringLiteral("1.0"), descriptions);
        // The unknown operation is left out and creation carries on with the next one.
        QCOMPARE(describe(component->operations()),
            QStringList({ "Mkdir(/after)", "MinimumProgress()" }));
        QCOMPARE(component->operationsCreatedSuccessfully(), succeeded);
        // Asking directly for an unknown operation returns null, which callers of
        // createOperation() have to expect.
        QVERIFY(!component->createOperation(QStringLiteral("NoSuchOperation"), QStringLiteral("")));
    }

    void scriptHooks()
    {
        QTemporaryDir dir;
        const QString name = registerCollection({ "1.0notes.txt" });
        // The script is looked up in a folder named after the component below the package source.
        QVERIFY(QDir(dir.path()).mkpath(name));
        QFile script(dir.filePath(name + QStringLiteral("/install.qs")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The hook takes over from the C++ createOperations() and calls it explicitly to keep the
        // default copy. Mkdir without arguments is refused, so "Single" becomes "no". An array and
        // a further string are flattened, so ['a', 'b'], 'c' turns into Copy(a,b,c).
        script.write("function Component() {}\n"
                     "Component.prototype.createOperations = function() {\n"
                     "    component.createOperations();\n"
                     "    component.setValue('Single', component.addOperation('Mkdir') ? 'yes' : 'no');\n"
                     "    component.addOperation('Copy', ['a', 'b'], 'c');\n"
                     "    component.addElevatedOperation('Mkdir', '@TargetDir@/elevated');\n"
                     "};\n");
        script.close();

        auto core = makeCore();
        LumoUpdater::UpdateInfo info;
        info.data = { { QStringLiteral("Name"), name },
            { QStringLiteral("Version"), QStringLiteral("1.0") },
            { QStringLiteral("Script"),
                QVariantHash { { QStringLiteral("installScript"), QStringLiteral("install.qs") } } } };
        auto *component = new Component(core.get());
        core->appendRootComponent(component);
        component->loadDataFromPackage(
            LumoUpdater::Update(PackageSource(QUrl::fromLocalFile(dir.path()), 1), info));
        // Has to come before operations(), otherwise the operations would be created without the
        // hook.
        component->loadComponentScript(false);
        QVERIFY(!component->isUnstable());

        const QList<UpdateOperation *> operations = component->operations();
        // The default copy comes first because the script calls the built-in method before adding
        // its own. The refused Mkdir leaves no trace, and MinimumProgress follows when the hook is
        // done.
        QCOMPARE(describe(operations), QStringList({
            QStringLiteral("Copy(installer://%1/1.0notes.txt,/target/1.0notes.txt)").arg(name),
            QStringLiteral("Copy(a,b,c)"), QStringLiteral("Mkdir(/target/elevated)"),
            QStringLiteral("MinimumProgress()") }));
        QCOMPARE(component->value(QStringLiteral("Single")), QStringLiteral("no"));
        // Index 2 is the elevated Mkdir and index 1 the ordinary Copy from the script, so the mark
        // sticks to a single operation.
        QVERIFY(operations.at(2)->value(QStringLiteral("admin")).toBool());
        QVERIFY(!operations.at(1)->hasValue(QStringLiteral("admin")));
    }

    void createdOnceWhenReentered()
    {
        const QString name = registerCollection({ "1.0notes.txt" });
        auto core = makeCore();
        // Name and version are set by hand because makeComponent() creates plain Component
        // objects.
        auto *component = new ReentrantComponent(core.get());
        core->appendRootComponent(component);
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        QCOMPARE(describe(component->operations()), QStringList({
            QStringLiteral("Copy(installer://%1/1.0notes.txt,/target/1.0notes.txt)").arg(name),
            QStringLiteral("MinimumProgress()") }));
        // A second request after the reentrant creation must not append anything.
        QCOMPARE(component->operations().size(), 2);
    }

    void autoCreateOff()
    {
        auto core = makeCore();
        Component *component = makeComponent(core.get(), registerCollection({ "1.0notes.txt" }));
        // The registered notes file would normally give a Copy. With creation switched off, the
        // list holds just what is added by hand, without even a MinimumProgress.
        component->setAutoCreateOperations(false);
        QVERIFY(component->operations().isEmpty());
        QVERIFY(component->addOperation(QStringLiteral("Mkdir"), QStringList { QStringLiteral("/d") }));
        QCOMPARE(describe(component->operations()), QStringList { "Mkdir(/d)" });
    }

    void directories()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("docs/deep")));
        QFile file(dir.filePath(QStringLiteral("docs/deep/x.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // A directory gets Mkdir before its entries, at every level.
        auto core = makeCore();
        // Declared after the core, so it is destroyed first.
        Component component(core.get());
        component.setValue(QStringLiteral("Name"), QStringLiteral("A"));
        component.createOperationsForPath(dir.filePath(QStringLiteral("docs")));
        const QStringList got = describe(component.operations());
        // Four entries: Mkdir for docs, Mkdir for docs/deep, the Copy, and the MinimumProgress
        // added when operations() runs the usual creation. A Copy ahead of its Mkdir would have no
        // directory to write into.
        QCOMPARE(got.size(), 4);
        QVERIFY2(got.at(0).startsWith(QLatin1String("Mkdir(")), qPrintable(got.join(' ')));
        QVERIFY2(got.at(1).startsWith(QLatin1String("Mkdir(")), qPrintable(got.join(' ')));
        QVERIFY2(got.at(2).startsWith(QLatin1String("Copy(")), qPrintable(got.join(' ')));
        // The path below the starting folder is kept, with the folder's own name in front.
        QVERIFY2(got.at(2).endsWith(QLatin1String("/docs/deep/x.txt)")), qPrintable(got.join(' ')));
    }

    void downloadableArchives()
    {
        PackageManagerCore core;
        Component component(&core);
        // Set before the names are added, because the version is put in front of each one: a.7z
        // becomes 2.1a.7z.
        component.setValue(QStringLiteral("Version"), QStringLiteral("2.1"));
        // A name that is no plain file name is warned about and kept: the download refuses it.
        component.addDownloadableArchives(QStringLiteral("a.7z, b.7z,,c.7z,../x.7z"));
        // The text is split at commas, spaces around a name are trimmed and the empty piece
        // between two commas is dropped, so five pieces give four names.
        const QStringList expected { "2.1a.7z", "2.1b.7z", "2.1c.7z", "2.1../x.7z" };
        QCOMPARE(component.downloadableArchives(), expected);
        // Read twice to show that the version is not put in front again on each call.
        QCOMPARE(component.downloadableArchives(), expected);
        // Removal compares the stored name, version included, so "b.7z" matches nothing and
        // "2.1b.7z" is needed.
        component.removeDownloadableArchive(QStringLiteral("b.7z"));
        QCOMPARE(component.downloadableArchives(), expected);
        component.removeDownloadableArchive(QStringLiteral("2.1b.7z"));
        QCOMPARE(component.downloadableArchives(), QStringList({ "2.1a.7z", "2.1c.7z", "2.1../x.7z" }));
    }

    void sideLists()
    {
        PackageManagerCore core;
        Component component(&core);
        // The path is cleaned before it is stored: the double slash and the "." segment disappear.
        component.addStopProcessForUpdateRequest(QStringLiteral("/opt//app/./bin/tool"));
        component.setStopProcessForUpdateRequest(QStringLiteral("/x"), true);
        // Duplicates are kept, so /x is listed twice, yet the single call with false below removes
        // both.
        component.setStopProcessForUpdateRequest(QStringLiteral("/x"), true);
        QCOMPARE(component.stopProcessForUpdateRequests(),
            QStringList({ "/opt/app/bin/tool", "/x", "/x" }));
        component.setStopProcessForUpdateRequest(QStringLiteral("/x"), false);
        QCOMPARE(component.stopProcessForUpdateRequests(), QStringList { "/opt/app/bin/tool" });

        // The second argument defaults to false and is stored beside the path, in the order of
        // registration.
        component.registerPathForUninstallation(QStringLiteral("/a"));
        component.registerPathForUninstallation(QStringLiteral("/b"), true);
        QCOMPARE(component.pathsForUninstallation(),
            (QList<QPair<QString, bool>> { { "/a", false }, { "/b", true } }));
    }
};

QTEST_MAIN(tst_ComponentOperations)

#include "tst_componentoperations.moc"
