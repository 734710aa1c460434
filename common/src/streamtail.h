#ifndef STREAMTAIL_H
#define STREAMTAIL_H

#include <QByteArray>

// A program's text stream read as it comes, kept within a fixed size whatever the program
// prints: the text ends at the first NUL byte; of it the last `capacity` bytes are kept (and the
// first `headCapacity`, when asked), and its whole length is counted.
class CStreamTail
{
public:
    explicit CStreamTail(int capacity, int headCapacity = 0);

    void append(const QByteArray &chunk);
    // The kept end, white space trimmed.
    QByteArray bytes() const;
    // The kept start, white space trimmed.
    QByteArray head() const;
    // Bytes of the text before the first NUL, kept or not.
    qint64 size() const;
    // True when the kept end is the whole text: nothing was cut from its start.
    bool isWhole() const;

private:
    int m_capacity;
    int m_headCapacity;
    QByteArray m_kept;
    QByteArray m_head;
    qint64 m_size = 0;
    bool m_ended = false;
};

#endif // STREAMTAIL_H
