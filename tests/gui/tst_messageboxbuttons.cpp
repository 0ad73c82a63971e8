#include <QtTest/QtTest>
#include <QtWidgets/QMessageBox>

#include "messageboxbuttons.h"

using namespace Tessel;

// The button names that code below the windows uses stand for the toolkit's own:
// same keys in the same order with the same values, so that names given on the
// command line, typed on the console or used by scripts mean what they did.
class tst_MessageBoxButtons : public QObject
{
    Q_OBJECT

private slots:
    void sameKeysAsTheToolkit()
    {
        const QMetaObject &toolkit = QMessageBox::staticMetaObject;
        const QMetaEnum expected = toolkit.enumerator(toolkit.indexOfEnumerator("StandardButtons"));
        const QMetaEnum mirrored = MessageBoxButtons::metaEnum();
        QCOMPARE(mirrored.keyCount(), expected.keyCount());
        for (int i = 0; i < expected.keyCount(); ++i) {
            QCOMPARE(mirrored.key(i), expected.key(i));
            QCOMPARE(mirrored.value(i), expected.value(i));
        }
        const int offered = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok;
        QCOMPARE(mirrored.valueToKeys(offered), expected.valueToKeys(offered));
        QCOMPARE(MessageBoxButtons::name(QMessageBox::NoToAll),
            QString::fromLatin1(expected.valueToKey(QMessageBox::NoToAll)));
    }

    void keyToValue_data()
    {
        QTest::addColumn<QByteArray>("key");
        for (const char *key : { "Yes", "QMessageBox::Yes", "QMessageBox::RestoreDefaults", "NoAll",
                 "QMessageBox::QMessageBox::Yes", "QDialog::Yes", "QMessageBox:Yes", "Maybe", "", "::Yes" }) {
            QTest::newRow(key) << QByteArray(key);
        }
    }

    void keyToValue()
    {
        QFETCH(QByteArray, key);
        const QMetaObject &toolkit = QMessageBox::staticMetaObject;
        const QMetaEnum expected = toolkit.enumerator(toolkit.indexOfEnumerator("StandardButtons"));
        bool expectedFound = false;
        const int expectedValue = expected.keyToValue(key.constData(), &expectedFound);
        bool found = false;
        const int value = MessageBoxButtons::keyToValue(key, &found);
        QCOMPARE(found, expectedFound);
        if (found)
            QCOMPARE(value, expectedValue);
    }
};

QTEST_GUILESS_MAIN(tst_MessageBoxButtons)

#include "tst_messageboxbuttons.moc"
