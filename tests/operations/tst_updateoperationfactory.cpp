/*
 * Checks that the operation factory turns each registered name into an operation of the expected
 * name, group, engine and class. The table in the anonymous namespace is the reference:
 * verifyProducts() walks the factory's own key list, looks each key up there and builds one
 * product for it. The factory is a process-wide singleton, so the tests share its state.
 * registry() has to run first, while only the basic names are present, and Qt Test runs the slots
 * in the order of their declaration.
 */
#include "operationdriver.h"

#include <QtCore/QObject>
#include <QtTest/QtTest>

using LumoUpdater::UpdateOperation;
using LumoUpdater::UpdateOperationFactory;

namespace {

struct Registered
{
    const char *name;
    // Compared only when the product is a QObject, since the actual name comes from its
    // metaobject.
    const char *className;
    // True when the product must also be a QObject, so that a dynamic_cast from UpdateOperation
    // succeeds.
    bool signalBased;
};

// Every name the installer library registers, with its class.
const Registered registry[] = {
    { "Copy", "LumoUpdater::CopyOperation", false },
    { "Move", "LumoUpdater::MoveOperation", false },
    { "Delete", "LumoUpdater::DeleteOperation", false },
    { "Mkdir", "LumoUpdater::MkdirOperation", false },
    { "Rmdir", "LumoUpdater::RmdirOperation", false },
    { "AppendFile", "LumoUpdater::AppendFileOperation", false },
    { "PrependFile", "LumoUpdater::PrependFileOperation", false },
    { "CreateShortcut", "Tessel::CreateShortcutOperation", false },
    { "CreateDesktopEntry", "Tessel::CreateDesktopEntryOperation", false },
    { "CreateLocalRepository", "Tessel::CreateLocalRepositoryOperation", true },
    { "Extract", "Tessel::ExtractArchiveOperation", true },
    { "GlobalConfig", "Tessel::GlobalSettingsOperation", false },
    { "EnvironmentVariable", "Tessel::EnvironmentVariableOperation", false },
    { "RegisterFileType", "Tessel::RegisterFileTypeOperation", true },
    { "SelfRestart", "Tessel::SelfRestartOperation", false },
    { "InstallIcons", "Tessel::InstallIconsOperation", true },
    { "Execute", "Tessel::ElevatedExecuteOperation", true },
    { "FakeStopProcessForUpdate", "Tessel::FakeStopProcessForUpdateOperation", true },
    { "StopProcessForUpdate", "Tessel::StopProcessForUpdateOperation", false },
    { "CreateLink", "Tessel::CreateLinkOperation", false },
    { "SimpleMoveFile", "Tessel::SimpleMoveFileOperation", true },
    { "CopyDirectory", "Tessel::CopyDirectoryOperation", true },
    { "Replace", "Tessel::ReplaceOperation", false },
    { "LineReplace", "Tessel::LineReplaceOperation", false },
    { "MinimumProgress", "Tessel::MinimumProgressOperation", true },
    { "License", "Tessel::LicenseOperation", false },
    { "ConsumeOutput", "Tessel::ConsumeOutputOperation", false },
    { "Settings", "Tessel::SettingsOperation", false },
};

// Scans the table for an exact, case-sensitive match. Null means that the factory offers a name
// the table lacks, which verifyProducts() reports as a failure with that name.
const Registered *find(const QString &name)
{
    for (const Registered &entry : registry) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

} // namespace

class tst_UpdateOperationFactory : public QObject
{
    Q_OBJECT

private:
    // Sorted, so that comparisons do not depend on the order in which the factory lists its names;
    // a literal list compared with this one must be sorted too.
    static QStringList sortedKeys()
    {
        QStringList keys = UpdateOperationFactory::instance().registeredKeys();
        keys.sort();
        return keys;
    }

    // Every registered name is a known one and builds an operation of that name
    // with the given engine.
    static void verifyProducts(Tessel::PackageManagerCore *core)
    {
        for (const QString &key : UpdateOperationFactory::instance().registeredKeys()) {
            const Registered *entry = find(key);
            QVERIFY2(entry, qPrintable(key));
            // Owned here, so the operation is also freed when a failed check returns early.
            std::unique_ptr<UpdateOperation> op(UpdateOperationFactory::instance().create(key, core));
            QVERIFY2(op, qPrintable(key));
            QCOMPARE(op->name(), key);
            QCOMPARE(op->packageManager(), core);
            QCOMPARE(op->group(), key == "Extract" ? UpdateOperation::UnpackGroup
                                                   : UpdateOperation::InstallGroup);
            // No arguments were set and nothing was performed, yet the self test has to pass on
            // such a fresh operation.
            QVERIFY(op->testOperation());

            // UpdateOperation and QObject are separate bases of the signal-based classes, so only
            // a dynamic_cast crosses from one to the other; it gives null for a plain operation.
            QObject *object = dynamic_cast<QObject *>(op.get());
            QVERIFY2((object != nullptr) == entry->signalBased, qPrintable(key));
            if (object) {
                QCOMPARE(qobject_cast<Tessel::Operation *>(object), op.get());
                // qt_metacast returns an untyped pointer, so it must already be adjusted to the
                // UpdateOperation part of the object, whose address can differ from that of the
                // QObject part.
                QCOMPARE(object->qt_metacast("Operation"), static_cast<void *>(op.get()));
                QCOMPARE(object->metaObject()->className(), entry->className);
            }
        }
    }

private slots:
    // One process: the basic set first, then Tessel::init completes it.
    void registry()
    {
        const QStringList basic = { "AppendFile", "Copy", "Delete", "Mkdir", "Move",
                                    "PrependFile", "Rmdir" };
        QCOMPARE(sortedKeys(), basic);
        verifyProducts(nullptr);

        OperationDriver::initLibrary();
        const QStringList keys = sortedKeys();
        const QStringList expected = basic + QStringList { "Extract", "License", "MinimumProgress",
            "RegisterFileType", "ConsumeOutput", "CopyDirectory", "CreateShortcut",
            "EnvironmentVariable", "Execute", "FakeStopProcessForUpdate", "GlobalConfig",
            "LineReplace", "Replace", "SelfRestart", "Settings", "SimpleMoveFile",
            "StopProcessForUpdate" };
        // Only a lower bound: CreateDesktopEntry, CreateLocalRepository, InstallIcons and
        // CreateLink may be absent without a failure here, and verifyProducts() checks them when
        // they are present.
        for (const QString &name : expected)
            QVERIFY2(keys.contains(name), qPrintable(name));
        Tessel::PackageManagerCore core;
        verifyProducts(&core);

        // A second start-up registers nothing twice.
        OperationDriver::initLibrary();
        QCOMPARE(sortedKeys(), keys);
    }

    void unknownNames()
    {
        // Lookup is exact: a different case or a null name yields no operation.
        QVERIFY(!UpdateOperationFactory::instance().create("copy", nullptr));
        QVERIFY(!UpdateOperationFactory::instance().create(QString(), nullptr));
        QVERIFY(!UpdateOperationFactory::instance().isRegistered("MOVE"));
    }

    void signalOperationsAnswerTheOperationCast()
    {
        OperationDriver::initLibrary();
        for (const QString &key : UpdateOperationFactory::instance().registeredKeys()) {
            std::unique_ptr<UpdateOperation> op(UpdateOperationFactory::instance().create(key, nullptr));
            QObject *object = dynamic_cast<QObject *>(op.get());
            // Independent of the table's signalBased column, so a new signal-based operation has
            // to be added in both places.
            const bool signalBased = key == "Extract" || key == "MinimumProgress"
                || key == "RegisterFileType" || key == "Execute" || key == "CopyDirectory"
                || key == "SimpleMoveFile" || key == "FakeStopProcessForUpdate"
                || key == "CreateLocalRepository" || key == "InstallIcons";
            QCOMPARE(object != nullptr, signalBased);
            if (object) {
                QCOMPARE(qobject_cast<Tessel::Operation *>(object), op.get());
                QCOMPARE(object->qt_metacast("Operation"), static_cast<void *>(op.get()));
                // The class name follows from the key: CopyDirectory gives
                // Tessel::CopyDirectoryOperation. Extract and Execute are the exceptions, so
                // Extract gives Tessel::ExtractArchiveOperation.
                QCOMPARE(QString(object->metaObject()->className()),
                         "Tessel::" + (key == "Extract" ? QString("ExtractArchive")
                                       : key == "Execute" ? QString("ElevatedExecute") : key)
                             + "Operation");
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_UpdateOperationFactory)

#include "tst_updateoperationfactory.moc"
