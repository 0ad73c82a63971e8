/*
 * Checks compareVersion() in two ways: a table of pairs with known results, which spells out the
 * rules for numbers, text, separators and the wildcard x, and random pairs, which test properties
 * that hold without knowing the result. The result is expected to be -1, 0 or 1, and to change its
 * sign when the arguments are swapped.
 */
#include <QtCore/QRandomGenerator>
#include <QtTest/QtTest>

#include "versioncompare.h"

using namespace LumoUpdater;

class tst_VersionCompare : public QObject
{
    Q_OBJECT

private slots:
    void compare_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("result");

        QTest::newRow("identical") << "1.0" << "1.0" << 0;
        // A surplus part that is a number makes the longer version greater, while a surplus text
        // makes it smaller, as the next rows show.
        QTest::newRow("surplus numeric part") << "1.0" << "1.0.0" << -1;
        QTest::newRow("surplus text part") << "1.0-beta" << "1.0" << -1;
        QTest::newRow("surplus rc part") << "1.0-rc1" << "1.0" << -1;
        QTest::newRow("surplus build number") << "1.0.0-1" << "1.0.0" << 1;
        QTest::newRow("wildcard") << "1.x" << "1.5" << 0;
        // A wildcard makes the rest equal, so 1.x equals both 1.5 and 1.5.3, although those two
        // differ from each other.
        QTest::newRow("wildcard ends comparison") << "1.x" << "1.5.3" << 0;
        QTest::newRow("differs before wildcard") << "1.x" << "2.0" << -1;
        QTest::newRow("surplus wildcard is text") << "1.x" << "1" << -1;
        QTest::newRow("surplus wildcard third part") << "1.0.x" << "1.0" << -1;
        QTest::newRow("upper-case X is no wildcard") << "1.X" << "1.5" << 1;
        QTest::newRow("both empty") << "" << "" << 0;
        QTest::newRow("empty against number") << "" << "1" << -1;
        // The empty string acts as one empty part. Were it no part at all, beta would be surplus
        // text and the result would be 1.
        QTest::newRow("empty against text") << "" << "beta" << -1;
        QTest::newRow("wildcard against empty") << "x" << "" << 0;
        QTest::newRow("leading zeros") << "1.01" << "1.1" << 0;
        QTest::newRow("numeric not textual") << "1.10" << "1.9" << 1;
        QTest::newRow("numeric first part") << "2.0" << "10.0" << -1;
        QTest::newRow("underscore separator") << "1.0_1" << "1.0.1" << 0;
        QTest::newRow("hyphen separator") << "1.0-1" << "1.0.1" << 0;
        // An empty part does not count as zero; it sorts below 0.
        QTest::newRow("empty middle part") << "1..2" << "1.0.2" << -1;
        QTest::newRow("rc prefix cut") << "1.0-rc1" << "1.0-rc2" << -1;
        // The common prefix rc is cut and the rest compared as numbers, so 10 is above 9. As text,
        // it would be below.
        QTest::newRow("rc10 against rc9") << "1.0-rc10" << "1.0-rc9" << 1;
        QTest::newRow("beta against beta2") << "1.0-beta" << "1.0-beta2" << -1;
        QTest::newRow("beta.1 against beta") << "1.0-beta.1" << "1.0-beta" << 1;
        QTest::newRow("alpha against beta") << "1.0-alpha" << "1.0-beta" << -1;
        QTest::newRow("case-sensitive") << "1.0-Beta" << "1.0-beta" << -1;
        QTest::newRow("number against text") << "1.2" << "1.2a" << -1;
        QTest::newRow("common numeric prefix") << "1.2a" << "1.2b" << -1;
        // Cutting the common a leaves x against y, and this x then counts as a wildcard.
        QTest::newRow("wildcard after prefix") << "1.ax" << "1.ay" << 0;
        QTest::newRow("text against zero") << "1.0-beta" << "1.0.0" << 1;
        // Twenty nines exceed 18446744073709551615, the largest unsigned 64-bit number.
        QTest::newRow("beyond 64 bits is text") << QString(20, QLatin1Char('9')) << "1" << 1;
    }

    void compare()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, result);
        QCOMPARE(compareVersion(first, second), result);
        // Running each pair backwards covers the mirrored case, so the table lists a pair in one
        // order.
        QCOMPARE(compareVersion(second, first), -result);
    }

    // Callers rely on the sign flipping with the arguments for any input.
    void antisymmetricOverRandomStrings()
    {
        // Few characters, but of every kind that matters: digits, both cases of x, other letters
        // and the three separators.
        static const char alphabet[] = "0123789xXab.-_";
        // The fixed seed gives the same strings on each run, so a failure can be repeated.
        QRandomGenerator random(20261221);
        // The generator is captured by reference, so its state moves on and successive calls give
        // new strings.
        auto randomVersion = [&random]() {
            QString text;
            // The bound is exclusive: lengths run from 0 to 8, which lets empty strings occur.
            const int length = random.bounded(9);
            // Subtracting 1 from sizeof leaves out the terminating null character, so it is not
            // drawn.
            for (int i = 0; i < length; ++i)
                text.append(QLatin1Char(alphabet[random.bounded(int(sizeof(alphabet) - 1))]));
            return text;
        };
        for (int i = 0; i < 20000; ++i) {
            const QString a = randomVersion();
            const QString b = randomVersion();
            const int ab = compareVersion(a, b);
            const int ba = compareVersion(b, a);
            QVERIFY2(ab >= -1 && ab <= 1, qPrintable(a + QLatin1String(" / ") + b));
            QVERIFY2(ab == -ba, qPrintable(QString::fromLatin1("'%1' vs '%2': %3 and %4")
                .arg(a, b).arg(ab).arg(ba)));
            QCOMPARE(compareVersion(a, a), 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_VersionCompare)
#include "tst_versioncompare.moc"
