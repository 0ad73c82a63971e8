/*
 * Checks the progress text and rate computed by FileTaskObserver, and the results, files and
 * errors that CopyFileTask produces. The observer tests feed byte counts and call timerEvent() by
 * hand, so no real time passes and the expected rates are exact. The copy tests build a list of
 * items in a temporary directory, run the task through runAndWait() and compare each result with
 * the item at the same index.
 */
#include "copyfiletask.h"
#include "downloadtestutils.h"
#include "filetaskobserver.h"

#include <QtCore/QTemporaryDir>

using namespace Tessel;

class tst_DownloadTasks : public QObject
{
    Q_OBJECT

private slots:
    void observerText_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("sample"); // bytes of one sampling interval, 0: no tick
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        // With neither bytes nor a total, the text begins directly with the rate.
        QTest::newRow("nothing yet") << 0LL << 0LL << 0LL << 0 << "(0.00 bytes/sec) - unknown time remaining.";
        QTest::newRow("size unknown") << 2097152LL << 0LL << 0LL << 0
                                      << "2.00 MB received. (0.00 bytes/sec) - unknown time remaining.";
        QTest::newRow("known size, no bytes") << 0LL << 1024LL << 0LL << 0
                                              << "0.00 bytes of 1.00 KB (0.00 bytes/sec) - unknown time remaining.";
        // 104858 bytes in one interval count as ten times that per second, which is 1.00 MB/sec.
        // The 8912896 bytes left need about 8.5 seconds, shown as 8, and 1.5 of 10 MB gives 15
        // percent. Both amounts are in MB, so the unit is printed once.
        QTest::newRow("shared unit") << 1572864LL << 10485760LL << 104858LL << 15
                                     << "1.50 of 10.00 MB (1.00 MB/sec) - 8 second(s) remaining.";
        // Nothing is left to fetch, yet the text shows one second, not zero.
        QTest::newRow("last bytes, rate still up") << 1000LL << 1000LL << 100LL << 100
                                                   << "1000.00 of 1000.00 bytes (1000.00 bytes/sec) - 1 second(s) remaining.";
        // 3600000 bytes at 1000 per second are exactly 3600 seconds. The hour is split off and the
        // remaining zero seconds again show as 1.
        QTest::newRow("exactly one hour") << 0LL << 3600000LL << 100LL << 0
                                          << "0.00 bytes of 3.43 MB (1000.00 bytes/sec) - 1 hour(s), 1 second(s) remaining.";
        // More bytes arrived than were announced: the percentage falls back to 0 and the time is
        // left out, which leaves two spaces before "remaining".
        QTest::newRow("more than announced") << 5000LL << 100LL << 100LL << 0
                                             << "4.88 KB of 100.00 bytes (1000.00 bytes/sec) -  remaining.";
    }

    void observerText()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(qint64, sample);
        QFETCH(int, value);
        QFETCH(QString, text);
        FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.setBytesTransfered(done);
        observer.setBytesToTransfer(total);
        if (sample) {
            observer.addSample(sample);
            // One call stands for one elapsed sampling interval. The event pointer may be null.
            observer.timerEvent(nullptr);
        }
        QCOMPARE(observer.progressValue(), value);
        QCOMPARE(observer.progressText(), text);
    }

    void observerRateForgetsAfterFiftyIntervals()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.setBytesToTransfer(1);
        observer.addSample(5000);
        observer.timerEvent(nullptr);
        // After a single tick the average covers one interval only: 5000 bytes times ten intervals
        // per second, and 50000 / 1024 = 48.83.
        QVERIFY(observer.progressText().contains("(48.83 KB/sec)")); // 50,000 bytes per second
        for (int i = 0; i < 49; ++i)
            observer.timerEvent(nullptr);
        // Fifty ticks have passed and the sample is still inside the window: 5000 / 50 = 100 bytes
        // per interval, or 1000 per second.
        QVERIFY(observer.progressText().contains("(1000.00 bytes/sec)"));
        // The 51st tick pushes the only sample out of the window, so the rate drops to zero at
        // once.
        observer.timerEvent(nullptr);
        QVERIFY(observer.progressText().contains("(0.00 bytes/sec)"));
    }

    void copies()
    {
        QTemporaryDir directory;
        const QByteArray data = payload(100000);
        QVERIFY(writeFile(directory.filePath("data"), data));
        QVERIFY(writeFile(directory.filePath("empty"), QByteArray()));
        QVERIFY(writeFile(directory.filePath("data.sha1"), sha1(data).toHex()));
        // Only the first line of a checksum file counts, however long the rest.
        const QByteArray line = sha1(data).toHex() + "  data\n";
        // Two MiB follow the first line, so a task that kept the whole content would return far
        // more than the line compared below.
        QVERIFY(writeFile(directory.filePath("long.sha1"), line + payload(2 * 1024 * 1024)));

        FileTaskItem withName(directory.filePath("data"), directory.filePath("copy"));
        withName.insert(DisplayName, "Component");
        // The items cover, in order, a plain file with a display name, an empty file, a checksum
        // file, an item without a target and an oversized checksum file.
        CopyFileTask task({ withName, FileTaskItem(directory.filePath("empty"), directory.filePath("empty copy")),
                            FileTaskItem(directory.filePath("data.sha1"), directory.filePath("copy.sha1")),
                            FileTaskItem(directory.filePath("data"), QString()),
                            FileTaskItem(directory.filePath("long.sha1"), directory.filePath("long copy.sha1")) });
        QSignalSpy downloaded(&task, &CopyFileTask::fileDownloaded);
        const TaskOutcome outcome = runAndWait(&task);
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 5);

        QCOMPARE(outcome.results.at(0).checkSum(), sha1(data));
        QCOMPARE(readFile(directory.filePath("copy")), data);
        // An empty source still produces a file, and its checksum is the digest of no input.
        QCOMPARE(outcome.results.at(1).checkSum(), sha1(QByteArray()));
        QVERIFY(QFileInfo(directory.filePath("empty copy")).isFile());
        // For a .sha1 source the content is returned under the Checksum role of the item. It is
        // not hashed, so checkSum() stays at the digest of no input.
        QCOMPARE(outcome.results.at(2).taskItem().value(Checksum).toByteArray(), sha1(data).toHex());
        QCOMPARE(outcome.results.at(2).checkSum(), sha1(QByteArray()));
        // With an empty target the task chooses the path itself and reports it in the result. It
        // lies outside the temporary directory's known names, so the test removes it.
        const QString temporary = outcome.results.at(3).target();
        QCOMPARE(readFile(temporary), data);
        QFile::remove(temporary);
        // The line is returned with its file name and newline; taking the digest out of it is left
        // to the reader of the value.
        QCOMPARE(outcome.results.at(4).taskItem().value(Checksum).toByteArray(), line);

        // Waits, since the signals may still be on their way when the outcome is already known.
        QTRY_COMPARE(downloaded.count(), 5);
        // The first argument is the target's file name, "copy" and not "data"; the second is the
        // item's DisplayName.
        QCOMPARE(downloaded.at(0), QVariantList({ "copy", "Component" }));
    }

    void copyFailures_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("error");
        QTest::newRow("no items") << QStringList() << "Invalid task item count.";
        QTest::newRow("second of three missing") << QStringList { "data", "missing", "data" }
                                                 << "Cannot open file \"%1/missing\" for reading: ";
    }

    void copyFailures()
    {
        QFETCH(QStringList, sources);
        QFETCH(QString, error);
        QTemporaryDir directory;
        QVERIFY(writeFile(directory.filePath("data"), "data"));
        QList<FileTaskItem> items;
        // The list's size serves as a counter, giving the targets copy0, copy1 and copy2 even when
        // a source is repeated.
        for (const QString &source : sources)
            items.append(FileTaskItem(directory.filePath(source), directory.filePath("copy%1").arg(items.size())));
        CopyFileTask task(items);
        const TaskOutcome outcome = runAndWait(&task);
        QCOMPARE(outcome.kind, QString("task"));
        // QString::arg() prints a warning when the text has no placeholder, as in the row without
        // items.
        if (error.contains("%1"))
            error = error.arg(directory.path());
        // Only the beginning is compared, because the reason after the colon comes from the system
        // and varies by platform.
        QVERIFY2(outcome.error.startsWith(error), qPrintable(outcome.error));
        // The first of the three files could be copied, but a failed run hands out no partial
        // results.
        QVERIFY(outcome.results.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_DownloadTasks)

#include "tst_downloadtasks.moc"
