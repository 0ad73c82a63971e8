/*
 * Checks which licences the licence page lists, in which order, and that Next is usable only while
 * they are accepted. addLicences() writes licence files and loads them into a component of a
 * ComponentGraph, and a window built on that graph's core then shows the page. In order() the
 * licences must be loaded before the components are recalculated, and that must happen before the
 * window moves on to the page.
 */
#include "licenseagreementpage.h"
#include "packagemanagercore.h"

#include "componentgraph.h"
#include "pagesfixture.h"
#include "screenshot.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTextBrowser>

using namespace Tessel;

namespace {

// One licence per "name:priority" entry, loaded from files as a package brings them.
void addLicences(Component *component, const QString &folder, const QStringList &licences)
{
    const QString dir = folder + '/' + component->name() + '/';
    // QVERIFY returns from the function it stands in, so this helper has to return void.
    QVERIFY(QDir().mkpath(dir));
    QHash<QString, QVariant> hash;
    for (const QString &entry : licences) {
        // The entry "High:2" gives the name "High", the file "High.txt" and the priority "2".
        // Spaces are dropped from the file name only; the listed name keeps them.
        const QString name = entry.section(':', 0, 0);
        const QString file = QString(name).remove(' ') + ".txt";
        QFile out(dir + file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("text of " + name.toUtf8());
        // The text must be on disk before loadLicenses() below reads the folder.
        out.close();
        // The priority stays a string, as the order tests expect it to be compared as text.
        hash.insert(name, QVariantMap { { "file", file }, { "priority", entry.section(':', 1) } });
    }
    component->setLocalTempPath(folder);
    component->loadLicenses(dir, hash);
}

QStringList listed(const QListWidget *list)
{
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names.append(list->item(row)->text());
    return names;
}

} // namespace

class tst_LicenseAgreementPage : public QObject
{
    Q_OBJECT

private slots:
    void order_data()
    {
        QTest::addColumn<QStringList>("licencesOfA");
        QTest::addColumn<QStringList>("licencesOfB");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one") << QStringList { "Terms:0" } << QStringList() << QStringList { "Terms" };
        QTest::newRow("greater priority first") << QStringList { "Low:1" } << QStringList { "High:2" }
                                                << QStringList { "High", "Low" };
        // As text "9" is greater than "10", because the first characters decide, so Nine comes
        // before Ten although 10 is the greater number.
        QTest::newRow("priority compared as text") << QStringList { "Ten:10" }
                                                   << QStringList { "Nine:9" }
                                                   << QStringList { "Nine", "Ten" };
        // Equal priorities leave the order to the names.
        QTest::newRow("names without letter case") << QStringList { "beta:1" }
                                                   << QStringList { "Alpha:1" }
                                                   << QStringList { "Alpha", "beta" };
        // Both components bring a licence of the same name, and the user has to see it a single
        // time.
        QTest::newRow("shared licence once") << QStringList { "Shared:1" }
                                             << QStringList { "Shared:1" } << QStringList { "Shared" };
    }

    void order()
    {
        QFETCH(QStringList, licencesOfA);
        QFETCH(QStringList, licencesOfB);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ComponentGraph graph(ComponentGraph::Installer, { "A checked", "B checked" });
        addLicences(graph["A"], dir.path(), licencesOfA);
        // An empty list means that B brings no licences, so nothing is loaded into it.
        if (!licencesOfB.isEmpty())
            addLicences(graph["B"], dir.path(), licencesOfB);
        QVERIFY(graph.core->recalculateAllComponents());

        PagesGui gui(graph.core.get());
        // A page in front lets the licence page be entered through next(), the way the wizard does
        // it, instead of being the start page.
        gui.add<PackageManagerPage>(PackageManagerCore::ComponentSelection);
        auto *page = gui.add<LicenseAgreementPage>(PackageManagerCore::LicenseCheck);
        gui.add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
        gui.show();
        gui.next();
        // With licences to show, the page must not be skipped.
        QCOMPARE(gui.currentPage(), page);

        auto *list = page->findChild<QListWidget *>("LicenseListWidget");
        QCOMPARE(listed(list), expected);
        // A list with a single entry offers no choice, so it is hidden and only the text remains.
        QCOMPARE(list->isVisible(), expected.size() > 1);
        // The first licence is shown without a click, so a row must be selected as soon as the
        // page is entered.
        QCOMPARE(page->findChild<QTextBrowser *>("LicenseTextBrowser")->toPlainText(),
            "text of " + expected.first());
        const bool one = expected.size() == 1;
        QCOMPARE(page->findChild<QLabel *>("AcceptLicenseLabel")->text(),
            one ? QString("I accept the license.") : QString("I accept the licenses."));
        QVERIFY(page->subTitle().contains(one ? "following license agreement." : "following license agreements."));
        // The core keeps nothing between two visits.
        QVERIFY(graph.core->sortedLicenses().isEmpty());

        if (expected.size() > 1) {
            // Selecting another row has to exchange the text in the browser.
            list->setCurrentRow(1);
            QCOMPARE(page->findChild<QTextBrowser *>("LicenseTextBrowser")->toPlainText(),
                "text of " + expected.at(1));
            saveScreenshot(&gui, "license-agreement-page");
        }
    }

    void acceptGatesNext()
    {
        QTemporaryDir dir;
        ComponentGraph graph(ComponentGraph::Installer, { "A checked" });
        addLicences(graph["A"], dir.path(), { "Terms:0" });
        PagesGui gui(graph.core.get());
        // The licence page is the first page here, so show() enters it and no next() is needed.
        auto *page = gui.add<LicenseAgreementPage>(PackageManagerCore::LicenseCheck);
        gui.add<PackageManagerPage>(PackageManagerCore::ReadyForInstallation);
        gui.show();
        QVERIFY(!gui.nextEnabled());

        auto *box = page->findChild<QCheckBox *>("AcceptLicenseCheckBox");
        auto *label = page->findChild<QLabel *>("AcceptLicenseLabel");
        // The text beside the box is a separate label, so a click on it has to be passed on to the
        // check box. The second click must take the acceptance back and block Next again.
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QVERIFY(gui.nextEnabled());
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(!box->isChecked());
        QVERIFY(!gui.nextEnabled());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(gui.nextEnabled());

        // isVisible() is true only inside a shown window, so this also proves that the text
        // appears on a page already open.
        page->setInfoText("Read this first.");
        QVERIFY(page->findChild<QLabel *>("LicenseInfoLabel")->isVisible());
    }
};

QTEST_MAIN(tst_LicenseAgreementPage)

#include "tst_licenseagreementpage.moc"
