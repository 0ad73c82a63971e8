/*
 * Checks a line made of a text and a 24 by 24 picture: its size hint, the exchange of its text and
 * its style sheet background. The expected sizes are computed from the label's own font and
 * layout, so they hold on any platform.
 */
#include "labelwithpixmap.h"

#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>

using namespace Tessel;

class tst_LabelWithPixmap : public QObject
{
    Q_OBJECT

private slots:
    void sizeHint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("image");
        // A path that leads to no image must count like no image at all.
        QTest::newRow("nothing") << QString() << QString("/no/such/image.png");
        QTest::newRow("text only") << QString("Not enough space") << QString();
        QTest::newRow("image only") << QString() << QString(":/warning.png");
        QTest::newRow("text and image") << QString("Not enough space") << QString(":/warning.png");
    }

    void sizeHint()
    {
        QFETCH(QString, text);
        QFETCH(QString, image);
        LabelWithPixmap label(text, image);
        const QMargins margins = label.layout()->contentsMargins();
        const int spacing = label.layout()->spacing();
        const QFontMetrics metrics(label.findChild<QLabel *>("LabelText")->font());

        // Ten pixels are added with or without text. An image alone gives 10 + 24 = 34 wide and 24
        // high, before spacing and margins.
        int width = text.isEmpty() ? 10 : metrics.horizontalAdvance(text) + 10;
        int height = text.isEmpty() ? 0 : metrics.height();
        if (image == QLatin1String(":/warning.png")) {
            width += 24;
            height = std::max(height, 24);
        }
        // The spacing counts in each row, even where one part is empty.
        QCOMPARE(label.sizeHint(),
            QSize(width + spacing + margins.left() + margins.right(),
                height + margins.top() + margins.bottom()));
    }

    void partsAndWarningText()
    {
        LabelWithPixmap label(QStringLiteral("first"), QStringLiteral(":/Notification-Type.png"));
        QCOMPARE(label.objectName(), QString("LabelWithPixmap"));
        auto *text = label.findChild<QLabel *>("LabelText");
        auto *picture = label.findChild<QLabel *>("PixmapLabel");
        QVERIFY(text && picture);
        QVERIFY(text->wordWrap());
        QCOMPARE(picture->pixmap().size(), QSize(24, 24));
        // The cache key identifies the pixmap's content, so an equal key later shows that the new
        // text left the picture alone.
        const qint64 pictureKey = picture->pixmap().cacheKey();

        label.setWarningText(QStringLiteral("second"));
        QCOMPARE(text->text(), QString("second"));
        QCOMPARE(picture->pixmap().cacheKey(), pictureKey);
    }

    // A style sheet can give the line a background of its own.
    void paintsStyleSheetBackground()
    {
        LabelWithPixmap label(QStringLiteral("warning"), QStringLiteral(":/warning.png"));
        label.setStyleSheet(QStringLiteral("#LabelWithPixmap { background-color: #102030; }"));
        label.resize(300, 40);
        const QImage image = label.grab().toImage();
        // One pixel in from two opposite corners of the 300 by 40 label, so the background has to
        // fill all of it.
        QCOMPARE(image.pixelColor(1, 1), QColor(0x10, 0x20, 0x30));
        QCOMPARE(image.pixelColor(298, 38), QColor(0x10, 0x20, 0x30));
    }
};

QTEST_MAIN(tst_LabelWithPixmap)

#include "tst_labelwithpixmap.moc"
