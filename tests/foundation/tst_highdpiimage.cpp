// The "@2x" image replacement, under a graphical application at scale 1 and
// 2 and without one.
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QtTest>

#include "archivetestutils.h"
#include "utils.h"

#include <memory>

using namespace Tessel;

class tst_HighDpiImage : public QObject
{
    Q_OBJECT

private slots:
    void replacement_data();
    void replacement();
};

void tst_HighDpiImage::replacement_data()
{
    QTest::addColumn<QByteArray>("scale");
    QTest::addColumn<bool>("graphical");
    QTest::addColumn<bool>("withLarger");
    QTest::addColumn<bool>("replaced");

    // The path changes only when scale 2, a graphical application and an existing larger file come
    // together; each row below takes away one of the three.
    QTest::newRow("scale 2, larger image") << QByteArray("2") << true << true << true;
    QTest::newRow("scale 2, no larger image") << QByteArray("2") << true << false << false;
    QTest::newRow("scale 1") << QByteArray("1") << true << true << false;
    QTest::newRow("no graphical application") << QByteArray("2") << false << true << false;
}

void tst_HighDpiImage::replacement()
{
    QFETCH(QByteArray, scale);
    QFETCH(bool, graphical);
    QFETCH(bool, withLarger);
    QFETCH(bool, replaced);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("logo.png"));
    const QString larger = dir.filePath(QStringLiteral("logo@2x.png"));
    // Both files are empty, so the result can depend only on names and existence, not on image
    // data.
    QVERIFY(ArchiveTest::writeFile(image, QByteArray()));
    if (withLarger)
        QVERIFY(ArchiveTest::writeFile(larger, QByteArray()));

    // Qt reads this variable while the application object is set up, so it must be set before
    // that. Each row overwrites the value left by the row before.
    qputenv("QT_SCALE_FACTOR", scale);
    int argc = 1;
    char name[] = "tst_highdpiimage";
    char *argv[] = { name, nullptr };
    // Declared after argc and argv, so it is destroyed before them: the application keeps a
    // reference to argc and uses both for its whole life.
    std::unique_ptr<QCoreApplication> app;
    if (graphical)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    if (graphical)
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), scale.toDouble());

    QString path = image;
    // Changes its argument in place, hence the separate copy that leaves image intact for the
    // comparison.
    replaceHighDpiImage(path);
    QCOMPARE(path, replaced ? larger : image);
}

// Each row makes its own application: the screen's scale is read when it is
// created.
int main(int argc, char *argv[])
{
    tst_HighDpiImage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpiimage.moc"
