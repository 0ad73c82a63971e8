/*
 * Builds, writes and parses the length-prefixed packets exchanged over a device. Sending assembles
 * a whole packet in memory before writing it; receiving peeks until the whole packet has arrived,
 * and only then consumes bytes.
 */
#include "protocol.h"

#include <QtCore/QIODevice>

#include <cstring>

namespace Tessel {

void beginPacket(QByteArray *packet, const QByteArray &command)
{
    packet->resize(0);
    packet->append(sizeof(qint32), '\0').append(command).append('\0');
}

void finishPacket(QByteArray *packet)
{
    // The length leaves out its own four bytes but counts the separator: "Reply" with 3 data bytes
    // gives 5 + 1 + 3 = 9, in a packet of 13 bytes.
    const qint32 length = qint32(packet->size() - qsizetype(sizeof(qint32)));
    std::memcpy(packet->data(), &length, sizeof(length));
}

void writeAll(QIODevice *device, const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 count = device->write(bytes.constData() + written, bytes.size() - written);
        // A partial write continues from where it stopped; a zero count has to end the loop too,
        // or it could spin forever. The caller is not told.
        if (count <= 0)
            return;
        written += count;
    }
}

void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    QByteArray packet;
    packet.reserve(qsizetype(sizeof(qint32)) + command.size() + 1 + data.size());
    beginPacket(&packet, command);
    packet.append(data);
    finishPacket(&packet);
    writeAll(device, packet);
}

bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data, qint32 maxLength,
    bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    if (device->bytesAvailable() < qint64(sizeof(qint32)))
        return false;

    qint32 length = 0;
    if (device->peek(reinterpret_cast<char *>(&length), sizeof(qint32)) != qint64(sizeof(qint32)))
        return false;
    // The length stays unread, so another call with the same limit reports the packet as too large
    // again.
    if (length > maxLength) {
        if (tooLarge)
            *tooLarge = true;
        return false;
    }
    // A zero or negative length counts as an empty payload: the call succeeds with an empty
    // command and empty data.
    const qint64 payload = qMax<qint32>(length, 0);
    if (device->bytesAvailable() < qint64(sizeof(qint32)) + payload)
        return false;

    // Commands are short: find the separator in the first bytes, so that the data
    // lands in the caller's buffer directly (a caller that keeps it reuses its memory).
    static constexpr qint64 CommandLookAhead = 256;
    const QByteArray head = device->peek(qint64(sizeof(qint32)) + qMin(payload, CommandLookAhead))
                                .mid(int(sizeof(qint32)));
    const qsizetype separator = head.indexOf('\0');
    device->skip(sizeof(qint32));
    if (separator >= 0) {
        *command = device->read(separator);
        device->skip(1);
        data->resize(payload - separator - 1);
        if (device->read(data->data(), data->size()) != data->size())
            return false;
        return true;
    }
    // Reached when the first 256 payload bytes hold no separator: the payload is read whole and
    // split afterwards. With no separator at all, the command is empty and data keeps everything.
    data->resize(payload);
    if (device->read(data->data(), payload) != payload)
        return false;
    const qsizetype late = data->indexOf('\0');
    if (late < 0) {
        *command = QByteArray();
    } else {
        *command = data->left(late);
        data->remove(0, late + 1);
    }
    return true;
}

} // namespace Tessel
