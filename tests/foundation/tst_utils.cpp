/*
 * Checks the general helpers of Tessel: formatting of sizes, paths and URLs, hashing, variable
 * replacement, locale names, argument parsing and starting processes. Most tests are tables in
 * which a _data() function supplies rows and the function of the same name makes one call per row.
 * FailingDevice serves the hash tests by breaking off in the middle of a read. Tests that change
 * state shared by the whole process, such as the default locale or an environment variable, put it
 * back themselves.
 */
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QFuture>
#include <QtTest/QtTest>

#include <sstream>

#include "utils.h"

using namespace Tessel;

// Delivers some bytes, then fails the way a disk read error does.
class FailingDevice : public QIODevice
{
public:
    // Makes the device a stream like a pipe, without a fixed size or a position to seek to, so a
    // reader has to go by what readData() returns.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // The first call delivers data and later ones return -1, which QIODevice treats as an
        // error. The flag is not reset, so a device object is good for one run.
        if (m_delivered)
            return -1;
        m_delivered = true;
        const qint64 n = qMin<qint64>(maxSize, 100);
        memset(data, 'x', size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool m_delivered = false;
};

class tst_Utils : public QObject
{
    Q_OBJECT

private slots:
    void humanReadableSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "0.00 bytes";
        QTest::newRow("below KB") << qint64(1023) << "1023.00 bytes";
        QTest::newRow("one KB") << qint64(1024) << "1.00 KB";
        QTest::newRow("fraction") << qint64(1536) << "1.50 KB";
        // 1048575 / 1024 is 1023.999, which is still below the next unit, so KB is chosen and
        // rounding then shows 1024.00 instead of 1.00 MB.
        QTest::newRow("unit chosen before rounding") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1.00 MB";
        // The sign is dropped, so a negative size reads like the positive one.
        QTest::newRow("negative") << qint64(-2048) << "2.00 KB";
        QTest::newRow("negative fraction") << qint64(-1536) << "1.50 KB";
        // The magnitude of this value, 2^63, does not fit into a qint64, so it cannot simply be
        // negated there. Divided by 2^60 it gives 8.
        QTest::newRow("smallest qint64") << std::numeric_limits<qint64>::min() << "8.00 EB";
        QTest::newRow("largest qint64") << std::numeric_limits<qint64>::max() << "8.00 EB";
    }

    void humanReadableSize()
    {
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        QCOMPARE(Tessel::humanReadableSize(size, 2), expected);
    }

    void humanReadableSizeIgnoresLocale()
    {
        // A default-constructed QLocale takes on the current default, which is what has to be
        // restored. That happens before the comparison, since a failing QCOMPARE returns at once.
        // With German rules the result would be "1,5 KB".
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = Tessel::humanReadableSize(1536, 1);
        QLocale::setDefault(previous);
        QCOMPARE(text, QLatin1String("1.5 KB"));
    }

    void pathFromUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file with encoded blank") << QUrl(QLatin1String("file:///tmp/my%20dir/x"))
                                                 << "/tmp/my dir/x";
        // A resource URL becomes a Qt resource path, with the scheme reduced to the leading colon.
        // If the URL has a host, as in the next row, both slashes and the host are kept.
        QTest::newRow("resource") << QUrl(QLatin1String("resource:/metadata/x")) << ":/metadata/x";
        QTest::newRow("resource with host") << QUrl(QLatin1String("resource://metadata/"))
                                            << "://metadata/";
        // Other schemes are not turned into a path, and the URL comes back as text. Without a
        // scheme the result is empty.
        QTest::newRow("web address") << QUrl(QLatin1String("https://example.com/repo/Updates.xml"))
                                     << "https://example.com/repo/Updates.xml";
        QTest::newRow("no scheme") << QUrl(QLatin1String("relative/path")) << QString();
    }

    void pathFromUrl()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, expected);
        QCOMPARE(Tessel::pathFromUrl(url), expected);
    }

    void replacePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("clean");
        QTest::addColumn<QString>("expected");
        QTest::newRow("below prefix") << "/opt/foo/bin/x" << "/opt/foo" << "/home/u/foo" << true
                                      << "/home/u/foo/bin/x";
        // The comparison is on plain text, so "/opt/foo" also matches the start of
        // "/opt/foobar/x", and the remaining "bar/x" is put directly behind "/new".
        QTest::newRow("text prefix, not a component") << "/opt/foobar/x" << "/opt/foo" << "/new"
                                                      << true << "/newbar/x";
        // Each string starts with the empty one, so an empty prefix needs its own rule: the path
        // comes back unchanged and "/new" is not put in front.
        QTest::newRow("empty before") << "/opt/foo/x" << "" << "/new" << true << "/opt/foo/x";
        QTest::newRow("empty path") << "" << "/opt" << "/new" << true << "";
        QTest::newRow("not below") << "/usr/x" << "/opt/foo" << "/new" << true << "/usr/x";
        // All three inputs are cleaned first, to "/opt/foo/bin", "/opt/foo" and "/new/dir", which
        // is why the prefix matches in spite of the doubled slash.
        QTest::newRow("cleaned") << "/opt//foo/./bin/" << "/opt/foo/" << "/new//dir/" << true
                                 << "/new/dir/bin";
        QTest::newRow("unclean keeps after") << "/opt/foo/bin" << "/opt/foo" << "@RELOCATABLE_PATH@"
                                             << false << "@RELOCATABLE_PATH@/bin";
        QTest::newRow("case matters") << "/Opt/foo/x" << "/opt/foo" << "/new" << true << "/Opt/foo/x";
    }

    void replacePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, clean);
        QFETCH(QString, expected);
        QCOMPARE(Tessel::replacePath(path, before, after, clean), expected);
    }

    void isInBundle()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bundle = dir.path() + QLatin1String("/Foo.app");
        QVERIFY(QDir().mkpath(bundle + QLatin1String("/Contents/MacOS")));
        // The name and the Contents directory alone do not make a bundle: this one lacks the MacOS
        // directory that Foo.app has.
        QVERIFY(QDir().mkpath(dir.path() + QLatin1String("/Plain.app/Contents")));
        QFile exe(bundle + QLatin1String("/Contents/MacOS/Foo"));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();

        QString found;
        QVERIFY(Tessel::isInBundle(exe.fileName(), &found));
        QCOMPARE(found, bundle);

        found.clear();
        QVERIFY2(Tessel::isInBundle(bundle, &found), "a bundle lies in itself");
        QCOMPARE(found, bundle);

        // A negative answer has to leave the output argument alone, so a caller's earlier value
        // survives.
        found = QLatin1String("untouched");
        QVERIFY(!Tessel::isInBundle(dir.path() + QLatin1String("/Plain.app/Contents"), &found));
        QVERIFY(!Tessel::isInBundle(dir.path(), &found));
        QCOMPARE(found, QLatin1String("untouched"));
        // The output argument may be left out, and ".." inside the path does not hide the bundle.
        QVERIFY(Tessel::isInBundle(bundle + QLatin1String("/Contents/MacOS/../MacOS/Foo")));
    }

    void calculateHash_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("sha1");
        QTest::newRow("empty") << QByteArray() << QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d");
        // Three blocks and a bit: the block boundaries must not lose or repeat bytes.
        const QByteArray big = QByteArray(3 * 1024 * 1024 + 17, 'a');
        QTest::newRow("several blocks") << big
                                        << QCryptographicHash::hash(big, QCryptographicHash::Sha1).toHex();
    }

    void calculateHash()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, sha1);

        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // The same data goes through both overloads, first the one reading from an open device,
        // then the one that opens a file by name.
        QCOMPARE(Tessel::calculateHash(&buffer, QCryptographicHash::Sha1).toHex(), sha1);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QLatin1String("data")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
        file.close();
        QCOMPARE(Tessel::calculateHash(file.fileName(), QCryptographicHash::Sha1).toHex(), sha1);
    }

    void calculateHashFailures()
    {
        // A hash of the 100 bytes delivered before the error would look like a valid result, so an
        // empty one has to signal the failure. A file that cannot be opened is reported in the
        // same way.
        FailingDevice device;
        QVERIFY(device.open(QIODevice::ReadOnly));
        QVERIFY2(Tessel::calculateHash(&device, QCryptographicHash::Sha1).isEmpty(),
            "a read error must not give the digest of a partial read");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(Tessel::calculateHash(dir.filePath(QLatin1String("missing")),
            QCryptographicHash::Sha1).isEmpty());
    }

    void calculateHashOnManyThreads()
    {
        QList<QByteArray> inputs;
        // Letter and length differ for each input, so if threads shared a buffer or a hash object,
        // at least one digest would come out wrong.
        for (int i = 0; i < 8; ++i)
            inputs.append(QByteArray(2 * 1024 * 1024 + i, char('a' + i)));

        QList<QFuture<QByteArray>> futures;
        for (const QByteArray &input : std::as_const(inputs)) {
            // The lambda holds its own QByteArray, and a second, modifiable one is made inside
            // because QBuffer needs a non-const pointer.
            futures.append(QtConcurrent::run([input]() {
                QByteArray copy = input;
                QBuffer buffer(&copy);
                buffer.open(QIODevice::ReadOnly);
                QByteArray result;
                for (int round = 0; round < 4; ++round) {
                    // The round before read the buffer to its end, so it is rewound before it is
                    // hashed again.
                    buffer.seek(0);
                    result = Tessel::calculateHash(&buffer, QCryptographicHash::Sha1);
                }
                return result;
            }));
        }
        for (int i = 0; i < inputs.size(); ++i) {
            QCOMPARE(futures[i].result(), QCryptographicHash::hash(inputs.at(i),
                QCryptographicHash::Sha1));
        }
    }

    void replaceVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // "a" is in the table and becomes 1, while "b" is not and is removed together with its
        // signs, leaving "x", "1", "y" and "z".
        QTest::newRow("known and unknown") << "x@a@y@b@z" << "x1yz";
        QTest::newRow("single sign") << "mail@host" << "mail@host";
        // Two signs in a row enclose an empty name, which is handled like an unknown one and
        // disappears.
        QTest::newRow("empty name") << "a@@b" << "ab";
        // The third sign has no partner, so it and the text after it are kept as they are.
        QTest::newRow("unpaired trailing sign") << "@a@ and @rest" << "1 and @rest";
        QTest::newRow("adjacent") << "@a@@a@" << "11";
        QTest::newRow("unknown before known") << "@b@@a@" << "1";
        QTest::newRow("empty value") << "x@e@y" << "xy";
        // The value of "n" is itself "@a@". It stays that way, so a value that looks like a
        // variable is not expanded again and cannot cause a loop.
        QTest::newRow("value not rescanned") << "@n@" << "@a@";
    }

    void replaceVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QHash<QString, QString> table { { QLatin1String("a"), QLatin1String("1") },
            { QLatin1String("e"), QString() }, { QLatin1String("n"), QLatin1String("@a@") } };
        QCOMPARE(Tessel::replaceVariables(table, text), expected);
    }

    void replaceWindowsEnvironmentVariables()
    {
        qputenv("ORVO_TST_UTILS_VAR", "value");
        // An unset variable becomes empty text, which leaves the two semicolons side by side, and
        // the percent sign without a partner after 50 is kept.
        QCOMPARE(Tessel::replaceWindowsEnvironmentVariables(
                     QLatin1String("%ORVO_TST_UTILS_VAR%/bin;%ORVO_TST_UNSET_VAR%;50%")),
            QLatin1String("value/bin;;50%"));
        qunsetenv("ORVO_TST_UTILS_VAR");
    }

    void localeCandidates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two parts") << "pt-BR" << QStringList { "pt-BR", "pt" };
        // The part after the last hyphen is cut off step by step, so the list runs from the most
        // specific name to the most general.
        QTest::newRow("three parts") << "de-DE-x" << QStringList { "de-DE-x", "de-DE", "de" };
        QTest::newRow("plain") << "fr" << QStringList { "fr" };
        // Cutting at this hyphen would leave an empty name, so the list ends before that.
        QTest::newRow("leading hyphen") << "-x" << QStringList { "-x" };
        QTest::newRow("underscore") << "en_US" << QStringList { "en_US" };
    }

    void localeCandidates()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, expected);
        QCOMPARE(Tessel::localeCandidates(locale), expected);
    }

    void parseCommandLineArgs()
    {
        // argv needs modifiable characters, so the byte arrays own the text and have to outlive
        // the call.
        QByteArray program("/path/prog");
        QByteArray argument = QString::fromUtf8("na\u00efve=1").toLocal8Bit();
        char *argv[] = { program.data(), argument.data(), nullptr };
        // The expected value is decoded from the encoded bytes, not taken from the original text,
        // because a local encoding without this letter would already have changed it.
        QCOMPARE(Tessel::parseCommandLineArgs(2, argv),
            (QStringList { QLatin1String("/path/prog"), QString::fromLocal8Bit(argument) }));
    }

    void processes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qint64 pid = 0;
        QVERIFY(Tessel::startDetached(QLatin1String("/bin/sh"),
            { QLatin1String("-c"), QLatin1String("pwd > out") }, dir.path(), &pid));
        QVERIFY(pid > 0);
        // The call returns while the shell may still be starting, so the file is polled for. It
        // appears in dir only if the working directory was passed on.
        QTRY_VERIFY(QFileInfo(dir.filePath(QLatin1String("out"))).size() > 0);

        const QString missing = dir.filePath(QLatin1String("no-such-program"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QString::fromLatin1(
            "Could not launch process \"%1\" with arguments QList(\"x\")").arg(missing)));
        QVERIFY(!Tessel::openProcessDetached(missing, { QLatin1String("x") }));
    }

    void uiDetachedWaitRunsEventsOnce()
    {
        bool fired = false;
        // A timer of zero fires as soon as events are processed, so this shows that even a wait of
        // no time runs the event loop once.
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        Tessel::uiDetachedWait(0);
        QVERIFY(fired);
    }

    void streamStopsAtNul()
    {
        std::ostringstream out;
        // The explicit length of 7 keeps the NUL and the letters after it inside the QString.
        // Without it the string would already end at "abc" and the operator would have nothing to
        // cut. The bar shows that the stream can still be written to.
        Tessel::operator<<(out, QString::fromLatin1("abc\0def", 7)) << '|';
        QCOMPARE(QByteArray::fromStdString(out.str()), QByteArray("abc|"));
    }
};

QTEST_GUILESS_MAIN(tst_Utils)
#include "tst_utils.moc"
