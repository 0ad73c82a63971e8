/*
 * Feeds the same bytes to CryptographicHash and to QCryptographicHash, for SHA-1 and SHA-256, and
 * compares the digests. One object goes through the whole life in each round: adding, asking for a
 * result midway, adding more, asking twice, then reset and reuse. The data rows set how the input
 * is cut.
 */
#include <QtTest/QtTest>

#include "cryptographichash.h"

using namespace Tessel;

// SHA-1 through the library opened on first use gives the toolkit's digest,
// whole, in pieces, with results taken on the way and after a reset.
class tst_CryptographicHash : public QObject
{
    Q_OBJECT

private slots:
    void sameDigestAsTheToolkit_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("piece");
        // 3145745 bytes cut at 65521 make 48 full pieces and a last one of 737, so neither total
        // nor piece is a round block size.
        QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (int i = 0; i < large.size(); ++i)
            large[i] = char((i * 131) ^ (i >> 7));
        QTest::newRow("empty") << QByteArray() << 1;
        QTest::newRow("abc") << QByteArray("abc") << 3;
        QTest::newRow("bytes one at a time") << QByteArray("The quick brown fox") << 1;
        QTest::newRow("3 MiB in odd pieces") << large << 65521;
    }

    void sameDigestAsTheToolkit()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, piece);
        for (const auto algorithm : { QCryptographicHash::Sha1, QCryptographicHash::Sha256 }) {
            CryptographicHash hash(algorithm);
            QCryptographicHash expected(algorithm);
            for (qsizetype at = 0; at < data.size(); at += piece) {
                const QByteArray chunk = data.mid(at, piece);
                QVERIFY(hash.addData(chunk));
                expected.addData(chunk);
                if (at == 0)
                    QCOMPARE(hash.result().toHex(), expected.result().toHex());
            }
            QCOMPARE(hash.result().toHex(), expected.result().toHex());
            // Asked twice on purpose: taking the result must leave the running state as it was.
            QCOMPARE(hash.result().toHex(), expected.result().toHex());

            hash.reset();
            QVERIFY(hash.addData(QByteArray("after reset")));
            QCOMPARE(hash.result(), QCryptographicHash::hash("after reset", algorithm));
        }
    }
};

QTEST_GUILESS_MAIN(tst_CryptographicHash)

#include "tst_cryptographichash.moc"
