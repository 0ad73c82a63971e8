#include "operationdriver.h"

#include <QtCore/QObject>
#include <QtTest/QtTest>

using LumoUpdater::UpdateOperation;
using LumoUpdater::UpdateOperationFactory;

class tst_UpdateOperationFactory : public QObject
{
    Q_OBJECT

private:
    static QStringList sortedKeys()
    {
        QStringList keys = UpdateOperationFactory::instance().registeredKeys();
        keys.sort();
        return keys;
    }

    // Every registered name builds an operation of that name with the given engine.
    static void verifyProducts(Tessel::PackageManagerCore *core)
    {
        for (const QString &key : UpdateOperationFactory::instance().registeredKeys()) {
            std::unique_ptr<UpdateOperation> op(UpdateOperationFactory::instance().create(key, core));
            QVERIFY2(op, qPrintable(key));
            QCOMPARE(op->name(), key);
            QCOMPARE(op->packageManager(), core);
            QCOMPARE(op->group(), key == "Extract" ? UpdateOperation::UnpackGroup
                                                   : UpdateOperation::InstallGroup);
            QVERIFY(op->testOperation());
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
        QStringList all = basic;
        all << "Extract" << "License" << "MinimumProgress" << "RegisterFileType"
            << "ConsumeOutput" << "CopyDirectory" << "CreateShortcut" << "EnvironmentVariable"
            << "Execute" << "FakeStopProcessForUpdate" << "GlobalConfig" << "LineReplace"
            << "Replace" << "SelfRestart" << "Settings" << "SimpleMoveFile"
            << "StopProcessForUpdate";
        all.sort();
        QCOMPARE(sortedKeys(), all);
        Tessel::PackageManagerCore core;
        verifyProducts(&core);

        // A second start-up registers nothing twice.
        OperationDriver::initLibrary();
        QCOMPARE(sortedKeys(), all);
    }

    void unknownNames()
    {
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
            const bool signalBased = key == "Extract" || key == "MinimumProgress"
                || key == "RegisterFileType" || key == "Execute" || key == "CopyDirectory"
                || key == "SimpleMoveFile" || key == "FakeStopProcessForUpdate";
            QCOMPARE(object != nullptr, signalBased);
            if (object) {
                QCOMPARE(qobject_cast<Tessel::Operation *>(object), op.get());
                QCOMPARE(object->qt_metacast("Operation"), static_cast<void *>(op.get()));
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
