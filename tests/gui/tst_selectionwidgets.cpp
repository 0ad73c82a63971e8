/*
 * Checks small widgets used for choosing components: two combo boxes with checkable items, a
 * clickable label and a ruler. The combo box tests follow one path: an index goes to
 * updateCheckbox(), which changes the item's check state and emits a signal, and the lists of
 * checked and unchecked items are read back. One test calls it directly, another connects it to
 * the box's own index signal as an owner would. The label and the ruler are tested by sent events
 * and by reading painted pixels.
 */
#include "categorycombobox.h"
#include "checkablecombobox.h"
#include "clickablelabel.h"
#include "horizontalruler.h"

#include <QtCore/QStringListModel>
#include <QtGui/QStandardItemModel>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>

using namespace Tessel;

class tst_SelectionWidgets : public QObject
{
    Q_OBJECT

private slots:
    void checkedAndUncheckedItems_data()
    {
        // Both classes run through the same checks, so the derived box must toggle and report just
        // as its base does.
        QTest::addColumn<bool>("category");
        QTest::newRow("checkable") << false;
        QTest::newRow("category") << true;
    }

    // Picking an item toggles it; -1 (a cleared current index) is no pick;
    // a partially checked item keeps its state but still reports.
    void checkedAndUncheckedItems()
    {
        QFETCH(bool, category);
        std::unique_ptr<CheckableComboBox> box(category
            ? new CategoryComboBox(QStringLiteral("Show"), nullptr)
            : new CheckableComboBox(QStringLiteral("Show"), nullptr));
        box->addCheckableItem(QStringLiteral("First"), QStringLiteral("tip 1"), true);
        box->addCheckableItem(QStringLiteral("Second"), QStringLiteral("tip 2"), false);
        box->addCheckableItem(QStringLiteral("Third"), QStringLiteral("tip 3"), true);
        QCOMPARE(box->checkedItems(), QStringList({ "First", "Third" }));
        QCOMPARE(box->uncheckedItems(), QStringList({ "Second" }));
        QCOMPARE(box->itemData(1, Qt::ToolTipRole).toString(), QString("tip 2"));
        QCOMPARE(box->itemData(1, Qt::CheckStateRole).toInt(), 0);
        const auto *model = qobject_cast<QStandardItemModel *>(box->model());
        QVERIFY(model);
        // The flags are compared as a whole, so an item that was also editable or could be dragged
        // would fail here.
        QCOMPARE(model->item(0)->flags(),
            Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);

        // Created after the items were added, so that only the calls to updateCheckbox() are
        // counted.
        QSignalSpy changed(box.get(), &CheckableComboBox::currentIndexesChanged);
        box->updateCheckbox(1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(box->checkedItems(), QStringList({ "First", "Second", "Third" }));
        box->updateCheckbox(1);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(box->uncheckedItems(), QStringList({ "Second" }));

        box->updateCheckbox(-1);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(box->checkedItems(), QStringList({ "First", "Third" }));

        box->setItemData(2, Qt::PartiallyChecked, Qt::CheckStateRole);
        box->updateCheckbox(2);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(box->itemData(2, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        // A partially checked item is in neither list: First is checked, Second is unchecked, and
        // Third is missing from both.
        QCOMPARE(box->checkedItems(), QStringList({ "First" }));
        QCOMPARE(box->uncheckedItems(), QStringList({ "Second" }));
    }

    // A box whose model a script replaced takes no checkable item.
    void foreignModel()
    {
        CheckableComboBox box(QStringLiteral("Show"), nullptr);
        QStringListModel texts({ "x" });
        box.setModel(&texts);
        // This has to precede the call that logs the warning. It also makes the test fail if the
        // warning does not come.
        QTest::ignoreMessage(QtWarningMsg,
            "Cannot add a checkable item to a model of type QStringListModel");
        box.addCheckableItem(QStringLiteral("A"), QString(), true);
        // The one item is the "x" of the foreign model; nothing was added to it.
        QCOMPARE(box.count(), 1);
        QCOMPARE(box.checkedItems(), QStringList());
    }

    // The owner wires the pick to the toggle; the face always shows the
    // placeholder, so picking the same item again toggles it back.
    void popupKeepsPlaceholder()
    {
        CheckableComboBox box(QStringLiteral("Show"), nullptr);
        connect(&box, &QComboBox::currentIndexChanged, &box, &CheckableComboBox::updateCheckbox);
        box.addCheckableItem(QStringLiteral("A rather long category name"), QString(), false);
        box.addCheckableItem(QStringLiteral("B"), QString(), false);
        // The closed box is limited by the placeholder's text, the icon and a fixed 30 pixels, so
        // a long item name does not widen it.
        QCOMPARE(box.maximumWidth(), box.iconSize().width()
            + box.fontMetrics().horizontalAdvance(QStringLiteral("Show")) + 30);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));

        // Both rounds pick item 0: the first checks it, the second unchecks it. This works because
        // the index is back at -1 after the popup closes; were it still 0, setCurrentIndex(0)
        // would change nothing and emit no signal.
        for (int round = 0; round < 2; ++round) {
            box.showPopup();
            // The popup, unlike the box, is made wide enough for the longest item text plus 42
            // pixels.
            QCOMPARE(box.view()->minimumWidth(),
                box.fontMetrics().horizontalAdvance(QStringLiteral("A rather long category name"))
                    + 42);
            box.setCurrentIndex(0);
            box.hidePopup();
            QCOMPARE(box.currentIndex(), -1);
            QCOMPARE(box.currentText(), QString());
            QCOMPARE(box.placeholderText(), QString("Show"));
            QCOMPARE(box.checkedItems(), round == 0 ? QStringList({ "A rather long category name" })
                                                    : QStringList());
        }
        QCOMPARE(box.uncheckedItems().size(), 2);
    }

    void clickableLabel()
    {
        ClickableLabel label(QStringLiteral("<b>All</b>"), QStringLiteral("SelectAllComponentsButton"));
        QCOMPARE(label.objectName(), QString("SelectAllComponentsButton"));
        QVERIFY(label.font().underline());
        QVERIFY(label.wordWrap());
        QCOMPARE(label.textFormat(), Qt::RichText);
        QVERIFY(label.openExternalLinks());
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));

        QSignalSpy clicked(&label, &ClickableLabel::clicked);
        // A separate press and release and then a combined click must each count as one click, not
        // as two.
        QTest::mousePress(&label, Qt::LeftButton);
        QTest::mouseRelease(&label, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(clicked.count(), 2);

        // The arrow is set first, so the pointing hand can only come from the Enter event. That
        // event is sent by hand, as the real pointer may be anywhere.
        label.setCursor(Qt::ArrowCursor);
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&label, &enter);
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
    }

    // Dark line on row 2 up to the second last column, light point after it,
    // light line on row 3; rows 0 and 1 keep the background.
    void rulerPixels()
    {
        HorizontalRuler ruler;
        QCOMPARE(ruler.objectName(), QString("HorizontalRuler"));
        QPalette palette = ruler.palette();
        // Three clearly different colours let each pixel tell which palette role it was painted
        // with.
        const QColor window(10, 20, 30), mid(200, 0, 0), base(0, 0, 200);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::Mid, mid);
        palette.setColor(QPalette::Base, base);
        ruler.setPalette(palette);
        // Has Qt fill the widget with the Window colour, which rows 0 and 1 are compared with.
        ruler.setAutoFillBackground(true);
        ruler.resize(200, 10);
        // A height of 10 was asked for, so 4 shows that the ruler keeps its height fixed while its
        // width follows.
        QCOMPARE(ruler.height(), 4);

        const QImage image = ruler.grab().toImage();
        QCOMPARE(image.size(), QSize(200, 4));
        for (int x = 0; x < 200; ++x) {
            QCOMPARE(image.pixelColor(x, 0), window);
            QCOMPARE(image.pixelColor(x, 1), window);
            // Columns 0 to 198 belong to the dark line and column 199 is the light point at its
            // end.
            QCOMPARE(image.pixelColor(x, 2), x < 199 ? mid : base);
            QCOMPARE(image.pixelColor(x, 3), base);
        }
    }
};

QTEST_MAIN(tst_SelectionWidgets)

#include "tst_selectionwidgets.moc"
