/*
 * Pins down the value semantics of ArchiveEntry: its defaults, its equality and the bytes it takes
 * in a QDataStream, plus the numbers behind the compression levels. sampleEntry() supplies an
 * entry in which each field differs from its default, so a field that gets lost on the way shows
 * up. The tests share no state and can run in any order.
 */
#include <QtTest/QtTest>

#include "abstractarchive.h"

using namespace Tessel;

namespace {

ArchiveEntry sampleEntry()
{
    ArchiveEntry entry;
    entry.path = QString::fromUtf8("dir/f\xc3\xbcr.txt");
    entry.lastModified = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    entry.isDirectory = true;
    entry.isSymbolicLink = true;
    // Does not fit into 32 bits, whose unsigned limit is 4294967295, so a narrowed size field
    // would show.
    entry.uncompressedSize = 5000000000ULL;
    entry.permissionsMode = 0755;
    entry.extraFlags = 42;
    return entry;
}

} // namespace

class tst_AbstractArchive : public QObject
{
    Q_OBJECT

private slots:
    void defaultEntry()
    {
        const ArchiveEntry entry;
        QVERIFY(entry.path.isEmpty());
        QVERIFY(!entry.lastModified.isValid());
        QVERIFY(!entry.isDirectory && !entry.isSymbolicLink);
        QCOMPARE(entry.uncompressedSize, quint64(0));
        QCOMPARE(entry.permissionsMode, quint16(0));
        QCOMPARE(entry.extraFlags, 0);
    }

    // The helper protocol depends on the exact field order and widths.
    void streamLayout()
    {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << sampleEntry();
        }
        // Read with plain types instead of the entry's own stream operator; a change made to both
        // operators alike would otherwise go unnoticed.
        QDataStream in(bytes);
        QString path;
        QDateTime modified;
        qint8 isDirectory;
        qint64 size;
        qint16 permissions;
        qint32 extraFlags;
        in >> path >> modified >> isDirectory >> size >> permissions >> extraFlags;
        QCOMPARE(in.status(), QDataStream::Ok);
        // Nothing may follow the six fields, which also proves that the link flag is not written.
        QVERIFY(in.atEnd());
        QCOMPARE(path, sampleEntry().path);
        QCOMPARE(modified, sampleEntry().lastModified);
        QCOMPARE(isDirectory, qint8(1));
        QCOMPARE(size, qint64(5000000000LL));
        QCOMPARE(permissions, qint16(0755));
        QCOMPARE(extraFlags, 42);
    }

    void listRoundTrip()
    {
        ArchiveEntry second;
        second.path = QLatin1String("b");
        second.extraFlags = -1;
        const QList<ArchiveEntry> entries { sampleEntry(), second };
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << entries;
        }
        QDataStream in(bytes);
        QList<ArchiveEntry> read;
        in >> read;
        QCOMPARE(read.size(), 2);
        // Holds although the first entry lost its link flag, because equality ignores that flag.
        QCOMPARE(read, entries);
        // The link flag does not travel and keeps its default.
        QVERIFY(!read.first().isSymbolicLink);
        // Needed besides the list comparison: -1 acts as a wildcard there, so a changed value
        // would pass.
        QCOMPARE(read.at(1).extraFlags, -1);
    }

    void equality_data()
    {
        // Selects the field of the right-hand entry that equality() alters; 0 alters none and
        // leaves the extra flags to decide.
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("lhsExtra");
        QTest::addColumn<int>("rhsExtra");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << 0 << 3 << 3 << true;
        QTest::newRow("extra flags differ") << 0 << 3 << 4 << false;
        QTest::newRow("left unspecified") << 0 << -1 << 4 << true;
        QTest::newRow("right unspecified") << 0 << 3 << -1 << true;
        QTest::newRow("link flag differs") << 1 << 0 << 0 << true;
        QTest::newRow("path differs") << 2 << 0 << 0 << false;
        QTest::newRow("time differs") << 3 << 0 << 0 << false;
        QTest::newRow("directory differs") << 4 << 0 << 0 << false;
        QTest::newRow("size differs") << 5 << 0 << 0 << false;
        QTest::newRow("permissions differ") << 6 << 0 << 0 << false;
    }

    void equality()
    {
        QFETCH(int, field);
        QFETCH(int, lhsExtra);
        QFETCH(int, rhsExtra);
        QFETCH(bool, equal);
        ArchiveEntry lhs = sampleEntry();
        ArchiveEntry rhs = sampleEntry();
        lhs.extraFlags = lhsExtra;
        rhs.extraFlags = rhsExtra;
        switch (field) {
        case 1: rhs.isSymbolicLink = !rhs.isSymbolicLink; break;
        case 2: rhs.path += QLatin1Char('x'); break;
        case 3: rhs.lastModified = rhs.lastModified.addSecs(1); break;
        case 4: rhs.isDirectory = !rhs.isDirectory; break;
        case 5: rhs.uncompressedSize += 1; break;
        case 6: rhs.permissionsMode = 0644; break;
        }
        QCOMPARE(lhs == rhs, equal);
        QCOMPARE(lhs != rhs, !equal);
    }

    void compressionLevelValues()
    {
        const QMetaEnum levels = QMetaEnum::fromType<AbstractArchive::CompressionLevel>();
        // The count catches an added level that the lookups below would miss; keyToValue() gives
        // -1 for an unknown key.
        QCOMPARE(levels.keyCount(), 6);
        QCOMPARE(levels.keyToValue("Non"), 0);
        QCOMPARE(levels.keyToValue("Fastest"), 1);
        QCOMPARE(levels.keyToValue("Fast"), 3);
        QCOMPARE(levels.keyToValue("Normal"), 5);
        // The number itself reaches the archive library: the creation test sees Maximum as
        // compression-level=7.
        QCOMPARE(levels.keyToValue("Maximum"), 7);
        QCOMPARE(levels.keyToValue("Ultra"), 9);
    }
};

QTEST_GUILESS_MAIN(tst_AbstractArchive)
#include "tst_abstractarchive.moc"
