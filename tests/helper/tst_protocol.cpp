/*
 * Checks the packet framing of sendPacket and receivePacket, first against an in-memory buffer and
 * then over a local socket. Expected bytes are built by hand with a raw length prefix, so both
 * directions are held to the same layout: a native-endian 32-bit length, the command, a NUL, then
 * the data. The receive test is driven by a table that varies how the bytes are split, which size
 * limit applies and how malformed the input is. Its rows share one listening server, which must be
 * up before the first of them runs.
 */
#include "protocol.h"

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>

#include <memory>

using namespace Tessel;

using Packets = QList<QPair<QByteArray, QByteArray>>;

static QByteArray packet(const QByteArray &command, const QByteArray &data)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    sendPacket(&buffer, command, data);
    return buffer.data();
}

// Copies the length in host byte order and does not check it against the rest, so rows can
// announce a zero, negative or oversized length.
static QByteArray rawLength(qint32 length, const QByteArray &rest = QByteArray())
{
    return QByteArray(reinterpret_cast<const char *>(&length), sizeof(length)) + rest;
}

class tst_Protocol : public QObject
{
    Q_OBJECT

private:
    // Declared before the server so that it is destroyed after it; the directory holding the
    // socket outlives the listener.
    QTemporaryDir m_dir;
    std::unique_ptr<QLocalServer> m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_server = std::make_unique<QLocalServer>();
        QVERIFY2(m_server->listen(m_dir.filePath(QLatin1String("s"))),
            qPrintable(m_server->errorString()));
    }

    void layout()
    {
        // The explicit size 4 keeps the embedded NUL, where a plain literal would end at "ab". The
        // prefix is then 3 + 1 + 4 = 8: it counts the separator but not its own four bytes.
        const QByteArray bytes = packet("Cmd", QByteArray("ab\0c", 4));
        QCOMPARE(bytes, rawLength(8, QByteArray("Cmd\0ab\0c", 8)));
    }

    void receive_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Bytes per write; 0 sends everything in one go.
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<Packets>("expected");
        QTest::addColumn<bool>("tooLarge");

        const QByteArray withNul("a\0b\0\0c", 6);
        QTest::newRow("all at once") << packet("Authorize", "key") << 0 << Protocol::MaxPacketSize
                                     << Packets { { "Authorize", "key" } } << false;
        QTest::newRow("byte-wise arrival") << packet("Create", "QProcess") << 1
                                           << Protocol::MaxPacketSize
                                           << Packets { { "Create", "QProcess" } } << false;
        QTest::newRow("coalesced packets") << packet("One", "1") + packet("Two", "22") << 0
                                           << Protocol::MaxPacketSize
                                           << Packets { { "One", "1" }, { "Two", "22" } } << false;
        QTest::newRow("NUL bytes in data") << packet("Reply", withNul) << 3 << Protocol::MaxPacketSize
                                           << Packets { { "Reply", withNul } } << false;
        QTest::newRow("empty data") << packet("Shutdown", QByteArray()) << 0
                                    << Protocol::MaxPacketSize
                                    << Packets { { "Shutdown", QByteArray() } } << false;
        // A length of zero or less still yields one packet, with both parts empty, and uses up
        // only the prefix, so "Next" is read from the right position.
        QTest::newRow("length zero") << rawLength(0) + packet("Next", "x") << 0
                                     << Protocol::MaxPacketSize
                                     << Packets { { QByteArray(), QByteArray() }, { "Next", "x" } }
                                     << false;
        QTest::newRow("negative length") << rawLength(-7) + packet("Next", "x") << 0
                                         << Protocol::MaxPacketSize
                                         << Packets { { QByteArray(), QByteArray() }, { "Next", "x" } }
                                         << false;
        const QByteArray longCommand(300, 'c');
        QTest::newRow("long command") << packet(longCommand, withNul) << 0 << Protocol::MaxPacketSize
                                      << Packets { { longCommand, withNul } } << false;
        // Without a NUL the whole payload is reported as data and the command stays empty.
        QTest::newRow("missing separator") << rawLength(5, "abcde") << 2 << Protocol::MaxPacketSize
                                           << Packets { { QByteArray(), "abcde" } } << false;
        // "Authorize" and its separator take 10 bytes, so the announced length equals the limit
        // exactly, which is still accepted.
        QTest::newRow("at the limit before Authorize")
            << packet("Authorize", QByteArray(Protocol::MaxUnauthorizedPacketSize - 10, 'k')) << 0
            << Protocol::MaxUnauthorizedPacketSize
            << Packets { { "Authorize", QByteArray(Protocol::MaxUnauthorizedPacketSize - 10, 'k') } }
            << false;
        QTest::newRow("oversized before Authorize")
            << packet("Authorize", QByteArray(Protocol::MaxUnauthorizedPacketSize, 'k')) << 0
            << Protocol::MaxUnauthorizedPacketSize << Packets() << true;
        // Only 6 payload bytes follow the prefix, so the refusal has to come from the announced
        // length alone, without waiting for the rest.
        QTest::newRow("oversized after Authorize") << rawLength(Protocol::MaxPacketSize + 1, "Create")
                                                   << 0 << Protocol::MaxPacketSize << Packets()
                                                   << true;
    }

    // Over a real socket pair: the receiver sees the bytes as the kernel delivers them.
    void receive()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, chunk);
        QFETCH(int, maxLength);
        QFETCH(Packets, expected);
        QFETCH(bool, tooLarge);

        QLocalSocket sender;
        sender.connectToServer(m_server->fullServerName());
        QVERIFY(sender.waitForConnected(5000));
        QVERIFY(m_server->waitForNewConnection(5000));
        // The server is the socket's parent, but deleting it here detaches it, so each row starts
        // with a fresh connection.
        std::unique_ptr<QLocalSocket> receiver(m_server->nextPendingConnection());
        QVERIFY(receiver);

        Packets received;
        bool large = false;
        const auto drain = [&] {
            QByteArray command;
            QByteArray data;
            while (receivePacket(receiver.get(), &command, &data, maxLength, &large))
                received.append({ command, data });
        };

        const int step = chunk > 0 ? chunk : int(bytes.size());
        for (int offset = 0; offset < bytes.size(); offset += step) {
            const QByteArray piece = bytes.mid(offset, step);
            sender.write(piece);
            // waitForBytesWritten also returns false when nothing is left to write, hence the
            // second condition.
            QVERIFY(sender.waitForBytesWritten(5000) || sender.bytesToWrite() == 0);
            // Bytes of an incomplete packet stay in the receiver, so the wait is for growth by one
            // piece, not for a total.
            const qint64 before = receiver->bytesAvailable();
            while (receiver->bytesAvailable() < before + piece.size() && receiver->waitForReadyRead(5000)) {
            }
            drain();
            // With one expected packet, every drain before the last piece must return nothing:
            // "Create" with "QProcess" is 19 bytes, so 18 byte-wise drains stay empty.
            if (offset + step < bytes.size() && chunk > 0 && expected.size() == 1)
                QVERIFY2(received.isEmpty(), "a packet was returned before all of it arrived");
        }
        // Drains again on every poll, and stops on the flag too, since oversized rows never
        // deliver a packet. The >= lets a surplus packet through to the exact comparison below.
        QTRY_VERIFY_WITH_TIMEOUT((drain(), received.size() >= expected.size() || large), 5000);
        QCOMPARE(received, expected);
        QCOMPARE(large, tooLarge);
        // A refused packet is left unread, prefix included; otherwise nothing may remain.
        if (tooLarge)
            QCOMPARE(receiver->bytesAvailable(), qint64(bytes.size()));
        else
            QCOMPARE(receiver->bytesAvailable(), qint64(0));
    }

    // Returning at all is part of the check, and the empty buffer shows that not even the length
    // prefix was stored.
    void closedDeviceEndsSending()
    {
        QBuffer buffer;
        sendPacket(&buffer, "Cmd", "data"); // not open: write fails at once instead of looping
        QCOMPARE(buffer.data(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(tst_Protocol)

#include "tst_protocol.moc"
