/*
 * Checks the page that chooses a start menu folder. One data-driven test builds two folder trees
 * in a temporary directory, points the engine at them, and compares what the page lists, proposes
 * and stores. The engine values are set before the page is constructed, and the list is read
 * straight after that, without a wizard around the page.
 */
#include "packagemanagercore.h"
#include "startmenudirectorypage.h"

#include "pagesfixture.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>

using namespace Tessel;

// Makes leaving() callable from the test, which has no wizard to move off the page.
class StartMenuProbe : public StartMenuDirectoryPage
{
public:
    using StartMenuDirectoryPage::StartMenuDirectoryPage;
    using StartMenuDirectoryPage::leaving;
};

class tst_StartMenuDirectoryPage : public QObject
{
    Q_OBJECT

private slots:
    void folders_data()
    {
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("storedUnder");
        QTest::newRow("user only") << "" << QStringList { "Games", "Tools" } << "user";
        // Of the values tried here just the exact lower-case word selects the shared tree; True
        // and 1 act like an empty value.
        QTest::newRow("True is not true") << "True" << QStringList { "Games", "Tools" } << "user";
        QTest::newRow("1 is not true") << "1" << QStringList { "Games", "Tools" } << "user";
        QTest::newRow("all users, shared name once") << "true"
            << QStringList { "Games", "Office", "Tools" } << "all";
    }

    void folders()
    {
        QFETCH(QString, allUsers);
        QFETCH(QStringList, folders);
        QFETCH(QString, storedUnder);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Tools exists in both trees, so the last row shows that the lists are merged and a shared
        // name appears once.
        for (const char *folder : { "user/Games", "user/Tools", "all/Tools", "all/Office" })
            QVERIFY(QDir().mkpath(dir.filePath(folder)));

        PackageManagerCore core;
        core.setInstaller();
        core.setValue("ProductName", "Foo");
        core.setValue("UserStartMenuProgramsPath", dir.filePath("user"));
        core.setValue("AllUsersStartMenuProgramsPath", dir.filePath("all"));
        core.setValue("AllUsers", allUsers);
        StartMenuProbe page(&core);
        QCOMPARE(page.objectName(), QString("StartMenuDirectoryPage"));
        QCOMPARE(page.pageListTitle(), QString("Start Menu Folder"));

        auto *list = page.findChild<QListWidget *>();
        QStringList listed;
        for (int row = 0; row < list->count(); ++row)
            listed.append(list->item(row)->text());
        // Makes the comparison independent of the order in which the page lists the folders.
        listed.sort();
        QCOMPARE(listed, folders);

        // Unset, the product name is proposed.
        QCOMPARE(page.startMenuDir(), QString("Foo"));
        page.leaving();
        QCOMPARE(core.value("StartMenuDir"), dir.filePath(storedUnder) + "/Foo");

        list->setCurrentRow(0);
        QCOMPARE(page.startMenuDir(), list->item(0)->text());
        page.setStartMenuDir("  Mine  ");
        QCOMPARE(page.findChild<QLineEdit *>("StartMenuPathLineEdit")->text(), QString("Mine"));
    }
};

QTEST_MAIN(tst_StartMenuDirectoryPage)

#include "tst_startmenudirectorypage.moc"
