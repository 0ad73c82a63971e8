/*
 * Finds the lowest minimum system version stated in the load commands of a Mach-O binary, whether
 * it holds one architecture or is a fat file with several. sliceOffsets finds where the slices
 * start, sliceVersions walks the load commands of one slice, and readMinimumSystemVersion takes
 * the smallest version of them all. They share one WordReader, and so one device position and one
 * swap flag, which has to be set from a magic number before the words behind it are read. Data
 * that cannot be read as expected leads to an empty string, not to an exception.
 */
#include "bundleassembly.h"

#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QVersionNumber>
#include <QtCore/QtEndian>

#include <algorithm>
#include <optional>

namespace TesselTools {

namespace {

// Words are first read as little-endian, so a Cigam value marks data in the opposite order. A fat
// header stored big-endian has the bytes CA FE BA BE, which arrive as 0xBEBAFECA, scFatCigam, and
// turn swapping on.
constexpr quint32 scFatMagic = 0xCAFEBABE;
constexpr quint32 scFatMagic64 = 0xCAFEBABF;
constexpr quint32 scFatCigam = 0xBEBAFECA;
constexpr quint32 scFatCigam64 = 0xBFBAFECA;
constexpr quint32 scMachMagic = 0xFEEDFACE;
constexpr quint32 scMachMagic64 = 0xFEEDFACF;
constexpr quint32 scMachCigam = 0xCEFAEDFE;
constexpr quint32 scMachCigam64 = 0xCFFAEDFE;

// The minimum-version load commands for macOS, iOS, tvOS and watchOS.
constexpr quint32 scVersionCommands[] = { 0x24, 0x25, 0x2F, 0x30 };

// Little-endian words, byte-swapped on request; every short read or failed
// seek ends the reading.
class WordReader
{
public:
    explicit WordReader(QIODevice *device)
        : m_device(device)
    {}

    // Applies to the words read from now on, so it must be set again at each new magic number.
    bool swap = false;

    std::optional<quint32> word()
    {
        uchar bytes[4];
        if (m_device->read(reinterpret_cast<char *>(bytes), 4) != 4)
            return std::nullopt;
        const quint32 value = qFromLittleEndian<quint32>(bytes);
        return swap ? qbswap(value) : value;
    }

    std::optional<quint64> word64()
    {
        uchar bytes[8];
        if (m_device->read(reinterpret_cast<char *>(bytes), 8) != 8)
            return std::nullopt;
        const quint64 value = qFromLittleEndian<quint64>(bytes);
        return swap ? qbswap(value) : value;
    }

    // Leaves the device where it was, so that a caller can still skip by a size counted from that
    // place.
    std::optional<quint32> peek()
    {
        const qint64 position = m_device->pos();
        const std::optional<quint32> value = word();
        if (!m_device->seek(position))
            return std::nullopt;
        return value;
    }

    bool skipWords(int count)
    {
        for (int i = 0; i < count; ++i) {
            if (!word())
                return false;
        }
        return true;
    }

    bool skip(qint64 bytes) { return m_device->seek(m_device->pos() + bytes); }
    bool seek(qint64 position) { return m_device->seek(position); }
    qint64 pos() const { return m_device->pos(); }

private:
    QIODevice *m_device;
};

// Without a fat magic the file is its own single slice, at the position where reading began. A fat
// header with no entries ends the same way, and sliceVersions then refuses its magic.
std::optional<QList<qint64>> sliceOffsets(WordReader &reader)
{
    const qint64 start = reader.pos();
    const std::optional<quint32> magic = reader.word();
    if (!magic)
        return std::nullopt;

    QList<qint64> offsets;
    if (*magic == scFatMagic || *magic == scFatMagic64 || *magic == scFatCigam || *magic == scFatCigam64) {
        reader.swap = *magic == scFatCigam || *magic == scFatCigam64;
        const bool wide = *magic == scFatMagic64 || *magic == scFatCigam64;
        const std::optional<quint32> count = reader.word();
        if (!count)
            return std::nullopt;
        for (quint32 i = 0; i < *count; ++i) {
            // CPU type and subtype come before the offset. The size and alignment after it are
            // read only to reach the next entry; a 64-bit entry has one more reserved word.
            if (!reader.skipWords(2))
                return std::nullopt;
            std::optional<quint64> offset;
            if (wide) {
                offset = reader.word64();
                if (!offset || !reader.word64())
                    return std::nullopt;
            } else {
                const std::optional<quint32> narrow = reader.word();
                offset = narrow ? std::optional<quint64>(*narrow) : std::nullopt;
                if (!offset || !reader.word())
                    return std::nullopt;
            }
            if (!reader.skipWords(wide ? 2 : 1))
                return std::nullopt;
            offsets.append(qint64(*offset));
        }
        reader.swap = false;
    }
    if (offsets.isEmpty())
        offsets.append(start);
    return offsets;
}

// The versions that one slice's load commands carry; nothing on a failure.
std::optional<QList<QVersionNumber>> sliceVersions(WordReader &reader, qint64 offset)
{
    reader.swap = false;
    if (!reader.seek(offset))
        return std::nullopt;
    const std::optional<quint32> magic = reader.word();
    if (!magic)
        return std::nullopt;
    if (*magic == scMachCigam || *magic == scMachCigam64)
        reader.swap = true;
    else if (*magic != scMachMagic && *magic != scMachMagic64)
        return std::nullopt;
    const bool wide = *magic == scMachMagic64 || *magic == scMachCigam64;

    // Passes CPU type, subtype and file type to reach the command count. Behind the count lie the
    // size of all commands and the flags, and in a 64-bit header a reserved word.
    if (!reader.skipWords(3))
        return std::nullopt;
    const std::optional<quint32> commands = reader.word();
    if (!commands || !reader.skipWords(wide ? 3 : 2))
        return std::nullopt;

    QList<QVersionNumber> versions;
    for (quint32 i = 0; i < *commands; ++i) {
        const std::optional<quint32> command = reader.word();
        const std::optional<quint32> size = reader.word();
        // The size includes the 8 bytes just read for command and size; a smaller one would make
        // the skip below go backwards.
        if (!command || !size || *command == 0 || *size < 8)
            return std::nullopt;
        if (std::find(std::begin(scVersionCommands), std::end(scVersionCommands), *command)
            != std::end(scVersionCommands)) {
            const std::optional<quint32> version = reader.peek();
            if (!version)
                return std::nullopt;
            // Packed as 16 bits major, 8 bits minor and 8 bits patch: 0x000A0F02 becomes 10.15.2.
            versions.append(QVersionNumber(int(*version >> 16), int((*version >> 8) & 0xff),
                int(*version & 0xff)));
        }
        if (!reader.skip(qint64(*size) - 8))
            return std::nullopt;
    }
    return versions;
}

} // namespace

QString readMinimumSystemVersion(QIODevice *device)
{
    WordReader reader(device);
    const std::optional<QList<qint64>> offsets = sliceOffsets(reader);
    if (!offsets)
        return QString();

    QList<QVersionNumber> versions;
    for (const qint64 offset : *offsets) {
        const std::optional<QList<QVersionNumber>> found = sliceVersions(reader, offset);
        // One unreadable slice voids the whole answer, even if other slices gave versions.
        if (!found)
            return QString();
        versions.append(*found);
    }
    if (versions.isEmpty())
        return QString();
    // normalized() drops trailing zeros: slices with 10.13.0 and 11.0.0 give "10.13".
    return std::min_element(versions.cbegin(), versions.cend())->normalized().toString();
}

} // namespace TesselTools
