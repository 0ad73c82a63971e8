/*
 * Checks the resources compiled into the program: the pictures, the icon file for macOS and the
 * toolkit configuration. The pictures are read with QImageReader and compared with a table of
 * format and side lengths, while the icns container is taken apart by hand and each entry decoded
 * as PNG. In both cases drawn() rejects pictures that load but show nothing. The configuration is
 * compared with the paths that QLibraryInfo reports at run time.
 */
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLibraryInfo>
#include <QtCore/QSettings>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtTest/QtTest>

namespace {

// Whether the picture holds anything but transparent pixels.
bool drawn(const QImage &image)
{
    // Brings all formats to one with an alpha value. A picture without transparency becomes fully
    // opaque and counts as drawn; an empty one has no pixels and does not.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(argb.pixel(x, y)) > 0)
                return true;
        }
    }
    return false;
}

// Returns empty data when the resource is missing, so the caller's first read fails.
QByteArray readResource(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The program's own resource bundle: every picture at the root of ":/" loads as what
// its name says, and the toolkit configuration in it keeps the toolkit's own paths.
class tst_ResourceBundle : public QObject
{
    Q_OBJECT

private slots:
    // The sizes are side lengths in ascending order, because images() sorts what it finds before
    // comparing.
    void images_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QList<int>>("sizes"); // one per image the file holds

        QTest::newRow("installer.png") << "installer.png" << QByteArray("png") << QList<int> { 64 };
        QTest::newRow("installer.ico") << "installer.ico" << QByteArray("ico")
                                       << QList<int> { 16, 32, 48, 256 };
        for (const char *name : { "install.png", "uninstall.png", "keepinstalled.png",
                 "keepuninstalled.png", "search.png" }) {
            QTest::newRow(name) << name << QByteArray("png") << QList<int> { 16 };
        }
        // The "@2x" variants are for displays with doubled resolution and have twice the side
        // length, here 32 instead of 16.
        QTest::newRow("search@2x.png") << "search@2x.png" << QByteArray("png") << QList<int> { 32 };
        for (const char *name : { "warning", "Notification-Type" }) {
            QTest::addRow("%s.png", name) << QString("%1.png").arg(name) << QByteArray("png")
                                          << QList<int> { 24 };
            QTest::addRow("%s@2x.png", name) << QString("%1@2x.png").arg(name) << QByteArray("png")
                                             << QList<int> { 48 };
        }
    }

    void images()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(QList<int>, sizes);

        QImageReader reader(":/" + name);
        QCOMPARE(reader.format(), format);
        QCOMPARE(reader.imageCount(), int(sizes.size()));
        QList<int> found;
        // The first picture is current without a jump, so reading comes before moving on.
        do {
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            QVERIFY2(drawn(image), qPrintable(name));
            found.append(image.width());
        } while (reader.jumpToNextImage());
        std::sort(found.begin(), found.end());
        QCOMPARE(found, sizes);
    }

    // The toolkit has no reader for this format: its entries are walked by hand.
    void icns()
    {
        const QByteArray data = readResource(":/installer.icns");
        QDataStream stream(data);
        stream.setByteOrder(QDataStream::BigEndian);
        QByteArray magic(4, '\0');
        quint32 total = 0;
        QCOMPARE(stream.readRawData(magic.data(), 4), 4);
        stream >> total;
        QCOMPARE(magic, QByteArray("icns"));
        // The length in the header covers the whole file, including the 8 bytes of the header
        // itself.
        QCOMPARE(qsizetype(total), data.size());

        const QMap<QByteArray, int> sideOf { { "icp4", 16 }, { "icp5", 32 }, { "ic07", 128 }, { "ic08", 256 } };
        QList<QByteArray> types;
        while (!stream.atEnd()) {
            QByteArray type(4, '\0');
            quint32 length = 0;
            QCOMPARE(stream.readRawData(type.data(), 4), 4);
            stream >> length;
            // An entry's length includes its own 8 bytes of type and length, so a length of 108
            // leaves 100 bytes of picture. Requiring more than 8 also keeps the unsigned
            // subtraction from wrapping around.
            QVERIFY2(length > 8 && stream.device()->bytesAvailable() >= length - 8, type.constData());
            const QImage image = QImage::fromData(stream.device()->read(length - 8), "png");
            QVERIFY2(!image.isNull() && drawn(image), type.constData());
            // A type that is not in the map yields 0 and thus fails here.
            QCOMPARE(image.size(), QSize(sideOf.value(type), sideOf.value(type)));
            types.append(type);
        }
        // Fixes the order too, and reports a missing or repeated entry.
        QCOMPARE(types, (QList<QByteArray> { "icp4", "icp5", "ic07", "ic08" }));
    }

    // The configuration names the toolkit's own paths: a qt.conf beside the program is
    // never read, and the plugins are found where the toolkit keeps them.
    void qtConfiguration()
    {
        QVERIFY(QFile::exists(":/qt/etc/qt.conf"));
        QSettings conf(":/qt/etc/qt.conf", QSettings::IniFormat);
        QCOMPARE(conf.value("Paths/Plugins").toString(), QLibraryInfo::path(QLibraryInfo::PluginsPath));
        QCOMPARE(conf.value("Paths/Prefix").toString(), QLibraryInfo::path(QLibraryInfo::PrefixPath));
        // Comparing paths alone would not show that they lead anywhere; the "platforms" folder
        // proves that plugins are there.
        QVERIFY2(QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath)).exists("platforms"),
            qPrintable(QLibraryInfo::path(QLibraryInfo::PluginsPath)));
        QVERIFY(QCoreApplication::libraryPaths().contains(QLibraryInfo::path(QLibraryInfo::PluginsPath)));
    }
};

// Unlike the guiless variant this starts a graphical application, which itself has to find its
// platform plugin.
QTEST_MAIN(tst_ResourceBundle)

#include "tst_resourcebundle.moc"
