#include "streamtail.h"

CStreamTail::CStreamTail(int capacity, int headCapacity) : m_capacity(capacity), m_headCapacity(headCapacity) {}

void CStreamTail::append(const QByteArray &chunk)
{
    if (m_ended)
        return;
    const int nul = chunk.indexOf('\0');
    m_ended = nul >= 0;
    const int length = m_ended ? nul : chunk.size();
    m_size += length;
    m_head.append(chunk.constData(), qMin(length, m_headCapacity - m_head.size()));
    m_kept.append(chunk.constData(), length);
    // Cut back only once twice the capacity is held, so that each byte is moved at most once.
    if (m_kept.size() > 2 * m_capacity)
        m_kept.remove(0, m_kept.size() - m_capacity);
}

QByteArray CStreamTail::bytes() const
{
    return m_kept.right(m_capacity).trimmed();
}

QByteArray CStreamTail::head() const
{
    return m_head.trimmed();
}

qint64 CStreamTail::size() const
{
    return m_size;
}

bool CStreamTail::isWhole() const
{
    return m_size <= m_capacity;
}
