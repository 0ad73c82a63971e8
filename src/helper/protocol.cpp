#include "protocol.h"

#include <QtCore/QIODevice>

#include <cstring>

namespace Tessel {

void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    const qint32 length = qint32(command.size() + 1 + data.size());
    QByteArray packet;
    packet.reserve(length + int(sizeof(qint32)));
    packet.append(reinterpret_cast<const char *>(&length), sizeof(qint32));
    packet.append(command);
    packet.append('\0');
    packet.append(data);

    while (!packet.isEmpty()) {
        const qint64 written = device->write(packet);
        // A device that refuses the write altogether (closed socket) ends the attempt.
        if (written <= 0)
            return;
        packet.remove(0, int(written));
    }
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
    if (length > maxLength) {
        if (tooLarge)
            *tooLarge = true;
        return false;
    }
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
