/*
 * Generates documents of 4000 packages, each derived from its index, and checks that parsing gives
 * exactly the expected packages in document order. document() asks a callback for the bytes of
 * each package, so a row can disturb chosen packages and leave the rest plain. largeFile() then
 * recomputes every field from the index, which means that package(), name() and those comparisons
 * have to be changed together.
 */
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include "updatesinfo.h"

#include <algorithm>
#include <functional>

using namespace LumoUpdater;

// Large files are read in parts at once; whatever the parts meet, the result is
// that of one reading from the start.

static const int Packages = 4000; // about 2 MB

// Takes up exactly six lines, which the expected line number of the broken tag row relies on. The
// index shows in the version, in the kind of script (odd is postLoad) and in the licence file:
// package 7 has version 1.7, a postLoad script and l1.txt.
static QByteArray package(int i, const QByteArray &name)
{
    return " <PackageUpdate>\n  <Name>" + name + "</Name><Version>1." + QByteArray::number(i)
        + "</Version><ReleaseDate>2026-01-01</ReleaseDate>\n"
        "  <Description>Tom &amp; Jerry, a package described at some length " + QByteArray(200, 'x')
        + "</Description>\n  <Script postLoad=\"" + (i % 2 ? "true" : "false") + "\">s.qs</Script>\n"
        "  <Licenses><License name=\"L\" file=\"l" + QByteArray::number(i % 3) + ".txt\"/></Licenses>\n"
        " </PackageUpdate>\n";
}

// Pads the number to five digits, so 7 gives org.example.p00007 and the packages stay nearly equal
// in length.
static QByteArray name(int i)
{
    return "org.example.p" + QByteArray::number(i).rightJustified(5, '0');
}

// One package a few lines long; line numbers of a package are known from its index.
static QByteArray document(const std::function<QByteArray(int)> &packageAt)
{
    // The note attribute holds a bare greater-than sign, which is legal XML but would mislead a
    // plain search for the end of the tag. ApplicationName stands before and after the packages,
    // and the later value has to win.
    QByteArray content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<Updates note=\"a > b\">\n"
                         " <ApplicationName>Early</ApplicationName>\n";
    for (int i = 0; i < Packages; ++i)
        content += packageAt(i);
    content += " <ApplicationName>App</ApplicationName>\n <ApplicationVersion>2.0</ApplicationVersion>\n"
               "</Updates>\n";
    return content;
}

class tst_UpdatesInfoParts : public QObject
{
    Q_OBJECT

private slots:
    void largeFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");  // empty: valid
        QTest::addColumn<QList<int>>("read"); // the packages read, in order

        QList<int> all;
        for (int i = 0; i < Packages; ++i)
            all.append(i);
        const int middle = Packages / 2;
        const auto plain = [](int i) { return package(i, name(i)); };

        QTest::newRow("plain") << document(plain) << QString() << all;

        // The tag inside the comment is plain text to an XML parser, though a search of the bytes
        // would find it. Package 2000 must still be read once.
        QTest::newRow("comment holding a package tag in the middle")
            << document([&](int i) {
                   return (i == middle ? QByteArray(" <!-- <PackageUpdate> -->\n") : QByteArray()) + plain(i);
               })
            << QString() << all;

        // Wherever about the middle the file is cut, it is cut inside an element.
        const auto nested = [middle](int i) { return qAbs(i - middle) <= 5; };
        // Takes out the 11 packages from 1995 to 2005, which are wrapped in another element and so
        // are not to be read.
        QList<int> withoutMiddle = all;
        withoutMiddle.erase(std::remove_if(withoutMiddle.begin(), withoutMiddle.end(), nested),
            withoutMiddle.end());
        QTest::newRow("packages inside another element in the middle")
            << document([&](int i) {
                   return nested(i) ? "<RepositoryUpdate>" + plain(i) + "</RepositoryUpdate>\n" : plain(i);
               })
            << QString() << withoutMiddle;

        // Three header lines, six lines a package: the broken package's first line.
        const int broken = Packages * 3 / 4;
        // The index of the broken package is 3000, so its line is 3 + 3000 * 6 + 1 = 18004. A
        // position counted from anywhere but the start of the file would fail here.
        QTest::newRow("broken tag late in the file")
            << document([&](int i) {
                   return i == broken ? QByteArray(" <PackageUpdate><Name>x</Nam>\n") : plain(i);
               })
            << QString::fromLatin1("Updates.xml contains invalid content: Parse error at %1, ")
                   .arg(3 + broken * 6 + 1)
            << all.mid(0, broken);

        // The empty Name element is removed from the bytes, so that the element is really absent
        // and not just empty.
        QTest::newRow("package without a name late in the file")
            << document([&](int i) { return package(i, i == broken ? QByteArray() : name(i)).replace("<Name></Name>", ""); })
            << QString::fromLatin1("Updates.xml contains invalid content: PackageUpdate element without Name")
            << all.mid(0, broken);
    }

    void largeFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(QList<int>, read);

        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        QFile file(dir.filePath(QLatin1String("Updates.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        // Closing flushes the data; the parser opens the file by name and must find all of it.
        file.close();

        UpdatesInfo info;
        info.setFileName(file.fileName());
        info.parseFile();
        // Validity needs its own check, because the comparison of the message below passes for any
        // text when the expected error is empty.
        QCOMPARE(info.isValid(), error.isEmpty());
        QVERIFY2(info.errorString().startsWith(error), qPrintable(info.errorString()));
        if (error.isEmpty()) {
            // Checked for valid documents alone, since the final name and the version come after
            // the packages and a failed parse stops before them.
            QCOMPARE(info.applicationName(), QLatin1String("App"));
            QCOMPARE(info.applicationVersion(), QLatin1String("2.0"));
        }

        QCOMPARE(info.updateInfoCount(), read.size());
        for (int at = 0; at < read.size(); ++at) {
            // The position in the list and the package index differ once packages are left out:
            // position 1995 then holds package 2006.
            const int i = read.at(at);
            const QHash<QString, QVariant> data = info.updateInfo(at).data;
            QCOMPARE(data.value(QLatin1String("Name")).toString(), QString::fromLatin1(name(i)));
            QCOMPARE(data.value(QLatin1String("Version")).toString(), QLatin1String("1.") + QString::number(i));
            QVERIFY(data.value(QLatin1String("Description")).toString().startsWith(QLatin1String("Tom & Jerry")));
            const QHash<QString, QVariant> script = data.value(QLatin1String("Script")).toHash();
            // Comparing the whole key list also shows that the other kind of script is absent.
            QCOMPARE(script.keys(), QStringList { QLatin1String(i % 2 ? "postLoadScript" : "installScript") });
            QCOMPARE(data.value(QLatin1String("Licenses")).toHash().value(QLatin1String("L")).toMap()
                         .value(QLatin1String("file")).toString(),
                QLatin1String("l") + QString::number(i % 3) + QLatin1String(".txt"));
        }
    }
};

QTEST_GUILESS_MAIN(tst_UpdatesInfoParts)
#include "tst_updatesinfoparts.moc"
