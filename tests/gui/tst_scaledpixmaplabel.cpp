/*
 * Checks a label that scales its picture to its own size and opens a link when clicked. The
 * scaling test runs over rows of picture and label sizes and compares the shown size, the height
 * for a given width and the size hint. The click test puts an object in place of the system's
 * browser for https links, so that opened addresses are collected and can be counted.
 */
#include "scaledpixmaplabel.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtTest/QtTest>

using namespace Tessel;

namespace {

// Takes the links the desktop services would open.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Qt calls this by the name passed to setUrlHandler(), so it has to remain a slot of that name
    // taking a QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

QPixmap picture(const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::darkBlue);
    return pixmap;
}

} // namespace

class tst_ScaledPixmapLabel : public QObject
{
    Q_OBJECT

private slots:
    void scaling_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("label");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<int>("heightFor300");
        // The width is the limit: 200 shrinks to 100, a factor of 0.5, so the height becomes 50.
        // For a width of 300 the height is 300 * 100 / 200 = 150.
        QTest::newRow("wide picture") << QSize(200, 100) << QSize(100, 100) << QSize(100, 50) << 150;
        // Here the height is the limit: 400 shrinks to 100, so the width becomes 25. For a width
        // of 300 the height is 300 * 400 / 100 = 1200.
        QTest::newRow("tall picture") << QSize(100, 400) << QSize(100, 100) << QSize(25, 100) << 1200;
        // The invalid QSize means no picture. There are no proportions to follow then, and the
        // label's own height of 80 is expected for any width.
        QTest::newRow("no picture") << QSize() << QSize(100, 80) << QSize() << 80;
    }

    // The picture fits the label and keeps its proportions, also after a resize.
    void scaling()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, label);
        QFETCH(QSize, shown);
        QFETCH(int, heightFor300);
        ScaledPixmapLabel widget;
        QCOMPARE(widget.minimumSize(), QSize(1, 1));
        QCOMPARE(widget.alignment(), Qt::AlignCenter);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.resize(label);
        // The fetched size hides the function of the same name, hence the leading colons.
        widget.setPixmap(picture.isValid() ? ::picture(picture) : QPixmap());
        // A default QSize is -1 by -1 but a null pixmap reports 0 by 0, so the expected value is
        // translated.
        QCOMPARE(widget.pixmap().size(), shown.isValid() ? shown : QSize(0, 0));
        QCOMPARE(widget.heightForWidth(300), heightFor300);
        QCOMPARE(widget.sizeHint(), QSize(label.width(), widget.heightForWidth(label.width())));
        if (picture.isValid()) {
            // Twice the label gives twice the picture: the wide one grows from 100 x 50 to 200 x
            // 100, which shows that it is scaled from the original again.
            widget.resize(label * 2);
            QCOMPARE(widget.pixmap().size(), shown * 2);
        }
    }

    // The click that brings the window back does not open the link; one more
    // than 100 ms later does.
    void clickOpensLink()
    {
        LinkCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        // The handler refers to the local catcher, so it is removed on every way out, a failed
        // check included. The guard is declared after the catcher and therefore runs before the
        // catcher is destroyed.
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        ScaledPixmapLabel label;
        label.resize(100, 100);
        label.setPixmapAndUrl(picture(QSize(50, 50)), QStringLiteral("https://example.com/product"));
        QCOMPARE(label.clickUrl(), QString("https://example.com/product"));

        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(catcher.opened, QList<QUrl>({ QUrl("https://example.com/product") }));

        // The window events are sent straight to the label, which spares the test from depending
        // on a window manager.
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(&label, &deactivate);
        QTest::mouseClick(&label, Qt::LeftButton);
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&label, &activate);
        QTest::mouseClick(&label, Qt::LeftButton);
        // Still the one link from before: neither the click while inactive nor the one directly
        // after the activation was followed.
        QCOMPARE(catcher.opened.size(), 1);
        QTest::qWait(150);
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(catcher.opened.size(), 2);

        // A plain picture has no link.
        label.setPixmap(picture(QSize(50, 50)));
        QCOMPARE(label.clickUrl(), QString());
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(catcher.opened.size(), 2);
    }
};

QTEST_MAIN(tst_ScaledPixmapLabel)

#include "tst_scaledpixmaplabel.moc"
