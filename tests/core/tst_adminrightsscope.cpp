#include "adminrightsscope.h"
#include "packagemanagercore.h"
#include "remoteclient.h"

#include "unprivilegedrun.h"

#include <QtTest/QtTest>

using namespace Tessel;

// The scope the maintenance tool writer and the engine's data write use: rights a
// caller already holds survive it, rights it raised itself end with it. A
// debug-mode client turns active without a helper, which is all the scope sees.
class tst_AdminRightsScope : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        RemoteClient::instance().setActive(false);
    }

    void restoresTheStateItFound_data()
    {
        QTest::addColumn<bool>("heldBefore");
        QTest::addColumn<bool>("needed");
        QTest::addColumn<bool>("activeInside");
        QTest::addColumn<bool>("gained");

        QTest::newRow("held, needed") << true << true << true << false;
        QTest::newRow("not held, needed") << false << true << true << true;
        QTest::newRow("not held, not needed") << false << false << false << false;
        QTest::newRow("held, not needed") << true << false << true << false;
    }

    void restoresTheStateItFound()
    {
        RUN_UNPRIVILEGED(QLatin1String("restoresTheStateItFound:")
            + QLatin1String(QTest::currentDataTag()));
        QFETCH(bool, heldBefore);
        QFETCH(bool, needed);
        QFETCH(bool, activeInside);
        QFETCH(bool, gained);

        PackageManagerCore core;
        RemoteClient::instance().init(QStringLiteral("orvo-scope-test"), QStringLiteral("key"),
            Protocol::Debug, Protocol::SuperUser);
        RemoteClient::instance().setActive(heldBefore);
        {
            const AdminRightsScope scope(&core, needed);
            QCOMPARE(scope.gained(), gained);
            QCOMPARE(RemoteClient::instance().isActive(), activeInside);
        }
        QCOMPARE(RemoteClient::instance().isActive(), heldBefore);
    }
};

QTEST_GUILESS_MAIN(tst_AdminRightsScope)

#include "tst_adminrightsscope.moc"
