#ifndef TESSEL_REPLYBUFFER_H
#define TESSEL_REPLYBUFFER_H

#include <QtCore/QByteArray>

#include <cstring>

namespace Tessel {

// The bytes a reply has received and its reader has not taken yet. Reads take from
// the front without moving the rest; once read whole it is emptied, its memory kept
// for the next block unless released.
class ReplyBuffer
{
public:
    qint64 size() const { return m_data.size() - m_offset; }
    bool isEmpty() const { return size() <= 0; }

    void append(const char *data, qsizetype length)
    {
        compact();
        m_data.append(data, length);
    }

    void append(const QByteArray &data)
    {
        if (isEmpty()) {
            m_data = data;
            m_offset = 0;
            return;
        }
        compact();
        m_data.append(data);
    }

    qint64 read(char *data, qint64 maxSize)
    {
        const qint64 count = qMin(maxSize, size());
        if (count <= 0)
            return 0;
        std::memcpy(data, m_data.constData() + m_offset, size_t(count));
        m_offset += count;
        if (isEmpty()) {
            m_data.resize(0);
            m_offset = 0;
        }
        return count;
    }

    void release()
    {
        m_data = QByteArray();
        m_offset = 0;
    }

private:
    // Drops what was read once it is the larger part, so a slow reader does not
    // keep every block it has taken.
    void compact()
    {
        if (m_offset > 0 && m_offset * 2 >= m_data.size()) {
            m_data.remove(0, m_offset);
            m_offset = 0;
        }
    }

    QByteArray m_data;
    qint64 m_offset = 0;
};

} // namespace Tessel

#endif // TESSEL_REPLYBUFFER_H
